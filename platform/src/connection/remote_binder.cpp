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

using DeathLink = RemoteBinder::DeathLink;

// The unlinked hooks of links that are gone, run once the death mutex is let go.
class UnlinkedHooks {
  public:
    void add(const DeathLink& link) {
        if (link.onUnlinked != nullptr) hooks_.emplace_back(link.onUnlinked, link.cookie);
    }
    void run() {
        for (const auto& [onUnlinked, cookie] : hooks_) onUnlinked(cookie);
        hooks_.clear();
    }

  private:
    std::vector<std::pair<AIBinder_DeathRecipient_onBinderUnlinked, void*>> hooks_;
};

// Under deathMutex(): forgets the recipient's record of one link to `binder` with `cookie`.
void forgetOnRecipientLocked(AIBinder_DeathRecipient* recipient, RemoteBinder* binder,
                             void* cookie) {
    auto& links = recipient->links;
    auto it = std::find(links.begin(), links.end(), std::make_pair(binder, cookie));
    if (it != links.end()) links.erase(it);
}

}  // namespace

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

binder_status_t RemoteBinder::getExtension(AIBinder** out) {
    AParcel* request = new (std::nothrow) AParcel;
    if (request == nullptr) return STATUS_NO_MEMORY;
    AParcel* reply = nullptr;
    binder_status_t status =
        connection_->transact(handle_, kExtensionTransaction, request, &reply, 0);
    std::unique_ptr<AParcel> owned(reply);
    if (status != STATUS_OK) return status;
    return AParcel_readStrongBinder(owned.get(), out);
}

binder_status_t RemoteBinder::linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    std::lock_guard<std::mutex> lock(deathMutex());
    // Checked under the death mutex: the connection marks itself dead before it collects
    // links under the same mutex, so a link made here is either refused or delivered.
    if (!connection_->isAlive()) return STATUS_DEAD_OBJECT;
    links_.push_back({recipient, cookie, recipient->onUnlinked.load(std::memory_order_acquire)});
    recipient->links.emplace_back(this, cookie);
    return STATUS_OK;
}

binder_status_t RemoteBinder::unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    UnlinkedHooks hooks;
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        auto it = std::find_if(links_.begin(), links_.end(), [&](const DeathLink& link) {
            return link.recipient == recipient && link.cookie == cookie;
        });
        if (it == links_.end()) return STATUS_NAME_NOT_FOUND;
        hooks.add(*it);
        links_.erase(it);
        forgetOnRecipientLocked(recipient, this, cookie);
    }
    hooks.run();
    return STATUS_OK;
}

void RemoteBinder::deliverDeath() {
    std::vector<std::pair<AIBinder_DeathRecipient*, void*>> notices;
    UnlinkedHooks hooks;
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const DeathLink& link : links_) {
            forgetOnRecipientLocked(link.recipient, this, link.cookie);
            ++link.recipient->refs;
            notices.emplace_back(link.recipient, link.cookie);
            hooks.add(link);
        }
        links_.clear();
    }
    // Every death notice first, then the release hooks: a cookie shared by several links
    // stays valid until all their notices are out. A recipient deleted meanwhile gets no
    // notice; one deleted while its notice runs waits for it.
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
    hooks.run();
}

void RemoteBinder::onLastStrongRef() {
    UnlinkedHooks hooks;
    {
        std::lock_guard<std::mutex> lock(deathMutex());
        for (const DeathLink& link : links_) {
            forgetOnRecipientLocked(link.recipient, this, link.cookie);
            hooks.add(link);
        }
        links_.clear();
    }
    hooks.run();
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

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    if (recipient != nullptr) recipient->onUnlinked.store(onUnlinked, std::memory_order_release);
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    UnlinkedHooks hooks;
    const std::thread::id self = std::this_thread::get_id();
    bool last;
    {
        std::unique_lock<std::mutex> lock(deathMutex());
        for (const auto& link : recipient->links) {
            auto& binderLinks = link.first->links_;
            auto it = std::find_if(binderLinks.begin(), binderLinks.end(), [&](const DeathLink& l) {
                return l.recipient == recipient && l.cookie == link.second;
            });
            if (it == binderLinks.end()) continue;
            hooks.add(*it);
            binderLinks.erase(it);
        }
        recipient->links.clear();
        // A callback of it running on another thread ends first; one on this thread (delete
        // called from inside it) is not waited for.
        recipient->deleted = true;
        callbackReturned().wait(lock, [&] {
            const auto& running = recipient->running;
            return std::all_of(running.begin(), running.end(),
                               [&](std::thread::id t) { return t == self; });
        });
        last = --recipient->refs == 0;
    }
    hooks.run();
    if (last) delete recipient;
}

}  // extern "C"
