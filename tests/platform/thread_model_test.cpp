// The thread model inside one process that gives the platform no thread at first: incoming
// work waits for a thread the process gives (the polling pair, or the pool), and nothing that
// only the platform does waits for one (a cut returns). Each test runs in a process of its
// own, and this program starts no pool before them.
#include <android/binder_process.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "carriers/socket_carrier.h"
#include "connection/connection.h"
#include "connection/protocol.h"
#include "core/parcel.h"
#include "frame_bytes.h"
#include "remote_test_binders.h"

namespace {

using namespace binder_host;
using namespace remote_test;
using namespace std::chrono_literals;

// A binder that records, for each one-way call, the value it carried and the thread it ran on.
struct Recorder {
    std::mutex mu;
    std::vector<int32_t> values;
    std::vector<std::thread::id> threads;
    ndk::SpAIBinder binder =
        makeHooked([this](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
            const int32_t value = readInt(in);
            std::lock_guard<std::mutex> lock(mu);
            values.push_back(value);
            threads.push_back(std::this_thread::get_id());
            return STATUS_OK;
        });
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return values.size();
    }
    bool waitFor(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (count() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return count() >= n;
    }
};

constexpr int kCalls = 50;

std::vector<uint8_t> prefixed(const FrameHeader& header, const std::vector<uint8_t>& payload) {
    Buffer frame = radar_test::toBuffer(payload);
    EXPECT_TRUE(encodeFrame(header, {}, &frame));
    const uint32_t size = uint32_t(frame.size());
    std::vector<uint8_t> bytes(4 + frame.size());
    std::memcpy(bytes.data(), &size, 4);  // little-endian, as the wire
    std::memcpy(bytes.data() + 4, frame.data(), frame.size());
    return bytes;
}

// The recorder served to a peer that this test plays by hand over a socket: it greets and
// sends kCalls one-way calls carrying 0, 1, 2, ... No two-way call is made: none could be
// answered before the process gives a thread.
class HandPlayedPeer {
  public:
    explicit HandPlayedPeer(Recorder& recorder) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection = Connection::create(SocketCarrier::create(ends[0]), recorder.binder.get());
        raw_ = ends[1];
        std::vector<uint8_t> bytes = prefixed(helloHeader(Hello{}), {});
        AParcel* in = nullptr;
        EXPECT_EQ(AIBinder_prepareTransaction(recorder.binder.get(), &in), STATUS_OK);
        const std::vector<uint8_t> head(in->data.begin(), in->data.end());
        AParcel_delete(in);
        for (int32_t i = 0; i < kCalls; ++i) {
            FrameHeader header;
            header.type = FrameType::kTransaction;
            header.code = FIRST_CALL_TRANSACTION;
            header.flags = FLAG_ONEWAY;
            std::vector<uint8_t> payload = head;
            payload.resize(head.size() + 4);
            std::memcpy(payload.data() + head.size(), &i, 4);
            const std::vector<uint8_t> frame = prefixed(header, payload);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(send(raw_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    ~HandPlayedPeer() { ::close(raw_); }

    std::shared_ptr<Connection> connection;

  private:
    int raw_ = -1;
};

std::vector<int32_t> inOrder() {
    std::vector<int32_t> values(kCalls);
    for (int32_t i = 0; i < kCalls; ++i) values[i] = i;
    return values;
}

TEST(ThreadModel, WorkWaitsUntilThePollingThreadRunsItOnItself) {
    EXPECT_EQ(ABinderProcess_handlePolledCommands(), STATUS_INVALID_OPERATION);
    Recorder recorder;
    HandPlayedPeer peer(recorder);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.count(), 0u) << "work ran on a thread the process never gave";
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());

    EXPECT_EQ(ABinderProcess_setupPolling(nullptr), STATUS_UNEXPECTED_NULL);
    int fd = -1;
    ASSERT_EQ(ABinderProcess_setupPolling(&fd), STATUS_OK);
    ASSERT_GE(fd, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder.count() < size_t{kCalls} && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            ASSERT_EQ(ABinderProcess_handlePolledCommands(), STATUS_OK);
        }
    }
    {
        std::lock_guard<std::mutex> lock(recorder.mu);
        EXPECT_EQ(recorder.values, inOrder());
        for (std::thread::id t : recorder.threads) EXPECT_EQ(t, std::this_thread::get_id());
    }
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());
    peer.connection->cut();
}

TEST(ThreadModel, StartingThePoolServesTheWorkThatWaited) {
    Recorder recorder;
    HandPlayedPeer peer(recorder);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.count(), 0u);

    ABinderProcess_startThreadPool();
    EXPECT_TRUE(ABinderProcess_isThreadPoolStarted());
    ASSERT_TRUE(recorder.waitFor(kCalls));
    {
        std::lock_guard<std::mutex> lock(recorder.mu);
        EXPECT_EQ(recorder.values, inOrder());
        for (std::thread::id t : recorder.threads) EXPECT_NE(t, std::this_thread::get_id());
    }
    peer.connection->cut();
}

// What the platform does on its own never waits for a thread that may never come: a cut of a
// connection with work still waiting returns, and the binders it held are released.
TEST(ThreadModel, ACutReturnsAlthoughTheProcessGaveNoThread) {
    Recorder recorder;
    HandPlayedPeer peer(recorder);
    std::this_thread::sleep_for(200ms);
    std::future<void> cut =
        std::async(std::launch::async, [connection = peer.connection] { connection->cut(); });
    ASSERT_EQ(cut.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(peer.connection->isAlive());
    EXPECT_EQ(peer.connection->exportedCount(), 0u);
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
