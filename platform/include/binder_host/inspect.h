// Host-only: read-only views of platform state, for tests and leak checks. Every call may be
// made from any thread; the answers are snapshots.
#pragma once

#include <android/binder_ibinder.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when the binder is marked as part of the stable vendor interface (VINTF): a local
// binder after AIBinder_markVintfStability, a remote one when the peer declared it so (in
// the binder's entry, or for a connection's root when the connection began). False for null.
bool AIBinderHost_isVintfStable(const AIBinder* binder);

// The binder's stability level (binder_stability.h): 0 undeclared, 0x03 vendor, 0x0c system,
// 0x3f VINTF; -1 for null.
int32_t AIBinderHost_getStability(const AIBinder* binder);

// Number of AIBinder objects (local and remote) that exist in this process right now. An
// object exists until its last strong and weak reference are gone.
int64_t AIBinderHost_liveBinderCount(void);

#ifdef __cplusplus
}  // extern "C"
#endif
