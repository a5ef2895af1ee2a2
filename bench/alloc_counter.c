#include "alloc_counter.h"

#include <stddef.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BENCH_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(BENCH_SANITIZED)

// glibc's allocator under its own names: every other entry point (memalign, free of what
// they return) stays glibc's, so counting changes nothing of what is allocated where.
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void __libc_free(void* pointer);

// Static TLS of the executable: reachable without a call and without allocating, from the
// first malloc of every thread on.
static __thread uint64_t tAllocations __attribute__((tls_model("initial-exec")));

void* malloc(size_t size) {
    ++tAllocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ++tAllocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    ++tAllocations;
    return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

bool benchAllocationsCounted(void) { return true; }
uint64_t benchAllocationsOfThisThread(void) { return tAllocations; }

#else

bool benchAllocationsCounted(void) { return false; }
uint64_t benchAllocationsOfThisThread(void) { return 0; }

#endif
