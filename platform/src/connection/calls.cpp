/*
 * A call enters the table through add and leaves through take, then finish, or through failAll.
 */
#include "connection/calls.h"

#include <utility>

namespace binder_host {

uint64_t CallTable::add(PendingCall* call) {
    const uint64_t id = nextId_++;
    calls_.emplace(id, call);
    return id;
}

PendingCall* CallTable::take(uint64_t id, FrameType type, bool* wrongKind) {
    auto it = calls_.find(id);
    *wrongKind = it != calls_.end() && it->second->replyType != type;
    // A call of another kind stays registered, so failAll can still end it when the connection
    // closes.
    if (it == calls_.end() || *wrongKind) return nullptr;
    PendingCall* call = it->second;
    calls_.erase(it);
    return call;
}

void CallTable::finish(PendingCall* call, binder_status_t status, std::unique_ptr<AParcel> reply) {
    call->status = status;
    call->reply = std::move(reply);
    call->finished = true;
    // The endpoint's mutex must still be held here: once it is free, the caller may return and
    // destroy the call.
    call->wake.notify_one();
}

void CallTable::failAll() {
    for (auto& [id, call] : calls_) finish(call, STATUS_DEAD_OBJECT, nullptr);
    calls_.clear();
}

}  // namespace binder_host
