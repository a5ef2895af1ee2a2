#include "figures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace bench {
namespace {

struct Limit {
    std::string what;
    double value;
    Unit unit;
};

struct Row {
    std::string figure;
    std::string project;
    std::string limit;
    std::string ratio;
    std::string goal;
    std::string verdict;
};

std::map<std::string, Limit>& limits() {
    static std::map<std::string, Limit> all;
    return all;
}

std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

void putRow(Row row) {
    for (Row& r : rows()) {
        if (r.figure == row.figure) {
            r = std::move(row);
            return;
        }
    }
    rows().push_back(std::move(row));
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string shown(double value, Unit unit) {
    if (!std::isfinite(value)) return "n/a";
    switch (unit) {
        case Unit::kNanoseconds:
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
            if (value == std::floor(value)) return formatted("%.0f", value);
            return formatted(value < 10 ? "%.2f" : "%.1f", value);
    }
    return "?";
}

namespace {

std::string goalText(Better better, const std::string& bound) {
    return (better == Better::kLower ? "<= " : ">= ") + bound;
}

bool meets(double value, Better better, double goal) {
    return better == Better::kLower ? value <= goal : value >= goal;
}

}  // namespace

void setLimit(const std::string& key, const std::string& what, double value, Unit unit) {
    limits()[key] = Limit{what, value, unit};
}

double limitValue(const std::string& key) {
    const auto found = limits().find(key);
    return found != limits().end() ? found->second.value : std::nan("");
}

void compare(benchmark::State& state, const std::string& figure, double project, Unit unit,
             const std::string& limitKey, Better better, double goal) {
    Row row{figure,
            shown(project, unit),
            "not measured in this run",
            "-",
            goalText(better, formatted("%.2fx", goal)),
            "-"};
    const auto found = limits().find(limitKey);
    if (found != limits().end() && found->second.value > 0) {
        const Limit& limit = found->second;
        const double ratio = project / limit.value;
        const bool met = meets(ratio, better, goal);
        row.limit = shown(limit.value, limit.unit) + " (" + limit.what + ")";
        row.ratio = formatted("%.2fx", ratio);
        row.verdict = met ? "met" : "NOT met";
        state.counters["limit"] = limit.value;
        state.counters["ratio"] = ratio;
        state.counters["goal_met"] = met ? 1 : 0;
    }
    state.counters["goal_ratio"] = goal;
    putRow(std::move(row));
}

void judge(benchmark::State& state, const std::string& figure, double value, Unit unit,
           Better better, double goal, const std::string& goalWords) {
    const bool met = meets(value, better, goal);
    putRow(Row{figure, shown(value, unit), "-", "-", goalText(better, goalWords),
               met ? "met" : "NOT met"});
    state.counters["goal"] = goal;
    state.counters["goal_met"] = met ? 1 : 0;
}

void inform(const std::string& figure, double value, Unit unit, const std::string& note) {
    putRow(Row{figure, shown(value, unit), note.empty() ? "-" : note, "-", "-", "-"});
}

void printTable(std::FILE* out) {
    if (rows().empty()) return;
    size_t widths[6] = {6, 7, 5, 5, 4, 3};
    const char* heads[6] = {"figure", "project", "limit", "ratio", "goal", "met"};
    for (const Row& r : rows()) {
        const std::string* cells[6] = {&r.figure, &r.project, &r.limit,
                                       &r.ratio,  &r.goal,    &r.verdict};
        for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], cells[i]->size());
    }
    auto line = [&](const std::string* cells[6]) {
        for (int i = 0; i < 6; ++i) {
            std::fprintf(out, i == 0 ? "%-*s" : "  %-*s", int(widths[i]), cells[i]->c_str());
        }
        std::fputc('\n', out);
    };
    std::fprintf(out, "\nThe project against the machine's limits, measured in this run:\n\n");
    std::string headCells[6];
    const std::string* headRow[6];
    for (int i = 0; i < 6; ++i) {
        headCells[i] = heads[i];
        headRow[i] = &headCells[i];
    }
    line(headRow);
    for (const Row& r : rows()) {
        const std::string* cells[6] = {&r.figure, &r.project, &r.limit,
                                       &r.ratio,  &r.goal,    &r.verdict};
        line(cells);
    }
    std::fflush(out);
}

}  // namespace bench
