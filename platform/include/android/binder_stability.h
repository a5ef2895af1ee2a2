// Stability of binders: which partitions may rely on a binder's interface staying as it is.
//
// A binder has one level, carried with its entries in parcels, so a remote binder has the level
// its process gave it: undeclared (the default), vendor, system, or VINTF (the stable vendor
// interface, above both). The host has no partitions: the levels are recorded, carried and
// reported (binder_host/inspect.h), but no transaction ever fails because of one. Every call
// here accepts null and may be made from any thread, but a level should be set before the
// binder is shared.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Set on every transaction that vendor code sends.
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

// Mark a binder of this process with a level; remote binders are left as they are.
void AIBinder_markVintfStability(AIBinder* binder);
void AIBinder_markVendorStability(AIBinder* binder);
void AIBinder_markSystemStability(AIBinder* binder);

// Lower the level of any binder, also a remote one (the level it is sent onward with). A level
// is lowered only to one below it (vendor and system are below VINTF); asking for one that is
// not below, such as system for a vendor binder, changes nothing and logs a warning.
void AIBinder_forceDowngradeToVendorStability(AIBinder* binder);
void AIBinder_forceDowngradeToSystemStability(AIBinder* binder);

// The level of the code being compiled ("local"): vendor where __ANDROID_VENDOR__ is defined, as
// in a device's vendor partition, system otherwise; host code is system code unless its build
// defines the macro. Only the caller's compilation knows it, so these two are inline.
#if defined(__ANDROID_VENDOR__)
static inline void AIBinder_markCompilationUnitStability(AIBinder* binder) {
    AIBinder_markVendorStability(binder);
}
static inline void AIBinder_forceDowngradeToLocalStability(AIBinder* binder) {
    AIBinder_forceDowngradeToVendorStability(binder);
}
#else
static inline void AIBinder_markCompilationUnitStability(AIBinder* binder) {
    AIBinder_markSystemStability(binder);
}
static inline void AIBinder_forceDowngradeToLocalStability(AIBinder* binder) {
    AIBinder_forceDowngradeToSystemStability(binder);
}
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
