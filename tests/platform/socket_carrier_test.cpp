// The Unix-socket carrier on its own: framing, descriptors, hostile bytes and its shutdown.
#include "carriers/socket_carrier.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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
size_t openFdCount() { return countDir("/proc/self/fd"); }
// A sanitizer's runtime may add a thread of its own when the first thread is made; making
// one before the first count keeps that out of the comparisons.
size_t threadCount() {
    static const bool warmedUp = (std::thread([] {}).join(), true);
    (void)warmedUp;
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
    std::function<void()> onClosed;     // runs on the reader thread, mu not held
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
    a->start(&sinkA);
    b->start(&sinkB);

    // Large frames overflow the socket buffer, so the writer thread and partial writes are used.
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
                    EXPECT_TRUE(a->send(std::move(f)));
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

TEST(SocketCarrier, DescriptorsTravelWithTheirFrame) {
    RecordingSink sinkA, sinkB;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    auto a = SocketCarrier::create(sv[0]);
    auto b = SocketCarrier::create(sv[1]);
    a->start(&sinkA);
    b->start(&sinkB);

    int p[2];
    ASSERT_EQ(0, pipe(p));
    ASSERT_EQ(5, write(p[1], "hello", 5));
    ::close(p[1]);
    Frame plain = patterned(10, 1);
    Frame withFd = patterned(0, 0);  // a frame of no bytes still carries its descriptor
    withFd.fds.push_back(p[0]);
    ASSERT_TRUE(a->send(std::move(plain)));
    ASSERT_TRUE(a->send(std::move(withFd)));
    ASSERT_TRUE(sinkB.waitFrames(2));

    std::lock_guard<std::mutex> lk(sinkB.mu);
    EXPECT_TRUE(sinkB.frames[0].fds.empty());
    ASSERT_EQ(1u, sinkB.frames[1].fds.size());
    char buf[8] = {};
    EXPECT_EQ(5, read(sinkB.frames[1].fds[0], buf, sizeof buf));
    EXPECT_STREQ("hello", buf);
    EXPECT_EQ(FD_CLOEXEC, fcntl(sinkB.frames[1].fds[0], F_GETFD) & FD_CLOEXEC);
}

TEST(SocketCarrier, OverLimitFramesAreRefusedWithoutClosing) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    pair.carrier->start(&sink);
    EXPECT_FALSE(pair.carrier->send(patterned(kMaxFrameSize + 1, 0)));
    Frame manyFds;
    for (size_t i = 0; i <= SocketCarrier::kMaxFdsPerFrame; ++i) manyFds.fds.push_back(dup(0));
    const size_t before = openFdCount();
    EXPECT_FALSE(pair.carrier->send(std::move(manyFds)));
    EXPECT_EQ(before - SocketCarrier::kMaxFdsPerFrame - 1, openFdCount()) << "refused fds kept";
    EXPECT_TRUE(pair.carrier->send(patterned(8, 0)));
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
        pair.carrier->start(&sink);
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
        EXPECT_FALSE(pair.carrier->send(patterned(4, 0)));
    }
}

TEST(SocketCarrier, TooManyDescriptorsInOneFrameCloseTheCarrierAndLeakNone) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    const size_t before = openFdCount();
    pair.carrier->start(&sink);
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
    pair.carrier->close();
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
    for (int i = 0; i < 64 && !failed; ++i) failed = !pair.carrier->send(patterned(65536, 1));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(sink.waitClosed());
}

TEST(SocketCarrier, CloseFromInsideTheSinkEndsDeliveryOnce) {
    RecordingSink sink;  // outlives the carrier, as a sink must
    Pair pair;
    sink.onEachFrame = [&] { pair.carrier->close(); };
    pair.carrier->start(&sink);
    writeHeader(pair.raw, 1);
    writeAll(pair.raw, "x", 1);
    writeHeader(pair.raw, 1);
    writeAll(pair.raw, "y", 1);
    ASSERT_TRUE(sink.waitClosed());
    pair.carrier->close();
    std::lock_guard<std::mutex> lk(sink.mu);
    EXPECT_EQ(1u, sink.frames.size());
    EXPECT_EQ(1, sink.closedCalls);
}

TEST(SocketCarrier, MayBeDestroyedFromItsOwnClosedCallback) {
    const size_t threadsBefore = threadCount();
    struct DestroyingSink : FrameSink {
        std::function<void()> closed;
        void onFrame(Frame&&) override {}
        void onCarrierClosed() override { closed(); }
    } sink;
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
    ::close(sv[1]);
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return destroyed; }));
    lk.unlock();
    // The detached reader ends right after the callback; wait for it to be gone.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(threadsBefore, threadCount());
}

TEST(SocketCarrier, CloseWakesABlockedSenderAndLeavesNoThreadOrDescriptor) {
    const size_t fdsBefore = openFdCount();
    const size_t threadsBefore = threadCount();
    {
        RecordingSink sink;
        Pair pair;  // the raw end never reads
        pair.carrier->start(&sink);
        EXPECT_EQ(threadsBefore + 2, threadCount());
        std::mutex mu;
        std::condition_variable cv;
        bool sawRefusal = false;
        std::thread sender([&] {
            while (pair.carrier->send(patterned(kMaxFrameSize, 2))) {
            }
            std::lock_guard<std::mutex> lk(mu);
            sawRefusal = true;
            cv.notify_all();
        });
        // Gives the sender time to fill the socket and the queue and block on it; close must
        // then release it (were it not blocked, it would still be refused by close).
        {
            std::unique_lock<std::mutex> lk(mu);
            EXPECT_FALSE(cv.wait_for(lk, 200ms, [&] { return sawRefusal; }));
        }
        pair.carrier->close();
        sender.join();
        EXPECT_TRUE(sawRefusal);
        EXPECT_EQ(1, sink.closedCalls);
        EXPECT_EQ(threadsBefore, threadCount());
    }
    EXPECT_EQ(threadsBefore, threadCount());
    EXPECT_EQ(fdsBefore, openFdCount());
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
