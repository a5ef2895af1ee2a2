// Service registry. Every call may be made from any thread.
//
// On the host the registry is a directory that needs no daemon: $BINDER_REGISTRY_DIR, else
// $XDG_RUNTIME_DIR/binder-registry, else /tmp/binder-registry-<uid>, created with mode 0700
// when missing. A directory owned by someone else, open to group or others, or that is a
// symbolic link is refused with a message on stderr, and the call fails. Instance names
// follow the device's rule: 1 to 127 characters from [A-Za-z0-9._/-]. A process keeps one
// connection per instance it looks up and reuses it while the service's binder it gave out
// lives; a service of the calling process itself is returned as its local binder.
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
// The binder registered as `instance` now, or null (not registered, or its process is gone);
// the caller owns it.
AIBinder* AServiceManager_checkService(const char* instance);
// Blocks until `instance` is registered and returns it (the caller owns it); null only for a
// name that is not allowed or a registry that cannot be used.
AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
