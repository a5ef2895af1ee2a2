// Interface objects live in malloc'd storage whatever the program does with global new:
// this program replaces the global operator new and delete to watch them.
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// A size nothing else in this program allocates.
struct Payload {
    unsigned char bytes[3960];
};

class Tracked : public ndk::SharedRefBase {
  public:
    explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { ++*destroyed_; }
    Payload payload{};

  private:
    int* destroyed_;
};

std::atomic<int> globalNewsOfTrackedSize{0};
std::atomic<const void*> watched{nullptr};
std::atomic<int> globalDeletesOfWatched{0};

}  // namespace

void* operator new(size_t size) {
    if (size == sizeof(Tracked)) ++globalNewsOfTrackedSize;
    if (void* storage = std::malloc(size == 0 ? 1 : size)) return storage;
    throw std::bad_alloc();
}

// The replacement operator new takes its storage from malloc, so free is the matching
// release; GCC cannot see that pairing through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
void globalRelease(void* storage) {
    if (storage != nullptr && storage == watched.load()) ++globalDeletesOfWatched;
    std::free(storage);
}
}  // namespace

void operator delete(void* storage) noexcept { globalRelease(storage); }

void operator delete(void* storage, size_t) noexcept { globalRelease(storage); }

namespace {

TEST(SharedRefBaseAllocation, MakeTakesStorageFromMallocAndReturnsItToFree) {
    int destroyed = 0;
    std::shared_ptr<Tracked> object = ndk::SharedRefBase::make<Tracked>(&destroyed);
    EXPECT_EQ(globalNewsOfTrackedSize, 0);
    // Asking malloc about a block it did not hand out is an error under AddressSanitizer.
    EXPECT_GE(malloc_usable_size(object.get()), sizeof(Tracked));

    watched = object.get();
    object.reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(globalDeletesOfWatched, 0);
    watched = nullptr;
}

TEST(SharedRefBaseAllocation, TheReplacedGlobalNewIsReallyInUse) {
    // Guards the test above against a build in which the replacement is not linked in.
    const int before = globalNewsOfTrackedSize;
    struct SameSize {
        unsigned char bytes[sizeof(Tracked)];
    };
    std::unique_ptr<SameSize> same(new SameSize);
    EXPECT_EQ(globalNewsOfTrackedSize, before + 1);
}

}  // namespace
