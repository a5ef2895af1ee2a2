#include "connection/remote_binder.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "connection/connection.h"
#include "connection/trace.h"
#include "core/parcel.h"

using binder_host::RemoteBinder;

namespace {

// Guards every death link, on both sides (binder and recipient), and the recipients' count
// of running callbacks. Held only for bookkeeping, never while a callback, a call or a
// reference release runs.
std::mutex& deathMutex() {
    static std::mutex* mu = new std::mutex;  // outlives static destruction
    return *mu;
}

// A death callback returned (under deathMutex()).
std::condition_variable& callbackReturned() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

using Link = std::pair<AIBinder_DeathRecipient*, void*>;

}  // namespace

// A recipient knows the binders it is linked to, so that deleting it unlinks them. A link
// exists on the binder's and the recipient's side at once, or on neither.
//
// Deleting a recipient waits for a callback of it that is running on another thread, and a
// notice collected but not yet begun is then dropped: once AIBinder_DeathRecipient_delete has
// returned, no callback of that recipient runs. From inside its own callback, delete does not
// wait for that callback. The struct itself lives on while a collected notice still refers
// to it.
struct AIBinder_DeathRecipient {
    AIBinder_DeathRecipient_onBinderDied onDied = nullptr;
    std::vector<std::pair<RemoteBinder*, void*>> links;  // guarded by deathMutex()
    // Guarded by deathMutex(): the handle's reference (until deleted) and one per collected
    // notice; the last one frees the recipient.
    int refs = 1;
    bool deleted = false;
    std::vector<std::thread::id> running;  // threads inside one of its callbacks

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
    std::vector<Link> notices;
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const auto& [recipient, cookie] : links_) {
            recipient->forgetLocked(this, cookie);
            ++recipient->refs;
            notices.emplace_back(recipient, cookie);
        }
        links_.clear();
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [recipient, cookie] : notices) {
        bool run;
        {
            std::lock_guard<std::mutex> lock(deathMutex());
            run = !recipient->deleted;
            if (run) recipient->running.push_back(self);
        }
        if (run) recipient->onDied(cookie);
        bool last;
        {
            std::lock_guard<std::mutex> lock(deathMutex());
            if (run) {
                auto& running = recipient->running;
                running.erase(std::find(running.begin(), running.end(), self));
                callbackReturned().notify_all();
            }
            last = --recipient->refs == 0;
        }
        if (last) delete recipient;
    }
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
    AIBinder_DeathRecipient* recipient = new (std::nothrow) AIBinder_DeathRecipient;
    if (recipient != nullptr) recipient->onDied = onBinderDied;
    return recipient;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    AIBinder_DeathRecipient::unlinkAll(recipient);
    const std::thread::id self = std::this_thread::get_id();
    bool last;
    {
        std::unique_lock<std::mutex> lock(deathMutex());
        recipient->deleted = true;
        callbackReturned().wait(lock, [&] {
            const auto& running = recipient->running;
            return std::all_of(running.begin(), running.end(),
                               [&](std::thread::id t) { return t == self; });
        });
        last = --recipient->refs == 0;
    }
    if (last) delete recipient;
}

}  // extern "C"
