#include "connection/remote_binder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "connection/connection.h"
#include "connection/trace.h"
#include "core/parcel.h"

using binder_host::RemoteBinder;

namespace {

// Guards every death link, on both sides (binder and recipient). Held only for bookkeeping,
// never while a callback, a call or a reference release runs.
std::mutex& deathMutex() {
    static std::mutex* mu = new std::mutex;  // outlives static destruction
    return *mu;
}

using Link = std::pair<AIBinder_DeathRecipient*, void*>;

}  // namespace

// A recipient knows the binders it is linked to, so that deleting it unlinks them. A link
// exists on the binder's and the recipient's side at once, or on neither.
struct AIBinder_DeathRecipient {
    AIBinder_DeathRecipient_onBinderDied onDied;
    std::vector<std::pair<RemoteBinder*, void*>> links;  // guarded by deathMutex()

    // Under deathMutex(): forgets one link to `binder` with `cookie`.
    void forgetLocked(RemoteBinder* binder, void* cookie) {
        auto it = std::find(links.begin(), links.end(), std::make_pair(binder, cookie));
        if (it != links.end()) links.erase(it);
    }
    static void unlinkAll(AIBinder_DeathRecipient* recipient) {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const auto& [binder, cookie] : recipient->links) {
            auto& binderLinks = binder->links_;
            auto it = std::find(binderLinks.begin(), binderLinks.end(), Link(recipient, cookie));
            if (it != binderLinks.end()) binderLinks.erase(it);
        }
        recipient->links.clear();
    }
};

namespace binder_host {

RemoteBinder::RemoteBinder(std::shared_ptr<Connection> connection, uint32_t handle,
                           int32_t stability)
    : AIBinder(nullptr), connection_(std::move(connection)), handle_(handle) {
    setStability(stability);
}

binder_status_t RemoteBinder::descriptor(std::string* descriptor) {
    {
        std::lock_guard<std::mutex> lock(descriptorMu_);
        if (descriptorKnown_) {
            *descriptor = descriptor_;
            return STATUS_OK;
        }
    }
    // Asked without the lock: a concurrent asker merely asks again.
    std::string answer;
    binder_status_t status = connection_->queryDescriptor(handle_, &answer);
    if (status != STATUS_OK) return status;
    std::lock_guard<std::mutex> lock(descriptorMu_);
    if (!descriptorKnown_) {
        descriptor_ = std::move(answer);
        descriptorKnown_ = true;
    }
    *descriptor = descriptor_;
    return STATUS_OK;
}

bool RemoteBinder::associateClass(const AIBinder_Class* clazz) {
    const AIBinder_Class* current = getClass();
    if (current != nullptr) return current == clazz || current->descriptor == clazz->descriptor;
    std::string remoteDescriptor;
    if (descriptor(&remoteDescriptor) != STATUS_OK || remoteDescriptor != clazz->descriptor) {
        return false;
    }
    // Another thread may have attached a class meanwhile; one of the same descriptor serves.
    if (clazz_.compare_exchange_strong(current, clazz, std::memory_order_acq_rel)) return true;
    return current == clazz || current->descriptor == clazz->descriptor;
}

bool RemoteBinder::isAlive() const { return connection_->isAlive(); }

binder_status_t RemoteBinder::ping() { return connection_->ping(handle_); }

binder_status_t RemoteBinder::dump(int fd, const char** args, uint32_t numArgs) {
    return connection_->dump(handle_, fd, args, numArgs);
}

binder_status_t RemoteBinder::transact(transaction_code_t code, AParcel* in, AParcel** out,
                                       binder_flags_t flags) {
    const TransactionTrace trace(/*sent=*/true, getClass(), code, flags, in->data.size());
    binder_status_t status;
    if (in->data.size() > kMaxTransactionData) {
        delete in;
        status = STATUS_FAILED_TRANSACTION;
    } else {
        status = connection_->transact(handle_, code, in, out, flags);
    }
    trace.end(connection_->peer().pid, handle_, status);
    return status;
}

binder_status_t RemoteBinder::linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    std::lock_guard<std::mutex> lock(deathMutex());
    // Checked under the death mutex: the connection marks itself dead before it collects
    // links under the same mutex, so a link made here is either refused or delivered.
    if (!connection_->isAlive()) return STATUS_DEAD_OBJECT;
    links_.emplace_back(recipient, cookie);
    recipient->links.emplace_back(this, cookie);
    return STATUS_OK;
}

binder_status_t RemoteBinder::unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    std::lock_guard<std::mutex> lock(deathMutex());
    auto it = std::find(links_.begin(), links_.end(), Link(recipient, cookie));
    if (it == links_.end()) return STATUS_NAME_NOT_FOUND;
    links_.erase(it);
    recipient->forgetLocked(this, cookie);
    return STATUS_OK;
}

void RemoteBinder::deliverDeath() {
    std::vector<std::pair<AIBinder_DeathRecipient_onBinderDied, void*>> calls;
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const auto& [recipient, cookie] : links_) {
            recipient->forgetLocked(this, cookie);
            calls.emplace_back(recipient->onDied, cookie);
        }
        links_.clear();
    }
    for (const auto& [onDied, cookie] : calls) onDied(cookie);
}

void RemoteBinder::onLastStrongRef() {
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const auto& [recipient, cookie] : links_) recipient->forgetLocked(this, cookie);
        links_.clear();
    }
    connection_->releaseImport(this);
}

}  // namespace binder_host

extern "C" {

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    return new (std::nothrow) AIBinder_DeathRecipient{onBinderDied, {}};
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    AIBinder_DeathRecipient::unlinkAll(recipient);
    delete recipient;
}

}  // extern "C"
