// The byte storage of parcels and frames: contents survive growth, nothing is zero-filled that
// a writer is about to fill, and released blocks are reused instead of allocated again.
#include "core/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace binder_host {
namespace {

// Byte i is i * 31 + 7 modulo 256, so the bytes run 7, 38, 69 and, at i = 9, wrap from 286 to 30.
// As 31 is odd, the sequence repeats only every 256 bytes, and a copy shifted by fewer shows up in
// a comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + 7);
    return bytes;
}

TEST(Buffer, GrowingKeepsTheContentsAcrossSmallAndLargeBlocks) {
    Buffer buffer;
    std::vector<uint8_t> expected;
    // Appends that cross every small class and go on into large blocks.
    for (size_t chunk : {1u, 100u, 1000u, 20000u, 100000u, 1500000u}) {
        // The sizes add up to 1, 101, 1101, 21101, 121101 and 1621101 bytes. All contents are
        // compared after each step, so a loss is reported at the growth that caused it.
        const std::vector<uint8_t> more = pattern(chunk);
        ASSERT_TRUE(buffer.append(more.data(), more.size()));
        expected.insert(expected.end(), more.begin(), more.end());
        ASSERT_EQ(expected.size(), buffer.size());
        ASSERT_GE(buffer.capacity(), buffer.size());
        ASSERT_EQ(0, std::memcmp(expected.data(), buffer.data(), expected.size()));
    }
}

TEST(Buffer, ShrinkingAndClearingKeepTheStorageAndResetGivesItUp) {
    Buffer buffer;
    ASSERT_TRUE(buffer.resizeForOverwrite(1000));
    const uint8_t* storage = buffer.data();
    ASSERT_TRUE(buffer.resizeForOverwrite(10));
    EXPECT_EQ(10u, buffer.size());
    EXPECT_EQ(storage, buffer.data());
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(storage, buffer.data());
    buffer.reset();
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0u, buffer.capacity());
}

TEST(Buffer, MovingHandsTheStorageOverWithoutCopying) {
    Buffer source;
    const std::vector<uint8_t> bytes = pattern(5000);
    ASSERT_TRUE(source.assign(bytes.data(), bytes.size()));
    const uint8_t* storage = source.data();
    Buffer target(std::move(source));
    EXPECT_EQ(storage, target.data());
    EXPECT_EQ(nullptr, source.data());
    EXPECT_EQ(0u, source.size());
    // The target already owns a small block, so this covers move assignment over existing storage
    // and not only into an empty buffer.
    Buffer assigned;
    ASSERT_TRUE(assigned.resizeForOverwrite(3));
    assigned = std::move(target);
    EXPECT_EQ(storage, assigned.data());
    EXPECT_EQ(bytes.size(), assigned.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), assigned.data(), bytes.size()));
}

TEST(Buffer, AReleasedSmallBlockIsReusedByTheNextBufferOfItsSizeOnTheSameThread) {
    // Only the address is kept and compared. The inner scope must end before the next request, or
    // the block would still be in use.
    const uint8_t* first;
    {
        Buffer buffer;
        ASSERT_TRUE(buffer.resizeForOverwrite(3000));
        first = buffer.data();
    }
    Buffer again;
    ASSERT_TRUE(again.resizeForOverwrite(2500));  // the same class
    EXPECT_EQ(first, again.data());
}

TEST(Buffer, AReleasedLargeBlockIsReusedByAnotherThread) {
    // A failed ASSERT inside the lambda leaves only the lambda. The pointer then stays null and
    // the comparison at the end fails.
    const uint8_t* released = nullptr;
    std::thread([&] {
        Buffer buffer;
        ASSERT_TRUE(buffer.resizeForOverwrite(1024 * 1024));
        released = buffer.data();
    }).join();
    Buffer again;
    // Asks for 1048476 bytes, 100 fewer than were released, so reuse must not depend on equal
    // sizes. The join before it ensures that the block has been given back.
    ASSERT_TRUE(again.resizeForOverwrite(1024 * 1024 - 100));
    EXPECT_EQ(released, again.data());
}

TEST(Buffer, ABlockOutlivesTheThreadThatMadeItAndIsReleasedElsewhere) {
    Buffer carried;
    std::thread([&] {
        Buffer made;
        const std::vector<uint8_t> bytes = pattern(700);
        ASSERT_TRUE(made.assign(bytes.data(), bytes.size()));
        carried = std::move(made);
    }).join();  // the maker's cache is gone with it
    EXPECT_EQ(700u, carried.size());
    EXPECT_EQ(pattern(700), std::vector<uint8_t>(carried.begin(), carried.end()));
    // Released explicitly on this thread, which did not allocate the block.
    carried.reset();
}

}  // namespace
}  // namespace binder_host
