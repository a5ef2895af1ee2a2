#include "connection/connection.h"

#include <unistd.h>

#include <limits>
#include <system_error>
#include <utility>

#include "connection/remote_binder.h"
#include "core/parcel.h"
#include "process/log.h"
#include "process/thread_pool.h"

namespace binder_host {

namespace {

// The connection whose teardown the current thread runs; cut() must not wait for itself.
thread_local const Connection* tTearingDown = nullptr;

void closeFds(std::vector<int>* fds) {
    for (int fd : *fds) ::close(fd);
    fds->clear();
}

}  // namespace

Connection::Connection(std::unique_ptr<Carrier> carrier, AIBinder* root)
    : handles_(root), dispatch_(*this), peer_(carrier->peer()), carrier_(std::move(carrier)) {}

Connection::~Connection() {
    if (!reader_.joinable()) return;
    if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();  // it touches nothing of the connection after this
    } else {
        reader_.join();
    }
}

void Connection::readerMain() {
    std::vector<Frame> frames;
    for (;;) {
        const ReadResult result = carrier_->read(&frames, -1);
        for (Frame& frame : frames) onFrame(std::move(frame));
        frames.clear();
        if (result == ReadResult::kClosed) break;
    }
    // The descriptor goes now, although the connection object may live on in its binders.
    carrier_->retire();
}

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
        raw->carrier_->send(std::move(frame), SendMode::kNoWait) != SendResult::kSent) {
        raw->carrier_->close();
    }
    raw->carrier_->start(raw);
    if (raw->carrier_->readFd() >= 0) {
        EventLoop::instance().setDeadline(connection, EventLoop::Clock::now() + kGreetingTimeout);
        try {
            // The reader holds the connection: a frame may end it while the reader still runs.
            raw->reader_ = std::thread([connection] { connection->readerMain(); });
        } catch (const std::system_error& e) {
            BINDER_LOG(kWarn, "connection", "cannot start a reader thread: %s", e.what());
            raw->carrier_->close();
        }
    }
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
    return handles_.grantRoot(shared_from_this(), peerHello_.rootStability);
}

void Connection::cut() {
    carrier_->close();
    if (tTearingDown == this) return;
    const size_t own = servingConnection() == this ? 1 : 0;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return tornDown_ && dispatch_.jobs() <= own; });
}

bool Connection::isAlive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_;
}

size_t Connection::exportedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handles_.exportedCount();
}

PeerIdentity Connection::peer() const { return peer_; }

void Connection::setTransactionObserver(TransactionObserver observer, void* cookie) {
    std::lock_guard<std::mutex> lock(mu_);
    observer_ = observer;
    observerCookie_ = cookie;
}

// ---- Outgoing ----

binder_status_t Connection::send(FrameHeader header, Buffer&& payload, std::vector<int>&& fds,
                                 const AParcel* objectsFrom, PendingCall* call, SendMode mode) {
    std::vector<WireObject> objects;
    // Room for the table and trailer first, so that nothing is exported for a frame that
    // could not be made.
    const size_t objectCount = objectsFrom != nullptr ? objectsFrom->objects.size() : 0;
    if (!payload.reserve(payload.size() + objectCount * kWireObjectSize + kTrailerSize)) {
        closeFds(&fds);
        return STATUS_NO_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) {
            closeFds(&fds);
            return STATUS_DEAD_OBJECT;
        }
        if (objectsFrom != nullptr &&
            !handles_.translateOutgoing(this, *objectsFrom, payload.data(), payload.size(),
                                        &objects)) {
            closeFds(&fds);
            return STATUS_BAD_VALUE;
        }
        if (call != nullptr) header.id = calls_.add(call);
    }
    Frame frame{std::move(payload), std::move(fds)};
    encodeFrame(header, objects, &frame.bytes);  // cannot fail: the room is reserved
    const SendResult result = carrier_->send(std::move(frame), mode);
    if (result == SendResult::kSent) return STATUS_OK;
    // Nothing of the frame went: the call waits for no reply, and the peer never learnt of
    // the binders exported for it (after a close the teardown releases them anyway).
    std::vector<AIBinder*> unexported;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (call != nullptr) calls_.remove(header.id);
        if (!dead_) handles_.unexport(objects, &unexported);
    }
    for (AIBinder* binder : unexported) binder->decStrong();
    return result == SendResult::kClosed ? STATUS_DEAD_OBJECT : STATUS_FAILED_TRANSACTION;
}

binder_status_t Connection::await(PendingCall* call) {
    std::unique_lock<std::mutex> lock(mu_);
    call->wake.wait(lock, [call] { return call->finished; });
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
        refs = handles_.forgetImport(binder);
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
        alive = send(header, {}, {}, nullptr, nullptr, SendMode::kNoWait) == STATUS_OK;
    }
    if (idle) carrier_->close();
    binder->decWeak();  // the import table's
}

void Connection::sendReply(FrameType type, uint64_t id, binder_status_t status, Buffer&& payload,
                           const AParcel* objectsFrom, SendMode mode) {
    FrameHeader header;
    header.type = type;
    header.id = id;
    header.status = status;
    const binder_status_t sent = send(header, std::move(payload), {}, objectsFrom, nullptr, mode);
    // A reply that cannot go (its binders, no room) still answers the waiting caller, with
    // the failure, in a frame small enough to queue at once. A dead connection has no one to
    // answer.
    if (sent != STATUS_OK && sent != STATUS_DEAD_OBJECT) {
        header.status = sent;
        (void)send(header, {}, {}, nullptr, nullptr, SendMode::kNoWait);
    }
}

// ---- Incoming ----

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
            dispatch_.onRequest(header, std::move(frame), objects);
            return;
        case FrameType::kReply:
        case FrameType::kPingReply:
        case FrameType::kDescriptorReply:
        case FrameType::kDumpReply:
            onReply(header, std::move(frame.bytes), objects);
            return;
        case FrameType::kRelease:
            onRelease(header);
            return;
        case FrameType::kHello:
            onHello(header);
            return;
    }
}

void Connection::onDeadline() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (helloReceived_ || dead_) return;
    }
    // Bytes that wait unread are the reader's delay, not the peer's silence.
    if (carrier_->unreadBytes() > 0) {
        EventLoop::instance().setDeadline(shared_from_this(),
                                          EventLoop::Clock::now() + kGreetingTimeout);
        return;
    }
    BINDER_LOG(kWarn, "connection", "closing the connection to pid %d: no greeting within %lld ms",
               int(peer_.pid), static_cast<long long>(kGreetingTimeout.count()));
    carrier_->close();
}

void Connection::onHello(const FrameHeader& header) {
    std::lock_guard<std::mutex> lock(mu_);
    helloReceived_ = true;
    peerHello_ = helloOf(header);
    helloCv_.notify_all();
    EventLoop::instance().cancelDeadline(this);
}

bool Connection::idleLocked() const {
    return handles_.idle() && !dead_ && calls_.empty() && dispatch_.jobs() == 0;
}

void Connection::onReply(const FrameHeader& header, Buffer&& bytes,
                         const std::vector<WireObject>& objects) {
    // Declared before the lock, so that whatever it holds is let go after the lock.
    std::unique_ptr<AParcel> reply(new (std::nothrow) AParcel);
    bool broken = reply == nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        PendingCall* call = calls_.take(header.id, header.type);
        if (call == nullptr) {
            broken = true;
        } else if (!broken) {
            reply->data = std::move(bytes);
            broken = !handles_.translateIncoming(shared_from_this(), objects, reply.get());
        }
        if (call != nullptr) {
            // A reply that cannot be taken ends its call as the broken connection will.
            CallTable::finish(call, broken ? STATUS_DEAD_OBJECT : header.status,
                              broken ? nullptr : std::move(reply));
        }
    }
    if (broken) violation();
}

void Connection::onRelease(const FrameHeader& header) {
    AIBinder* released = nullptr;
    HandleTable::Release result;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        result = handles_.release(header.handle, header.count, &released);
        idle = result == HandleTable::Release::kLast && idleLocked();
    }
    if (released != nullptr) released->decStrong();
    if (result == HandleTable::Release::kBroken || idle) carrier_->close();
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
        handles_.takeAll(exports.get(), imports.get());
        calls_.failAll();
        dispatch_.takeQueued(dropped.get());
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
            self->dispatch_.dropJobs(dropped->size());
            self->tornDown_ = true;
            self->cv_.notify_all();
        }
        tTearingDown = nullptr;
    });
}

}  // namespace binder_host
