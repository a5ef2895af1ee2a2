// What the demo's two programs share about their options: a number is whole, in its range,
// or an error that names the option and the range; bad usage exits with kExitUsage.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace radar_demo {

constexpr int kExitUsage = 2;

// Parses `text` as a whole number from `min` to `max` for `option`; false after a message on
// stderr.
inline bool parseNumber(const char* program, const char* option, const char* text, long long min,
                        long long max, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) {
        std::fprintf(stderr, "%s: %s must be a whole number from %lld to %lld, not '%s'\n", program,
                     option, min, max, text);
        return false;
    }
    *value = parsed;
    return true;
}

// The message for an option getopt_long refused; the caller then exits with kExitUsage.
inline void badUsage(const char* program, const char* usage) {
    std::fprintf(stderr, "%s", usage);
    std::fprintf(stderr, "(%s --help explains every option)\n", program);
}

}  // namespace radar_demo
