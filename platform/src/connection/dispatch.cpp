#include "connection/dispatch.h"

#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "connection/connection.h"
#include "connection/remote_binder.h"
#include "process/thread_pool.h"

namespace binder_host {

namespace {

thread_local const Connection* tServing = nullptr;

void closeFds(std::vector<int>* fds) {
    for (int fd : *fds) ::close(fd);
    fds->clear();
}

FrameType replyTypeFor(FrameType request) {
    switch (request) {
        case FrameType::kPing:
            return FrameType::kPingReply;
        case FrameType::kDescriptor:
            return FrameType::kDescriptorReply;
        case FrameType::kDump:
            return FrameType::kDumpReply;
        default:
            return FrameType::kReply;
    }
}

binder_status_t describe(AIBinder* target, Buffer* payload) {
    std::string descriptor;
    if (RemoteBinder* remote = target->asRemote()) {
        binder_status_t status = remote->descriptor(&descriptor);
        if (status != STATUS_OK) return status;
    } else {
        descriptor = target->getClass()->descriptor;
    }
    return payload->assign(descriptor.data(), descriptor.size()) ? STATUS_OK : STATUS_NO_MEMORY;
}

binder_status_t dumpFor(AIBinder* target, int fd, const Buffer& argsPayload) {
    std::vector<std::string> args;
    if (!decodeDumpArgs(argsPayload, &args)) return STATUS_BAD_VALUE;
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return target->dump(fd, argv.data(), static_cast<uint32_t>(argv.size()));
}

}  // namespace

const Connection* servingConnection() { return tServing; }

Incoming::Incoming(Incoming&& other) noexcept { *this = std::move(other); }

Incoming& Incoming::operator=(Incoming&& other) noexcept {
    if (this != &other) {
        release();
        header = other.header;
        target = std::exchange(other.target, nullptr);
        data = std::move(other.data);
        fds = std::move(other.fds);
        other.fds.clear();
    }
    return *this;
}

void Incoming::release() {
    closeFds(&fds);
    data.reset();
    if (target != nullptr) std::exchange(target, nullptr)->decStrong();
}

void Dispatch::onRequest(const FrameHeader& header, Frame&& frame,
                         const std::vector<WireObject>& objects) {
    Connection& c = endpoint_;
    const bool oneway = header.type == FrameType::kTransaction && (header.flags & FLAG_ONEWAY) != 0;
    Incoming item;
    item.header = header;
    item.fds = std::move(frame.fds);
    item.data.reset(new (std::nothrow) AParcel);
    bool unknown = false;
    bool accepted = false;
    TransactionObserver observer = nullptr;
    void* cookie = nullptr;
    if (item.data != nullptr) {
        item.data->data = std::move(frame.bytes);
        std::lock_guard<std::mutex> lock(c.mu_);
        if (c.dead_) return;  // the item's destructor below lets everything go
        item.target = c.handles_.target(header.handle, &unknown);
        if (!c.handles_.translateIncoming(c.shared_from_this(), objects, item.data.get())) {
            unknown = true;
        }
        accepted = !unknown;
        if (accepted) ++jobs_;
        observer = c.observer_;
        cookie = c.observerCookie_;
    }
    if (!accepted) {
        item.release();
        if (unknown) {
            c.violation();
        } else if (!oneway) {
            c.sendReply(replyTypeFor(header.type), header.id, STATUS_NO_MEMORY, {}, nullptr,
                        SendMode::kNoWait);
        }
        return;
    }
    if (observer != nullptr && header.type == FrameType::kTransaction) {
        observer(cookie, header.code, header.flags, item.data->data.data(), item.data->data.size());
    }
    if (item.target == nullptr) {
        // A request for an absent root: answered, never dispatched.
        if (!oneway) {
            c.sendReply(replyTypeFor(header.type), header.id, STATUS_DEAD_OBJECT, {}, nullptr,
                        SendMode::kNoWait);
        }
        item.release();
        jobFinished();
        return;
    }
    if (!oneway) {
        auto shared = std::make_shared<Incoming>(std::move(item));
        ThreadPool::instance().post(
            [self = c.shared_from_this(), shared] { self->dispatch_.serve(std::move(*shared)); });
        return;
    }
    AIBinder* key = item.target;
    bool start;
    {
        std::lock_guard<std::mutex> lock(c.mu_);
        std::unique_ptr<OnewayQueue>& queue = oneway_[key];
        start = queue == nullptr;
        if (start) queue = std::make_unique<OnewayQueue>();
        queue->items.push_back(std::move(item));
    }
    if (start) {
        ThreadPool::instance().post(
            [self = c.shared_from_this(), key] { self->dispatch_.drainOneway(key); });
    }
}

void Dispatch::drainOneway(AIBinder* key) {
    for (;;) {
        Incoming item;
        {
            std::lock_guard<std::mutex> lock(endpoint_.mu_);
            auto it = oneway_.find(key);
            if (it->second->items.empty()) {
                oneway_.erase(it);
                return;
            }
            item = std::move(it->second->items.front());
            it->second->items.pop_front();
        }
        serve(std::move(item));
    }
}

void Dispatch::serve(Incoming&& item) {
    const Connection* outer = tServing;
    tServing = &endpoint_;
    binder_status_t status;
    Buffer payload;
    AParcel* reply = nullptr;
    {
        ScopedCallingIdentity identity(endpoint_.peer_);
        switch (item.header.type) {
            case FrameType::kTransaction:
                status = item.target->transact(item.header.code, item.data.release(), &reply,
                                               item.header.flags);
                break;
            case FrameType::kPing:
                status = item.target->ping();
                break;
            case FrameType::kDescriptor:
                status = describe(item.target, &payload);
                break;
            case FrameType::kDump:
                status = dumpFor(item.target, item.fds.front(), item.data->data);
                break;
            default:
                status = STATUS_UNKNOWN_ERROR;
                break;
        }
    }
    tServing = outer;
    std::unique_ptr<AParcel> owned(reply);
    if ((item.header.flags & FLAG_ONEWAY) == 0 || item.header.type != FrameType::kTransaction) {
        if (status == STATUS_OK && owned != nullptr) {
            if (owned->data.size() > kMaxTransactionData) {
                status = STATUS_FAILED_TRANSACTION;
            } else {
                payload = std::move(owned->data);
            }
        }
        if (status != STATUS_OK) payload.clear();
        endpoint_.sendReply(replyTypeFor(item.header.type), item.header.id, status,
                            std::move(payload), status == STATUS_OK ? owned.get() : nullptr);
    }
    owned.reset();
    item.release();
    jobFinished();
}

void Dispatch::jobFinished() {
    bool idle;
    {
        std::lock_guard<std::mutex> lock(endpoint_.mu_);
        --jobs_;
        endpoint_.cv_.notify_all();
        idle = endpoint_.idleLocked();
    }
    if (idle) endpoint_.carrier_->close();
}

void Dispatch::takeQueued(std::vector<Incoming>* dropped) {
    // Each queue's drainer then finds its queue empty and retires.
    for (auto& [target, queue] : oneway_) {
        for (Incoming& item : queue->items) dropped->push_back(std::move(item));
        queue->items.clear();
    }
}

}  // namespace binder_host
