// Service registry. Every call may be made from any thread.
//
// On the host the registry is a directory that needs no daemon: $BINDER_REGISTRY_DIR, else
// $XDG_RUNTIME_DIR/binder-registry, else /tmp/binder-registry-<uid>, created with mode 0700
// when missing. A directory owned by someone else, open to group or others, or that is a
// symbolic link is refused with a warning on stderr, and the call fails. Instance names
// follow the device's rule: 1 to 127 characters from [A-Za-z0-9._/-]. A process keeps one
// connection per instance it looks up and reuses it while the service's binder it gave out
// lives; a service of the calling process itself is returned as its local binder.
//
// Registering a name that a live service of another process holds replaces it, as on the
// device: lookups reach the newer service from then on, the older one is told nothing and
// keeps the connections it has, and the newer process logs a warning naming both pids.
// Registrations are serialised across processes, so of two at the same moment one always
// sees, and replaces, the other.
//
// Declared instances: the device declares instances in its manifest. The host's manifest is
// the environment variable BINDER_HOST_DECLARED (instance names separated by white space or
// commas) when it is set, else the file "manifest" in the registry directory (one instance
// name per line; lines starting with # are comments; it must belong to the user and be
// writable by nobody else) when it exists. With neither, every instance registered now
// counts as declared.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes `binder` reachable as `instance` for as long as this process lives. EX_NONE on
// success; EX_ILLEGAL_ARGUMENT for a null binder or an instance name that is not allowed;
// EX_ILLEGAL_STATE when the registry cannot be used. The registry keeps a strong reference.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);

// Flags of AServiceManager_addServiceWithFlags. None has an effect on the host: there are no
// isolated processes, and dump priorities only order the device's dump tools.
enum AServiceManager_AddServiceFlag : uint32_t {
    ADD_SERVICE_ALLOW_ISOLATED = 1 << 0,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_CRITICAL = 1 << 1,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH = 1 << 2,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_NORMAL = 1 << 3,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_DEFAULT = 1 << 4,
};
// AServiceManager_addService; `flags` are accepted and ignored.
binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag flags);

// The binder registered as `instance` now, or null (not registered, or its process is gone,
// whose leftover files are then removed); the caller owns it. Waits only for the service's
// handshake, at most a few seconds for one that accepts but does not answer.
AIBinder* AServiceManager_checkService(const char* instance);
// Blocks until `instance` is registered and returns it (the caller owns it); null only for a
// name that is not allowed or a registry that cannot be used. While it waits it logs "still
// waiting for NAME in DIR" once a second at info level, and once at warn after a few seconds.
AIBinder* AServiceManager_waitForService(const char* instance);
// Like AServiceManager_waitForService, but gives up after 5 seconds and returns null. The
// caller owns the result. Deprecated on the device: use waitForService, or checkService
// after AServiceManager_isDeclared.
AIBinder* AServiceManager_getService(const char* instance)
    __attribute__((deprecated("use AServiceManager_waitForService or checkService")));

// Whether `instance` is declared (see the host's manifest above). False for a name that is
// not allowed or a registry that cannot be used.
bool AServiceManager_isDeclared(const char* instance);
// Calls `callback` once per declared instance of `interface`, with the part of the name after
// "interface/" (valid during the call only), in sorted order, with no registry lock held.
void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance, void* context));
// False on the host: nothing is updated through an APEX.
bool AServiceManager_isUpdatableViaApex(const char* instance);

// Lazy services. On the device a process of lazy services exits once none has clients; the
// host never stops a process, so a lazy service is simply a registered one.
// Registers like AServiceManager_addService: STATUS_OK, STATUS_BAD_VALUE for a null binder or
// a name that is not allowed, STATUS_UNKNOWN_ERROR when the registry cannot be used.
binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance);
// No effect on the host (its lazy services persist anyway).
void AServiceManager_forceLazyServicesPersist(bool persist);
// Accepted; the callback is never called, because the host never ends a lazy service.
void AServiceManager_setActiveServicesCallback(bool (*callback)(bool hasClients, void* context),
                                               void* context);
// Always false on the host: its lazy services are never unregistered.
bool AServiceManager_tryUnregister(void);
// No effect on the host: nothing was unregistered.
void AServiceManager_reRegister(void);

#ifdef __cplusplus
}  // extern "C"
#endif
