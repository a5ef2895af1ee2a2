/*
 * Collects limits by key and project figures by name while the benchmarks run, then turns them
 * into one table. Each recorded value goes with its iteration count into a Settled, which keeps
 * the longest runs and yields their median. compare() looks up its limit at once to fill the
 * benchmark's counters, so the limit has to be recorded before it. printTable() works out ratios
 * and verdicts again from the medians, so a row can differ from the counters of a single run.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace bench {
namespace {

// The values of a figure's settled runs: those with the most iterations seen so far.
class Settled {
  public:
    // Runs of 1, 100, 5000 and 5000 iterations leave just the last two values: a longer run clears
    // what came before, an equal one is added, a shorter one is ignored.
    void add(benchmark::IterationCount iterations, double value) {
        if (iterations > iterations_) {
            iterations_ = iterations;
            values_.clear();
        }
        if (iterations == iterations_) values_.push_back(value);
    }
    // Sorts a copy, so the recorded order stays. The values 3, 1, 2 give 2, and 1, 2, 3, 10 give
    // 2.5. NaN stands for no value.
    double median() const {
        if (values_.empty()) return std::nan("");
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const size_t mid = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    }

  private:
    benchmark::IterationCount iterations_ = 0;
    std::vector<double> values_;
};

struct Limit {
    std::string what;
    Unit unit;
    Settled values;
};

// Decides what a goal applies to: the ratio to a limit, the value itself, or nothing.
enum class Kind { kCompared, kJudged, kShown };

// compare(), judge() and inform() fill this by position, so a field moved or inserted here must be
// matched in all three.
struct Figure {
    std::string name;
    Kind kind;
    Unit unit;
    Settled values;
    std::string limitKey;  // kCompared, and kShown beside a limit
    Better better = Better::kLower;
    double goal = 0;
    std::string goalText;  // kJudged
    std::string note;      // kShown without a limit
};

std::map<std::string, Limit>& limits() {
    static std::map<std::string, Limit> all;
    return all;
}

// A vector keeps the order of first recording, which is the order of the table's rows.
std::vector<Figure>& figures() {
    static std::vector<Figure> all;
    return all;
}

// The figure named `name`, made from `blank` when it is new.
Figure& figure(Figure blank) {
    // The name alone identifies a figure. A later run gets the stored entry, and the unit, goal
    // and texts of its blank are dropped. The returned reference holds only until another new
    // figure is added, since the vector may then move its elements.
    for (Figure& f : figures()) {
        if (f.name == blank.name) return f;
    }
    figures().push_back(std::move(blank));
    return figures().back();
}

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The goal itself counts as met, and NaN meets neither direction.
bool meets(double value, Better better, double goal) {
    return better == Better::kLower ? value <= goal : value >= goal;
}

std::string goalWords(Better better, const std::string& bound) {
    return (better == Better::kLower ? "<= " : ">= ") + bound;
}

// Uses find() because indexing the map would create an empty limit for a key that was never
// measured.
const Limit* findLimit(const std::string& key) {
    const auto found = limits().find(key);
    return found != limits().end() ? &found->second : nullptr;
}

}  // namespace

std::string shown(double value, Unit unit) {
    // Catches the NaN of a figure without values, and infinity from a division by zero.
    if (!std::isfinite(value)) return "n/a";
    switch (unit) {
        case Unit::kNanoseconds:
            // The range is chosen before rounding: 850 prints as "850 ns" and 12345 as "12.3 us".
            if (value < 1e3) return formatted("%.0f ns", value);
            if (value < 1e6) return formatted("%.1f us", value / 1e3);
            return formatted("%.2f ms", value / 1e6);
        case Unit::kPerSecond:
            if (value >= 1e6) return formatted("%.2f M/s", value / 1e6);
            if (value >= 1e3) return formatted("%.1f k/s", value / 1e3);
            return formatted("%.0f /s", value);
        case Unit::kBytesPerSecond:
            if (value >= 1e9) return formatted("%.2f GB/s", value / 1e9);
            return formatted("%.0f MB/s", value / 1e6);
        case Unit::kKiB:
            return formatted("%.1f KiB", value);
        case Unit::kCount:
            // Whole numbers print without decimals, others with fewer as they grow: 12, 0.25,
            // 12.3.
            if (value == std::floor(value)) return formatted("%.0f", value);
            return formatted(value < 10 ? "%.2f" : "%.1f", value);
    }
    return "?";
}

void setLimit(const benchmark::State& state, const std::string& key, const std::string& what,
              double value, Unit unit) {
    // emplace leaves an existing entry alone, so the description and unit of the first call stay
    // while the values of later runs are still added.
    Limit& limit = limits().emplace(key, Limit{what, unit, {}}).first->second;
    limit.values.add(state.iterations(), value);
}

double limitValue(const std::string& key) {
    const Limit* limit = findLimit(key);
    return limit != nullptr ? limit->values.median() : std::nan("");
}

void compare(benchmark::State& state, const std::string& name, double project, Unit unit,
             const std::string& limitKey, Better better, double goal) {
    Figure& f = figure(Figure{name, Kind::kCompared, unit, {}, limitKey, better, goal, {}, {}});
    f.values.add(state.iterations(), project);
    state.counters["goal_ratio"] = goal;
    const double limit = limitValue(limitKey);
    // Without a usable limit no ratio is formed, and the missing goal_met differs from a goal that
    // was missed.
    if (std::isfinite(limit) && limit > 0) {
        state.counters["limit"] = limit;
        state.counters["ratio"] = project / limit;
        state.counters["goal_met"] = meets(project / limit, better, goal) ? 1 : 0;
    }
}

void judge(benchmark::State& state, const std::string& name, double value, Unit unit, Better better,
           double goal, const std::string& goalText) {
    Figure& f = figure(Figure{name, Kind::kJudged, unit, {}, {}, better, goal, goalText, {}});
    f.values.add(state.iterations(), value);
    state.counters["goal"] = goal;
    state.counters["goal_met"] = meets(value, better, goal) ? 1 : 0;
}

void inform(const benchmark::State& state, const std::string& name, double value, Unit unit,
            const std::string& limitKey, const std::string& note) {
    // The direction and the goal are fillers here, since no verdict is made for this kind.
    Figure& f = figure(Figure{name, Kind::kShown, unit, {}, limitKey, Better::kLower, 0, {}, note});
    f.values.add(state.iterations(), value);
}

void printTable(std::FILE* out) {
    if (figures().empty()) return;
    struct Row {
        std::string cells[6];
    };
    // The header is an ordinary first row, so the column widths take it into account.
    std::vector<Row> rows{{{"figure", "project", "limit", "ratio", "goal", "met"}}};
    for (const Figure& f : figures()) {
        const double value = f.values.median();
        Row row{{f.name, shown(value, f.unit), "-", "-", "-", "-"}};
        if (!f.limitKey.empty()) {
            const Limit* limit = findLimit(f.limitKey);
            const double base = limitValue(f.limitKey);
            // Written as a negation so that NaN ends up here too; base <= 0 would be false for it.
            if (limit == nullptr || !(base > 0)) {
                row.cells[2] = "not measured in this run";
            } else {
                // The limit prints in its own unit, which is stored apart from the figure's.
                row.cells[2] = shown(base, limit->unit) + " (" + limit->what + ")";
                row.cells[3] = formatted("%.2fx", value / base);
                if (f.kind == Kind::kCompared) {
                    row.cells[5] = meets(value / base, f.better, f.goal) ? "met" : "NOT met";
                }
            }
        } else if (!f.note.empty()) {
            row.cells[2] = f.note;
        }
        // The goal is shown even when the limit is missing; the verdict then stays "-".
        if (f.kind == Kind::kCompared)
            row.cells[4] = goalWords(f.better, formatted("%.2fx", f.goal));
        if (f.kind == Kind::kJudged) {
            row.cells[4] = goalWords(f.better, f.goalText);
            row.cells[5] = meets(value, f.better, f.goal) ? "met" : "NOT met";
        }
        rows.push_back(std::move(row));
    }
    size_t widths[6] = {};
    for (const Row& r : rows) {
        for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], r.cells[i].size());
    }
    std::fprintf(out, "\nThe project against the machine's limits, measured in this run:\n\n");
    for (const Row& r : rows) {
        for (int i = 0; i < 6; ++i) {
            // The star in the format reads an int, hence the cast from size_t.
            const int width = i == 5 ? 0 : int(widths[i]);  // no trailing blanks
            std::fprintf(out, i == 0 ? "%-*s" : "  %-*s", width, r.cells[i].c_str());
        }
        std::fputc('\n', out);
    }
    std::fflush(out);
}

}  // namespace bench
