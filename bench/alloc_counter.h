// Heap allocations made by the calling thread, for a count per call. The program replaces the
// C allocator's entry points (malloc, calloc, realloc; C++ new and every standard container
// reach the heap through malloc) with ones that count and then call glibc's own. Counting is
// off in sanitizer builds, whose runtimes own those entry points.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether this build counts at all.
bool benchAllocationsCounted(void);
// Allocations the calling thread has made so far.
uint64_t benchAllocationsOfThisThread(void);

#ifdef __cplusplus
}  // extern "C"
#endif
