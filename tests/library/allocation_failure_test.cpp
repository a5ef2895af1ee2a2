// Ordinary proxy calls that never leave: the transaction cannot be prepared, or an argument
// cannot be written. An argument write fails only when the parcel cannot grow, so this
// program replaces the global operator new with one that refuses large blocks on the
// calling thread while a test asks it to. A default implementation is installed throughout,
// to show that a call that was never sent does not fall back to it.

#include <cstddef>
#include <cstdlib>
#include <new>

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace {

thread_local bool refuseLargeBlocks = false;

}  // namespace

// ThreadSanitizer's runtime defines the global allocation functions itself and cannot have
// them replaced; there the write-failure test is skipped (it has no threads to check).
#if defined(__SANITIZE_THREAD__)
#define RADAR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RADAR_TSAN 1
#endif
#endif
#ifndef RADAR_TSAN
#define RADAR_REPLACES_NEW 1

// Every replaceable form is defined here, so that no allocation pairs this program's
// functions with a runtime's own (AddressSanitizer brings its own).
namespace {
// Blocks at least this large are refused while the calling thread is armed. Nothing but the
// parcel holding a large array asks for that much during a call.
constexpr size_t kRefusedSize = 64 * 1024;

void* allocate(size_t size, size_t alignment) noexcept {
    if (refuseLargeBlocks && size >= kRefusedSize) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void* allocateOrThrow(size_t size, size_t alignment) {
    if (void* storage = allocate(size, alignment)) return storage;
    throw std::bad_alloc();
}
constexpr size_t kPlain = alignof(std::max_align_t);
}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(size_t size, std::align_val_t a) { return allocateOrThrow(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocateOrThrow(size, size_t(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, size_t(a));
}

// The replacements take their storage from malloc, so free is the matching release; GCC
// cannot see that pairing through them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif  // RADAR_TSAN

namespace radar_test {
namespace {

// Refuses large blocks on this thread for its lifetime.
class RefusedGrowth {
  public:
    RefusedGrowth() { refuseLargeBlocks = true; }
    ~RefusedGrowth() { refuseLargeBlocks = false; }
    RefusedGrowth(const RefusedGrowth&) = delete;
    RefusedGrowth& operator=(const RefusedGrowth&) = delete;
};

// One call per family whose array is too large for a refused parcel to take, and the same
// array written straight into a parcel, to learn the platform's status for it.
constexpr size_t kLargeCount = 100 * 1024;

template <typename F>
struct LargeCall;

template <>
struct LargeCall<RadarFamily> {
    static ndk::ScopedAStatus call(rr::IRadioRadar& x, const std::vector<uint8_t>& bytes,
                                   const std::vector<int32_t>&) {
        return x.sendRilRequest(1, bytes);
    }
};
template <>
struct LargeCall<ResponseFamily> {
    static ndk::ScopedAStatus call(rr::IRadioResponseRadar& x, const std::vector<uint8_t>& bytes,
                                   const std::vector<int32_t>&) {
        return x.sendRilResponse(rr::RadioResponseInfo{}, bytes);
    }
};
template <>
struct LargeCall<IndicationFamily> {
    static ndk::ScopedAStatus call(rr::IRadioIndicationRadar& x, const std::vector<uint8_t>&,
                                   const std::vector<int32_t>& ints) {
        return x.rilUnsolChrMsgInd(static_cast<rr::RadioIndicationType>(1), ints);
    }
};

template <typename F>
class SendFailure : public ::testing::Test {
  protected:
    SendFailure() : fallback_(ndk::SharedRefBase::make<typename F::RecordingDefault>()) {
        EXPECT_TRUE(F::IX::setDefaultImpl(fallback_));
    }
    std::shared_ptr<typename F::RecordingDefault> fallback_;
};
TYPED_TEST_SUITE(SendFailure, AllFamilies, FamilyNames);

void expectTransportStatus(binder_status_t code, const ndk::ScopedAStatus& status) {
    EXPECT_EQ(EX_TRANSACTION_FAILED, status.getExceptionCode());
    EXPECT_EQ(code, status.getStatus());
}

TYPED_TEST(SendFailure, ACallThatCannotBePreparedReturnsThePreparationsStatus) {
    using F = TypeParam;
    ScriptedRemote unrelated("vendor.tazvo.hardware.radio_radar.IUnrelated");
    const ndk::SpAIBinder binders[] = {ndk::SpAIBinder(), unrelated.remote()};
    for (const ndk::SpAIBinder& binder : binders) {
        SCOPED_TRACE(binder.get() == nullptr ? "null binder" : "binder without a class");
        AParcel* probe = nullptr;
        const binder_status_t prepareStatus = AIBinder_prepareTransaction(binder.get(), &probe);
        AParcel_delete(probe);
        ASSERT_NE(STATUS_OK, prepareStatus);

        auto proxy = ndk::SharedRefBase::make<typename F::BpX>(binder);
        expectTransportStatus(prepareStatus, F::call(*proxy));
    }
    EXPECT_EQ(0u, unrelated.count());
    EXPECT_EQ(0u, this->fallback_->log.count());
}

TYPED_TEST(SendFailure, ACallWhoseArgumentCannotBeWrittenReturnsTheWritesStatusAndSendsNothing) {
    using F = TypeParam;
#ifndef RADAR_REPLACES_NEW
    GTEST_SKIP() << "the global operator new cannot be replaced under ThreadSanitizer";
#endif
    const std::vector<uint8_t> bytes(kLargeCount, 0xab);
    const std::vector<int32_t> ints(kLargeCount, 7);
    binder_status_t writeStatus;
    {
        ndk::ScopedAParcel probe(AParcel_create());
        RefusedGrowth refused;
        writeStatus = std::is_same<F, IndicationFamily>::value
                              ? AParcel_writeInt32Array(probe.get(), ints.data(),
                                                        static_cast<int32_t>(ints.size()))
                              : AParcel_writeByteArray(probe.get(),
                                                       reinterpret_cast<const int8_t*>(bytes.data()),
                                                       static_cast<int32_t>(bytes.size()));
    }
    ASSERT_NE(STATUS_OK, writeStatus);

    ScriptedRemote far(F::kDescriptor);
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);
    {
        RefusedGrowth refused;
        ndk::ScopedAStatus status = LargeCall<F>::call(*proxy, bytes, ints);
        expectTransportStatus(writeStatus, status);
    }
    // The same call with room to grow is sent: the failure above was the write's alone.
    EXPECT_TRUE(LargeCall<F>::call(*proxy, bytes, ints).isOk());
    EXPECT_TRUE(far.waitForCount(1));
    EXPECT_EQ(1u, far.count());
    EXPECT_EQ(0u, this->fallback_->log.count());
}

}  // namespace
}  // namespace radar_test
