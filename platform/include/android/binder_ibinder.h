// Binders, binder classes, weak references, transactions and death notifications.
//
// Ownership: a function that returns AIBinder* hands the caller one strong reference
// (release it with AIBinder_decStrong); one that takes AIBinder* borrows it unless it says
// otherwise. Reference counts are atomic: every call here may be made from any thread.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    FLAG_ONEWAY = 0x01,
    FLAG_CLEAR_BUF = 0x20,
};

enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;
struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;
struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Runs inside AIBinder_new with its `args`; the result becomes the binder's user data.
typedef void* (*AIBinder_Class_onCreate)(void* args);
// Runs once, when the last strong reference to a local binder goes.
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Runs for every transaction on a local binder of the class, on any thread, concurrently
// too. `in` is positioned behind the transaction header; `out` is the reply.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);

// Classes live for the whole process; the descriptor is copied. Null when any argument
// but onCreate/onDestroy is missing.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);
// Names the class's transaction codes, for diagnostics: entry i names code
// FIRST_CALL_TRANSACTION + i. The class keeps the pointer, not a copy: the array and its
// strings must outlive the class (classes live as long as the process). Null for either
// clears the map.
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length);
// The name the class's map gives `code`; null for a null class, a class without a map, or a
// code the map does not name.
const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code);
// Transactions of this class carry no interface header: AIBinder_prepareTransaction writes
// none, and a local binder of the class hands its hook the parcel from position 0 without
// checking one. Both sides of a connection must define the class so. Call it before the class
// is used; it cannot be undone.
void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz);

// A new local binder; the caller owns one strong reference. Null for a null class.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);
bool AIBinder_isRemote(const AIBinder* binder);
// False once the connection behind a remote binder is gone; always true for a local one.
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
// Runs the class's dump hook (forwarded to the far side for a remote binder).
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

// The recipient's callback runs once per link, on a binder thread, when the remote binder
// dies. Linking a local binder gives STATUS_INVALID_OPERATION, a dead one STATUS_DEAD_OBJECT.
// Whether it succeeds or fails, the call counts as one link for the recipient's unlinked
// hook (AIBinder_DeathRecipient_setOnUnlinked): a failed link runs the hook before returning.
// The same recipient may be linked to one binder several times, with the same cookie too;
// each is its own link.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
// Removes one link of `recipient` with `cookie`. STATUS_NAME_NOT_FOUND when no such link
// exists (also after it has fired). Does not delete the recipient. The cookie must stay valid
// until the unlinked hook has run for it, which this call does not wait for when the binder
// is dying at the same moment.
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

// Identity of the caller of the transaction the current thread is serving; this process's
// own identity outside a transaction.
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);
// The security context of that caller. The host has no security contexts: always null.
const char* AIBinder_getCallingSid(void);
// True on a thread that is running an incoming transaction from a connection (a binder
// thread inside a hook, or anything that hook calls). False elsewhere, also inside a hook
// that a local binder runs directly on its caller's thread.
bool AIBinder_isHandlingTransaction(void);

// Accepted for source compatibility and ignored: the host runs every transaction with the
// serving thread's own scheduling, and has no security contexts to request (see
// AIBinder_getCallingSid). Call them before the binder is shared, as on a device.
void AIBinder_setMinSchedulerPolicy(AIBinder* binder, int policy, int priority);
void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt);
void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid);

// Attaches `ext` to a local binder, so that code downstream can offer more without changing
// the binder's interface; the binder keeps a strong reference to `ext` and lets the previous
// one go. Set it right after making the binder, before the binder is handed to anyone: use
// the very binder that is registered or sent, not a temporary one. STATUS_UNEXPECTED_NULL for
// a null binder or extension; STATUS_INVALID_OPERATION for a remote binder.
binder_status_t AIBinder_setExtension(AIBinder* binder, AIBinder* ext);
// The extension of `binder`: *outExt receives a strong reference owned by the caller, or null
// when none is set. For a remote binder this asks the binder's process (one two-way call,
// which fails like any other once the binder is dead). STATUS_UNEXPECTED_NULL for null
// arguments.
binder_status_t AIBinder_getExtension(AIBinder* binder, AIBinder** outExt);

// Null has no effect.
void AIBinder_incStrong(AIBinder* binder);
// Never null. The last strong reference destroys the binder.
void AIBinder_decStrong(AIBinder* binder);
// Strong reference count, or -1 for null.
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// True when the binder can serve the class: a local binder of that very class, or a remote
// binder whose descriptor equals the class's (the class is then attached). False for null.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The onCreate result of a local binder; null for a remote binder.
void* AIBinder_getUserData(AIBinder* binder);

// A new parcel for a transaction on `binder`, holding the transaction header; the caller
// owns *in. The binder needs a class.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Takes ownership of *in (and nulls it) on every path. For a two-way call *out receives a
// reply parcel owned by the caller; for FLAG_ONEWAY it receives an empty one. Returns the
// transport status: the hook's result for a local binder, STATUS_DEAD_OBJECT once a remote
// binder's connection is gone, STATUS_FAILED_TRANSACTION for data over the size limit.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags);

// A total order of the binders of this process, for ordered containers: null sorts first, and
// two binders are equivalent exactly when they are the same AIBinder object. A binder of this
// process that comes back from a connection arrives as that very object, and a remote binder
// that arrives twice over one connection while it lives is one object too. The host cannot
// tell that remote binders reached over two different connections stand for one object, so
// those order as different binders.
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);

// The caller owns the weak reference (AIBinder_Weak_delete). Null for null.
AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
// Accepts null.
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A strong reference owned by the caller, or null once the binder is destroyed.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
// A new weak reference to the same binder, owned by the caller; null for null.
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);
// The order of AIBinder_lt, through weak references: null sorts first, and it holds after a
// binder is destroyed, so that a weak reference to a destroyed binder never ties with one to
// a binder made later, at whatever address.
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
// The cookie's release hook: runs exactly once per AIBinder_linkToDeath call with this
// recipient, successful or not, with that call's cookie: after the binder died (behind its
// onBinderDied calls, on the same binder thread), after the link was removed by
// AIBinder_unlinkToDeath, AIBinder_DeathRecipient_delete or the binder's own destruction (on
// the thread that removed it), or inside a failed AIBinder_linkToDeath. No platform lock is
// held while it runs.
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);
// Null when onBinderDied is null.
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Sets (or, with null, clears) the unlinked hook. Each link keeps the hook that was set when it
// was made, so set it before linking.
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Unlinks every link the recipient still has (running its unlinked hook for each, or leaving
// that to a death being delivered at the same moment) and frees it. Accepts null. Waits for a
// callback of the recipient running on another thread; once it returns, no callback of the
// recipient runs. From inside the recipient's own callback it does not wait for that one.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}  // extern "C"
#endif
