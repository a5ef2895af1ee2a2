// The fatal-stop entry point of the ndk:: object layer: __assert(file, line, message).
//
// Bionic's C library declares exactly this signature. glibc's __assert has a different one
// (assertion, file, line) and C linkage, so on other C libraries the platform adds this
// C++-linkage overload; it writes "file:line: message" to stderr and aborts. Callable from
// any thread; it never returns.
#pragma once

#if defined(__BIONIC__)
#include <assert.h>
#elif defined(__cplusplus)
[[noreturn]] void __assert(const char* file, int line, const char* message);
#endif
