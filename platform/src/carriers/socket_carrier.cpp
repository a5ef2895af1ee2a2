#include "carriers/socket_carrier.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binder_host {
namespace {

// The carrier whose reader thread is the current thread, if any: close() and send() behave
// differently there (no joining of oneself, no waiting for queue space).
thread_local const SocketCarrier* tlsReaderOf = nullptr;

void closeFds(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

union FdControl {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int) * SocketCarrier::kMaxFdsPerFrame)];
};

}  // namespace

std::unique_ptr<SocketCarrier> SocketCarrier::create(int fd) {
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    bool ok = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
    len = sizeof domain;
    ok = ok && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
    ucred cred{};
    len = sizeof cred;
    ok = ok && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    // Both threads rely on blocking calls; the one non-blocking attempt in send() asks for it
    // per call.
    int flags = ok ? fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
    if (!ok) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SocketCarrier>(new SocketCarrier(fd, PeerIdentity{cred.uid, cred.pid}));
}

SocketCarrier::SocketCarrier(int fd, PeerIdentity peer) : fd_(fd), peer_(peer) {}

SocketCarrier::~SocketCarrier() {
    close();
    // Only left joinable when the carrier is destroyed on its own reader thread, from inside
    // onCarrierClosed: that thread touches nothing of the carrier any more and just ends.
    if (reader_.joinable()) reader_.detach();
}

void SocketCarrier::start(FrameSink* sink) {
    std::unique_lock<std::mutex> lk(mu_);
    if (started_) return;
    started_ = true;
    sink_ = sink;
    if (closed_) {
        // close() has already released everything: only the end is left to report.
        lk.unlock();
        sink->onCarrierClosed();
        return;
    }
    // Both threads begin by taking mu_, so neither runs before both members are assigned:
    // the reader may destroy the carrier as soon as it runs.
    writer_ = std::thread([this] { writerMain(); });
    reader_ = std::thread([this] { readerMain(); });
}

void SocketCarrier::breakLocked() {
    if (closed_) return;
    closed_ = true;
    // Wakes a reader blocked in recvmsg and a writer blocked in sendmsg.
    if (!fdClosed_) ::shutdown(fd_, SHUT_RDWR);
    writerCv_.notify_all();
    spaceCv_.notify_all();
}

void SocketCarrier::close() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        breakLocked();
        if (!started_) {
            if (!fdClosed_) ::close(fd_);
            fdClosed_ = true;
            closeFdsOfQueue();
            return;
        }
    }
    // On the reader thread the loop sees closed_ once the current callback returns.
    if (tlsReaderOf == this) return;
    std::lock_guard<std::mutex> j(joinMu_);
    if (reader_.joinable()) reader_.join();
}

void SocketCarrier::closeFdsOfQueue() {
    for (Pending& p : queue_) closeFds(p.frame.fds);
    queue_.clear();
    queuedBytes_ = 0;
    spaceCv_.notify_all();
}

bool SocketCarrier::send(Frame&& frame) {
    if (frame.bytes.size() > kMaxFrameSize || frame.fds.size() > kMaxFdsPerFrame) {
        closeFds(frame.fds);
        return false;
    }
    const size_t size = frame.bytes.size();
    Pending p{std::move(frame),
              {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)},
              0};
    std::unique_lock<std::mutex> lk(mu_);
    if (tlsReaderOf != this) {
        spaceCv_.wait(lk, [this] { return closed_ || queuedBytes_ < kMaxQueuedBytes; });
    }
    if (closed_) {
        closeFds(p.frame.fds);
        return false;
    }
    if (queue_.empty() && !writerBusy_) {
        switch (writeSome(p, /*dontWait=*/true)) {
            case WriteResult::kDone:
                closeFds(p.frame.fds);
                return true;
            case WriteResult::kFailed:
                breakLocked();
                closeFds(p.frame.fds);
                return false;
            case WriteResult::kPartial:
                break;
        }
    }
    queuedBytes_ += sizeof p.header + size;
    queue_.push_back(std::move(p));
    writerCv_.notify_one();
    return true;
}

SocketCarrier::WriteResult SocketCarrier::writeSome(Pending& p, bool dontWait) {
    const size_t total = sizeof p.header + p.frame.bytes.size();
    while (p.written < total) {
        iovec iov[2];
        int n = 0;
        if (p.written < sizeof p.header) {
            iov[n++] = {p.header + p.written, sizeof p.header - p.written};
        }
        const size_t bodyDone = p.written < sizeof p.header ? 0 : p.written - sizeof p.header;
        if (bodyDone < p.frame.bytes.size()) {
            iov[n++] = {p.frame.bytes.data() + bodyDone, p.frame.bytes.size() - bodyDone};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = n;
        FdControl control;
        if (p.written == 0 && !p.frame.fds.empty()) {
            const size_t bytes = sizeof(int) * p.frame.fds.size();
            std::memset(&control, 0, sizeof control);
            msg.msg_control = control.buf;
            msg.msg_controllen = CMSG_SPACE(bytes);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(bytes);
            std::memcpy(CMSG_DATA(c), p.frame.fds.data(), bytes);
        }
        const ssize_t r = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (dontWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteResult::kPartial;
            return WriteResult::kFailed;
        }
        p.written += size_t(r);
    }
    return WriteResult::kDone;
}

void SocketCarrier::writerMain() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        writerCv_.wait(lk, [this] { return closed_ || !queue_.empty(); });
        if (closed_) break;
        // Only this thread removes from the queue, and send() appends without moving
        // elements, so the front stays valid while the lock is released.
        Pending& p = queue_.front();
        writerBusy_ = true;
        lk.unlock();
        const WriteResult r = writeSome(p, /*dontWait=*/false);
        lk.lock();
        writerBusy_ = false;
        if (r == WriteResult::kFailed) {
            breakLocked();
            break;
        }
        queuedBytes_ -= sizeof p.header + p.frame.bytes.size();
        closeFds(p.frame.fds);
        queue_.pop_front();
        spaceCv_.notify_all();
    }
    closeFdsOfQueue();
}

bool SocketCarrier::readExact(uint8_t* data, size_t size, std::vector<int>& fds) {
    size_t got = 0;
    while (got < size) {
        iovec iov{data + got, size - got};
        FdControl control;
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.buf;
        msg.msg_controllen = sizeof control.buf;
        const ssize_t r = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        // Descriptors that came with the bytes are ours to close whatever happens next.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); r >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
        if (r <= 0 || (msg.msg_flags & MSG_CTRUNC) != 0 || fds.size() > kMaxFdsPerFrame) {
            return false;
        }
        got += size_t(r);
    }
    return true;
}

bool SocketCarrier::readFrame(Frame& frame) {
    uint8_t header[4];
    if (!readExact(header, sizeof header, frame.fds)) return false;
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                          uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
    if (size > kMaxFrameSize) return false;
    if (!frame.bytes.resizeForOverwrite(size)) return false;
    return readExact(frame.bytes.data(), size, frame.fds);
}

void SocketCarrier::readerMain() {
    tlsReaderOf = this;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (closed_) break;
        }
        Frame frame;
        if (!readFrame(frame)) {
            closeFds(frame.fds);
            break;
        }
        sink_->onFrame(std::move(frame));
    }
    finish();
}

void SocketCarrier::finish() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        breakLocked();
    }
    writer_.join();
    {
        std::lock_guard<std::mutex> lk(mu_);
        ::close(fd_);
        fdClosed_ = true;
    }
    // The last use of the carrier on this thread: the sink may destroy it from here.
    sink_->onCarrierClosed();
}

}  // namespace binder_host
