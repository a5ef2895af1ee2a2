// The figures of a run: what the limit benchmarks measured, and each project figure set
// against its limit as a ratio with the goal it should reach. The limits run first (they are
// registered first), so a project benchmark finds its limit when it runs and puts limit,
// ratio, goal and verdict into its own counters; the same rows make the table printed at the
// end. A figure measured again (Google Benchmark runs a benchmark several times while it
// settles its iteration count) keeps its last measurement.
//
// Used from the benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench {

// Which way a figure is better.
enum class Better { kLower, kHigher };

// How a value prints in the table: the unit it is stored in and the one shown.
enum class Unit {
    kNanoseconds,     // shown in ns or us
    kPerSecond,       // calls or frames per second
    kBytesPerSecond,  // shown in GB/s or MB/s
    kKiB,
    kCount,
};

// `value` as the table shows it.
std::string shown(double value, Unit unit);

// Records a limit under `key`, described as `what` (e.g. "raw ping-pong 44/44 B, p50").
void setLimit(const std::string& key, const std::string& what, double value, Unit unit);

// The limit recorded under `key`, or NaN when it was not measured in this run.
double limitValue(const std::string& key);

// Compares `project` with the limit under `limitKey` (ratio = project / limit) against a goal
// on the ratio: at most `goal` for Better::kLower, at least `goal` for Better::kHigher. Puts
// "limit", "ratio", "goal_ratio" and "goal_met" (1 or 0) into the benchmark's counters and a
// row into the table. Without the limit (filtered out of this run) the row says so and the
// counters carry the project figure alone.
void compare(benchmark::State& state, const std::string& figure, double project, Unit unit,
             const std::string& limitKey, Better better, double goal);

// A figure with an absolute goal (no limit measured): at most / at least `goal` in `unit`.
void judge(benchmark::State& state, const std::string& figure, double value, Unit unit,
           Better better, double goal, const std::string& goalText);

// A figure shown for information beside the others (counts, thread numbers), no goal.
void inform(const std::string& figure, double value, Unit unit, const std::string& note = {});

// The table of every row so far, in the order the figures were first recorded.
void printTable(std::FILE* out);

}  // namespace bench
