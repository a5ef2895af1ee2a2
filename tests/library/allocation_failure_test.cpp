// Allocation failures on the calling thread. An ordinary proxy call whose argument cannot be
// written (the parcel cannot grow) sends nothing; a call that cannot be prepared sends
// nothing; and a query served straight on a local binder, with any one of its allocations
// refused, either fails with a status or gives the whole answer, never a partial one. This
// program replaces the global allocation functions to refuse blocks on the test's thread
// while a test asks it to. A default implementation is installed throughout, to show that a
// call that was never sent does not fall back to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace {

// What the allocations of one thread are subject to; only the test's thread arms it.
struct AllocationGate {
    bool armed = false;
    size_t seen = 0;                  // allocations since arming
    size_t refuseIndex = SIZE_MAX;    // the allocation with this index is refused
    size_t refuseAtLeast = SIZE_MAX;  // blocks at least this large are refused
};
thread_local AllocationGate gate;

}  // namespace

// ThreadSanitizer's runtime defines the global allocation functions itself and cannot have
// them replaced; there the tests that need refusals are skipped (they run on one thread).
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
void* allocate(size_t size, size_t alignment) noexcept {
    if (gate.armed) {
        const size_t index = gate.seen++;
        if (index == gate.refuseIndex || size >= gate.refuseAtLeast) return nullptr;
    }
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

// Arms this thread's gate for its lifetime.
class Refusal {
  public:
    static constexpr size_t kNone = SIZE_MAX;
    // Refuses blocks of at least `size` bytes.
    static Refusal ofBlocksFrom(size_t size) { return Refusal(kNone, size); }
    // Refuses the allocation with this index, counted from now.
    static Refusal ofAllocation(size_t index) { return Refusal(index, kNone); }
    // Refuses nothing, only counts.
    static Refusal none() { return Refusal(kNone, kNone); }

    ~Refusal() { gate = AllocationGate{}; }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
    size_t allocationsSeen() const { return gate.seen; }

  private:
    Refusal(size_t index, size_t size) {
        gate = AllocationGate{};
        gate.refuseIndex = index;
        gate.refuseAtLeast = size;
        gate.armed = true;
    }
};

// One call per family whose array is too large for a refused parcel to take, and the same
// array written straight into a parcel, to learn the platform's status for it. Nothing but
// the parcel holding such an array asks for a block of kLargeBlock bytes during a call.
constexpr size_t kLargeCount = 100 * 1024;
constexpr size_t kLargeBlock = 64 * 1024;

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
class AllocationFailure : public ::testing::Test {
  protected:
    AllocationFailure() : fallback_(ndk::SharedRefBase::make<typename F::RecordingDefault>()) {
        EXPECT_TRUE(F::IX::setDefaultImpl(fallback_));
    }
    std::shared_ptr<typename F::RecordingDefault> fallback_;
};
TYPED_TEST_SUITE(AllocationFailure, AllFamilies, FamilyNames);

TYPED_TEST(AllocationFailure, ACallThatCannotBePreparedReturnsThePreparationsStatus) {
    using F = TypeParam;
    ScriptedRemote unrelated("vendor.tazvo.hardware.radio_radar.IUnrelated");
    for (const Unpreparable& u : unpreparableBinders(unrelated.remote())) {
        SCOPED_TRACE(u.name);
        ASSERT_NE(STATUS_OK, u.prepareStatus);

        auto proxy = ndk::SharedRefBase::make<typename F::BpX>(u.binder);
        expectTransportStatus(u.prepareStatus, F::call(*proxy));
    }
    EXPECT_EQ(0u, unrelated.count());
    EXPECT_EQ(0u, this->fallback_->log.count());
}

TYPED_TEST(AllocationFailure,
           ACallWhoseArgumentCannotBeWrittenReturnsTheWritesStatusAndSendsNothing) {
    using F = TypeParam;
#ifndef RADAR_REPLACES_NEW
    GTEST_SKIP() << "the global operator new cannot be replaced under ThreadSanitizer";
#endif
    const std::vector<uint8_t> bytes(kLargeCount, 0xab);
    const std::vector<int32_t> ints(kLargeCount, 7);
    binder_status_t writeStatus;
    {
        ndk::ScopedAParcel probe(AParcel_create());
        const Refusal refused = Refusal::ofBlocksFrom(kLargeBlock);
        writeStatus =
            std::is_same<F, IndicationFamily>::value
                ? AParcel_writeInt32Array(probe.get(), ints.data(),
                                          static_cast<int32_t>(ints.size()))
                : AParcel_writeByteArray(probe.get(), reinterpret_cast<const int8_t*>(bytes.data()),
                                         static_cast<int32_t>(bytes.size()));
    }
    ASSERT_NE(STATUS_OK, writeStatus);

    ScriptedRemote far(F::kDescriptor);
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);
    {
        const Refusal refused = Refusal::ofBlocksFrom(kLargeBlock);
        ndk::ScopedAStatus status = LargeCall<F>::call(*proxy, bytes, ints);
        expectTransportStatus(writeStatus, status);
    }
    // The same call with room to grow is sent: the failure above was the write's alone.
    EXPECT_TRUE(LargeCall<F>::call(*proxy, bytes, ints).isOk());
    EXPECT_TRUE(far.waitForCount(1));
    EXPECT_EQ(1u, far.count());
    EXPECT_EQ(0u, this->fallback_->log.count());
}

TYPED_TEST(AllocationFailure, AQueryWithAnyOneAllocationRefusedFailsOrGivesTheWholeAnswer) {
    using F = TypeParam;
#ifndef RADAR_REPLACES_NEW
    GTEST_SKIP() << "the global operator new cannot be replaced under ThreadSanitizer";
#endif
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    ndk::SpAIBinder binder = object->asBinder();
    struct Query {
        transaction_code_t code;
        std::vector<uint8_t> answer;
    };
    const Query queries[] = {
        {kVersionCode, Wire().i32(EX_NONE).i32(kPackageVersion).bytes()},
        {kHashCode, Wire().i32(EX_NONE).str(kPackageHash).bytes()},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.code);
        // Served on the local binder, the whole query runs on one thread: the gate sees every
        // allocation of the platform and the dispatcher. A fresh thread each time, because
        // the platform keeps a per-thread cache of parcels and buffers: on a thread that has
        // served before, a query allocates nothing at all.
        const auto serveOnThisThread = [&](size_t refusedIndex, size_t* seen,
                                           ndk::ScopedAParcel* reply) {
            AParcel* in = nullptr;
            EXPECT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder.get(), &in));
            AParcel* out = nullptr;
            binder_status_t status;
            bool threw = false;
            {
                const Refusal refusal = refusedIndex == Refusal::kNone
                                            ? Refusal::none()
                                            : Refusal::ofAllocation(refusedIndex);
                try {
                    status = AIBinder_transact(binder.get(), query.code, &in, &out, kTwoWayFlags);
                } catch (...) {
                    threw = true;
                    status = STATUS_UNKNOWN_ERROR;
                }
                *seen = refusal.allocationsSeen();
            }
            EXPECT_FALSE(threw) << "an exception crossed the platform's C interface";
            reply->set(out);
            return status;
        };
        const auto serve = [&](size_t refusedIndex, size_t* seen, ndk::ScopedAParcel* reply) {
            binder_status_t result = STATUS_UNKNOWN_ERROR;
            std::thread([&] { result = serveOnThisThread(refusedIndex, seen, reply); }).join();
            return result;
        };

        size_t total = 0;
        ndk::ScopedAParcel reply;
        ASSERT_EQ(STATUS_OK, serve(Refusal::kNone, &total, &reply));
        ASSERT_EQ(query.answer, parcelBytes(reply.get()));
        ASSERT_GT(total, 0u);

        size_t failures = 0;
        for (size_t refused = 0; refused < total; ++refused) {
            SCOPED_TRACE("allocation " + std::to_string(refused) + " of " + std::to_string(total));
            size_t seen = 0;
            const binder_status_t status = serve(refused, &seen, &reply);
            if (status == STATUS_OK) {
                EXPECT_EQ(query.answer, parcelBytes(reply.get()));
            } else {
                // The platform's own code for a refused allocation, passed on unchanged; a
                // status object that could not be made is refused by the header write.
                EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_UNEXPECTED_NULL)
                    << status;
                failures += status == STATUS_NO_MEMORY ? 1 : 0;
                EXPECT_EQ(nullptr, reply.get());
            }
        }
        EXPECT_GT(failures, 0u) << "no refusal reached a failing parcel write";
    }
    EXPECT_TRUE(object->log.calls().empty());
}

}  // namespace
}  // namespace radar_test
