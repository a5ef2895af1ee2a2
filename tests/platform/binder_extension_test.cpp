// Extensions of binders, locally and across a connection; which threads count as handling a
// transaction; the calls that a host accepts and ignores.
#include <binder_host/inspect.h>

#include <atomic>
#include <thread>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

// The hooks made by answering() ignore the transaction code, so one code can go to a service and
// to its extension alike.
constexpr transaction_code_t kAnswer = 7;

// A binder whose every transaction answers `value`.
ndk::SpAIBinder answering(int32_t value, DestroyCounter* counter = nullptr) {
    // The value is captured by copy, because the hook runs long after this function has returned.
    // The status of the write becomes the status of the transaction.
    return makeHooked([value](AIBinder*, transaction_code_t, const AParcel*,
                              AParcel* out) { return AParcel_writeInt32(out, value); },
                      counter);
}

// The out pointer carries a strong reference, which the returned SpAIBinder takes over without
// adding another. An absent extension leaves it null and still counts as STATUS_OK, so a caller
// that expects a failure must call AIBinder_getExtension itself.
ndk::SpAIBinder extensionOf(AIBinder* binder) {
    AIBinder* ext = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_getExtension(binder, &ext));
    return ndk::SpAIBinder(ext);
}

TEST(BinderExtension, ALocalBinderHoldsItsExtensionUntilReplacedOrDestroyed) {
    DestroyCounter destroyed;
    ndk::SpAIBinder binder = answering(1);
    EXPECT_EQ(nullptr, extensionOf(binder.get()).get());

    // Both extensions report to one counter, so its values add up: 0 while the first is held, 1
    // once it is replaced, 2 when the binder goes.
    ndk::SpAIBinder first = answering(2, &destroyed);
    ASSERT_EQ(STATUS_OK, AIBinder_setExtension(binder.get(), first.get()));
    EXPECT_EQ(first, extensionOf(binder.get()));
    // Kept only to compare addresses. It owns nothing, so after the next line the binder's own
    // reference is what keeps the extension alive.
    AIBinder* raw = first.get();
    first = ndk::SpAIBinder();
    EXPECT_EQ(0, destroyed.count()) << "the binder holds its extension";
    EXPECT_EQ(raw, extensionOf(binder.get()).get());

    ndk::SpAIBinder second = answering(3, &destroyed);
    ASSERT_EQ(STATUS_OK, AIBinder_setExtension(binder.get(), second.get()));
    EXPECT_EQ(1, destroyed.count()) << "a replaced extension is let go";
    EXPECT_EQ(second, extensionOf(binder.get()));
    // The local reference must go before the binder does. If it were still held, destroying the
    // binder would leave the count at 1.
    second = ndk::SpAIBinder();
    binder = ndk::SpAIBinder();
    EXPECT_EQ(2, destroyed.count()) << "a destroyed binder lets its extension go";
}

TEST(BinderExtension, RefusesNullArgumentsAndRemoteBinders) {
    ndk::SpAIBinder binder = answering(1);
    AIBinder* ext = reinterpret_cast<AIBinder*>(0x1);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_getExtension(nullptr, &ext));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_getExtension(binder.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_setExtension(nullptr, binder.get()));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_setExtension(binder.get(), nullptr));
    radar_test::Loopback loopback(binder.get());
    ndk::SpAIBinder remote = loopback.remote();
    // Both arguments are non-null here, so the refusal comes from the target being remote and not
    // from the null checks above.
    ndk::SpAIBinder other = answering(2);
    EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_setExtension(remote.get(), other.get()));
}

TEST(BinderExtension, TravelsAcrossAConnectionAndServesThere) {
    ndk::SpAIBinder service = answering(1);
    ndk::SpAIBinder ext = answering(42);
    ASSERT_EQ(STATUS_OK, AIBinder_setExtension(service.get(), ext.get()));
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();

    ndk::SpAIBinder remoteExt = extensionOf(remote.get());
    ASSERT_NE(nullptr, remoteExt.get());
    EXPECT_TRUE(AIBinder_isRemote(remoteExt.get()));
    // The extension is a remote binder of its own, so it is attached separately from the service
    // before its first call.
    ASSERT_TRUE(attach(remoteExt.get()));
    ndk::ScopedAParcel reply;
    // Service and extension answer the same code with different numbers, 1 and 42, so the number
    // read back tells which of the two ran.
    ASSERT_EQ(STATUS_OK, call(remoteExt.get(), kAnswer, nullptr, &reply));
    EXPECT_EQ(42, readInt(reply.get()));
    // Asked again while it lives, it is the same remote binder.
    EXPECT_EQ(remoteExt, extensionOf(remote.get()));
    // The service's own hook never saw the extension's code.
    ASSERT_TRUE(attach(remote.get()));
    ASSERT_EQ(STATUS_OK, call(remote.get(), kAnswer, nullptr, &reply));
    EXPECT_EQ(1, readInt(reply.get()));
}

TEST(BinderExtension, AnAbsentExtensionArrivesAsNullAndADeadBinderFails) {
    ndk::SpAIBinder service = answering(1);
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    // The helper also expects STATUS_OK, so this line shows that having no extension is a success
    // with a null result, unlike the dead connection below.
    EXPECT_EQ(nullptr, extensionOf(remote.get()).get());
    loopback.cut();
    AIBinder* ext = nullptr;
    EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_getExtension(remote.get(), &ext));
    EXPECT_EQ(nullptr, ext);
}

TEST(HandlingTransaction, IsTrueOnlyInsideAnIncomingTransaction) {
    // The start value -1 means that the hook has not run, which keeps a missed call apart from a
    // stored 0. The values are atomic because a hook may run on a thread other than the test's.
    std::atomic<int> inside{-1};
    std::atomic<int> direct{-1};
    // Code 1 records into inside and any other code into direct, so one hook serves both the
    // remote call and the local one.
    ndk::SpAIBinder service =
        makeHooked([&](AIBinder*, transaction_code_t code, const AParcel*, AParcel*) {
            (code == 1 ? inside : direct) = AIBinder_isHandlingTransaction() ? 1 : 0;
            return STATUS_OK;
        });
    EXPECT_FALSE(AIBinder_isHandlingTransaction());
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));
    ASSERT_EQ(STATUS_OK, call(remote.get(), 1, nullptr));
    EXPECT_EQ(1, inside.load());
    // A local binder runs its hook on the caller's thread: nothing came in.
    ASSERT_EQ(STATUS_OK, call(service.get(), 2, nullptr));
    EXPECT_EQ(0, direct.load());
    EXPECT_FALSE(AIBinder_isHandlingTransaction());
}

TEST(HostIgnoredCalls, SchedulingAndSecurityContextCallsAreAcceptedAndTheSidIsNull) {
    // Starts as false, so the test also fails if the hook never runs.
    std::atomic<bool> sidWasNull{false};
    ndk::SpAIBinder service =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
            sidWasNull = AIBinder_getCallingSid() == nullptr;
            return AParcel_writeInt32(out, 5);
        });
    // These calls return no status to check. What is tested is that they return, with a binder and
    // with null, and that the service still answers 5 afterwards. They come before the loopback
    // because such settings belong on a binder before it is sent out.
    AIBinder_setMinSchedulerPolicy(service.get(), 1 /*SCHED_FIFO*/, 10);
    AIBinder_setInheritRt(service.get(), true);
    AIBinder_setRequestingSid(service.get(), true);
    AIBinder_setMinSchedulerPolicy(nullptr, 0, 0);
    AIBinder_setInheritRt(nullptr, false);
    AIBinder_setRequestingSid(nullptr, false);
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(STATUS_OK, call(remote.get(), 1, nullptr, &reply));
    EXPECT_EQ(5, readInt(reply.get()));
    EXPECT_TRUE(sidWasNull.load());
    EXPECT_EQ(nullptr, AIBinder_getCallingSid());
}

}  // namespace
