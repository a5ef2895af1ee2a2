// Stability of binders.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Set on every transaction that vendor code sends.
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

// Marks a local binder as part of the stable vendor interface (VINTF). The mark travels
// with the binder's entries in parcels.
void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
