// The process-wide default implementations: installing and replacing them, and when a proxy
// falls back to one. The slot cannot be emptied again once filled, so every test here
// installs the default it needs before it relies on one; tests that need no default live in
// the other programs.

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace radar_test {
namespace {

// Each test pairs a default, put into the slot by setDefaultImpl, with a proxy whose far end gives
// a scripted or fixed answer, then checks which of the two the caller hears from. The fixture
// holds no state because the slot belongs to the interface class and outlives a test. That is why
// defaults that record their calls are made afresh in the test that counts on them.
template <typename F>
class DefaultImpl : public ::testing::Test {};
TYPED_TEST_SUITE(DefaultImpl, AllFamilies, FamilyNames);

// A default whose queries leave a trace and answer with a status of their own.
template <typename F>
class CountingDefault : public F::Default {
  public:
    // Shared by both queries, so one version query and one hash query bring it to 2.
    std::atomic<int> calls{0};
    ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override {
        ++calls;
        *out = 11;
        // The result is written even though the status is an error, so a test can check that the
        // proxy passes on both.
        return ndk::ScopedAStatus::fromServiceSpecificError(5);
    }
    ndk::ScopedAStatus getInterfaceHash(std::string* out) override {
        ++calls;
        *out = "from the default";
        return ndk::ScopedAStatus::fromServiceSpecificError(5);
    }
};

// The code is captured by value, so the handler may outlive this call. The reply parcel is left
// untouched, which makes STATUS_OK an empty reply.
ScriptedRemote::Handler answeringWith(binder_status_t code) {
    return [code](transaction_code_t, const AParcel*, AParcel*) { return code; };
}

void expectTheCountingDefaultsStatus(const ndk::ScopedAStatus& status) {
    EXPECT_EQ(EX_SERVICE_SPECIFIC, status.getExceptionCode());
    EXPECT_EQ(5, status.getServiceSpecificError());
}

TYPED_TEST(DefaultImpl, SetDefaultImplInstallsTheNewDefaultAndReleasesThePreviousOne) {
    using F = TypeParam;
    std::shared_ptr<typename F::IX> a = ndk::SharedRefBase::make<typename F::Default>();
    std::shared_ptr<typename F::IX> b = ndk::SharedRefBase::make<typename F::Default>();
    // Watches the first default without owning it, so it cannot keep the object alive itself.
    std::weak_ptr<typename F::IX> watchA = a;

    EXPECT_TRUE(F::IX::setDefaultImpl(a));
    EXPECT_EQ(a, F::IX::getDefaultImpl());
    EXPECT_TRUE(F::IX::setDefaultImpl(b));
    EXPECT_EQ(b, F::IX::getDefaultImpl());
    // By now the slot holds b, so the test's own pointer should be the last owner. If the slot had
    // kept a, the weak pointer would not expire here.
    a.reset();
    EXPECT_TRUE(watchA.expired()) << "the replaced default is released";

    // Null is refused and the installed default stays in place.
    EXPECT_FALSE(F::IX::setDefaultImpl(nullptr));
    EXPECT_EQ(b, F::IX::getDefaultImpl());
    // Comparing addresses shows that the getter hands out a reference to the static slot itself
    // rather than a copy of the pointer.
    EXPECT_EQ(&F::IX::default_impl, &F::IX::getDefaultImpl());
}

TYPED_TEST(DefaultImpl, AQueryTheFarEndDoesNotServeGetsThePlainDefaultsAnswerUncached) {
    using F = TypeParam;
    ASSERT_TRUE(F::IX::setDefaultImpl(ndk::SharedRefBase::make<typename F::Default>()));
    ScriptedRemote far(F::kDescriptor, answeringWith(STATUS_UNKNOWN_TRANSACTION));
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);

    for (size_t round = 1; round <= 2; ++round) {
        // 77 and "stale" differ from the default's 0 and empty string, so the checks fail if the
        // outputs are left unwritten.
        int32_t version = 77;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(0, version);
        std::string hash = "stale";
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ("", hash);
        // Both queries go to the far end before the default answers: 2 transactions after the
        // first round, 4 after the second.
        EXPECT_EQ(2 * round, far.count()) << "the default's answers are never cached";
    }

    // The same proxy is kept while the far end starts to serve the queries, so an answer cached
    // from the default would show up below.
    far.setHandler([](transaction_code_t code, const AParcel*, AParcel* out) {
        return code == kVersionCode ? writeVersionReply(out, 3) : writeHashReply(out, "remote");
    });
    int32_t version = 0;
    std::string hash;
    // The first pass sends two transactions and the second is served from what the proxy has
    // cached, so the total goes from 4 to 6 and not to 8.
    for (int call = 0; call < 2; ++call) {
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    }
    EXPECT_EQ(3, version);
    EXPECT_EQ("remote", hash);
    EXPECT_EQ(6u, far.count());
}

TYPED_TEST(DefaultImpl, TheDefaultsStatusAndResultAreReturnedUnchangedAndTheSlotIsReadOnEveryCall) {
    using F = TypeParam;
    auto first = ndk::SharedRefBase::make<CountingDefault<F>>();
    ASSERT_TRUE(F::IX::setDefaultImpl(first));
    ScriptedRemote far(F::kDescriptor, answeringWith(STATUS_UNKNOWN_TRANSACTION));
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);

    int32_t version = 0;
    expectTheCountingDefaultsStatus(proxy->getInterfaceVersion(&version));
    EXPECT_EQ(11, version);
    std::string hash;
    expectTheCountingDefaultsStatus(proxy->getInterfaceHash(&hash));
    EXPECT_EQ("from the default", hash);
    EXPECT_EQ(2, first->calls.load());

    // The proxy is not rebuilt after the replacement. A proxy that remembered the default it first
    // used would raise the first counter to 4 and leave the second at 0.
    auto second = ndk::SharedRefBase::make<CountingDefault<F>>();
    ASSERT_TRUE(F::IX::setDefaultImpl(second));
    expectTheCountingDefaultsStatus(proxy->getInterfaceVersion(&version));
    expectTheCountingDefaultsStatus(proxy->getInterfaceHash(&hash));
    EXPECT_EQ(2, first->calls.load());
    EXPECT_EQ(2, second->calls.load());
    // Two queries under each default, and the far end is asked first every time.
    EXPECT_EQ(4u, far.count());
}

TYPED_TEST(DefaultImpl, NoFailureButUnknownTransactionConsultsTheDefault) {
    using F = TypeParam;
    auto fallback = ndk::SharedRefBase::make<CountingDefault<F>>();
    ASSERT_TRUE(F::IX::setDefaultImpl(fallback));
    struct Row {
        const char* name;
        ScriptedRemote::Handler handler;
        // When true, the far end is cut off after the proxy has been made, so it is the queries
        // that meet the dead binder.
        bool cut;
    };
    const Row rows[] = {
            {"far end fails with a bad value", answeringWith(STATUS_BAD_VALUE), false},
            {"far end refuses permission", answeringWith(STATUS_PERMISSION_DENIED), false},
            {"empty reply", answeringWith(STATUS_OK), false},
            {"exception in the header",
             [](transaction_code_t, const AParcel*, AParcel* out) {
                 // The exception travels inside the reply header while the handler returns the
                 // result of writing it, so the transaction itself succeeds. The status object
                 // belongs to the handler and is deleted once written.
                 AStatus* status = AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION);
                 const binder_status_t code = AParcel_writeStatusHeader(out, status);
                 AStatus_delete(status);
                 return code;
             },
             false},
            {"value missing", [](transaction_code_t, const AParcel*, AParcel* out) { return writeOkHeader(out); },
             false},
            {"far end gone", answeringWith(STATUS_UNKNOWN_TRANSACTION), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRemote far(F::kDescriptor, row.handler);
        auto proxy = F::IX::fromBinder(far.remote());
        ASSERT_NE(nullptr, proxy);
        if (row.cut) far.cut();
        int32_t version = 0;
        std::string hash;
        ndk::ScopedAStatus versionStatus = proxy->getInterfaceVersion(&version);
        ndk::ScopedAStatus hashStatus = proxy->getInterfaceHash(&hash);
        EXPECT_FALSE(versionStatus.isOk());
        EXPECT_FALSE(hashStatus.isOk());
        // EX_SERVICE_SPECIFIC is what the counting default would answer, so seeing it here would
        // mean the default had been consulted.
        EXPECT_NE(EX_SERVICE_SPECIFIC, versionStatus.getExceptionCode());
        EXPECT_NE(EX_SERVICE_SPECIFIC, hashStatus.getExceptionCode());
        if (row.cut) {
            // The row's handler would answer STATUS_UNKNOWN_TRANSACTION, which does lead to the
            // default. STATUS_DEAD_OBJECT shows that the cut took effect first.
            expectTransportStatus(STATUS_DEAD_OBJECT, versionStatus);
            expectTransportStatus(STATUS_DEAD_OBJECT, hashStatus);
        }
        EXPECT_EQ(0, fallback->calls.load());
    }
}

TYPED_TEST(DefaultImpl, AnOrdinaryCallThatIsNotServedFallsBackWithTheSameArguments) {
    using F = TypeParam;
    FixedAnswerBinder<F> notServing(STATUS_UNKNOWN_TRANSACTION);
    // The proxy class is constructed directly, so the calls below go through a proxy whatever
    // fromBinder would choose for this binder.
    auto proxy = ndk::SharedRefBase::make<typename F::BpX>(notServing.binder());

    auto recording = ndk::SharedRefBase::make<typename F::RecordingDefault>();
    ASSERT_TRUE(F::IX::setDefaultImpl(recording));
    EXPECT_TRUE(F::call(*proxy).isOk());
    EXPECT_EQ(std::vector<Call>{F::expectedCall()}, recording->log.calls());

    // The recorder still logs a call that it fails, which is why its count reaches 2 below.
    recording->log.failWith(EX_ILLEGAL_STATE);
    ndk::ScopedAStatus failed = F::call(*proxy);
    EXPECT_EQ(EX_ILLEGAL_STATE, failed.getExceptionCode()) << "the default's status, unchanged";

    // The plain default answers -74 in its turn.
    ASSERT_TRUE(F::IX::setDefaultImpl(ndk::SharedRefBase::make<typename F::Default>()));
    // The far end and the plain default give the same status, so it cannot show who answered. The
    // recorder's count, still 2 after three calls, shows that the replaced default was left alone.
    expectTransportStatus(STATUS_UNKNOWN_TRANSACTION, F::call(*proxy));
    EXPECT_EQ(2u, recording->log.count());
    EXPECT_EQ((std::vector<transaction_code_t>{F::kCallCode, F::kCallCode, F::kCallCode}),
              notServing.codes());
}

TYPED_TEST(DefaultImpl, AnOrdinaryCallThatFailsOtherwiseDoesNotConsultTheDefault) {
    using F = TypeParam;
    auto recording = ndk::SharedRefBase::make<typename F::RecordingDefault>();
    ASSERT_TRUE(F::IX::setDefaultImpl(recording));
    for (binder_status_t answer : {STATUS_BAD_VALUE, STATUS_DEAD_OBJECT, STATUS_UNEXPECTED_NULL}) {
        SCOPED_TRACE(answer);
        FixedAnswerBinder<F> failing(answer);
        auto proxy = ndk::SharedRefBase::make<typename F::BpX>(failing.binder());
        expectTransportStatus(answer, F::call(*proxy));
        // The binder is new for each answer, so a single code means that the failed call was sent
        // once and not retried.
        EXPECT_EQ(std::vector<transaction_code_t>{F::kCallCode}, failing.codes());
    }
    EXPECT_EQ(0u, recording->log.count());
}

}  // namespace
}  // namespace radar_test
