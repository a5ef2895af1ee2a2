// The byte storage of parcels and frames. A parcel's data becomes a frame, and a received
// frame becomes a parcel's data, by moving one Buffer: no byte is copied on the way.
//
// Unlike std::vector, growing never zero-fills: every writer fills the bytes it asks for.
// Storage comes from, and goes back to, a cache, so that a steady stream of calls allocates
// almost nothing and a large payload does not fault in fresh pages on every call: blocks up
// to kMaxCachedSmallBlock are kept per thread (no lock), larger ones up to
// kMaxCachedLargeBlock in one small process-wide cache. Both caches are bounded; what does
// not fit is freed. A block may be released on another thread than the one that made it.
//
// A Buffer is a value owned by one thread at a time; it is not thread-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binder_host {

class Buffer {
  public:
    // Blocks up to this size are cached per thread, in power-of-two classes.
    static constexpr size_t kMaxCachedSmallBlock = 64 * 1024;
    // Larger blocks up to this size are cached process-wide (a maximal frame fits).
    static constexpr size_t kMaxCachedLargeBlock = 4 * 1024 * 1024;

    Buffer() noexcept = default;
    ~Buffer() { reset(); }
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    uint8_t* begin() noexcept { return data_; }
    uint8_t* end() noexcept { return data_ + size_; }
    const uint8_t* begin() const noexcept { return data_; }
    const uint8_t* end() const noexcept { return data_ + size_; }
    uint8_t& operator[](size_t index) noexcept { return data_[index]; }
    const uint8_t& operator[](size_t index) const noexcept { return data_[index]; }

    // Room for at least `capacity` bytes, contents kept. False when memory runs out; the
    // buffer is then unchanged.
    bool reserve(size_t capacity) noexcept;
    // Sets the size. Bytes past the old size are unspecified until the caller writes them.
    // Grows geometrically; false (buffer unchanged) when memory runs out.
    bool resizeForOverwrite(size_t size) noexcept;
    // Replaces or extends the contents with `count` bytes from `bytes`; false (buffer
    // unchanged) when memory runs out.
    bool assign(const void* bytes, size_t count) noexcept;
    bool append(const void* bytes, size_t count) noexcept;
    // Size 0; the storage stays for reuse.
    void clear() noexcept { size_ = 0; }
    // Size 0 and the storage back to the cache.
    void reset() noexcept;
    void swap(Buffer& other) noexcept;

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Storage for small objects made and destroyed with every call (parcels), from the same
// per-thread cache as small buffer blocks. takeCachedBlock gives null when memory runs out;
// giveCachedBlock takes the size the block was taken with.
void* takeCachedBlock(size_t size) noexcept;
void giveCachedBlock(void* block, size_t size) noexcept;

}  // namespace binder_host
