#include "core/buffer.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace binder_host {
namespace {

constexpr size_t kMinBlock = 128;

// Through the replaceable allocation functions, so that a program that replaces them (to count
// or to refuse allocations) sees the platform's blocks too.
void* allocateBlock(size_t capacity) { return ::operator new(capacity, std::nothrow); }
void freeBlock(void* block) { ::operator delete(block); }
constexpr size_t kLargeGranule = 4096;  // a page

// Power-of-two classes from kMinBlock to kMaxCachedSmallBlock.
constexpr size_t kSmallClasses = 10;
static_assert(kMinBlock << (kSmallClasses - 1) == Buffer::kMaxCachedSmallBlock, "class table");

size_t smallClassOf(size_t capacity) {
    if (capacity <= kMinBlock) return 0;
    // The power of two at or above `capacity`, counted from kMinBlock.
    return size_t(64 - __builtin_clzll((unsigned long long)(capacity - 1))) - 7;
}
static_assert(kMinBlock == 128, "smallClassOf counts from 2^7");

// Per thread: up to kPerClass blocks of each class, at most ~0.5 MiB in all. Plain data with
// the initial-exec TLS model, so that reaching it is one instruction and no guard: this runs
// several times per call. Its blocks are freed by a thread-exit hook set on first use.
struct SmallCache {
    static constexpr size_t kPerClass = 4;
    void* blocks[kSmallClasses][kPerClass];
    uint8_t counts[kSmallClasses];
    enum : uint8_t { kUnused, kInUse, kGone } state;
};
__attribute__((tls_model("initial-exec"))) thread_local SmallCache tSmallCache;

void freeSmallCache(void*) {
    SmallCache& cache = tSmallCache;
    for (size_t c = 0; c < kSmallClasses; ++c) {
        for (size_t i = 0; i < cache.counts[c]; ++i) freeBlock(cache.blocks[c][i]);
        cache.counts[c] = 0;
    }
    // Blocks released later on this thread (by exit hooks that run after this one) are freed
    // at once.
    cache.state = SmallCache::kGone;
}

// The thread-exit hook: a key's destructor runs after the thread's C++ thread-locals are
// destroyed, so the buffers they own come back to the cache first and are freed with it.
// Null when the process has no key left: threads then cache nothing.
const pthread_key_t* cacheExitKey() {
    static pthread_key_t key;
    static const bool made = pthread_key_create(&key, freeSmallCache) == 0;
    return made ? &key : nullptr;
}

SmallCache* smallCache() {
    SmallCache& cache = tSmallCache;
    if (__builtin_expect(cache.state == SmallCache::kInUse, 1)) return &cache;
    if (cache.state == SmallCache::kGone) return nullptr;
    // A non-null value makes the key's destructor run at thread exit.
    const pthread_key_t* key = cacheExitKey();
    if (key == nullptr || pthread_setspecific(*key, &cache) != 0) return nullptr;
    cache.state = SmallCache::kInUse;
    return &cache;
}

// Process-wide: large blocks, so that a payload of a megabyte reuses pages that are already
// mapped instead of faulting in fresh ones on every call. Sized for what a busy connection
// holds at once (a full one-way queue and a full send queue of such frames), and bounded by
// bytes, so that an idle process keeps at most kMaxBytes of them.
struct LargeCache {
    static constexpr size_t kMaxBlocks = 64;
    static constexpr size_t kMaxBytes = 4 * Buffer::kMaxCachedLargeBlock;
    std::mutex mu;
    void* blocks[kMaxBlocks];
    size_t capacities[kMaxBlocks];
    size_t count = 0;
    size_t bytes = 0;
};

LargeCache& largeCache() {
    // Never destroyed: buffers may be released while the process exits.
    static LargeCache* cache = new LargeCache;
    return *cache;
}

// A block of at least `wanted` bytes; *capacity receives its real size. Null when memory
// runs out.
void* takeBlock(size_t wanted, size_t* capacity) {
    if (wanted <= Buffer::kMaxCachedSmallBlock) {
        const size_t c = smallClassOf(wanted);
        *capacity = kMinBlock << c;
        SmallCache* cache = smallCache();
        if (cache != nullptr && cache->counts[c] > 0) return cache->blocks[c][--cache->counts[c]];
        return allocateBlock(*capacity);
    }
    if (wanted > SIZE_MAX - kLargeGranule) return nullptr;
    *capacity = (wanted + kLargeGranule - 1) / kLargeGranule * kLargeGranule;
    if (*capacity <= Buffer::kMaxCachedLargeBlock) {
        LargeCache& cache = largeCache();
        std::lock_guard<std::mutex> lock(cache.mu);
        // The smallest block that fits, unless it would waste more than it holds.
        size_t best = cache.count;
        for (size_t i = 0; i < cache.count; ++i) {
            const size_t have = cache.capacities[i];
            if (have >= *capacity && have / 2 <= *capacity &&
                (best == cache.count || have < cache.capacities[best])) {
                best = i;
            }
        }
        if (best != cache.count) {
            void* block = cache.blocks[best];
            *capacity = cache.capacities[best];
            cache.bytes -= *capacity;
            --cache.count;
            cache.blocks[best] = cache.blocks[cache.count];
            cache.capacities[best] = cache.capacities[cache.count];
            return block;
        }
    }
    return allocateBlock(*capacity);
}

void giveBlock(void* block, size_t capacity) {
    if (block == nullptr) return;
    if (capacity <= Buffer::kMaxCachedSmallBlock) {
        const size_t c = smallClassOf(capacity);
        SmallCache* cache = smallCache();
        if (cache != nullptr && cache->counts[c] < SmallCache::kPerClass) {
            cache->blocks[c][cache->counts[c]++] = block;
            return;
        }
    } else if (capacity <= Buffer::kMaxCachedLargeBlock) {
        LargeCache& cache = largeCache();
        std::lock_guard<std::mutex> lock(cache.mu);
        if (cache.count < LargeCache::kMaxBlocks &&
            cache.bytes + capacity <= LargeCache::kMaxBytes) {
            cache.blocks[cache.count] = block;
            cache.capacities[cache.count] = capacity;
            ++cache.count;
            cache.bytes += capacity;
            return;
        }
    }
    freeBlock(block);
}

}  // namespace

void* takeCachedBlock(size_t size) noexcept {
    size_t capacity;
    return takeBlock(size, &capacity);
}

void giveCachedBlock(void* block, size_t size) noexcept { giveBlock(block, size); }

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        reset();
        swap(other);
    }
    return *this;
}

void Buffer::swap(Buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

void Buffer::reset() noexcept {
    giveBlock(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool Buffer::reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    size_t got = 0;
    auto* block = static_cast<uint8_t*>(takeBlock(capacity, &got));
    if (block == nullptr) return false;
    if (size_ > 0) std::memcpy(block, data_, size_);
    giveBlock(data_, capacity_);
    data_ = block;
    capacity_ = got;
    return true;
}

bool Buffer::resizeForOverwrite(size_t size) noexcept {
    if (size > capacity_) {
        // Geometric growth for the many small writes a parcel takes; a large jump is taken
        // at its own size.
        const size_t grown =
            capacity_ <= kMaxCachedSmallBlock ? 2 * capacity_ : capacity_ + capacity_ / 2;
        if (!reserve(size > grown ? size : grown)) return false;
    }
    size_ = size;
    return true;
}

bool Buffer::assign(const void* bytes, size_t count) noexcept {
    if (!reserve(count)) return false;
    if (count > 0) std::memcpy(data_, bytes, count);
    size_ = count;
    return true;
}

bool Buffer::append(const void* bytes, size_t count) noexcept {
    const size_t at = size_;
    if (count > SIZE_MAX - at || !resizeForOverwrite(at + count)) return false;
    if (count > 0) std::memcpy(data_ + at, bytes, count);
    return true;
}

}  // namespace binder_host
