/*
 * Takes decoded requests from the reading thread to their answers. Accepting a request refuses it,
 * answers it at once or makes a work item; running the item calls its target, sends the reply,
 * lets go of the contents and then retires it, which may yield a later one-way item for the same
 * thread to run. The job count, the one-way byte count and the per-binder queues change only under
 * the connection's mutex, while targets are called and replies are sent without it. An accepted
 * item must be finished exactly once, or those counts stay too high.
 */
#include "connection/dispatch.h"

#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "connection/connection.h"
#include "connection/remote_binder.h"
#include "connection/trace.h"
#include "process/log.h"

namespace binder_host {

namespace {

// Set by serve around the call into a target and put back afterwards, so it is null on a thread
// that is serving nothing.
thread_local const Connection* tServing = nullptr;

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

// A remote target is asked for its descriptor, which can fail, and that status becomes the answer;
// a local one reads it from its class.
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
    // These pointers lead into the strings of args, so args must be complete before they are taken
    // and must outlive the dump call.
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return target->dump(fd, argv.data(), static_cast<uint32_t>(argv.size()));
}

}  // namespace

const Connection* servingConnection() { return tServing; }

void Incoming::releaseContents() {
    closeFds(&fds);
    data.reset();
    // The pointer is cleared before the reference is dropped, so the destructor, which calls this
    // again after run has done so, does not drop it twice.
    if (target != nullptr) std::exchange(target, nullptr)->decStrong();
}

void Incoming::run() {
    // Held here: the items below may hold the connection's last references.
    const std::shared_ptr<Connection> c = connection;
    Dispatch& dispatch = c->dispatch_;
    for (Incoming* item = this; item != nullptr;) {
        dispatch.serve(*item);
        // What the item held goes before it counts as finished: whoever waits for the work
        // to end finds it all let go.
        item->releaseContents();
        // finish still reads the item's header, key and byte count, so it comes after the contents
        // are released but before the delete.
        Incoming* next = dispatch.finish(item);
        // On the first pass this deletes the object run was called on, so the loop goes on with
        // locals alone.
        delete item;
        item = next;
    }
}

bool Dispatch::accept(const FrameHeader& header, Frame&& frame,
                      const std::vector<WireObject>& objects, std::vector<Incoming*>* runnable) {
    Connection& c = endpoint_;
    const bool transaction = header.type == FrameType::kTransaction;
    const bool oneway = transaction && (header.flags & FLAG_ONEWAY) != 0;
    const size_t size = frame.bytes.size();
    // The sender's own limit, held on this side too against a peer that does not keep it.
    if (transaction && size > kMaxTransactionData) {
        // The descriptors have not moved into an item yet, so this early return has to close them
        // itself; later returns leave that to the item's destructor.
        closeFds(&frame.fds);
        if (oneway) {
            BINDER_LOG(kWarn, "connection",
                       "not running a one-way transaction (code %u) of %zu bytes from pid %d: "
                       "over the limit of %zu",
                       header.code, size, int(c.peer_.pid), kMaxTransactionData);
        } else {
            c.sendReply(FrameType::kReply, header.id, STATUS_FAILED_TRANSACTION, {}, nullptr,
                        SendMode::kNoWait);
        }
        return true;
    }
    std::unique_ptr<Incoming> item(new (std::nothrow) Incoming);
    std::unique_ptr<AParcel> data(new (std::nothrow) AParcel);
    if (item == nullptr || data == nullptr) {
        closeFds(&frame.fds);
        if (!oneway) {
            c.sendReply(replyTypeFor(header.type), header.id, STATUS_NO_MEMORY, {}, nullptr,
                        SendMode::kNoWait);
        }
        return true;
    }
    item->header = header;
    item->fds = std::move(frame.fds);
    data->data = std::move(frame.bytes);
    item->data = std::move(data);
    bool unknown = false;
    bool queued = false;
    bool absentRoot = false;
    {
        // The item is declared outside this block, so on a refusal it is destroyed after the mutex
        // is released, and dropping its target cannot run a hook under the lock.
        std::lock_guard<std::mutex> lock(c.mu_);
        // A request read after the death is not accepted: it goes with the item.
        if (c.dead_) return true;
        item->target = c.handles_.target(header.handle, &unknown);
        // This runs for an absent root too: the binders and descriptors the request carries are
        // taken into its parcel even though nobody will be called.
        if (!unknown && !c.handles_.translateIncoming(c.shared_from_this(), objects, &item->fds,
                                                      item->data.get())) {
            unknown = true;
        }
        if (!unknown) {
            // The observer runs with the mutex held, so it must not call anything that locks it
            // again. It sees transactions only, including those for an absent root.
            if (c.observer_ != nullptr && transaction) {
                c.observer_(c.observerCookie_, header.code, header.flags, item->data->data.data(),
                            item->data->data.size());
            }
            absentRoot = item->target == nullptr;
            if (!absentRoot) {
                ++jobs_;
                item->connection = c.shared_from_this();
                item->key = item->target;
                if (oneway) {
                    item->onewayBytes = size;
                    onewayBytes_ += size;
                    // The map entry itself marks the binder as busy; the running item is not in
                    // the deque. With one-way items A, B and C for one binder, A creates an empty
                    // entry and is runnable, B and C are queued, and the entry goes when C
                    // finishes.
                    auto [it, idle] = oneway_.try_emplace(item->key);
                    if (!idle) {
                        // From here on the thread running the binder's work owns the item.
                        it->second.push_back(item.release());
                        queued = true;
                    }
                }
            }
        }
    }
    if (unknown) {
        c.violation("a request names a binder it was never given");
        return false;
    }
    if (queued) return true;
    if (absentRoot) {
        // A request for an absent root: answered, never dispatched.
        if (!oneway) {
            c.sendReply(replyTypeFor(header.type), header.id, STATUS_DEAD_OBJECT, {}, nullptr,
                        SendMode::kNoWait);
        }
        return true;
    }
    runnable->push_back(item.release());
    return true;
}

void Dispatch::serve(Incoming& item) {
    // The previous value is kept because serving can nest: a target's code may lead this thread to
    // serve another request before it returns.
    const Connection* outer = tServing;
    tServing = &endpoint_;
    binder_status_t status;
    Buffer payload;
    AParcel* reply = nullptr;
    {
        // The peer's identity covers just the call into the target and ends before the reply is
        // sent.
        ScopedCallingIdentity identity(endpoint_.peer_);
        switch (item.header.type) {
            case FrameType::kTransaction: {
                const TransactionTrace trace(/*sent=*/false, item.target->getClass(),
                                             item.header.code, item.header.flags,
                                             item.data->data.size());
                // transact takes over the parcel, so the trace above reads its size first, and
                // releaseContents later finds no data left.
                status = item.target->transact(item.header.code, item.data.release(), &reply,
                                               item.header.flags);
                trace.end(endpoint_.peer_.pid, item.header.handle, status);
                break;
            }
            case FrameType::kPing:
                status = item.target->ping();
                break;
            case FrameType::kDescriptor:
                status = describe(item.target, &payload);
                break;
            case FrameType::kDump:
                // front() relies on decodeFrame, which refuses a dump frame that does not come
                // with exactly one descriptor. The item keeps owning it.
                status = dumpFor(item.target, item.fds.front(), item.data->data);
                break;
            default:
                status = STATUS_UNKNOWN_ERROR;
                break;
        }
    }
    tServing = outer;
    // Owned whatever the status, so a reply parcel left by a failed transaction is freed as well.
    std::unique_ptr<AParcel> owned(reply);
    // The one-way flag counts for transactions alone; a ping, descriptor or dump request is
    // answered even with that bit set.
    if ((item.header.flags & FLAG_ONEWAY) == 0 || item.header.type != FrameType::kTransaction) {
        if (status == STATUS_OK && owned != nullptr) {
            // A reply the caller's side would refuse is answered with the failure alone.
            if (owned->data.size() > kMaxTransactionData) {
                status = STATUS_FAILED_TRANSACTION;
            } else {
                // Only the bytes move out; the parcel stays alive because sendReply still needs it
                // for the objects in the reply.
                payload = std::move(owned->data);
            }
        }
        if (status != STATUS_OK) payload.clear();
        endpoint_.sendReply(replyTypeFor(item.header.type), item.header.id, status,
                            std::move(payload), status == STATUS_OK ? owned.get() : nullptr);
    }
}

Incoming* Dispatch::finish(Incoming* item) {
    Connection& c = endpoint_;
    Incoming* next = nullptr;
    bool idle;
    {
        std::lock_guard<std::mutex> lock(c.mu_);
        --jobs_;
        onewayBytes_ -= item->onewayBytes;
        // The same test as in accept, which made the map entry for such an item, so the lookup
        // below must find one.
        if (item->header.type == FrameType::kTransaction &&
            (item->header.flags & FLAG_ONEWAY) != 0) {
            auto it = oneway_.find(item->key);
            if (it->second.empty()) {
                oneway_.erase(it);
            } else {
                // The entry stays in the map even if this empties the deque, so an item arriving
                // meanwhile queues behind the one returned here.
                next = it->second.front();
                it->second.pop_front();
            }
        }
        // Reading resumes at half the limit, not just below it, so it does not stop and start
        // again with every small item that finishes.
        if (c.token_ == Connection::Token::kParked && onewayBytes_ <= kIncomingOnewayLimit / 2) {
            bool retire = false;
            c.releaseTokenLocked(&retire);
        }
        c.changed_.notify_all();
        idle = c.idleLocked();
    }
    // Decided under the mutex but carried out after unlocking; the caller still holds the
    // connection, so it outlives this call.
    if (idle) c.carrier_->close();
    return next;
}

}  // namespace binder_host
