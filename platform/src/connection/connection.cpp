#include "connection/connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "connection/remote_binder.h"
#include "core/parcel.h"
#include "process/thread_pool.h"

namespace binder_host {

namespace {

// The connection whose incoming work the current thread runs, and the one whose teardown it
// runs; cut() must not wait for itself.
thread_local const Connection* tServing = nullptr;
thread_local const Connection* tTearingDown = nullptr;

void closeFds(std::vector<int>* fds) {
    for (int fd : *fds) ::close(fd);
    fds->clear();
}

int32_t entryStability(const AParcel& parcel, uint32_t offset) {
    int32_t stability;
    std::memcpy(&stability, parcel.data.data() + offset + 4, sizeof stability);
    return stability;
}

// Duplicates the descriptors of `parcel`'s entries, in table order, onto `fds`, which the
// frame then carries: the parcel keeps its own. On failure `fds` holds the duplicates made so
// far, for the caller to close with the rest.
binder_status_t duplicateDescriptors(const AParcel& parcel, std::vector<int>* fds) {
    for (const ParcelObject& object : parcel.objects) {
        if (object.binder != nullptr) continue;
        if (fds->size() == kMaxFrameFds) return STATUS_FAILED_TRANSACTION;
        const int copy = ::fcntl(object.fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return STATUS_NO_MEMORY;
        fds->push_back(copy);
    }
    return STATUS_OK;
}

}  // namespace

struct Connection::PendingCall {
    explicit PendingCall(FrameType expected) : replyType(expected) {}
    const FrameType replyType;
    std::condition_variable done;
    bool finished = false;
    binder_status_t status = STATUS_OK;
    std::unique_ptr<AParcel> reply;  // payload (and binders) of the reply
};

// An incoming request; owns its target reference, its data and its descriptors.
struct Connection::Incoming {
    Incoming() = default;
    Incoming(Incoming&& other) noexcept { *this = std::move(other); }
    Incoming& operator=(Incoming&& other) noexcept {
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
    ~Incoming() { release(); }

    void release() {
        closeFds(&fds);
        data.reset();
        if (target != nullptr) std::exchange(target, nullptr)->decStrong();
    }

    FrameHeader header;
    AIBinder* target = nullptr;  // one strong reference
    std::unique_ptr<AParcel> data;
    std::vector<int> fds;
};

struct Connection::OnewayQueue {
    std::deque<Incoming> items;
};

Connection::Connection(std::unique_ptr<Carrier> carrier, AIBinder* root)
    : peer_(carrier->peer()), carrier_(std::move(carrier)) {
    if (root != nullptr) {
        // The peer's remoteRoot() is granted one reference up front.
        root->incStrong();
        exports_.emplace(0, Export{root, 1});
        exportHandles_.emplace(root, 0);
    }
}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::create(std::unique_ptr<Carrier> carrier, AIBinder* root) {
    std::shared_ptr<Connection> connection(new Connection(std::move(carrier), root));
    Connection* raw = connection.get();
    raw->self_ = connection;
    Hello hello;
    hello.servesRoot = root != nullptr;
    hello.rootStability = root != nullptr ? root->stability() : kStabilityUndeclared;
    Frame frame;
    // Sent before the carrier starts, so that nothing this endpoint sends can overtake it. A
    // carrier closed already refuses it, and start then reports the close; so does a carrier
    // closed because the greeting could not even be made.
    if (!encodeFrame(helloHeader(hello), {}, &frame.bytes) ||
        !raw->carrier_->send(std::move(frame))) {
        raw->carrier_->close();
    }
    raw->carrier_->start(raw);
    return connection;
}

AIBinder* Connection::remoteRoot(std::chrono::milliseconds helloTimeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!helloCv_.wait_for(lock, helloTimeout, [this] { return helloReceived_ || dead_; })) {
        lock.unlock();
        violation();
        return nullptr;
    }
    if (dead_ || !peerHello_.servesRoot) return nullptr;
    RemoteBinder* existing = nullptr;
    auto it = imports_.find(0);
    if (it != imports_.end() && it->second->tryIncStrong()) existing = it->second;
    if (rootGrantUsed_) return existing;
    rootGrantUsed_ = true;
    if (existing != nullptr) {
        existing->grantedRefs += 1;
        return existing;
    }
    RemoteBinder* root =
        new (std::nothrow) RemoteBinder(shared_from_this(), 0, peerHello_.rootStability);
    if (root == nullptr) return nullptr;
    root->grantedRefs = 1;
    root->incWeak();
    imports_[0] = root;
    return root;
}

void Connection::cut() {
    carrier_->close();
    if (tTearingDown == this) return;
    const size_t own = tServing == this ? 1 : 0;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return tornDown_ && jobs_ <= own; });
}

bool Connection::isAlive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_;
}

size_t Connection::exportedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exports_.size();
}

PeerIdentity Connection::peer() const { return peer_; }

void Connection::setTransactionObserver(TransactionObserver observer, void* cookie) {
    std::lock_guard<std::mutex> lock(mu_);
    observer_ = observer;
    observerCookie_ = cookie;
}

// ---- Outgoing ----

bool Connection::translateOutgoingLocked(const AParcel& parcel, const Buffer& payload,
                                         std::vector<WireObject>* objects) {
    // Checked before anything is exported, so that a refusal leaves no reference behind.
    size_t nextFree = 0;
    for (const ParcelObject& object : parcel.objects) {
        if (!entryFits(payload.data(), payload.size(), object.offset, nextFree,
                       object.binder != nullptr ? kEntryBinder : kEntryFd)) {
            return false;
        }
        nextFree = object.offset + kEntrySize;
    }
    // Handles are never reused; a connection that has used them all exports no more.
    const uint64_t handlesLeft =
        nextHandle_ == 0 ? 0 : uint64_t{std::numeric_limits<uint32_t>::max()} - nextHandle_ + 1;
    if (parcel.objects.size() > handlesLeft) return false;
    objects->reserve(parcel.objects.size());
    for (const ParcelObject& object : parcel.objects) {
        if (object.binder == nullptr) {
            // The frame's next descriptor, duplicated by send() in this same order.
            objects->push_back({object.offset, WireKind::kFileDescriptor, 0});
            continue;
        }
        RemoteBinder* remote = object.binder->asRemote();
        if (remote != nullptr && remote->connection().get() == this) {
            objects->push_back({object.offset, WireKind::kReceiverOwn, remote->handle()});
            continue;
        }
        auto known = exportHandles_.find(object.binder);
        uint32_t handle;
        if (known != exportHandles_.end()) {
            handle = known->second;
            exports_[handle].count += 1;
        } else {
            handle = nextHandle_++;
            object.binder->incStrong();
            exports_.emplace(handle, Export{object.binder, 1});
            exportHandles_.emplace(object.binder, handle);
        }
        objects->push_back({object.offset, WireKind::kSenderExport, handle});
    }
    return true;
}

binder_status_t Connection::send(FrameHeader header, Buffer&& payload, std::vector<int>&& fds,
                                 const AParcel* objectsFrom, PendingCall* call) {
    std::vector<WireObject> objects;
    // Room for the table and trailer first, so that nothing is exported for a frame that
    // could not be made.
    const size_t objectCount = objectsFrom != nullptr ? objectsFrom->objects.size() : 0;
    if (!payload.reserve(payload.size() + objectCount * kWireObjectSize + kTrailerSize)) {
        closeFds(&fds);
        return STATUS_NO_MEMORY;
    }
    if (objectsFrom != nullptr) {
        const binder_status_t status = duplicateDescriptors(*objectsFrom, &fds);
        if (status != STATUS_OK) {
            closeFds(&fds);
            return status;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) {
            closeFds(&fds);
            return STATUS_DEAD_OBJECT;
        }
        if (objectsFrom != nullptr && !translateOutgoingLocked(*objectsFrom, payload, &objects)) {
            closeFds(&fds);
            return STATUS_BAD_VALUE;
        }
        if (call != nullptr) {
            header.id = nextId_++;
            pending_.emplace(header.id, call);
        }
    }
    Frame frame{std::move(payload), std::move(fds)};
    encodeFrame(header, objects, &frame.bytes);  // cannot fail: the room is reserved
    if (carrier_->send(std::move(frame))) return STATUS_OK;
    // The carrier is closing; the teardown releases whatever was exported above.
    if (call != nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        pending_.erase(header.id);
    }
    return STATUS_DEAD_OBJECT;
}

binder_status_t Connection::await(PendingCall* call) {
    std::unique_lock<std::mutex> lock(mu_);
    call->done.wait(lock, [call] { return call->finished; });
    return call->status;
}

binder_status_t Connection::transact(uint32_t handle, transaction_code_t code, AParcel* in,
                                     AParcel** out, binder_flags_t flags) {
    std::unique_ptr<AParcel> args(in);
    FrameHeader header;
    header.type = FrameType::kTransaction;
    header.handle = handle;
    header.code = code;
    header.flags = flags;
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    PendingCall call(FrameType::kReply);
    binder_status_t status =
        send(header, std::move(args->data), {}, args.get(), oneway ? nullptr : &call);
    // The arguments' binders are let go only now that the frame that names them is sent.
    args.reset();
    if (status != STATUS_OK || oneway) return status;
    status = await(&call);
    if (status == STATUS_OK) *out = call.reply.release();
    return status;
}

binder_status_t Connection::ping(uint32_t handle) {
    FrameHeader header;
    header.type = FrameType::kPing;
    header.handle = handle;
    PendingCall call(FrameType::kPingReply);
    binder_status_t status = send(header, {}, {}, nullptr, &call);
    return status != STATUS_OK ? status : await(&call);
}

binder_status_t Connection::dump(uint32_t handle, int fd, const char** args, uint32_t numArgs) {
    if (numArgs != 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
    const int copy = ::dup(fd);
    if (copy < 0) return STATUS_BAD_VALUE;
    FrameHeader header;
    header.type = FrameType::kDump;
    header.handle = handle;
    Buffer payload;
    if (!encodeDumpArgs(args, numArgs, &payload)) {
        ::close(copy);
        return STATUS_NO_MEMORY;
    }
    PendingCall call(FrameType::kDumpReply);
    binder_status_t status = send(header, std::move(payload), {copy}, nullptr, &call);
    return status != STATUS_OK ? status : await(&call);
}

binder_status_t Connection::queryDescriptor(uint32_t handle, std::string* descriptor) {
    FrameHeader header;
    header.type = FrameType::kDescriptor;
    header.handle = handle;
    PendingCall call(FrameType::kDescriptorReply);
    binder_status_t status = send(header, {}, {}, nullptr, &call);
    if (status == STATUS_OK) status = await(&call);
    if (status != STATUS_OK) return status;
    const Buffer& text = call.reply->data;
    descriptor->assign(reinterpret_cast<const char*>(text.data()), text.size());
    return STATUS_OK;
}

void Connection::releaseImport(RemoteBinder* binder) {
    uint64_t refs;
    bool alive;
    bool idle;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = imports_.find(binder->handle());
        // A binder that died while the same handle arrived again has been replaced already.
        if (it != imports_.end() && it->second == binder) imports_.erase(it);
        refs = binder->grantedRefs;
        binder->grantedRefs = 0;
        alive = !dead_;
        idle = idleLocked();
    }
    while (alive && refs > 0) {
        FrameHeader header;
        header.type = FrameType::kRelease;
        header.handle = binder->handle();
        header.count =
            static_cast<uint32_t>(std::min<uint64_t>(refs, std::numeric_limits<uint32_t>::max()));
        refs -= header.count;
        alive = send(header, {}, {}, nullptr, nullptr) == STATUS_OK;
    }
    if (idle) carrier_->close();
    binder->decWeak();  // the import table's
}

// ---- Incoming ----

AIBinder* Connection::importLocked(uint32_t handle, int32_t stability) {
    auto it = imports_.find(handle);
    if (it != imports_.end() && it->second->tryIncStrong()) {
        it->second->grantedRefs += 1;
        return it->second;
    }
    // Either new, or the known one is dying: its release will return only its own
    // references, so a fresh binder takes the entry over.
    RemoteBinder* binder = new (std::nothrow) RemoteBinder(shared_from_this(), handle, stability);
    if (binder == nullptr) return nullptr;
    binder->grantedRefs = 1;
    binder->incWeak();
    imports_[handle] = binder;
    return binder;
}

bool Connection::translateIncomingLocked(const std::vector<WireObject>& objects,
                                         std::vector<int>* fds, AParcel* parcel) {
    parcel->objects.reserve(objects.size());
    // decodeFrame checked that exactly one descriptor came per descriptor object.
    size_t taken = 0;
    bool known = true;
    for (const WireObject& object : objects) {
        if (object.kind == WireKind::kFileDescriptor) {
            parcel->objects.push_back({object.offset, nullptr, (*fds)[taken++]});
            continue;
        }
        AIBinder* binder;
        if (object.kind == WireKind::kReceiverOwn) {
            auto it = exports_.find(object.handle);
            known = it != exports_.end();
            if (!known) break;
            binder = it->second.binder;
            binder->incStrong();
        } else {
            binder = importLocked(object.handle, entryStability(*parcel, object.offset));
            known = binder != nullptr;
            if (!known) break;
        }
        parcel->objects.push_back({object.offset, binder});
    }
    // The parcel owns the descriptors it took; the caller closes whatever is left.
    fds->erase(fds->begin(), fds->begin() + static_cast<std::ptrdiff_t>(taken));
    return known;
}

AIBinder* Connection::targetLocked(uint32_t handle, bool* unknown) {
    auto it = exports_.find(handle);
    if (it == exports_.end()) {
        // Handle 0 names the root, which may be absent or already released; any other
        // unknown handle is one the peer was never given.
        *unknown = handle != 0;
        return nullptr;
    }
    it->second.binder->incStrong();
    return it->second.binder;
}

void Connection::violation() { carrier_->close(); }

void Connection::onFrame(Frame&& frame) {
    FrameHeader header;
    std::vector<WireObject> objects;
    // The HELLO comes first and once: a second one, or any other frame before it, breaks
    // the protocol.
    if (!decodeFrame(&frame.bytes, frame.fds.size(), &header, &objects) ||
        (header.type == FrameType::kHello) == helloReceived_) {
        closeFds(&frame.fds);
        violation();
        return;
    }
    switch (header.type) {
        case FrameType::kTransaction:
        case FrameType::kPing:
        case FrameType::kDescriptor:
        case FrameType::kDump:
            onRequest(header, std::move(frame), objects);
            return;
        case FrameType::kReply:
        case FrameType::kPingReply:
        case FrameType::kDescriptorReply:
        case FrameType::kDumpReply:
            onReply(header, std::move(frame), objects);
            return;
        case FrameType::kRelease:
            onRelease(header);
            return;
        case FrameType::kHello:
            onHello(header);
            return;
    }
}

void Connection::onHello(const FrameHeader& header) {
    std::lock_guard<std::mutex> lock(mu_);
    helloReceived_ = true;
    peerHello_ = helloOf(header);
    helloCv_.notify_all();
}

void Connection::onRequest(const FrameHeader& header, Frame&& frame,
                           const std::vector<WireObject>& objects) {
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
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) return;  // the item's destructor below lets everything go
        item.target = targetLocked(header.handle, &unknown);
        if (!translateIncomingLocked(objects, &item.fds, item.data.get())) unknown = true;
        accepted = !unknown;
        if (accepted) ++jobs_;
        observer = observer_;
        cookie = observerCookie_;
    }
    if (!accepted) {
        item.release();
        if (unknown) {
            violation();
        } else if (!oneway) {
            sendReply(replyTypeFor(header.type), header.id, STATUS_NO_MEMORY, {}, nullptr);
        }
        return;
    }
    if (observer != nullptr && header.type == FrameType::kTransaction) {
        observer(cookie, header.code, header.flags, item.data->data.data(), item.data->data.size());
    }
    if (item.target == nullptr) {
        // A request for an absent root: answered, never dispatched.
        if (!oneway) {
            sendReply(replyTypeFor(header.type), header.id, STATUS_DEAD_OBJECT, {}, nullptr);
        }
        item.release();
        jobFinished();
        return;
    }
    if (!oneway) {
        auto shared = std::make_shared<Incoming>(std::move(item));
        ThreadPool::instance().post(
            [self = shared_from_this(), shared] { self->serve(std::move(*shared)); });
        return;
    }
    AIBinder* key = item.target;
    bool start;
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::unique_ptr<OnewayQueue>& queue = oneway_[key];
        start = queue == nullptr;
        if (start) queue = std::make_unique<OnewayQueue>();
        queue->items.push_back(std::move(item));
    }
    if (start) {
        ThreadPool::instance().post([self = shared_from_this(), key] { self->drainOneway(key); });
    }
}

void Connection::drainOneway(AIBinder* key) {
    for (;;) {
        Incoming item;
        {
            std::lock_guard<std::mutex> lock(mu_);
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

void Connection::serve(Incoming&& item) {
    const Connection* outer = tServing;
    tServing = this;
    binder_status_t status;
    Buffer payload;
    AParcel* reply = nullptr;
    {
        ScopedCallingIdentity identity(peer_);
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
        sendReply(replyTypeFor(item.header.type), item.header.id, status, std::move(payload),
                  status == STATUS_OK ? owned.get() : nullptr);
    }
    owned.reset();
    item.release();
    jobFinished();
}

binder_status_t Connection::describe(AIBinder* target, Buffer* payload) {
    std::string descriptor;
    if (RemoteBinder* remote = target->asRemote()) {
        binder_status_t status = remote->descriptor(&descriptor);
        if (status != STATUS_OK) return status;
    } else {
        descriptor = target->getClass()->descriptor;
    }
    return payload->assign(descriptor.data(), descriptor.size()) ? STATUS_OK : STATUS_NO_MEMORY;
}

binder_status_t Connection::dumpFor(AIBinder* target, int fd, const Buffer& argsPayload) {
    std::vector<std::string> args;
    if (!decodeDumpArgs(argsPayload, &args)) return STATUS_BAD_VALUE;
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return target->dump(fd, argv.data(), static_cast<uint32_t>(argv.size()));
}

FrameType Connection::replyTypeFor(FrameType request) {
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

void Connection::sendReply(FrameType type, uint64_t id, binder_status_t status, Buffer&& payload,
                           const AParcel* objectsFrom) {
    FrameHeader header;
    header.type = type;
    header.id = id;
    header.status = status;
    const binder_status_t sent = send(header, std::move(payload), {}, objectsFrom, nullptr);
    // A reply whose binders cannot go still answers the waiting caller, with the failure. A
    // dead connection has no one to answer.
    if (sent != STATUS_OK && sent != STATUS_DEAD_OBJECT) {
        header.status = sent;
        (void)send(header, {}, {}, nullptr, nullptr);
    }
}

void Connection::jobFinished() {
    bool idle;
    {
        std::lock_guard<std::mutex> lock(mu_);
        --jobs_;
        cv_.notify_all();
        idle = idleLocked();
    }
    if (idle) carrier_->close();
}

bool Connection::idleLocked() const {
    return rootReleased_ && !dead_ && exports_.empty() && imports_.empty() && pending_.empty() &&
           jobs_ == 0;
}

void Connection::onReply(const FrameHeader& header, Frame&& frame,
                         const std::vector<WireObject>& objects) {
    // Declared before the lock, so that whatever it holds is let go after the lock.
    std::unique_ptr<AParcel> reply(new (std::nothrow) AParcel);
    bool broken = reply == nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = pending_.find(header.id);
        if (it == pending_.end() || it->second->replyType != header.type) {
            broken = true;
        } else if (!broken) {
            reply->data = std::move(frame.bytes);
            broken = !translateIncomingLocked(objects, &frame.fds, reply.get());
        }
        if (!broken) {
            PendingCall* call = it->second;
            pending_.erase(it);
            call->status = header.status;
            call->reply = std::move(reply);
            call->finished = true;
            call->done.notify_one();
        }
    }
    closeFds(&frame.fds);  // none are left unless the reply was refused
    if (broken) violation();
}

void Connection::onRelease(const FrameHeader& header) {
    AIBinder* released = nullptr;
    bool broken = false;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = exports_.find(header.handle);
        if (it == exports_.end()) {
            // The root handle may legitimately be released when there is no root.
            broken = header.handle != 0;
        } else if (header.count == 0 || header.count > it->second.count) {
            broken = true;
        } else {
            it->second.count -= header.count;
            if (it->second.count == 0) {
                released = it->second.binder;
                exportHandles_.erase(released);
                exports_.erase(it);
                if (header.handle == 0) rootReleased_ = true;
                idle = idleLocked();
            }
        }
    }
    if (released != nullptr) released->decStrong();
    if (broken || idle) carrier_->close();
}

// ---- Death ----

void Connection::onCarrierClosed() {
    auto exports = std::make_shared<std::vector<AIBinder*>>();
    auto imports = std::make_shared<std::vector<RemoteBinder*>>();
    auto dropped = std::make_shared<std::vector<Incoming>>();
    std::shared_ptr<Connection> self;
    {
        std::lock_guard<std::mutex> lock(mu_);
        dead_ = true;
        helloCv_.notify_all();
        for (auto& [handle, entry] : exports_) exports->push_back(entry.binder);
        exports_.clear();
        exportHandles_.clear();
        for (auto& [id, call] : pending_) {
            call->status = STATUS_DEAD_OBJECT;
            call->finished = true;
            call->done.notify_one();
        }
        pending_.clear();
        for (auto& [handle, binder] : imports_) {
            if (binder->tryIncStrong()) imports->push_back(binder);
        }
        // The one-way work not yet started is dropped; each queue's drainer then finds its
        // queue empty and retires.
        for (auto& [target, queue] : oneway_) {
            for (Incoming& item : queue->items) dropped->push_back(std::move(item));
            queue->items.clear();
        }
        self = std::move(self_);
    }
    // Recipients run on a binder thread, and so does every release: a release may run a
    // destruction hook or end another connection.
    ThreadPool::instance().post([self, exports, imports, dropped] {
        tTearingDown = self.get();
        for (RemoteBinder* binder : *imports) binder->deliverDeath();
        for (RemoteBinder* binder : *imports) binder->decStrong();
        for (AIBinder* binder : *exports) binder->decStrong();
        for (Incoming& item : *dropped) item.release();
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            self->jobs_ -= dropped->size();
            self->tornDown_ = true;
            self->cv_.notify_all();
        }
        tTearingDown = nullptr;
    });
}

}  // namespace binder_host
