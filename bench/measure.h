// What the benchmarks share in measuring: per-call latency samples with percentiles, batch
// sizes for streams, per-call costs of a process, and the sizes every figure uses.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "processes.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Payloads of the one-way figures. The largest is the largest round size a transaction
// carries: a transaction's data is at most 1 MiB less two pages, header included.
constexpr size_t kLargePayload = 1000 * 1024;
inline const std::vector<size_t> kStreamPayloads{64, 4096, 65536, kLargePayload};
// The payload of the request + callback round trip and of the many-clients figure.
constexpr size_t kSmallPayload = 64;

// Benchmarks that failed in this run; the program's exit status says whether there were any.
inline int& failures() {
    static int count = 0;
    return count;
}

// Fails the running benchmark: Google Benchmark reports it and goes on with the next.
inline void fail(benchmark::State& state, const char* why) {
    ++failures();
    state.SkipWithError(why);
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per batch of a stream: about 8 MiB, so that the one round trip that closes a batch
// costs little, and at least a few frames.
inline int batchFor(size_t frameBytes) {
    return int(std::clamp<size_t>((8u << 20) / frameBytes, 8, 2000));
}

// One latency per iteration; percentiles once the loop is done.
class Latencies {
  public:
    explicit Latencies(const benchmark::State& state) {
        samples_.reserve(
            size_t(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 24)));
    }
    void add(Clock::duration d) { samples_.push_back(double(std::chrono::nanoseconds(d).count())); }
    // The p-th percentile in ns (p in 0..100), 0 without samples.
    double percentile(double p) {
        if (samples_.empty()) return 0;
        const size_t at =
            std::min(samples_.size() - 1, size_t(p / 100.0 * double(samples_.size())));
        std::nth_element(samples_.begin(), samples_.begin() + long(at), samples_.end());
        return samples_[at];
    }
    // Puts p50 and p99 into the counters (in us) and returns p50 in ns.
    double report(benchmark::State& state) {
        const double p99 = percentile(99);
        const double p50 = percentile(50);
        state.counters["p50_us"] = p50 / 1e3;
        state.counters["p99_us"] = p99 / 1e3;
        return p50;
    }

  private:
    std::vector<double> samples_;
};

// Costs per call of one process between two snapshots, as counters named <side>_<what>.
inline void reportPerCall(benchmark::State& state, const std::string& side, const Usage& before,
                          const Usage& after, double calls) {
    if (calls <= 0) return;
    state.counters[side + "_cpu_us_per_call"] =
        (after.cpuSeconds - before.cpuSeconds) * 1e6 / calls;
    state.counters[side + "_faults_per_call"] = (after.minorFaults - before.minorFaults) / calls;
    state.counters[side + "_switches_per_call"] =
        (after.contextSwitches - before.contextSwitches) / calls;
}

// Per-call costs of this process (the "client") and of `peer` over a stretch of calls.
class CostWatch {
  public:
    CostWatch(pid_t peer, std::string peerSide)
        : peer_(peer),
          peerSide_(std::move(peerSide)),
          client_(usageOfThisProcess()),
          served_(usageOf(peer)) {}
    void report(benchmark::State& state, double calls) const {
        reportPerCall(state, "client", client_, usageOfThisProcess(), calls);
        reportPerCall(state, peerSide_, served_, usageOf(peer_), calls);
        state.counters[peerSide_ + "_threads"] = threadCount(peer_);
    }

  private:
    pid_t peer_;
    std::string peerSide_;
    Usage client_;
    Usage served_;
};

}  // namespace bench
