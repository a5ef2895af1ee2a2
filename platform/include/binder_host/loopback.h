// Host-only: in-process loopback connections, for tests and tools.
//
// A loopback connection has two endpoints in this process, joined by a Unix socket pair, that
// share nothing but encoded frames: every call on the remote binder is marshalled, carried and
// unmarshalled exactly as it would be between processes, and its far side is served by the
// process's binder threads (binder_process.h). Calls may be made from any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AIBinderHost_Loopback AIBinderHost_Loopback;

// Puts `local` (a local binder; the connection takes its own strong reference) behind a new
// loopback connection. On success *outRemote receives the far endpoint's remote binder for
// it, owned by the caller, and the caller owns the returned handle. Null on failure, with
// *outRemote untouched.
AIBinderHost_Loopback* AIBinderHost_Loopback_new(AIBinder* local, AIBinder** outRemote);

// Cuts the connection: calls on its remote binders fail with STATUS_DEAD_OBJECT, waiting
// callers wake, death recipients run, and every binder the connection held is released.
// Returns once all that is done. Idempotent.
void AIBinderHost_Loopback_cut(AIBinderHost_Loopback* loopback);

// Cuts (if not yet cut) and frees the handle. Accepts null.
void AIBinderHost_Loopback_delete(AIBinderHost_Loopback* loopback);

// Binders of the local side that the far side currently holds (the local binder given to
// AIBinderHost_Loopback_new counts while its remote binder lives).
size_t AIBinderHost_Loopback_exportedCount(const AIBinderHost_Loopback* loopback);

// Sees every transaction that arrives at the local side, before it is dispatched: its code,
// its flags and its whole data (transaction header included). Runs on the thread that read
// the transaction, in arrival order, with the connection's lock held: it must not call into
// the connection or block on it. `data` is valid only during the call.
typedef void (*AIBinderHost_TransactionObserver)(void* cookie, transaction_code_t code,
                                                 binder_flags_t flags, const uint8_t* data,
                                                 size_t size);
// Installs (or, with null, removes) the observer. Set it before making calls.
void AIBinderHost_Loopback_setObserver(AIBinderHost_Loopback* loopback,
                                       AIBinderHost_TransactionObserver observer, void* cookie);

#ifdef __cplusplus
}  // extern "C"
#endif
