// The C++-linkage __assert(file, line, message) that the ndk:: headers call on C libraries
// whose own __assert has another signature.
#include <android/binder_internal_logging.h>

#include <cstdio>
#include <cstdlib>

void __assert(const char* file, int line, const char* message) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, message);
    std::fflush(stderr);
    std::abort();
}
