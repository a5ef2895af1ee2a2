// Host-only: where this process finds the service registry.
//
// By default the registry directory is $BINDER_REGISTRY_DIR, else
// $XDG_RUNTIME_DIR/binder-registry, else /tmp/binder-registry-<uid>. A process may choose
// another one here (tests keep theirs private this way without touching the environment).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Later registry calls of this process use `path` (copied), or, with null, the default
// again. Services already registered stay where they are. Any thread.
void AIBinderHost_Registry_setDirectory(const char* path);

#ifdef __cplusplus
}  // extern "C"
#endif
