// The Unix-socket carrier on its own: framing, bulk reads, descriptors, hostile bytes, the
// bounded send queue and its shutdown. The carrier has no thread: a test thread plays the
// holder of the endpoint's read token.
#include "carriers/socket_carrier.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "carriers/event_loop.h"
#include "frame_bytes.h"

namespace binder_host {
namespace {

using namespace std::chrono_literals;

size_t countDir(const char* path) {
    size_t n = 0;
    DIR* d = opendir(path);
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR's own fd
}
// A sanitizer's runtime may add a thread of its own when the first thread is made, and the
// process's event loop makes its thread and descriptors when first used; both happen before
// the first count, so that the comparisons see only what a carrier adds.
void warmUp() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        struct Nothing : EventLoop::Client {};
        auto nothing = std::make_shared<Nothing>();
        EXPECT_TRUE(EventLoop::instance().setDeadline(nothing, EventLoop::Clock::now()));
        return true;
    }();
    (void)warmedUp;
}
size_t openFdCount() {
    warmUp();
    return countDir("/proc/self/fd");
}
size_t threadCount() {
    warmUp();
    return countDir("/proc/self/task");
}

// Records what a carrier delivers.
class RecordingSink : public FrameSink {
  public:
    void onFrame(Frame&& frame) override {
        std::lock_guard<std::mutex> lk(mu);
        EXPECT_FALSE(closed) << "a frame after onCarrierClosed";
        frames.push_back(std::move(frame));
        cv.notify_all();
        if (onEachFrame) onEachFrame();
    }
    void onCarrierClosed() override {
        std::function<void()> then;
        {
            std::lock_guard<std::mutex> lk(mu);
            ++closedCalls;
            closed = true;
            then = onClosed;
            cv.notify_all();
        }
        if (then) then();
    }
    bool waitFrames(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, 20s, [&] { return frames.size() >= n || closed; }) &&
               frames.size() >= n;
    }
    bool waitClosed() {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, 20s, [&] { return closed; });
    }
    ~RecordingSink() override {
        for (Frame& f : frames) {
            for (int fd : f.fds) ::close(fd);
        }
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> frames;
    bool closed = false;
    int closedCalls = 0;
    std::function<void()> onEachFrame;  // runs on the reader thread, mu held
    std::function<void()> onClosed;     // runs on the closing thread, mu not held
};

// Reads a carrier as the holder of its endpoint's read token does, handing each frame to the
// sink; retires (and so closes) the carrier when the stream ends or breaks. Frames per read
// are recorded.
class Reading {
  public:
    Reading(Carrier* carrier, FrameSink* sink) : carrier_(carrier) {
        carrier->start(sink);
        thread_ = std::thread([this, sink] {
            std::vector<Frame> frames;
            for (;;) {
                const ReadResult result = carrier_->read(&frames, -1);
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    if (!frames.empty()) framesPerRead_.push_back(frames.size());
                }
                for (Frame& frame : frames) sink->onFrame(std::move(frame));
                frames.clear();
                if (result == ReadResult::kClosed) break;
            }
            carrier_->retire();
        });
    }
    ~Reading() { stop(); }
    // Closes the carrier and waits for the reader to end.
    void stop() {
        if (!thread_.joinable()) return;
        carrier_->close();
        thread_.join();
    }
    std::vector<size_t> framesPerRead() {
        std::lock_guard<std::mutex> lk(mu_);
        return framesPerRead_;
    }

  private:
    Carrier* carrier_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<size_t> framesPerRead_;
};

struct Pair {
    Pair() {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        carrier = SocketCarrier::create(sv[0]);
        raw = sv[1];
    }
    ~Pair() {
        carrier.reset();
        if (raw >= 0) ::close(raw);
    }
    std::unique_ptr<SocketCarrier> carrier;
    int raw = -1;  // the other end, spoken to by hand
};

Frame patterned(size_t size, uint8_t seed) {
    Frame f;
    if (!f.bytes.resizeForOverwrite(size)) std::abort();
    for (size_t i = 0; i < size; ++i) f.bytes[i] = uint8_t(seed + i * 7);
    return f;
}

void writeAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t r = ::send(fd, p, size, MSG_NOSIGNAL);
        ASSERT_GT(r, 0) << strerror(errno);
        p += r;
        size -= size_t(r);
    }
}

void writeHeader(int fd, uint32_t size) {
    uint8_t h[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    writeAll(fd, h, 4);
}

TEST(SocketCarrier, FramesOfEverySizeArriveIntactAndInOrderBetweenTwoCarriers) {
    RecordingSink sinkA, sinkB;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    auto a = SocketCarrier::create(sv[0]);
    auto b = SocketCarrier::create(sv[1]);
    ASSERT_TRUE(a && b);
    Reading readingA(a.get(), &sinkA), readingB(b.get(), &sinkB);

    // Large frames overflow the socket buffer, so the send queue and partial writes are used,
    // and the senders wait for room while the queue is full.
    const std::vector<size_t> sizes = {0, 1, 3, 4, 5, 4096, 65537, 300000, kMaxFrameSize};
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < sizes.size(); ++i) {
                    Frame f = patterned(sizes[i], uint8_t(t * 31 + i));
                    // The first bytes name the sender and its sequence number.
                    if (f.bytes.size() >= 4) {
                        f.bytes[0] = uint8_t(t);
                        f.bytes[1] = uint8_t(r * sizes.size() + i);
                    }
                    EXPECT_EQ(SendResult::kSent, a->send(std::move(f)));
                }
            }
        });
    }
    for (auto& s : senders) s.join();
    const size_t total = kThreads * kRounds * sizes.size();
    ASSERT_TRUE(sinkB.waitFrames(total));

    std::lock_guard<std::mutex> lk(sinkB.mu);
    ASSERT_EQ(total, sinkB.frames.size());
    // Per sender, the tagged frames come strictly in sending order and all of them come.
    std::vector<int> lastSeq(kThreads, -1);
    std::vector<size_t> tagged(kThreads, 0);
    for (const Frame& f : sinkB.frames) {
        if (f.bytes.size() < 4) continue;  // too short to carry a tag; counted below
        const int t = f.bytes[0];
        ASSERT_LT(t, kThreads);
        const int seq = f.bytes[1];
        EXPECT_GT(seq, lastSeq[t]) << "frames of one sender reordered";
        lastSeq[t] = seq;
        ++tagged[t];
        const size_t i = size_t(seq) % sizes.size();
        ASSERT_EQ(sizes[i], f.bytes.size());
        const Frame want = patterned(sizes[i], uint8_t(t * 31 + i));
        EXPECT_TRUE(std::equal(f.bytes.begin() + 4, f.bytes.end(), want.bytes.begin() + 4));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(size_t(kRounds * (sizes.size() - 3)), tagged[t]);
    size_t shortFrames = 0;
    for (const Frame& f : sinkB.frames) shortFrames += f.bytes.size() < 4;
    EXPECT_EQ(size_t(kThreads * kRounds * 3), shortFrames);
}

// Frames without descriptors around one with them, all written before the reader looks, so
// that one read could take them all: the descriptors still belong to their own frame.
TEST(SocketCarrier, DescriptorsTravelWithTheirFrame) {
    RecordingSink sinkB;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    auto a = SocketCarrier::create(sv[0]);
    auto b = SocketCarrier::create(sv[1]);
    const struct {
        const char* what;
        size_t size;
    } shapes[] = {{"an empty frame", 0},
                  {"a frame of some bytes", 300},
                  {"a frame longer than a read", 3 * SocketCarrier::kReadChunk}};
    std::vector<size_t> withFd;
    for (const auto& shape : shapes) {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(5, write(p[1], "hello", 5));
        ::close(p[1]);
        Frame carrying = patterned(shape.size, 0);
        carrying.fds.push_back(p[0]);
        ASSERT_EQ(SendResult::kSent, a->send(patterned(10, 1)));
        withFd.push_back(2 * withFd.size() + 1);
        ASSERT_EQ(SendResult::kSent, a->send(std::move(carrying)));
    }
    ASSERT_EQ(SendResult::kSent, a->send(patterned(10, 1)));
    Reading reading(b.get(), &sinkB);
    ASSERT_TRUE(sinkB.waitFrames(7));

    std::lock_guard<std::mutex> lk(sinkB.mu);
    for (size_t i = 0; i < sinkB.frames.size(); ++i) {
        const Frame& frame = sinkB.frames[i];
        const auto at = std::find(withFd.begin(), withFd.end(), i);
        if (at == withFd.end()) {
            EXPECT_TRUE(frame.fds.empty()) << "frame " << i;
            continue;
        }
        SCOPED_TRACE(shapes[at - withFd.begin()].what);
        EXPECT_EQ(shapes[at - withFd.begin()].size, frame.bytes.size());
        ASSERT_EQ(1u, frame.fds.size());
        char buf[8] = {};
        EXPECT_EQ(5, read(frame.fds[0], buf, sizeof buf));
        EXPECT_STREQ("hello", buf);
        EXPECT_EQ(FD_CLOEXEC, fcntl(frame.fds[0], F_GETFD) & FD_CLOEXEC);
    }
}

TEST(SocketCarrier, OneReadTakesEveryFrameThatHasArrived) {
    RecordingSink sink;
    Pair pair;
    // Written by the peer in one go before anyone reads: 200 frames of 100 bytes.
    std::vector<uint8_t> burst;
    for (int i = 0; i < 200; ++i) {
        const uint8_t prefix[4] = {100, 0, 0, 0};
        burst.insert(burst.end(), prefix, prefix + 4);
        burst.insert(burst.end(), 100, uint8_t(i));
    }
    writeAll(pair.raw, burst.data(), burst.size());
    Reading reading(pair.carrier.get(), &sink);
    ASSERT_TRUE(sink.waitFrames(200));
    EXPECT_EQ(std::vector<size_t>{200}, reading.framesPerRead());
    std::lock_guard<std::mutex> lk(sink.mu);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(100u, sink.frames[i].bytes.size());
        EXPECT_EQ(uint8_t(i), sink.frames[i].bytes[99]);
    }
}

TEST(SocketCarrier, OverLimitFramesAreRefusedWithoutClosing) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    pair.carrier->start(&sink);
    EXPECT_EQ(SendResult::kRefused, pair.carrier->send(patterned(kMaxFrameSize + 1, 0)));
    Frame manyFds;
    for (size_t i = 0; i <= SocketCarrier::kMaxFdsPerFrame; ++i) manyFds.fds.push_back(dup(0));
    const size_t before = openFdCount();
    EXPECT_EQ(SendResult::kRefused, pair.carrier->send(std::move(manyFds)));
    EXPECT_EQ(before - SocketCarrier::kMaxFdsPerFrame - 1, openFdCount()) << "refused fds kept";
    EXPECT_EQ(SendResult::kSent, pair.carrier->send(patterned(8, 0)));
    uint8_t got[12];
    ASSERT_EQ(12, recv(pair.raw, got, sizeof got, MSG_WAITALL));
    EXPECT_EQ(8, got[0]);
    EXPECT_EQ(0, got[1] | got[2] | got[3]);
}

// What a hostile or broken peer may write; each closes the carrier after the good frame.
struct BadInput {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(SocketCarrier, MalformedInputClosesTheCarrierAfterTheLastGoodFrame) {
    const uint32_t over = uint32_t(kMaxFrameSize) + 1;
    const std::vector<BadInput> cases = {
        {"length over the limit", {uint8_t(over), uint8_t(over >> 8), uint8_t(over >> 16), 0, 1}},
        {"length of 4 GiB", {0xff, 0xff, 0xff, 0xff, 1, 2, 3}},
        {"header cut short", {10, 0}},
        {"body cut short", {100, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;  // outlives the carrier, as a sink must
        Pair pair;
        Reading reading(pair.carrier.get(), &sink);
        writeHeader(pair.raw, 3);
        writeAll(pair.raw, "abc", 3);
        writeAll(pair.raw, c.bytes.data(), c.bytes.size());
        ::shutdown(pair.raw, SHUT_WR);  // the peer goes away mid-frame for the short cases
        ASSERT_TRUE(sink.waitClosed());
        std::lock_guard<std::mutex> lk(sink.mu);
        ASSERT_EQ(1u, sink.frames.size());
        EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}),
                  radar_test::toVector(sink.frames[0].bytes));
        EXPECT_EQ(1, sink.closedCalls);
        EXPECT_EQ(SendResult::kClosed, pair.carrier->send(patterned(4, 0)));
    }
}

TEST(SocketCarrier, TooManyDescriptorsInOneFrameCloseTheCarrierAndLeakNone) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    const size_t before = openFdCount();
    Reading reading(pair.carrier.get(), &sink);
    // A hand-made frame header carrying more descriptors than a frame may.
    std::vector<int> fds(SocketCarrier::kMaxFdsPerFrame + 4);
    for (int& fd : fds) fd = dup(0);
    uint8_t header[4] = {0, 0, 0, 0};
    iovec iov{header, 4};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    ASSERT_EQ(4, sendmsg(pair.raw, &msg, MSG_NOSIGNAL));
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(sink.waitClosed());
    reading.stop();
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        EXPECT_TRUE(sink.frames.empty());
    }
    // Back to what was open before, less the carrier's own socket.
    EXPECT_EQ(before - 1, openFdCount());
}

TEST(SocketCarrier, WritingToAPeerThatHasGoneFailsWithoutSignal) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    pair.carrier->start(&sink);
    ::close(pair.raw);
    pair.raw = -1;
    // SIGPIPE keeps its default action: raising it would end this test program.
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) {
        failed = pair.carrier->send(patterned(65536, 1)) != SendResult::kSent;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(sink.waitClosed());
}

TEST(SocketCarrier, CloseEndsReadingAndIsReportedOnce) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    pair.carrier->start(&sink);
    writeHeader(pair.raw, 1);
    writeAll(pair.raw, "x", 1);
    std::vector<Frame> frames;
    ASSERT_EQ(ReadResult::kOpen, pair.carrier->read(&frames, 5000));
    ASSERT_EQ(1u, frames.size());
    // What arrives after the close is never read.
    writeHeader(pair.raw, 1);
    writeAll(pair.raw, "y", 1);
    pair.carrier->close();
    pair.carrier->close();
    frames.clear();
    EXPECT_EQ(ReadResult::kClosed, pair.carrier->read(&frames, 0));
    EXPECT_TRUE(frames.empty());
    std::lock_guard<std::mutex> lk(sink.mu);
    EXPECT_EQ(1, sink.closedCalls);
}

TEST(SocketCarrier, MayBeDestroyedFromItsOwnClosedCallback) {
    struct DestroyingSink : FrameSink {
        std::function<void()> closed;
        void onFrame(Frame&&) override {}
        void onCarrierClosed() override { closed(); }
    } sink;
    const size_t fdsBefore = openFdCount();
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    auto owned = SocketCarrier::create(sv[0]);
    std::mutex mu;
    std::condition_variable cv;
    bool destroyed = false;
    sink.closed = [&] {
        owned.reset();
        std::lock_guard<std::mutex> lk(mu);
        destroyed = true;
        cv.notify_all();
    };
    owned->start(&sink);
    // The reader sees the end of the stream and closes; the callback destroys the carrier,
    // so the reader touches nothing after the close.
    Carrier* carrier = owned.get();
    std::thread reader([carrier] {
        std::vector<Frame> frames;
        while (carrier->read(&frames, -1) != ReadResult::kClosed) frames.clear();
        carrier->retire();
    });
    ::close(sv[1]);
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return destroyed; }));
    }
    reader.join();
    EXPECT_EQ(fdsBefore, openFdCount());
}

TEST(SocketCarrier, CloseWakesABlockedSenderAndLeavesNoThreadOrDescriptor) {
    const size_t fdsBefore = openFdCount();
    const size_t threadsBefore = threadCount();
    {
        RecordingSink sink;
        Pair pair;  // the raw end never reads
        pair.carrier->start(&sink);
        std::mutex mu;
        std::condition_variable cv;
        bool sawRefusal = false;
        SendResult last = SendResult::kSent;
        std::thread sender([&] {
            while ((last = pair.carrier->send(patterned(kMaxFrameSize, 2))) == SendResult::kSent) {
            }
            std::lock_guard<std::mutex> lk(mu);
            sawRefusal = true;
            cv.notify_all();
        });
        // Gives the sender time to fill the socket and the queue and block on it; close must
        // then release it, well before its wait for room would end by itself.
        {
            std::unique_lock<std::mutex> lk(mu);
            EXPECT_FALSE(cv.wait_for(lk, 200ms, [&] { return sawRefusal; }));
        }
        // The carrier has no thread of its own.
        EXPECT_EQ(threadsBefore + 1, threadCount());
        pair.carrier->close();
        sender.join();
        EXPECT_TRUE(sawRefusal);
        EXPECT_EQ(SendResult::kClosed, last);
        EXPECT_EQ(1, sink.closedCalls);
        EXPECT_EQ(threadsBefore, threadCount());
    }
    EXPECT_EQ(threadsBefore, threadCount());
    EXPECT_EQ(fdsBefore, openFdCount());
}

// A peer that stops reading: the queue fills to its limit, a send then waits for room and,
// as nothing drains, gives up with nothing sent; the carrier stays open, and once the peer
// reads again sends go through.
TEST(SocketCarrier, SendToAPeerThatStopsReadingFailsAfterTheStallAndLaterSendsSucceed) {
    RecordingSink sink;
    Pair pair;
    pair.carrier->start(&sink);
    const auto began = std::chrono::steady_clock::now();
    SendResult result;
    size_t sent = 0;
    while ((result = pair.carrier->send(patterned(65536, 3))) == SendResult::kSent) ++sent;
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(SendResult::kFull, result);
    EXPECT_GE(waited, kSendStallTimeout);
    EXPECT_LT(waited, kSendStallTimeout + 10s);
    // At least the queue's worth was taken before the refusal.
    EXPECT_GE(sent * 65540, kSendQueueLimit);
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        EXPECT_FALSE(sink.closed);
    }
    // The peer reads everything that was accepted, whole frames in order, then one more.
    std::thread peer([&] {
        std::vector<uint8_t> all((sent + 1) * 65540);
        ASSERT_EQ(ssize_t(all.size()), recv(pair.raw, all.data(), all.size(), MSG_WAITALL));
        for (size_t i = 0; i <= sent; ++i) EXPECT_EQ(0x01, all[i * 65540 + 2]) << "frame " << i;
    });
    EXPECT_EQ(SendResult::kSent, pair.carrier->send(patterned(65536, 3)));
    peer.join();
}

TEST(SocketCarrier, PeerIsTheProcessAtTheOtherEnd) {
    Pair pair;
    EXPECT_EQ(getuid(), pair.carrier->peer().uid);
    EXPECT_EQ(getpid(), pair.carrier->peer().pid);
}

TEST(SocketCarrier, RefusesWhatIsNotAConnectedUnixStream) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, sv));
    EXPECT_EQ(nullptr, SocketCarrier::create(sv[0]));
    EXPECT_EQ(-1, fcntl(sv[0], F_GETFD)) << "the refused socket stays open";
    ::close(sv[1]);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    EXPECT_EQ(nullptr, SocketCarrier::create(p[0]));
    ::close(p[1]);
}

}  // namespace
}  // namespace binder_host
