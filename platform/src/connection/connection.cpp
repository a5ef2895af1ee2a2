#include "connection/connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "connection/remote_binder.h"
#include "core/parcel.h"
#include "process/log.h"

namespace binder_host {

namespace {

using Clock = EventLoop::Clock;

// The connection whose teardown the current thread runs, and the one it reads; cut() must
// not wait for itself.
thread_local const Connection* tTearingDown = nullptr;
thread_local const Connection* tReading = nullptr;

// Reads one turn of a binder thread may make before it hands the socket on, so that one busy
// connection does not keep a thread from the others.
constexpr int kMaxReadsPerTurn = 64;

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

Connection::Connection(std::unique_ptr<Carrier> carrier, AIBinder* root)
    : handles_(root), dispatch_(*this), peer_(carrier->peer()), carrier_(std::move(carrier)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::create(std::unique_ptr<Carrier> carrier, AIBinder* root) {
    std::shared_ptr<Connection> connection(new Connection(std::move(carrier), root));
    Connection* raw = connection.get();
    raw->self_ = connection;
    Hello hello;
    hello.servesRoot = root != nullptr;
    hello.rootStability = root != nullptr ? root->stability() : kStabilityUndeclared;
    Frame frame;
    // Sent before anything is read, so that nothing this endpoint sends can overtake it. A
    // carrier closed already refuses it, and start then reports the close; so does a carrier
    // closed because the greeting could not even be made.
    if (!encodeFrame(helloHeader(hello), {}, &frame.bytes) ||
        raw->carrier_->send(std::move(frame), SendMode::kNoWait) != SendResult::kSent) {
        raw->carrier_->close();
    }
    raw->carrier_->start(raw);
    const int fd = raw->carrier_->readFd();
    if (fd < 0) return connection;
    EventLoop::instance().setDeadline(connection, Clock::now() + kGreetingTimeout);
    BinderThreads& threads = BinderThreads::instance();
    const uint64_t key = threads.add(connection, fd);
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(raw->mu_);
        if (key != 0 && raw->token_ == Token::kNone) {
            raw->readKey_ = key;
            raw->token_ = Token::kArmed;
            threads.arm(fd, key);
            registered = true;
        }
    }
    if (key != 0 && !registered) threads.remove(fd, key);  // it died meanwhile
    if (key == 0) raw->carrier_->close();
    return connection;
}

AIBinder* Connection::remoteRoot(std::chrono::milliseconds helloTimeout) {
    std::unique_lock<std::mutex> lock(mu_);
    PendingCall waiter(FrameType::kHello);
    if (!waitReading(
            lock, &waiter, [this] { return helloReceived_ || dead_; },
            Clock::now() + helloTimeout)) {
        lock.unlock();
        violation("no greeting came while a caller waited for it");
        return nullptr;
    }
    if (dead_ || !peerHello_.servesRoot) return nullptr;
    return handles_.grantRoot(shared_from_this(), peerHello_.rootStability);
}

void Connection::cut() {
    carrier_->close();
    if (tTearingDown == this) return;
    {
        // A close begun on another thread finishes there; its teardown is collected then.
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [this] { return dead_; });
    }
    // A cut is an explicit call: what it waits for may run right here.
    runReleases();
    if (BinderThreads::onBinderThread()) runDeaths();
    // Work waits for a thread only where one serves by itself; a polling thread may be this
    // very one.
    const bool given = BinderThreads::instance().servesByItself();
    const bool fromOwnHook = servingConnection() == this;
    const int ownReader = tReading == this ? 1 : 0;
    std::unique_lock<std::mutex> lock(mu_);
    // A reader finishing its last batch may still hold references it read.
    changed_.wait(lock, [&] {
        return releasesDone_ && (!given || deathsDone_) && activeReaders_ <= ownReader &&
               (!given || fromOwnHook || dispatch_.jobs() == 0);
    });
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

template <typename Done>
bool Connection::waitReading(std::unique_lock<std::mutex>& lock, PendingCall* waiter, Done done,
                             Clock::time_point deadline) {
    const bool forever = deadline == Clock::time_point::max();
    const int fd = carrier_->readFd();
    waiters_.push_back(waiter);
    bool inTime = true;
    while (!done()) {
        bool mine = waiter->handedToken;
        waiter->handedToken = false;
        if (!mine && fd >= 0 && (token_ == Token::kArmed || token_ == Token::kParked)) {
            if (token_ == Token::kArmed) BinderThreads::instance().disarm(fd, readKey_);
            token_ = Token::kHeld;
            mine = true;
        }
        if (!mine) {
            if (forever) {
                waiter->wake.wait(lock);
            } else if (waiter->wake.wait_until(lock, deadline) == std::cv_status::timeout &&
                       !done() && !waiter->handedToken) {
                inTime = false;
                break;
            }
            continue;
        }
        // This thread reads until its wait is over. It is out of the list meanwhile, so that
        // nobody hands it the token it holds (a hand-off took it out already).
        forgetWaiterLocked(waiter);
        ++activeReaders_;
        lock.unlock();
        const Connection* outerReading = std::exchange(tReading, this);
        Batch deferred;
        bool over = false;
        while (!over) {
            int timeoutMs = -1;
            if (!forever) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                timeoutMs = int(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT32_MAX)));
            }
            Batch batch;
            readOnce(timeoutMs, &batch);
            // Work is handed out at once (the reply may depend on it); releases wait until
            // the token is passed on, because they may run hooks that call this connection.
            for (Incoming* item : batch.runnable) BinderThreads::instance().post(item);
            deferred.released.insert(deferred.released.end(), batch.released.begin(),
                                     batch.released.end());
            lock.lock();
            const bool overCap = !batch.close && dispatch_.onewayBytes() > 2 * kIncomingOnewayLimit;
            over = batch.close || overCap || done() || (!forever && Clock::now() >= deadline);
            lock.unlock();
            if (overCap) {
                violation(
                    "a peer sends more one-way work than a connection holds while a call "
                    "waits for its reply");
            }
        }
        releaseToken();
        finishBatch(&deferred, false);
        tReading = outerReading;
        lock.lock();
        if (!done() && !forever && Clock::now() >= deadline) {
            inTime = false;
            break;
        }
        waiters_.push_back(waiter);
    }
    forgetWaiterLocked(waiter);
    if (waiter->handedToken) {
        // Handed the token after its wait was over: it goes on to the next.
        waiter->handedToken = false;
        bool retire = false;
        releaseTokenLocked(&retire);
        if (retire) {
            lock.unlock();
            stopReading();
            lock.lock();
        }
    }
    return inTime;
}

void Connection::forgetWaiterLocked(PendingCall* waiter) {
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it != waiters_.end()) waiters_.erase(it);
}

binder_status_t Connection::await(PendingCall* call) {
    std::unique_lock<std::mutex> lock(mu_);
    waitReading(
        lock, call, [call] { return call->finished; }, Clock::time_point::max());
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
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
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

void Connection::violation(const char* what) {
    BINDER_LOG(kWarn, "connection", "closing the connection to pid %d: %s", int(peer_.pid), what);
    carrier_->close();
}

void Connection::onReadable() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A caller may have taken the token meanwhile; it reads on its own.
        if (token_ != Token::kArmed) return;
        token_ = Token::kHeld;
        ++activeReaders_;
    }
    const Connection* outerReading = std::exchange(tReading, this);
    Batch batch;
    // Reads on while more waits and what arrives only queues behind work already running (a
    // stream of one-way calls to one binder): handing the socket on would wake another thread
    // for every read.
    for (int reads = 0; reads < kMaxReadsPerTurn; ++reads) {
        if (readOnce(0, &batch) != ReadResult::kMore || batch.close || !batch.runnable.empty() ||
            !mayReadOn()) {
            break;
        }
    }
    releaseToken();
    finishBatch(&batch, BinderThreads::onBinderThread());
    tReading = outerReading;
}

bool Connection::mayReadOn() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_ && waiters_.empty() && dispatch_.onewayBytes() < kIncomingOnewayLimit;
}

void Connection::onFrame(Frame&& frame) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++activeReaders_;
    }
    Batch batch;
    handleFrame(std::move(frame), &batch);
    finishBatch(&batch, false);
}

ReadResult Connection::readOnce(int timeoutMs, Batch* batch) {
    std::vector<Frame> frames;
    const ReadResult result = carrier_->read(&frames, timeoutMs);
    for (Frame& frame : frames) {
        if (batch->close) {
            closeFds(&frame.fds);
            continue;
        }
        if (!handleFrame(std::move(frame), batch)) batch->close = true;
    }
    if (result == ReadResult::kClosed) {
        batch->close = true;
        carrier_->close();
    }
    return result;
}

bool Connection::handleFrame(Frame&& frame, Batch* batch) {
    FrameHeader header;
    std::vector<WireObject> objects;
    if (!decodeFrame(&frame.bytes, frame.fds.size(), &header, &objects)) {
        closeFds(&frame.fds);
        violation("a frame that does not decode");
        return false;
    }
    // The HELLO comes first and once. Only the token holder changes helloReceived_, and the
    // token passes under mu_, so the holder may read it without the lock.
    if ((header.type == FrameType::kHello) == helloReceived_) {
        closeFds(&frame.fds);
        violation(helloReceived_ ? "a second greeting" : "a frame before the greeting");
        return false;
    }
    switch (header.type) {
        case FrameType::kTransaction:
        case FrameType::kPing:
        case FrameType::kDescriptor:
        case FrameType::kDump:
            return dispatch_.accept(header, std::move(frame), objects, &batch->runnable);
        case FrameType::kReply:
        case FrameType::kPingReply:
        case FrameType::kDescriptorReply:
        case FrameType::kDumpReply:
            return handleReply(header, std::move(frame), objects);
        case FrameType::kRelease:
            return handleRelease(header, batch);
        case FrameType::kHello:
            handleHello(header);
            return true;
    }
    return false;
}

void Connection::handleHello(const FrameHeader& header) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        helloReceived_ = true;
        peerHello_ = helloOf(header);
        for (PendingCall* waiter : waiters_) waiter->wake.notify_one();
    }
    EventLoop::instance().cancelDeadline(this);
}

bool Connection::handleReply(const FrameHeader& header, Frame&& frame,
                             const std::vector<WireObject>& objects) {
    // Declared before the lock, so that whatever it holds is let go after the lock.
    std::unique_ptr<AParcel> reply(new (std::nothrow) AParcel);
    const char* broken = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        bool wrongKind = false;
        PendingCall* call = calls_.take(header.id, header.type, &wrongKind);
        if (call == nullptr) {
            broken = wrongKind ? "a reply of another kind than the call it answers"
                               : "a reply to no call";
        } else if (reply == nullptr) {
            broken = "no memory for a reply";
        } else {
            reply->data = std::move(frame.bytes);
            if (!handles_.translateIncoming(shared_from_this(), objects, &frame.fds, reply.get())) {
                broken = "a reply names a binder it was never given";
            }
        }
        if (call != nullptr) {
            // A reply that cannot be taken ends its call as the broken connection will.
            CallTable::finish(call, broken != nullptr ? STATUS_DEAD_OBJECT : header.status,
                              broken != nullptr ? nullptr : std::move(reply));
        }
    }
    closeFds(&frame.fds);  // none are left unless the reply was refused
    if (broken == nullptr) return true;
    violation(broken);
    return false;
}

bool Connection::handleRelease(const FrameHeader& header, Batch* batch) {
    AIBinder* released = nullptr;
    HandleTable::Release result;
    {
        std::lock_guard<std::mutex> lock(mu_);
        result = handles_.release(header.handle, header.count, &released);
    }
    if (released != nullptr) batch->released.push_back(released);
    if (result != HandleTable::Release::kBroken) return true;
    violation("a release of references it does not hold");
    return false;
}

void Connection::releaseToken() {
    bool retire = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        releaseTokenLocked(&retire);
    }
    if (retire) stopReading();
}

void Connection::releaseTokenLocked(bool* retire) {
    if (token_ == Token::kGone) return;
    if (dead_) {
        token_ = Token::kGone;
        *retire = true;
        return;
    }
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        PendingCall* waiter = *it;
        if (waiter->finished) continue;
        waiters_.erase(it);
        waiter->handedToken = true;
        token_ = Token::kHeld;
        waiter->wake.notify_one();
        return;
    }
    if (carrier_->readFd() < 0) {
        token_ = Token::kNone;
    } else if (dispatch_.onewayBytes() >= kIncomingOnewayLimit) {
        // Read again once the work has drained to half (Dispatch::finish).
        token_ = Token::kParked;
    } else {
        token_ = Token::kArmed;
        BinderThreads::instance().arm(carrier_->readFd(), readKey_);
    }
}

void Connection::finishBatch(Batch* batch, bool mayRun) {
    for (AIBinder* binder : batch->released) binder->decStrong();
    if (!batch->released.empty()) {
        bool idle;
        {
            std::lock_guard<std::mutex> lock(mu_);
            idle = idleLocked();
        }
        if (idle) carrier_->close();
    }
    BinderThreads& threads = BinderThreads::instance();
    const size_t first = mayRun ? 1 : 0;
    for (size_t i = first; i < batch->runnable.size(); ++i) threads.post(batch->runnable[i]);
    // The reading ends here; the work it found is counted as work from now on. The item run
    // below holds the connection.
    {
        std::lock_guard<std::mutex> lock(mu_);
        --activeReaders_;
        changed_.notify_all();
    }
    if (mayRun && !batch->runnable.empty()) batch->runnable.front()->run();
}

bool Connection::idleLocked() const {
    return handles_.idle() && !dead_ && calls_.empty() && dispatch_.jobs() == 0;
}

void Connection::onDeadline() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (helloReceived_ || dead_) return;
    }
    // Bytes that wait unread are the reader's delay, not the peer's silence.
    if (carrier_->unreadBytes() > 0) {
        EventLoop::instance().setDeadline(shared_from_this(), Clock::now() + kGreetingTimeout);
        return;
    }
    BINDER_LOG(kWarn, "connection", "closing the connection to pid %d: no greeting within %lld ms",
               int(peer_.pid), static_cast<long long>(kGreetingTimeout.count()));
    carrier_->close();
}

// ---- Death ----

void Connection::stopReading() {
    uint64_t key;
    {
        std::lock_guard<std::mutex> lock(mu_);
        key = std::exchange(readKey_, 0);
    }
    if (key != 0) BinderThreads::instance().remove(carrier_->readFd(), key);
    carrier_->retire();
}

void Connection::onCarrierClosed() {
    std::shared_ptr<Connection> self;
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) return;
        dead_ = true;
        calls_.failAll();
        for (PendingCall* waiter : waiters_) waiter->wake.notify_one();
        handles_.takeAll(&teardownExports_, &teardownImports_);
        self = std::move(self_);
        // Nobody reads: the descriptor goes now. A reader lets it go when it hands the token on.
        if (token_ != Token::kHeld && token_ != Token::kGone) {
            token_ = Token::kGone;
            stop = true;
        }
        changed_.notify_all();
    }
    EventLoop::instance().cancelDeadline(this);
    if (stop) stopReading();

    // Death recipients run on a binder thread only. Releases may run destruction hooks: they
    // run on a binder thread too, or, while the process gives none, on the event loop.
    struct Teardown final : Job {
        Teardown(std::shared_ptr<Connection> c, bool deaths) : c(std::move(c)), deaths(deaths) {}
        void run() override {
            if (deaths) {
                c->runDeaths();
            } else {
                c->runReleases();
            }
            delete this;
        }
        std::shared_ptr<Connection> c;
        bool deaths;
    };
    BinderThreads& threads = BinderThreads::instance();
    if (Teardown* deaths = new (std::nothrow) Teardown(self, true)) threads.post(deaths);
    Teardown* releases = threads.given() ? new (std::nothrow) Teardown(self, false) : nullptr;
    if (releases != nullptr) {
        threads.post(releases);
    } else if (!EventLoop::instance().post([self] { self->runReleases(); })) {
        runReleases();
    }
}

void Connection::runReleases() {
    std::vector<AIBinder*> exports;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!dead_ || releasesTaken_) return;
        releasesTaken_ = true;
        exports.swap(teardownExports_);
    }
    const Connection* outer = std::exchange(tTearingDown, this);
    for (AIBinder* binder : exports) binder->decStrong();
    tTearingDown = outer;
    std::lock_guard<std::mutex> lock(mu_);
    releasesDone_ = true;
    changed_.notify_all();
}

void Connection::runDeaths() {
    std::vector<RemoteBinder*> imports;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!dead_ || deathsTaken_) return;
        deathsTaken_ = true;
        imports.swap(teardownImports_);
    }
    const Connection* outer = std::exchange(tTearingDown, this);
    for (RemoteBinder* binder : imports) binder->deliverDeath();
    for (RemoteBinder* binder : imports) binder->decStrong();
    tTearingDown = outer;
    std::lock_guard<std::mutex> lock(mu_);
    deathsDone_ = true;
    changed_.notify_all();
}

}  // namespace binder_host
