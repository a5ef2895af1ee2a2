#include "process/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace binder_host {
namespace {

struct LevelName {
    LogLevel level;
    const char* name;
};
constexpr LevelName kLevelNames[] = {
    {LogLevel::kWarn, "warn"},
    {LogLevel::kInfo, "info"},
    {LogLevel::kDebug, "debug"},
    {LogLevel::kTrace, "trace"},
};

const char* nameOf(LogLevel level) {
    for (const LevelName& entry : kLevelNames) {
        if (entry.level == level) return entry.name;
    }
    return "?";
}

// The level BINDER_HOST_LOG names; *unknown tells that it names none.
int levelFromEnvironment(bool* unknown) {
    const char* value = std::getenv("BINDER_HOST_LOG");
    LogLevel level = LogLevel::kWarn;
    *unknown = value != nullptr && *value != '\0' && !parseLogLevel(value, &level);
    return static_cast<int>(level);
}

}  // namespace

bool parseLogLevel(const char* value, LogLevel* level) {
    if (value == nullptr) return false;
    for (const LevelName& entry : kLevelNames) {
        if (std::strcmp(value, entry.name) == 0) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

namespace log_detail {
// Constant-initialised, so that warnings from other units' static initialisers are not lost;
// the environment's choice replaces it at load, below.
std::atomic<int> gLevel{static_cast<int>(LogLevel::kWarn)};
}  // namespace log_detail

void setLogLevel(LogLevel level) {
    log_detail::gLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

LogLevel logLevel() {
    return static_cast<LogLevel>(log_detail::gLevel.load(std::memory_order_relaxed));
}

void logLine(LogLevel level, const char* tag, const char* format, ...) {
    const int savedErrno = errno;
    char line[1024];
    int used = std::snprintf(line, sizeof line, "binder[%d] %s %s: ", static_cast<int>(getpid()),
                             nameOf(level), tag);
    if (used < 0) used = 0;
    va_list args;
    va_start(args, format);
    const int body = std::vsnprintf(line + used, sizeof line - size_t(used), format, args);
    va_end(args);
    size_t length = size_t(used) + (body > 0 ? size_t(body) : 0);
    // A line too long for the buffer is cut, and says so.
    if (length > sizeof line - 2) {
        length = sizeof line - 2;
        std::memcpy(line + length - 3, "...", 3);
    }
    line[length++] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
    errno = savedErrno;
}

namespace {
// A typo in the variable is said once, at load, so that it does not silently hide the lines
// asked for.
[[maybe_unused]] const bool gLevelFromEnvironment = [] {
    bool unknown;
    log_detail::gLevel.store(levelFromEnvironment(&unknown), std::memory_order_relaxed);
    if (unknown) {
        logLine(LogLevel::kWarn, "log",
                "BINDER_HOST_LOG=%s is not one of warn, info, debug, trace; using warn",
                std::getenv("BINDER_HOST_LOG"));
    }
    return true;
}();
}  // namespace

}  // namespace binder_host
