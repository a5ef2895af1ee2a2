// Host-only: where this process finds the service registry, what the registry holds, and
// what a registry tool needs to describe a service. Every call may be made from any thread.
//
// By default the registry directory is $BINDER_REGISTRY_DIR, else
// $XDG_RUNTIME_DIR/binder-registry, else /tmp/binder-registry-<uid>. A process may choose
// another one here (tests keep theirs private this way without touching the environment).
//
// Next to each registered instance's socket the directory holds its entry: the full instance
// name, the serving pid and the registration time. An entry is alive while the process that
// wrote it lives; the entry of a process that died without removing it is stale, and is
// removed on the next registration in the directory or the next lookup of its name.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Later registry calls of this process use `path` (copied), or, with null, the default
// again. Services already registered stay where they are.
void AIBinderHost_Registry_setDirectory(const char* path);

// The directory later registry calls use (not checked or created by this call): copies as
// much of its path as fits into `buffer` (always terminated when `size` > 0) and returns the
// path's full length, as snprintf does. `buffer` may be null when `size` is 0.
size_t AIBinderHost_Registry_getDirectory(char* buffer, size_t size);

typedef struct AIBinderHost_RegistryEntry {
    const char* instance;    // the full instance name
    pid_t pid;               // the process that registered it
    int64_t registeredAtMs;  // when, in milliseconds since the Unix epoch
    bool alive;              // false: that process is gone (a stale entry)
} AIBinderHost_RegistryEntry;

typedef void (*AIBinderHost_Registry_onEntry)(const AIBinderHost_RegistryEntry* entry,
                                              void* context);

// Calls `onEntry` once per entry of the registry directory, sorted by instance name. The
// entry and its strings are valid only during the call; no registry lock is held, so the
// callback may call the registry. Entry files that cannot be trusted (not the user's, open
// to others, not well formed, or naming an instance that is not their own) are skipped with
// a warning. Stale entries are listed, not removed. STATUS_OK; STATUS_UNEXPECTED_NULL for a
// null callback; STATUS_NO_INIT when the registry directory cannot be used.
binder_status_t AIBinderHost_Registry_forEachEntry(AIBinderHost_Registry_onEntry onEntry,
                                                   void* context);

// AServiceManager_waitForService that gives up after `timeoutMs` milliseconds (a negative
// timeout waits without limit; 0 looks once). The caller owns the result; null when the
// service did not come in time.
AIBinder* AIBinderHost_Registry_waitForService(const char* instance, int32_t timeoutMs);

// The interface descriptor of `binder`, asked of its service for a remote binder, whatever
// its class: the device's tools learn it through a query the NDK does not offer, and a
// registry tool describes services of classes it does not know. On STATUS_OK,
// *outDescriptor is a new string that the caller frees with free(). STATUS_UNEXPECTED_NULL
// for a null argument, STATUS_BAD_TYPE for a local binder without a class, STATUS_NO_MEMORY,
// or the status of the query (e.g. STATUS_DEAD_OBJECT).
binder_status_t AIBinderHost_getInterfaceDescriptor(AIBinder* binder, char** outDescriptor);

#ifdef __cplusplus
}  // extern "C"
#endif
