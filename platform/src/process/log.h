// The platform's diagnostics: one line per event on stderr, each with the process id and a
// short tag, e.g. "binder[4242] warn registry: refusing /tmp/x: it is a symbolic link".
//
// The level comes from BINDER_HOST_LOG (warn, info, debug or trace; warn when unset or not
// one of these), read once, when the library is loaded. A disabled line costs one relaxed
// atomic load and a branch: the arguments are not even evaluated. Any thread may log; each
// line reaches stderr with a single write, so lines of concurrent threads never interleave.
#pragma once

#include <atomic>

namespace binder_host {

enum class LogLevel : int { kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

namespace log_detail {
extern std::atomic<int> gLevel;
}

inline bool logEnabled(LogLevel level) {
    return static_cast<int>(level) <= log_detail::gLevel.load(std::memory_order_relaxed);
}

// Writes one line (a newline is added); use BINDER_LOG, which checks the level first.
void logLine(LogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Replaces the level for the rest of the process's life (tests and tools).
void setLogLevel(LogLevel level);
LogLevel logLevel();

// The level a BINDER_HOST_LOG value names; false (and *level untouched) for any other text.
bool parseLogLevel(const char* value, LogLevel* level);

}  // namespace binder_host

#define BINDER_LOG(level, tag, ...)                                                   \
    do {                                                                              \
        if (::binder_host::logEnabled(::binder_host::LogLevel::level)) {              \
            ::binder_host::logLine(::binder_host::LogLevel::level, tag, __VA_ARGS__); \
        }                                                                             \
    } while (0)
