// Service registry.
//
// On the host the registry is a directory owned by the user and closed to others: by default
// $XDG_RUNTIME_DIR/binder-registry (or /tmp/binder-registry-<uid>), or the directory named by
// BINDER_REGISTRY_DIR. No daemon is needed.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes `binder` reachable as `instance` for as long as this process lives. EX_NONE on
// success; EX_ILLEGAL_ARGUMENT for a null binder or an instance name that is not allowed;
// EX_ILLEGAL_STATE when the registry cannot be used. The registry keeps a strong reference.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// The binder registered as `instance` now, or null; the caller owns it.
AIBinder* AServiceManager_checkService(const char* instance);
// Blocks until `instance` is registered and returns it (the caller owns it); null only for a
// name that is not allowed or a registry that cannot be used.
AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
