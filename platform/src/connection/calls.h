// The calls in flight on one connection endpoint: each two-way request this process sent and
// whose reply has not come, keyed by the id its frame carries, and the hand-off of a reply to
// the thread that waits for it.
//
// A PendingCall lives on its caller's stack for the whole call. The table is not thread-safe on
// its own: the endpoint calls every member with its mutex held, and a waiting caller reads the
// call's fields under that mutex too.
#pragma once

#include <android/binder_status.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "connection/protocol.h"
#include "core/parcel.h"

namespace binder_host {

struct PendingCall {
    explicit PendingCall(FrameType expected) : replyType(expected) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    const FrameType replyType;     // the only frame type that may answer this call
    std::condition_variable wake;  // finished, handed the read token, or the wait may be over
    bool finished = false;
    bool handedToken = false;  // the endpoint's read token passed to this caller
    binder_status_t status = STATUS_OK;
    std::unique_ptr<AParcel> reply;  // payload (and binders) of the reply
};

class CallTable {
  public:
    // Registers `call` under a new id, which its request frame carries.
    uint64_t add(PendingCall* call);
    // Forgets a call whose request could not be sent.
    void remove(uint64_t id) { calls_.erase(id); }
    // The call that a reply of `type` for `id` answers, taken out of the table; null when no
    // call waits for that id, or (with *wrongKind set) the reply is of another kind. Either
    // way the peer broke the protocol.
    PendingCall* take(uint64_t id, FrameType type, bool* wrongKind);
    // Ends a call with `status` and `reply` and wakes its caller.
    static void finish(PendingCall* call, binder_status_t status, std::unique_ptr<AParcel> reply);
    // The connection died: every call ends with STATUS_DEAD_OBJECT.
    void failAll();
    bool empty() const { return calls_.empty(); }

  private:
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, PendingCall*> calls_;
};

}  // namespace binder_host
