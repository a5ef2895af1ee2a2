/*
 * Measures what the machine itself can do, as the yardstick for the project's figures: copying
 * memory, filling and reading a parcel, and moving frames over stream sockets. A register function
 * names a benchmark, the benchmark times its loop and hands the result to setLimit under a key
 * built by the key functions. The socket benchmarks start child processes that run the raw roles
 * at the end, with their sockets at descriptor 3 and up. Both sides must be given the same frame
 * and batch sizes, because the stream has no frame boundaries and receivers only count bytes.
 * Start-up is kept out of the timings by an untimed exchange, batch or round before each socket
 * loop.
 */
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alloc_counter.h"
#include "figures.h"
#include "limits.h"
#include "measure.h"
#include "radar_roles.h"

namespace bench {
namespace {

// A receiver's buffer: room for any frame, so that a read takes whatever has arrived.
constexpr size_t kReceiveBuffer = 2u << 20;
// Untimed round trips before sampling; the first also waits for the child to start, which would
// otherwise show up in p99.
constexpr int kWarmUpExchanges = 200;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error and a false return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t r = send(fd, data, size, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        size -= size_t(r);
    }
    return true;
}

// Returns true only once all size bytes are in. A peer that closes midway gives false, and the
// bytes read so far stay in the buffer.
bool recvAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t r = recv(fd, data, size, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        size -= size_t(r);
    }
    return true;
}

// Text without leading digits gives 0, as strtoul reports no error here.
size_t number(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

// Both ends of a socket pair, closed on destruction; the far end goes to a child.
struct SocketPair {
    // Both stay -1 if socketpair fails, which is what ok() tests and what keeps the destructor
    // from closing anything.
    int near = -1;
    int far = -1;
    SocketPair() {
        int sv[2];
        // Close-on-exec keeps stray copies of these ends out of programs executed later; a stray
        // copy would hold the stream open and hide the end of stream from the other side.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            near = sv[0];
            far = sv[1];
        }
    }
    ~SocketPair() {
        closeFar();
        if (near >= 0) close(near);
    }
    // Once the child has its copy.
    void closeFar() {
        // Resetting to -1 makes a second call harmless, which the destructor relies on after an
        // explicit closeFar.
        if (far >= 0) close(far);
        far = -1;
    }
    bool ok() const { return near >= 0; }
};

// A source and a destination in one page-aligned block, the destination `distance` bytes
// (modulo a page) behind the source: the copy's speed depends on that distance on some
// machines, so it is fixed rather than left to the allocator.
class CopyBuffers {
  public:
    // The span is the size rounded up to whole pages, and the spare page leaves room for a
    // distance of up to 4096. For 64 bytes at distance 2048 the span is 4096, the block 12288, and
    // the destination starts at 6144.
    CopyBuffers(size_t bytes, size_t distance) {
        const size_t span = (bytes + 4095) / 4096 * 4096;
        block_ = static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * span + 4096));
        // Touches every page up front, so that the timed copies do not pay for first-touch page
        // faults.
        std::memset(block_, 1, 2 * span + 4096);
        from = block_;
        to = block_ + span + distance;
    }
    ~CopyBuffers() { std::free(block_); }
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

    uint8_t* from = nullptr;
    uint8_t* to = nullptr;

  private:
    uint8_t* block_ = nullptr;
};

// Bytes per second of memcpy.
double timeMemcpy(benchmark::State& state, size_t bytes, size_t distance) {
    CopyBuffers buffers(bytes, distance);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::memcpy(buffers.to, buffers.from, bytes);
        // Makes the compiler assume that memory is read here, so it cannot drop the repeated
        // copies as dead stores.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    return double(bytes) * double(state.iterations()) / secondsSince(start);
}

// The machine's copy: cache-line aligned, half a page apart.
void memcpyLimit(benchmark::State& state, size_t bytes) {
    // The timed loop runs while the arguments are evaluated, so setLimit receives the finished
    // rate.
    setLimit(state, memcpyKey(bytes), "memcpy of " + std::to_string(bytes) + " B",
             timeMemcpy(state, bytes, 2048), Unit::kBytesPerSecond);
}

// Two heap blocks of one size allocated one after the other lie a page multiple plus their
// 16-byte header apart; some machines copy far slower at that distance (shown beside the
// limit, never used as one).
void memcpyNearPageDistance(benchmark::State& state, size_t bytes) { timeMemcpy(state, bytes, 16); }

// What a one-way call with a byte array does to parcels, without any transaction: one
// parcel, the serial and the bytes written, read back into a fresh vector.
void parcelOpsLimit(benchmark::State& state, size_t bytes) {
    const std::vector<uint8_t> data = payload(bytes);
    // Read after the payload is built, so that its vector is not counted among the allocations of
    // the loop.
    const uint64_t allocationsBefore = benchAllocationsOfThisThread();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        AParcel* parcel = AParcel_create();
        int32_t serial = 0;
        std::vector<uint8_t> out;
        // The chain stops at the first failure. The position must go back to 0 before reading, and
        // the reads must follow the order of the writes: serial first, then the bytes.
        const bool ok = AParcel_writeInt32(parcel, 1) == STATUS_OK &&
                        AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                                               int32_t(data.size())) == STATUS_OK &&
                        AParcel_setDataPosition(parcel, 0) == STATUS_OK &&
                        AParcel_readInt32(parcel, &serial) == STATUS_OK &&
                        AParcel_readByteArray(parcel, &out,
                                              ndk::AParcel_stdVectorAllocator<int8_t>) == STATUS_OK;
        benchmark::DoNotOptimize(out.data());
        // Deleted before the check, so the failure path below leaves no parcel behind.
        AParcel_delete(parcel);
        if (!ok || out.size() != bytes) {
            fail(state, "parcel write or read failed");
            return;
        }
    }
    // Seconds to nanoseconds per iteration: 0.5 s over 1,000,000 iterations is 500 ns.
    const double ns = secondsSince(start) * 1e9 / double(state.iterations());
    const double allocations =
        double(benchAllocationsOfThisThread() - allocationsBefore) / double(state.iterations());
    if (benchAllocationsCounted()) state.counters["allocations_per_op"] = allocations;
    setLimit(state, parcelOpsKey(bytes), "parcel write+read of " + std::to_string(bytes) + " B", ns,
             Unit::kNanoseconds);
    // localProxyCall names this same key, with its suffix, beside its own allocation count.
    setLimit(state, parcelOpsKey(bytes) + "/allocations",
             "parcel write+read of " + std::to_string(bytes) + " B", allocations, Unit::kCount);
}

// One request is in flight at a time: the whole reply is read before the next request goes out, so
// each sample is a full round trip including the wake-up of both processes.
void pingPongLimit(benchmark::State& state, size_t requestBytes, size_t replyBytes) {
    SocketPair pair;
    if (!pair.ok()) {
        fail(state, "no socket pair");
        return;
    }
    Child echo("raw-echo", {std::to_string(requestBytes), std::to_string(replyBytes)}, {pair.far});
    // With our copy still open, the death of the child would not end the stream, and recvAll would
    // wait forever.
    pair.closeFar();
    std::vector<uint8_t> request = payload(requestBytes);
    std::vector<uint8_t> reply(replyBytes);
    auto exchange = [&] {
        return sendAll(pair.near, request.data(), request.size()) &&
               recvAll(pair.near, reply.data(), reply.size());
    };
    for (int i = 0; i < kWarmUpExchanges; ++i) {
        if (!exchange()) {
            fail(state, "echo child failed");
            return;
        }
    }
    // Takes its usage snapshots on construction, so it stands after the warm-up to leave that out
    // of the costs per call.
    const CostWatch costs(echo.pid(), "echo");
    Latencies latencies(state);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!exchange()) {
            fail(state, "echo child failed");
            return;
        }
        latencies.add(Clock::now() - start);
    }
    // Reported before the percentiles, so that the work of selecting them is not charged to the
    // client's CPU time.
    costs.report(state, double(state.iterations()));
    const double p50 = latencies.report(state);
    const std::string sizes = std::to_string(requestBytes) + "/" + std::to_string(replyBytes);
    setLimit(state, pingPongKey(requestBytes, replyBytes), "raw ping-pong " + sizes + " B, p50",
             p50, Unit::kNanoseconds);
    setLimit(state, pingPongP99Key(requestBytes, replyBytes), "raw ping-pong " + sizes + " B, p99",
             latencies.percentile(99), Unit::kNanoseconds);
}

void streamLimit(benchmark::State& state, size_t frameBytes) {
    // Frames of 65536 bytes give 8 MiB / 65536 = 128 per batch; very small frames are capped at
    // 2000 and very large ones raised to 8.
    const int batch = batchFor(frameBytes);
    SocketPair pair;
    if (!pair.ok()) {
        fail(state, "no socket pair");
        return;
    }
    Child sink("raw-sink", {std::to_string(frameBytes), std::to_string(batch)}, {pair.far});
    pair.closeFar();
    const std::vector<uint8_t> frame = payload(frameBytes);
    auto runBatch = [&] {
        for (int i = 0; i < batch; ++i) {
            if (!sendAll(pair.near, frame.data(), frame.size())) return false;
        }
        // The sink sends this byte only after counting the whole batch, so the time covers
        // reception and not just filling the socket buffer.
        uint8_t ack;
        return recvAll(pair.near, &ack, 1);
    };
    // One untimed batch, which returns only when the sink is up and reading.
    if (!runBatch()) {
        fail(state, "sink child failed");
        return;
    }
    const CostWatch costs(sink.pid(), "sink");
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!runBatch()) {
            fail(state, "sink child failed");
            return;
        }
        seconds += secondsSince(start);
    }
    const double frames = double(batch) * double(state.iterations());
    costs.report(state, frames);
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(frames) * int64_t(frameBytes));
    // Uses the sum of the batch times: 10 batches of 128 frames in 0.01 s make 128,000 frames per
    // second.
    state.counters["frames_per_s"] = frames / seconds;
    setLimit(state, streamKey(frameBytes),
             "raw stream of " + std::to_string(frameBytes) + " B frames", frames / seconds,
             Unit::kPerSecond);
}

// This process only starts and stops the rounds; the frames go straight from the sender processes
// to the receiver process.
void fanInLimit(benchmark::State& state, size_t frameBytes) {
    // Held by pointer because a growing vector would copy the pairs and destroy the originals,
    // closing descriptors still in use.
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<int> receiverEnds;
    for (int i = 0; i < kClients; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        if (!pairs.back()->ok()) {
            fail(state, "no socket pair");
            return;
        }
        receiverEnds.push_back(pairs.back()->far);
    }
    const std::vector<std::string> shape{std::to_string(frameBytes),
                                         std::to_string(kFramesPerClient)};
    // Must start while all the far ends are still open here; the loop below closes them one by
    // one. The i-th end becomes descriptor 3 + i in the receiver.
    Child receiver("raw-fanin", {std::to_string(kClients), shape[0], shape[1]}, receiverEnds);
    std::vector<std::unique_ptr<Child>> senders;
    for (auto& pair : pairs) {
        pair->closeFar();
        senders.push_back(
            std::make_unique<Child>("raw-sender", shape, std::vector<int>{pair->near}));
    }
    // Closes our near ends as well, leaving each sender as the holder of its own, so that its exit
    // ends the stream at the receiver.
    pairs.clear();
    for (auto& sender : senders) {
        if (!sender->await(kReady)) {
            fail(state, "sender child failed");
            return;
        }
    }
    auto round = [&] {
        // All senders are told to go before any is awaited; otherwise they would send one after
        // another instead of competing for the receiver.
        for (auto& sender : senders) sender->tell(kGo);
        bool ok = true;
        // The await stands left of the && so that it runs for every sender even after a failure,
        // and no answer is left unread for a later round.
        for (auto& sender : senders) ok = sender->await(kDone) && ok;
        return ok;
    };
    if (!round()) {
        fail(state, "sender child failed");
        return;
    }
    // Only the receiver is watched, since this process moves no frames itself.
    const Usage before = usageOf(receiver.pid());
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!round()) {
            fail(state, "sender child failed");
            return;
        }
        seconds += secondsSince(start);
    }
    // Each iteration is one round of 16 * 1000 = 16,000 frames.
    const double frames = double(kClients) * kFramesPerClient * double(state.iterations());
    reportPerCall(state, "receiver", before, usageOf(receiver.pid()), frames);
    state.SetItemsProcessed(int64_t(frames));
    state.counters["frames_per_s"] = frames / seconds;
    setLimit(state, fanInKey(kClients, frameBytes),
             std::to_string(kClients) + " raw senders of " + std::to_string(frameBytes) +
                 " B frames into one process",
             frames / seconds, Unit::kPerSecond);
}

}  // namespace

std::string memcpyKey(size_t bytes) { return "memcpy/" + std::to_string(bytes); }
std::string parcelOpsKey(size_t bytes) { return "parcel/" + std::to_string(bytes); }
// Sizes are those on the wire, request first: 100 and 40 give "pingpong/100/40". A project figure
// must build its key from the same sizes to find the limit.
std::string pingPongKey(size_t q, size_t r) {
    return "pingpong/" + std::to_string(q) + "/" + std::to_string(r);
}
std::string pingPongP99Key(size_t q, size_t r) { return pingPongKey(q, r) + "/p99"; }
std::string streamKey(size_t frame) { return "stream/" + std::to_string(frame); }
std::string fanInKey(int senders, size_t frame) {
    return "fanin/" + std::to_string(senders) + "/" + std::to_string(frame);
}

void registerMemcpyLimit(size_t bytes) {
    const std::string size = std::to_string(bytes);
    benchmark::RegisterBenchmark(("limit/memcpy/" + size).c_str(), memcpyLimit, bytes);
    // Only shown beside the limit: the function sets no limit, so no key leads to this result.
    benchmark::RegisterBenchmark(("detail/memcpy_page_multiple_plus_16/" + size).c_str(),
                                 memcpyNearPageDistance, bytes);
}

void registerParcelOpsLimit(size_t bytes) {
    benchmark::RegisterBenchmark(("limit/parcel_ops/" + std::to_string(bytes)).c_str(),
                                 parcelOpsLimit, bytes);
}

void registerPingPongLimit(const std::string& name, size_t requestBytes, size_t replyBytes) {
    // Wall time, because this thread sleeps while the child works and its CPU time would leave out
    // most of the exchange.
    benchmark::RegisterBenchmark(("limit/raw_pingpong/" + name).c_str(), pingPongLimit,
                                 requestBytes, replyBytes)
        ->UseRealTime();
}

void registerStreamLimit(size_t payloadBytes, size_t frameBytes) {
    // The name carries the payload size, but the function gets the frame size, which is what it
    // sends and puts into the key.
    benchmark::RegisterBenchmark(("limit/raw_stream/" + std::to_string(payloadBytes)).c_str(),
                                 streamLimit, frameBytes)
        ->UseRealTime();
}

void registerFanInLimit(size_t payloadBytes, size_t frameBytes) {
    benchmark::RegisterBenchmark(
        ("limit/raw_fanin" + std::to_string(kClients) + "/" + std::to_string(payloadBytes)).c_str(),
        fanInLimit, frameBytes)
        ->UseRealTime();
}

// Runs until the parent closes its end, which makes recvAll fail and the role exit with 0. A wrong
// argument count gives 2.
int rawEchoRole(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    std::vector<uint8_t> request(number(args[0]));
    const std::vector<uint8_t> reply = payload(number(args[1]));
    while (recvAll(3, request.data(), request.size()) && sendAll(3, reply.data(), reply.size())) {
    }
    return 0;
}

int rawSinkRole(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const size_t perBatch = number(args[0]) * number(args[1]);
    std::vector<uint8_t> buffer(kReceiveBuffer);
    size_t got = 0;
    for (;;) {
        const ssize_t r = recv(3, buffer.data(), buffer.size(), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        // A read may end inside a batch or reach into the next, so the remainder is carried over.
        // With batches of 1000 bytes, two reads of 600 make 1200: one byte is sent back and 200
        // stay counted. The batch size must not be 0, or this loop would not end.
        for (got += size_t(r); got >= perBatch; got -= perBatch) {
            const uint8_t ack = 1;
            if (!sendAll(3, &ack, 1)) return 0;
        }
    }
}

int rawFanInRole(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    const int sockets = int(number(args[0]));
    const size_t perBatch = number(args[1]) * number(args[2]);
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < sockets; ++i) {
        epoll_event event{};
        // Level-triggered: data left after one read is reported again by the next wait, so a
        // single recv per event is enough.
        event.events = EPOLLIN;
        event.data.fd = 3 + i;
        if (epoll_ctl(poller, EPOLL_CTL_ADD, 3 + i, &event) != 0) return 1;
    }
    std::vector<uint8_t> buffer(kReceiveBuffer);
    // Indexed by descriptor, hence the three unused entries in front.
    std::vector<size_t> got(size_t(3 + sockets));
    for (;;) {
        std::array<epoll_event, 64> events;
        const int ready = epoll_wait(poller, events.data(), int(events.size()), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return 1;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[size_t(i)].data.fd;
            // Must not block, or one socket without data would hold up all the others.
            const ssize_t r = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of stream on any one socket ends the whole role.
            if (r <= 0) return 0;
            size_t& count = got[size_t(fd)];
            for (count += size_t(r); count >= perBatch; count -= perBatch) {
                const uint8_t ack = 1;
                if (!sendAll(fd, &ack, 1)) return 0;
            }
        }
    }
}

int rawSenderRole(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const std::vector<uint8_t> frame = payload(number(args[0]));
    const int batch = int(number(args[1]));
    // Sent once the frame is built, so that the first round does not wait for process start-up.
    answer(kReady);
    while (nextCommand() == kGo) {
        bool ok = true;
        for (int i = 0; i < batch && ok; ++i) ok = sendAll(3, frame.data(), frame.size());
        uint8_t ack;
        // Waiting for the receiver's byte makes kDone mean that the batch has been received, not
        // merely sent.
        ok = ok && recvAll(3, &ack, 1);
        answer(ok ? kDone : kFailed);
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace bench
