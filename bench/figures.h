// The figures of a run: what the limit benchmarks measured, and each project figure set
// against its limit as a ratio with the goal it should reach. A limit runs right before the
// project figures measured against it (registration order), so a project benchmark finds its
// limit when it runs and puts limit, ratio, goal and verdict into its own counters; the same
// rows make the table printed at the end.
//
// Google Benchmark calls a benchmark several times: short runs while it settles the
// iteration count, then the measured run, once per repetition. Every figure therefore keeps
// the values of its runs with the most iterations, and the table shows their median (with
// --benchmark_repetitions=N, the median of N).
//
// Used from the benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench {

// Which way a figure is better.
enum class Better { kLower, kHigher };

// How a value prints in the table.
enum class Unit {
    kNanoseconds,     // shown in ns, us or ms
    kPerSecond,       // calls or frames per second
    kBytesPerSecond,  // shown in GB/s or MB/s
    kKiB,
    kCount,
};

// `value` as the table shows it.
std::string shown(double value, Unit unit);

// Records a limit under `key`, described as `what` (e.g. "raw ping-pong 44/44 B, p50").
void setLimit(const benchmark::State& state, const std::string& key, const std::string& what,
              double value, Unit unit);
// The limit under `key` (the median of its settled runs), or NaN when it was not measured in
// this run.
double limitValue(const std::string& key);

// Compares `project` with the limit under `limitKey` (ratio = project / limit) against a goal
// on the ratio: at most `goal` for Better::kLower, at least `goal` for Better::kHigher. Puts
// "limit", "ratio", "goal_ratio" and "goal_met" (1 or 0) into the benchmark's counters and
// the figure into the table. Without the limit (filtered out of this run) the table says so
// and the counters carry the goal alone.
void compare(benchmark::State& state, const std::string& figure, double project, Unit unit,
             const std::string& limitKey, Better better, double goal);

// A figure with an absolute goal (no limit): at most / at least `goal` in the figure's unit;
// `goalText` is how the table states it.
void judge(benchmark::State& state, const std::string& figure, double value, Unit unit,
           Better better, double goal, const std::string& goalText);

// A figure shown for information (counts, tails, thread numbers), without a goal: beside the
// limit under `limitKey` with their ratio when one is given, else beside `note`.
void inform(const benchmark::State& state, const std::string& figure, double value, Unit unit,
            const std::string& limitKey, const std::string& note = {});

// The table of every figure so far, in the order they were first recorded.
void printTable(std::FILE* out);

}  // namespace bench
