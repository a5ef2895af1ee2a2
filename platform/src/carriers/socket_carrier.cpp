#include "carriers/socket_carrier.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "carriers/event_loop.h"
#include "process/log.h"

namespace binder_host {
namespace {

using Clock = std::chrono::steady_clock;

union FdControl {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int) * SocketCarrier::kMaxFdsPerFrame)];
};

uint32_t littleEndian32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Iovecs one write gathers from the queue.
constexpr int kMaxIov = 64;

}  // namespace

struct SocketCarrier::Socket final : EventLoop::Client, std::enable_shared_from_this<Socket> {
    Socket(int fd, PeerIdentity peer) : fd(fd), peer(peer) {}
    ~Socket() override {
        closeFds(&bodyFds);
        for (Pending& p : queue) closeFds(&p.frame.fds);
        if (!retired) ::close(fd);
    }

    struct Pending {
        uint8_t prefix[4];  // the little-endian length
        Frame frame;
        size_t written = 0;  // bytes of prefix and frame on the socket already
        size_t total() const { return sizeof prefix + frame.bytes.size(); }
    };

    const int fd;
    const PeerIdentity peer;

    // ---- Guarded by mu, the send lock: lifetime, the send queue and the deadlines. ----
    mutable std::mutex mu;
    FrameSink* sink = nullptr;
    bool started = false;
    bool closed = false;
    std::atomic<bool> closedFlag{false};  // `closed`, for the reader, which takes no lock
    bool retired = false;                 // the descriptor is closed
    std::deque<Pending> queue;
    size_t queuedBytes = 0;  // bytes of the queue not yet on the socket
    uint64_t progress = 0;   // counts writes that took bytes
    int roomWaiters = 0;
    std::condition_variable room;
    bool watchingOut = false;
    bool full = false;  // a sender found no room, and nothing drained since
    Clock::time_point fullSince;
    Clock::time_point checkAt = Clock::time_point::max();  // the deadline set on the loop

    // ---- Read state: only the holder of the read token touches it. ----
    uint8_t prefix[4];
    size_t prefixHave = 0;
    bool inBody = false;  // the length is known, the body under way in `body`
    uint32_t bodyLength = 0;
    Buffer body;
    std::vector<int> bodyFds;
    size_t readHint = kReadChunk;
    // When the frame under way began (0: none); read by the deadline check.
    std::atomic<int64_t> partialSince{0};

    // Under mu: writes what the socket takes of the queue. False on a socket error.
    bool flushLocked();
    // Under mu: watches for room while the queue is not empty.
    void updateWatchLocked();
    // Under mu: the loop checks the deadlines by `when` at the latest.
    void scheduleCheckLocked(Clock::time_point when);
    SendResult send(Frame&& frame, SendMode mode);
    void close();
    ReadResult read(std::vector<Frame>* frames, int timeoutMs);
    ReadResult broken(const char* why);

    void onEvent(uint32_t events) override;
    void onDeadline() override;
};

bool SocketCarrier::Socket::flushLocked() {
    while (!queue.empty()) {
        iovec iov[kMaxIov];
        int n = 0;
        msghdr msg{};
        FdControl control;
        bool withFds = false;
        for (size_t i = 0; i < queue.size() && n + 2 <= kMaxIov; ++i) {
            Pending& p = queue[i];
            const bool fdsUnsent = !p.frame.fds.empty() && p.written == 0;
            // A frame's descriptors go with a write that begins at its first byte and holds
            // nothing after it.
            if (fdsUnsent && i > 0) break;
            if (p.written < sizeof p.prefix) {
                iov[n++] = {p.prefix + p.written, sizeof p.prefix - p.written};
            }
            const size_t bodyDone = p.written < sizeof p.prefix ? 0 : p.written - sizeof p.prefix;
            if (bodyDone < p.frame.bytes.size()) {
                iov[n++] = {p.frame.bytes.data() + bodyDone, p.frame.bytes.size() - bodyDone};
            }
            if (fdsUnsent) {
                const size_t bytes = sizeof(int) * p.frame.fds.size();
                std::memset(&control, 0, sizeof control);
                msg.msg_control = control.buf;
                msg.msg_controllen = CMSG_SPACE(bytes);
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(bytes);
                std::memcpy(CMSG_DATA(c), p.frame.fds.data(), bytes);
                withFds = true;
                break;
            }
        }
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(n);
        const ssize_t r = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        // The kernel holds its own references to descriptors it took.
        if (withFds && r > 0) closeFds(&queue.front().frame.fds);
        size_t left = size_t(r);
        queuedBytes -= left;
        while (left > 0) {
            Pending& p = queue.front();
            const size_t rest = p.total() - p.written;
            if (left < rest) {
                p.written += left;
                break;
            }
            left -= rest;
            queue.pop_front();
        }
        if (r > 0) {
            ++progress;
            full = false;
            if (roomWaiters > 0) room.notify_all();
        }
    }
    return true;
}

void SocketCarrier::Socket::updateWatchLocked() {
    const bool want = !queue.empty() && !closed;
    if (want == watchingOut) return;
    if (want) {
        watchingOut = EventLoop::instance().watch(shared_from_this(), fd, EPOLLOUT);
        if (!watchingOut) {
            BINDER_LOG(kWarn, "socket",
                       "no event loop to flush the queue to pid %d; the next "
                       "send flushes it",
                       int(peer.pid));
        }
    } else {
        EventLoop::instance().unwatch(this);
        watchingOut = false;
    }
}

void SocketCarrier::Socket::scheduleCheckLocked(Clock::time_point when) {
    if (when >= checkAt || closed) return;
    if (EventLoop::instance().setDeadline(shared_from_this(), when)) checkAt = when;
}

SendResult SocketCarrier::Socket::send(Frame&& frame, SendMode mode) {
    if (frame.bytes.size() > kMaxFrameSize || frame.fds.size() > kMaxFdsPerFrame) {
        closeFds(&frame.fds);
        return SendResult::kRefused;
    }
    const uint32_t size = uint32_t(frame.bytes.size());
    Pending p{{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)},
              std::move(frame),
              0};
    const size_t total = p.total();
    std::unique_lock<std::mutex> lock(mu);
    bool failed = false;
    if (!closed && !queue.empty()) failed = !flushLocked();
    if (!closed && !failed && !queue.empty() && mode == SendMode::kMayWait &&
        queuedBytes + total > kSendQueueLimit) {
        // Waits while the queue drains; gives up once nothing drained for the stall timeout.
        ++roomWaiters;
        for (;;) {
            // Full since the first send that found no room and saw nothing drain after it.
            if (!full) {
                full = true;
                fullSince = Clock::now();
                scheduleCheckLocked(fullSince + kStuckPeerTimeout);
            }
            const uint64_t seen = progress;
            const bool ready = room.wait_for(lock, kSendStallTimeout, [&] {
                return closed || queue.empty() || queuedBytes + total <= kSendQueueLimit ||
                       progress != seen;
            });
            if (closed || queue.empty() || queuedBytes + total <= kSendQueueLimit) break;
            if (!ready) {
                --roomWaiters;
                closeFds(&p.frame.fds);
                return SendResult::kFull;
            }
        }
        --roomWaiters;
    }
    if (closed) {
        closeFds(&p.frame.fds);
        return SendResult::kClosed;
    }
    if (!failed) {
        queuedBytes += total;
        queue.push_back(std::move(p));
        failed = !flushLocked();
    }
    if (!failed) {
        updateWatchLocked();
        return SendResult::kSent;
    }
    lock.unlock();
    closeFds(&p.frame.fds);
    close();
    return SendResult::kClosed;
}

void SocketCarrier::Socket::close() {
    FrameSink* report = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (closed) return;
        closed = true;
        closedFlag.store(true, std::memory_order_relaxed);
        // Wakes a reader blocked in recvmsg or poll: it then sees the end of the stream.
        if (!retired) ::shutdown(fd, SHUT_RDWR);
        for (Pending& p : queue) closeFds(&p.frame.fds);
        queue.clear();
        queuedBytes = 0;
        room.notify_all();
        watchingOut = false;
        if (started) report = sink;
    }
    EventLoop::instance().forget(this);
    if (report != nullptr) report->onCarrierClosed();
}

void SocketCarrier::Socket::onEvent(uint32_t /*events*/) {
    std::unique_lock<std::mutex> lock(mu);
    if (closed) return;
    // An error or hang-up shows as a failed write.
    const bool ok = flushLocked();
    if (ok) {
        updateWatchLocked();
        return;
    }
    lock.unlock();
    close();
}

void SocketCarrier::Socket::onDeadline() {
    const Clock::time_point now = Clock::now();
    enum class Why { kNone, kStuck, kStalled } why = Why::kNone;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        checkAt = Clock::time_point::max();
        if (closed) return;
        Clock::time_point next = Clock::time_point::max();
        if (full) {
            if (now - fullSince >= kStuckPeerTimeout) {
                why = Why::kStuck;
                queued = queuedBytes;
            } else {
                next = fullSince + kStuckPeerTimeout;
            }
        }
        const int64_t since = partialSince.load(std::memory_order_relaxed);
        if (why == Why::kNone && since != 0) {
            const Clock::time_point began{std::chrono::nanoseconds(since)};
            if (now - began < kStalledFrameTimeout) {
                next = std::min(next, began + kStalledFrameTimeout);
            } else {
                int unread = 0;
                if (!retired && ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) {
                    why = Why::kStalled;
                } else {
                    // The rest has arrived and waits for a reader: not the peer's delay.
                    next = std::min(next, now + kStalledFrameTimeout);
                }
            }
        }
        if (why == Why::kNone && next != Clock::time_point::max()) scheduleCheckLocked(next);
    }
    if (why == Why::kNone) return;
    if (why == Why::kStuck) {
        BINDER_LOG(kWarn, "socket",
                   "closing the connection to pid %d: the peer took none of %zu queued bytes "
                   "for %lld ms",
                   int(peer.pid), queued, static_cast<long long>(kStuckPeerTimeout.count()));
    } else {
        BINDER_LOG(kWarn, "socket",
                   "closing the connection to pid %d: a frame begun %lld ms ago is still "
                   "incomplete",
                   int(peer.pid), static_cast<long long>(kStalledFrameTimeout.count()));
    }
    close();
}

ReadResult SocketCarrier::Socket::broken(const char* why) {
    BINDER_LOG(kWarn, "socket", "closing the connection to pid %d: %s", int(peer.pid), why);
    return ReadResult::kClosed;
}

ReadResult SocketCarrier::Socket::read(std::vector<Frame>* frames, int timeoutMs) {
    // Bytes that arrived before a close are not read: the carrier is done.
    if (closedFlag.load(std::memory_order_relaxed)) return ReadResult::kClosed;
    if (timeoutMs != 0) {
        // A wait in poll, not in recvmsg: a reader sleeping in recvmsg is also woken each time
        // the peer takes bytes this side sent (the socket's one wait queue serves both
        // directions), while poll sleeps through those and wakes only for input.
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR && timeoutMs < 0);
        if (r <= 0) return ReadResult::kEmpty;
    }
    Buffer fresh;  // a boundary read's buffer
    iovec iov[2];
    msghdr msg{};
    if (inBody) {
        const size_t have = body.size();
        if (body.capacity() == have) {
            // Grows with what arrives: never beyond what came plus as much again.
            const size_t target = std::min<size_t>(bodyLength, std::max(2 * have, kReadChunk));
            if (!body.reserve(target)) return broken("out of memory for a frame");
        }
        iov[0] = {body.data() + have, std::min<size_t>(bodyLength - have, body.capacity() - have)};
        msg.msg_iovlen = 1;
    } else {
        if (!fresh.reserve(readHint)) return broken("out of memory for a read");
        iov[0] = {prefix + prefixHave, sizeof prefix - prefixHave};
        // After a large frame, room for exactly one of its size: a stream of them is then
        // read one frame per call, each straight into its own block, none split.
        iov[1] = {fresh.data(), readHint > kReadChunk ? readHint : fresh.capacity()};
        msg.msg_iovlen = 2;
    }
    msg.msg_iov = iov;
    FdControl control;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    const int flags = MSG_CMSG_CLOEXEC | MSG_DONTWAIT;
    ssize_t r;
    do {
        r = ::recvmsg(fd, &msg, flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kEmpty;
        return ReadResult::kClosed;
    }
    size_t room = 0;
    for (size_t i = 0; i < msg.msg_iovlen; ++i) room += iov[i].iov_len;
    const ReadResult arrived = size_t(r) == room ? ReadResult::kMore : ReadResult::kOpen;
    // Descriptors that came with the bytes are ours to close whatever happens next.
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            fds.push_back(received);
        }
    }
    if ((msg.msg_flags & MSG_CTRUNC) != 0 || fds.size() > kMaxFdsPerFrame) {
        closeFds(&fds);
        return broken("more descriptors than a frame may carry");
    }
    if (r == 0) {
        closeFds(&fds);
        if (inBody || prefixHave != 0) {
            BINDER_LOG(kInfo, "socket", "the connection to pid %d ended in the middle of a frame",
                       int(peer.pid));
        }
        return ReadResult::kClosed;
    }

    if (inBody) {
        if (!fds.empty()) {
            closeFds(&fds);
            return broken("descriptors where no frame begins");
        }
        body.resizeForOverwrite(body.size() + size_t(r));
        if (body.size() == bodyLength) {
            frames->push_back(Frame{std::move(body), std::move(bodyFds)});
            body = Buffer();
            bodyFds.clear();
            inBody = false;
            partialSince.store(0, std::memory_order_relaxed);
        }
        return arrived;
    }

    // A boundary read: the first frame's length went to `prefix`, its body and whatever
    // follows to `fresh`. Frames that begin here are the only ones descriptors may belong to.
    const bool firstBeganHere = prefixHave == 0;
    size_t n = size_t(r);
    const size_t prefixTaken = std::min(n, sizeof prefix - prefixHave);
    prefixHave += prefixTaken;
    n -= prefixTaken;
    enum class Last { kNone, kComplete, kUnderWay } last = Last::kNone;
    bool underWayBeganHere = false;
    size_t largest = 0;
    if (prefixHave < sizeof prefix) {
        last = firstBeganHere ? Last::kUnderWay : Last::kNone;
        underWayBeganHere = firstBeganHere;
    } else {
        prefixHave = 0;
        const uint32_t length = littleEndian32(prefix);
        if (length > kMaxFrameSize) {
            closeFds(&fds);
            return broken("a frame length over the limit");
        }
        largest = length;
        // A large first frame keeps the read's whole block; a small one gets a block of its
        // own size, so that queued work holds no more memory than it needs.
        const bool firstComplete = n >= length;
        const size_t firstHave = firstComplete ? length : n;
        const bool adopt = length >= fresh.capacity() / 2;
        // What follows the first frame, read from `fresh` or, once the first frame has taken
        // `fresh` over, from a copy.
        const uint8_t* more = fresh.data() + firstHave;
        const size_t moreSize = n - firstHave;
        Buffer tail;
        if (firstComplete) {
            frames->emplace_back();
            last = firstBeganHere ? Last::kComplete : Last::kNone;
            Buffer& bytes = frames->back().bytes;
            bool ok;
            if (adopt) {
                ok = tail.assign(more, moreSize);
                more = tail.data();
                fresh.resizeForOverwrite(length);
                bytes = std::move(fresh);
            } else {
                ok = bytes.assign(fresh.data(), length);
            }
            if (!ok) {
                closeFds(&fds);
                return broken("out of memory for a frame");
            }
        } else {
            inBody = true;
            bodyLength = length;
            last = firstBeganHere ? Last::kUnderWay : Last::kNone;
            underWayBeganHere = firstBeganHere;
            if (adopt) {
                fresh.resizeForOverwrite(n);
                body = std::move(fresh);
            } else if (!body.reserve(std::min<size_t>(length, std::max(2 * n, kReadChunk))) ||
                       !body.assign(fresh.data(), n)) {
                closeFds(&fds);
                return broken("out of memory for a frame");
            }
        }
        size_t pos = 0;
        while (pos < moreSize) {
            const size_t left = moreSize - pos;
            if (left < sizeof prefix) {
                std::memcpy(prefix, more + pos, left);
                prefixHave = left;
                last = Last::kUnderWay;
                underWayBeganHere = true;
                break;
            }
            const uint32_t next = littleEndian32(more + pos);
            if (next > kMaxFrameSize) {
                closeFds(&fds);
                return broken("a frame length over the limit");
            }
            largest = std::max<size_t>(largest, next);
            pos += sizeof prefix;
            if (moreSize - pos >= next) {
                Frame frame;
                if (!frame.bytes.assign(more + pos, next)) {
                    closeFds(&fds);
                    return broken("out of memory for a frame");
                }
                frames->push_back(std::move(frame));
                last = Last::kComplete;
                pos += next;
            } else {
                const size_t have = moreSize - pos;
                if (!body.reserve(std::min<size_t>(next, std::max(2 * have, kReadChunk))) ||
                    !body.assign(more + pos, have)) {
                    closeFds(&fds);
                    return broken("out of memory for a frame");
                }
                inBody = true;
                bodyLength = next;
                last = Last::kUnderWay;
                underWayBeganHere = true;
                pos = moreSize;
            }
        }
    }
    readHint = largest > kReadChunk / 2 ? std::max<size_t>(kReadChunk, largest) : kReadChunk;

    if (!fds.empty()) {
        if (last == Last::kComplete) {
            frames->back().fds = std::move(fds);
        } else if (last == Last::kUnderWay) {
            bodyFds = std::move(fds);
        } else {
            closeFds(&fds);
            return broken("descriptors where no frame begins");
        }
    }
    const bool underWay = inBody || prefixHave != 0;
    if (!underWay) {
        partialSince.store(0, std::memory_order_relaxed);
    } else if (underWayBeganHere || partialSince.load(std::memory_order_relaxed) == 0) {
        partialSince.store(nowNs(), std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mu);
        scheduleCheckLocked(Clock::now() + kStalledFrameTimeout);
    }
    return arrived;
}

// ---- SocketCarrier ----

std::unique_ptr<SocketCarrier> SocketCarrier::create(int fd) {
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    bool ok = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
    len = sizeof domain;
    ok = ok && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
    ucred cred{};
    len = sizeof cred;
    ok = ok && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    // Every read and write asks not to block; waits happen in poll and epoll.
    int flags = ok ? fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
    if (!ok) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SocketCarrier>(
        new SocketCarrier(std::make_shared<Socket>(fd, PeerIdentity{cred.uid, cred.pid})));
}

SocketCarrier::SocketCarrier(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

SocketCarrier::~SocketCarrier() { retire(); }

void SocketCarrier::start(FrameSink* sink) {
    bool closed;
    {
        std::lock_guard<std::mutex> lock(socket_->mu);
        if (socket_->started) return;
        socket_->started = true;
        socket_->sink = sink;
        closed = socket_->closed;
    }
    if (closed) sink->onCarrierClosed();
}

SendResult SocketCarrier::send(Frame&& frame, SendMode mode) {
    return socket_->send(std::move(frame), mode);
}

void SocketCarrier::close() {
    // Held here: the sink's callback may destroy this carrier.
    std::shared_ptr<Socket> socket = socket_;
    socket->close();
}

PeerIdentity SocketCarrier::peer() const { return socket_->peer; }

int SocketCarrier::readFd() const { return socket_->fd; }

ReadResult SocketCarrier::read(std::vector<Frame>* frames, int timeoutMs) {
    return socket_->read(frames, timeoutMs);
}

size_t SocketCarrier::unreadBytes() const {
    std::lock_guard<std::mutex> lock(socket_->mu);
    int unread = 0;
    if (socket_->retired || ioctl(socket_->fd, FIONREAD, &unread) != 0 || unread < 0) return 0;
    return size_t(unread);
}

void SocketCarrier::retire() {
    // Held here: the close may destroy this carrier (from the sink's callback).
    std::shared_ptr<Socket> socket = socket_;
    socket->close();
    std::lock_guard<std::mutex> lock(socket->mu);
    if (socket->retired) return;
    socket->retired = true;
    ::close(socket->fd);
}

}  // namespace binder_host
