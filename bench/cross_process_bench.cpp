// Calls across processes: this process (or clients it starts) against a service process of
// this run. Every service is fresh for each run of a benchmark, so that its thread count and
// memory belong to that benchmark alone.
#include <android/binder_ibinder.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "figures.h"
#include "limits.h"
#include "measure.h"
#include "project.h"
#include "radar_roles.h"

namespace bench {
namespace {

// Calls made before the timed loop starts. Each is checked too, so a service that cannot answer
// fails the benchmark here, before anything is timed.
constexpr int kWarmUpCalls = 200;
constexpr int kIdleConnections = 1000;
// Threads a service may add for a thousand idle connections and still count as bounded.
constexpr int kIdleThreadAllowance = 8;

// The counter is never reset, so two services of this process never share a name, even when the
// library calls a benchmark again. Process 4242 hands out bench.radar/4242.1, then
// bench.radar/4242.2.
std::string newInstance() {
    static int served = 0;
    return "bench.radar/" + std::to_string(getpid()) + "." + std::to_string(++served);
}

// A service process, and this process as its client.
class Served {
  public:
    // If the service does not start or never reports ready, client_ stays null and ok() is false.
    // Waiting for kReady keeps the client from looking up an instance that is not registered yet.
    Served() : instance_(newInstance()), service_("service", {instance_}) {
        if (service_.started() && service_.await(kReady)) {
            client_ = std::make_unique<RadarClient>(instance_);
        }
    }
    bool ok() const { return client_ && client_->ok(); }
    // Requires ok(): without a ready service there is no client to dereference.
    RadarClient& client() { return *client_; }
    pid_t pid() const { return service_.pid(); }

  private:
    // The order of these members matters. The name is built first because the service's arguments
    // use it, and the client, declared last, is destroyed before the service process it talks to.
    std::string instance_;
    Child service_;
    std::unique_ptr<RadarClient> client_;
};

// The most threads a process had while it was watched.
class ThreadWatch {
  public:
    // The first count is taken here, so most() has a value before the watcher has run. After that
    // the process is sampled about every 2 ms, so a thread that lives for less time can be missed.
    explicit ThreadWatch(pid_t pid) : most_(threadCount(pid)) {
        watcher_ = std::thread([this, pid] {
            while (!stop_.load()) {
                const int now = threadCount(pid);
                // Only the watcher writes most_ once it runs, so a separate load and store lose no
                // update.
                if (now > most_.load()) most_.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ThreadWatch() {
        // The flag has to be set before the join, or the loop would never end. The join must
        // finish before the members go, because the watcher uses them through this.
        stop_.store(true);
        watcher_.join();
    }
    int most() const { return most_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> most_;
    std::thread watcher_;
};

// The times mean something only when ok is true. After a failed call they stay 0, so callers
// return before recording them as figures.
struct RoundTrips {
    bool ok = false;
    double p50 = 0;  // ns
    double p99 = 0;
};

// Times `call` per iteration after a warm-up.
template <typename Call>
RoundTrips timeRoundTrips(benchmark::State& state, Served& served, Call&& call) {
    RoundTrips result;
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if (!call()) {
            fail(state, "warm-up call failed");
            return result;
        }
    }
    // Created after the warm-up, so the costs of first calls are not spread over the timed ones.
    CostWatch costs(served.pid(), "service");
    Latencies latencies(state);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!call()) {
            fail(state, "call failed");
            return result;
        }
        // The end time is read before add() runs, so storing a sample is not part of that sample.
        // A failed call returns earlier and leaves none.
        latencies.add(Clock::now() - start);
    }
    costs.report(state, double(state.iterations()));
    result.p50 = latencies.report(state);
    result.p99 = latencies.percentile(99);
    result.ok = true;
    return result;
}

// Only the median carries a goal; the p99 is shown beside its limit for information. The frame
// sizes form the limit's key, so they must be the pair the raw ping-pong was registered with. With
// a limit of 10 us and a goal of 1.3, a p50 of 12 us gives a ratio of 1.2 and meets it.
void compareRoundTrip(benchmark::State& state, const std::string& figure,
                      const RoundTrips& measured, size_t request, size_t reply, double goal) {
    compare(state, figure + ", p50", measured.p50, Unit::kNanoseconds, pingPongKey(request, reply),
            Better::kLower, goal);
    inform(state, figure + ", p99", measured.p99, Unit::kNanoseconds,
           pingPongP99Key(request, reply));
}

void twoWayPing(benchmark::State& state, FrameSizes sizes) {
    Served served;
    if (!served.ok()) {
        fail(state, "no service");
        return;
    }
    // A plain pointer without a reference of its own; served holds the client and outlives the
    // timed calls.
    AIBinder* binder = served.client().binder().get();
    const RoundTrips measured =
        timeRoundTrips(state, served, [binder] { return AIBinder_ping(binder) == STATUS_OK; });
    if (!measured.ok) return;
    compareRoundTrip(state, "two-way AIBinder_ping across processes", measured, sizes.ping,
                     sizes.pingReply, 1.3);
}

void freshProxyVersion(benchmark::State& state, FrameSizes sizes) {
    Served served;
    if (!served.ok()) {
        fail(state, "no service");
        return;
    }
    const ndk::SpAIBinder& binder = served.client().binder();
    // The proxy is built inside the timed call on purpose. An AIDL proxy remembers the version
    // after its first query, so a reused one would answer locally and no transaction would be
    // timed. Any version but 2 counts as a failed call.
    const RoundTrips measured = timeRoundTrips(state, served, [&binder] {
        int32_t version = 0;
        std::shared_ptr<rr::IRadioRadar> proxy = rr::IRadioRadar::fromBinder(binder);
        return proxy && proxy->getInterfaceVersion(&version).isOk() && version == 2;
    });
    if (!measured.ok) return;
    compareRoundTrip(state, "fresh-proxy getInterfaceVersion across processes", measured,
                     sizes.versionQuery, sizes.versionReply, 1.3);
}

void requestCallback(benchmark::State& state, FrameSizes sizes) {
    Served served;
    if (!served.ok()) {
        fail(state, "no service");
        return;
    }
    // Built once outside the timed calls, so filling the payload is not part of the latency.
    const std::vector<uint8_t> data = payload(kSmallPayload);
    RadarClient& client = served.client();
    const RoundTrips measured =
        timeRoundTrips(state, served, [&client, &data] { return client.roundTrip(data); });
    if (!measured.ok) return;
    compareRoundTrip(
        state, "sendRequest + sendResponse callback, " + std::to_string(kSmallPayload) + " B",
        measured, sizes.request.at(kSmallPayload), sizes.response.at(kSmallPayload), 1.5);
}

// One iteration is a whole batch, not a call. The payload size fills the data and names the
// figure, while the frame size chooses the batch and finds the stream limit, which is measured on
// frames.
void oneWayRate(benchmark::State& state, size_t bytes, size_t frameBytes) {
    Served served;
    if (!served.ok()) {
        fail(state, "no service");
        return;
    }
    const int batch = batchFor(frameBytes);
    const std::vector<uint8_t> data = payload(bytes);
    RadarClient& client = served.client();
    if (!client.runBatch(data, batch)) {
        fail(state, "warm-up batch failed");
        return;
    }
    CostWatch costs(served.pid(), "service");
    // Summed by hand around each batch, because the rate is computed in this function. A batch of
    // 1000 over 50 iterations in 2 s is 50000 calls, or 25000 per second.
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!client.runBatch(data, batch)) {
            fail(state, "batch failed");
            return;
        }
        seconds += secondsSince(start);
    }
    const double calls = double(batch) * double(state.iterations());
    costs.report(state, calls);
    state.SetItemsProcessed(int64_t(calls));
    // Counts payload bytes only, without what the frame adds around them.
    state.SetBytesProcessed(int64_t(calls) * int64_t(bytes));
    state.counters["calls_per_s"] = calls / seconds;
    // Whole KiB by integer division: 65536 becomes "64 KiB" and 64 becomes "64 B". A size such as
    // 1536 would read "1 KiB" and share its figure with 1024, since figures are told apart by
    // name.
    const std::string size =
        bytes >= 1024 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
    compare(state, "one-way sendRequest rate across processes, " + size, calls / seconds,
            Unit::kPerSecond, streamKey(frameBytes), Better::kHigher, 0.7);
    // These counters must be filled by costs.report() above before they are read: looking up a
    // missing counter creates it with the value 0 and raises no error.
    if (bytes == kLargePayload) {
        inform(state, "page faults per " + size + " call across processes, client",
               state.counters["client_faults_per_call"], Unit::kCount, {});
        inform(state, "page faults per " + size + " call across processes, service",
               state.counters["service_faults_per_call"], Unit::kCount, {});
    }
}

void manyClients(benchmark::State& state, size_t frameBytes) {
    const std::string instance = newInstance();
    Child service("service", {instance});
    if (!service.await(kReady)) {
        fail(state, "no service");
        return;
    }
    // Starts before the clients do, so threads the service adds while they connect are counted as
    // well. Declared after the service, it stops watching before the service process is torn down.
    const ThreadWatch threads(service.pid());
    const std::vector<std::string> args{instance, std::to_string(kSmallPayload),
                                        std::to_string(kFramesPerClient)};
    std::vector<std::unique_ptr<Child>> clients;
    // All clients are started before the first is waited for, so their start-up overlaps.
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Child>("client", args));
    for (auto& client : clients) {
        if (!client->await(kReady)) {
            fail(state, "client failed to start");
            return;
        }
    }
    // One round tells every client to go before it waits for any, so that they send at the same
    // time. Awaiting each right after its start would measure them one by one.
    auto round = [&] {
        for (auto& client : clients) client->tell(kGo);
        bool ok = true;
        // await() stands left of && so that it runs for every client, even after one has failed.
        for (auto& client : clients) ok = client->await(kDone) && ok;
        return ok;
    };
    if (!round()) {
        fail(state, "warm-up round failed");
        return;
    }
    const Usage before = usageOf(service.pid());
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!round()) {
            fail(state, "round failed");
            return;
        }
        seconds += secondsSince(start);
    }
    // The first factor is a double, so the product cannot overflow an int. Four clients with 100
    // frames each over 10 iterations would make 4000 calls.
    const double calls = double(kClients) * kFramesPerClient * double(state.iterations());
    reportPerCall(state, "service", before, usageOf(service.pid()), calls);
    state.SetItemsProcessed(int64_t(calls));
    state.counters["calls_per_s"] = calls / seconds;
    // The peak since the watch began, with client start-up and the warm-up round included.
    state.counters["service_threads_most"] = threads.most();
    const std::string figure = std::to_string(kClients) + " clients at once, " +
                               std::to_string(kSmallPayload) + " B one-way, aggregate";
    compare(state, figure, calls / seconds, Unit::kPerSecond, fanInKey(kClients, frameBytes),
            Better::kHigher, 0.5);
    inform(state, "service threads during " + figure, threads.most(), Unit::kCount, {},
           "pool given " + std::to_string(kServiceThreads) + " + the joined thread");
}

// Waits until `pid` has `fds` descriptors or more and its thread count stops changing.
bool settle(pid_t pid, int fds) {
    // The first reading never equals -1, so steady starts at 0 and needs five more equal readings,
    // about 100 ms at 20 ms each. Any change sets it back to 0. A negative thread count ends the
    // wait at once, and running out of time also returns false.
    const auto deadline = Clock::now() + kPatience;
    int lastThreads = -1;
    int steady = 0;
    while (Clock::now() < deadline) {
        const int threads = threadCount(pid);
        if (threads < 0) return false;
        steady = threads == lastThreads ? steady + 1 : 0;
        lastThreads = threads;
        if (fdCount(pid) >= fds && steady >= 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The listening socket among the files of a registry directory that serves one instance.
std::string socketIn(const std::string& dir) {
    // Stays empty when the directory cannot be opened or holds no socket. With several sockets the
    // last one read wins, so the caller uses a directory with a single service.
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found = path;
        }
        closedir(d);
    }
    return found;
}

// Closes the connections on every way out of the benchmark, early failures included. Until then
// they stay open, which the measurement depends on.
struct Descriptors {
    std::vector<int> fds;
    ~Descriptors() {
        for (int fd : fds) close(fd);
    }
};

void idleConnections(benchmark::State& state, const std::string& runDirectory) {
    // A registry of its own, so that its socket is the only one there.
    std::string dir = runDirectory + "/idle-XXXXXX";
    // mkdtemp writes the final name over the six X characters in the string itself, so dir is the
    // real path afterwards.
    if (mkdtemp(dir.data()) == nullptr) {
        fail(state, "no registry directory");
        return;
    }
    const std::string instance = "bench.radar.idle";
    Child service("service", {instance}, {}, dir);
    // Asking for 0 descriptors leaves only the wait for a steady thread count, so the baselines
    // below are not read while the service is still starting threads.
    if (!service.await(kReady) || !settle(service.pid(), 0)) {
        fail(state, "no service");
        return;
    }
    const std::string socketPath = socketIn(dir);
    const int fdsBefore = fdCount(service.pid());
    const int threadsBefore = threadCount(service.pid());
    const long residentBefore = residentKiB(service.pid());
    Descriptors connections;
    // Registered with a single iteration, so exactly kIdleConnections are opened. The descriptor
    // check and the division below both rely on that number.
    for (auto _ : state) {
        for (int i = 0; i < kIdleConnections; ++i) {
            const int fd = openIdleConnection(socketPath, instance);
            if (fd < 0) {
                fail(state, "connection refused");
                return;
            }
            connections.fds.push_back(fd);
        }
    }
    // A connect can succeed while the connection still waits in the listen queue. The service's
    // own descriptor count shows when it has accepted them all.
    if (!settle(service.pid(), fdsBefore + kIdleConnections)) {
        fail(state, "the service did not take every connection");
        return;
    }
    const int threadsAfter = threadCount(service.pid());
    // Growth over the baseline, not total size: 20000 KiB more for 1000 connections is 20 KiB
    // each, within the goal of 64.
    const double perConnection =
        double(residentKiB(service.pid()) - residentBefore) / kIdleConnections;
    state.counters["rss_kib_per_connection"] = perConnection;
    state.counters["service_threads_idle"] = threadsBefore;
    state.counters["service_threads_connected"] = threadsAfter;
    const std::string many = std::to_string(kIdleConnections);
    judge(state, "service RSS growth per idle connection (" + many + " connections)", perConnection,
          Unit::kKiB, Better::kLower, 64, "64 KiB");
    inform(state, "service threads with no connection", threadsBefore, Unit::kCount, {});
    // The bound follows the baseline: 5 threads without connections allow up to 13 with them,
    // shown as "13 (none + 8)".
    judge(state, "service threads with " + many + " idle connections", threadsAfter, Unit::kCount,
          Better::kLower, threadsBefore + kIdleThreadAllowance,
          std::to_string(threadsBefore + kIdleThreadAllowance) + " (none + " +
              std::to_string(kIdleThreadAllowance) + ")");
}

}  // namespace

// The library keeps its own copy of the sizes, so the reference need not outlive this call. Real
// time is used here and below because much of the work happens in another process, which this
// process's CPU time would miss.
void registerTwoWayPing(const FrameSizes& sizes) {
    benchmark::RegisterBenchmark("project/two_way_ping", twoWayPing, sizes)->UseRealTime();
}

void registerFreshProxyVersion(const FrameSizes& sizes) {
    benchmark::RegisterBenchmark("project/fresh_proxy_version", freshProxyVersion, sizes)
        ->UseRealTime();
}

void registerRequestCallback(const FrameSizes& sizes) {
    benchmark::RegisterBenchmark(
        ("project/request_callback/" + std::to_string(kSmallPayload)).c_str(), requestCallback,
        sizes)
        ->UseRealTime();
}

void registerOneWayRate(size_t payloadBytes, size_t frameBytes) {
    benchmark::RegisterBenchmark(("project/one_way/" + std::to_string(payloadBytes)).c_str(),
                                 oneWayRate, payloadBytes, frameBytes)
        ->UseRealTime();
}

void registerManyClients(size_t frameBytes) {
    benchmark::RegisterBenchmark(
        ("project/clients" + std::to_string(kClients) + "/" + std::to_string(kSmallPayload))
            .c_str(),
        manyClients, frameBytes)
        ->UseRealTime();
}

void registerIdleConnections(const std::string& runDirectory) {
    // A second iteration would add another thousand connections to the same service, hence the
    // fixed count of one.
    benchmark::RegisterBenchmark(
        ("project/idle_connections/" + std::to_string(kIdleConnections)).c_str(), idleConnections,
        runDirectory)
        ->Iterations(1)
        ->UseRealTime();
}

}  // namespace bench
