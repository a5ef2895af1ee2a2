// The proxies' version and hash queries: what they send, what they cache, and what every
// kind of failure returns. No test in this program installs a default implementation, so a
// -74 from the far end has nothing to fall back to.

#include <thread>

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace radar_test {
namespace {

using namespace std::chrono_literals;

// The two queries, described so that one set of tests covers both.
struct VersionQuery {
    using Value = int32_t;
    static constexpr transaction_code_t kCode = kVersionCode;
    static constexpr const char* kName = "Version";
    // A marker written into the out-parameter before a query. It differs from the sample, the
    // unknown value and the cacheable values here, so finding it afterwards means the proxy stored
    // nothing.
    static Value untouched() { return 0x5a5a5a5a; }
    // The one answer that the proxy passes on but does not keep, so the next query goes out again.
    static Value unknown() { return -1; }
    static Value sample() { return 7; }
    static Value package() { return kPackageVersion; }
    // Answers that the proxy keeps.
    static std::vector<Value> cacheable() { return {0, 7, INT32_MIN, INT32_MAX, -2}; }
    // A template because the three interface families share no common type for this call; the
    // tests pass whichever interface they are running on.
    template <typename IX>
    static ndk::ScopedAStatus ask(IX& x, Value* out) {
        return x.getInterfaceVersion(out);
    }
    static binder_status_t reply(AParcel* out, const Value& v) { return writeVersionReply(out, v); }
    // A reply whose value the proxy cannot read, and what the platform says about it.
    static binder_status_t unreadableValue(AParcel* out) { return writeOkHeader(out); }
    // The bad reply ends right after its header, so the proxy's int32 read meets an exhausted
    // parcel. Reading from an empty parcel here gives the platform's own code for that, which
    // saves fixing a number in the tests.
    static binder_status_t unreadableValueStatus() {
        return int32ReadStatus([](AParcel*) {});
    }
};

struct HashQuery {
    using Value = std::string;
    static constexpr transaction_code_t kCode = kHashCode;
    static constexpr const char* kName = "Hash";
    static Value untouched() { return "untouched"; }
    static Value unknown() { return "-1"; }
    static Value sample() { return "0123456789abcdef0123456789abcdef01234567"; }
    static Value package() { return kPackageHash; }
    // Near misses of the unknown answer "-1": a prefix, the characters reversed, a trailing space
    // and another number. A proxy that compared only the first character or trimmed the text would
    // refuse to cache one of them and be caught.
    static std::vector<Value> cacheable() { return {"", "-", "1-", "-1 ", "-2", "x"}; }
    template <typename IX>
    static ndk::ScopedAStatus ask(IX& x, Value* out) {
        return x.getInterfaceHash(out);
    }
    static binder_status_t reply(AParcel* out, const Value& v) { return writeHashReply(out, v); }
    // A good header followed by a null string. The string is present in the parcel but cannot be
    // stored in a std::string, so the failure comes from the value read and not from the header.
    static binder_status_t unreadableValue(AParcel* out) {
        const binder_status_t status = writeOkHeader(out);
        return status != STATUS_OK ? status : AParcel_writeString(out, nullptr, -1);
    }
    // Repeats the read of a null string with the std::string allocator and returns whatever the
    // platform reports. The write is checked inside a lambda returning void, because ASSERT macros
    // cannot be used in a function that returns a value.
    static binder_status_t unreadableValueStatus() {
        ndk::ScopedAParcel parcel = makeParcel(
                [](AParcel* p) { ASSERT_EQ(STATUS_OK, AParcel_writeString(p, nullptr, -1)); });
        std::string sink;
        return AParcel_readString(parcel.get(), &sink, ndk::AParcel_stdStringAllocator);
    }
};

// A typed test takes a single type parameter, so this folds a family and a query into one type.
// Three families times two queries give six instantiations of each ProxyQuery test.
template <typename F, typename Q>
struct Case {
    using Family = F;
    using Query = Q;
};
using AllQueries =
        ::testing::Types<Case<RadarFamily, VersionQuery>, Case<RadarFamily, HashQuery>,
                         Case<ResponseFamily, VersionQuery>, Case<ResponseFamily, HashQuery>,
                         Case<IndicationFamily, VersionQuery>, Case<IndicationFamily, HashQuery>>;
// Builds the suite suffix as family name, underscore, query name, so a failure in the hash query
// of a family ends in "_Hash". The index is not needed because the pair is already unique.
struct CaseNames {
    template <typename C>
    static std::string GetName(int) {
        return FamilyNames::GetName<typename C::Family>(0) + "_" + C::Query::kName;
    }
};

template <typename C>
class ProxyQuery : public ::testing::Test {
  protected:
    using F = typename C::Family;
    using Q = typename C::Query;
    using Value = typename Q::Value;

    // A far end that answers every query with `value`.
    static ScriptedRemote::Handler answering(Value value) {
        // The value is captured by copy since the handler runs long after this function has
        // returned. The transaction code is ignored: every code gets the same reply.
        return [value](transaction_code_t, const AParcel*, AParcel* out) { return Q::reply(out, value); };
    }
    // EXPECT does not stop the caller, and a function with a return value cannot use ASSERT. Tests
    // therefore repeat the null check with ASSERT_NE before they dereference the proxy.
    static std::shared_ptr<typename F::IX> proxyFor(const ScriptedRemote& far) {
        std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(far.remote());
        EXPECT_NE(nullptr, proxy);
        return proxy;
    }
    // Switches `far` to a usable answer and checks that two queries both give it while only
    // the first of them reaches `far`, which has then seen `expectedCount` transactions.
    static void expectAUsableAnswerIsFetchedOnceAndKept(ScriptedRemote& far, typename F::IX& proxy,
                                                        size_t expectedCount) {
        // The count is cumulative, so expectedCount is the number of transactions already made
        // plus one. After three unknown answers, for example, the caller passes 4.
        far.setHandler(answering(Q::sample()));
        for (int call = 0; call < 2; ++call) {
            // Resetting the value on each pass matters for the second one: without it, a cached
            // query that wrote nothing would still appear to return the sample.
            Value value = Q::untouched();
            EXPECT_TRUE(Q::ask(proxy, &value).isOk());
            EXPECT_EQ(Q::sample(), value);
        }
        EXPECT_EQ(expectedCount, far.count());
    }
};
TYPED_TEST_SUITE(ProxyQuery, AllQueries, CaseNames);

TYPED_TEST(ProxyQuery, TheFirstQuerySendsOneTwoWayTransactionAndLaterOnesNone) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    ScriptedRemote far(F::kDescriptor, TestFixture::answering(Q::sample()));
    auto proxy = TestFixture::proxyFor(far);
    ASSERT_NE(nullptr, proxy);

    typename Q::Value value = Q::untouched();
    ASSERT_TRUE(Q::ask(*proxy, &value).isOk());
    EXPECT_EQ(Q::sample(), value);
    const std::vector<RecordedTransaction> sent = far.transactions();
    // Must stop the test on a mismatch, since the checks below index the first element.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Q::kCode, sent[0].code);
    EXPECT_EQ(kTwoWayFlags, sent[0].flags);
    EXPECT_TRUE(sent[0].body().empty()) << "the queries carry no arguments";

    for (int again = 0; again < 3; ++again) {
        value = Q::untouched();
        ndk::ScopedAStatus status = Q::ask(*proxy, &value);
        EXPECT_TRUE(status.isOk());
        EXPECT_EQ(Q::sample(), value);
    }
    EXPECT_EQ(1u, far.count());
}

// For a binder in its own process fromBinder would return the object itself, so the query is
// routed through a loopback to exercise the proxy against the real stub. The expected value is the
// package constant, not something scripted.
TYPED_TEST(ProxyQuery, ALocalObjectBehindALoopbackAnswersThePackageValue) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    Loopback loopback(object->asBinder().get());
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(loopback.remote());
    ASSERT_NE(nullptr, proxy);
    typename Q::Value value = Q::untouched();
    ASSERT_TRUE(Q::ask(*proxy, &value).isOk());
    EXPECT_EQ(Q::package(), value);
    EXPECT_TRUE(object->log.calls().empty()) << "the query never reaches the object's methods";
}

TYPED_TEST(ProxyQuery, AnUnknownAnswerIsReturnedButAskedForAgain) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    ScriptedRemote far(F::kDescriptor, TestFixture::answering(Q::unknown()));
    auto proxy = TestFixture::proxyFor(far);
    ASSERT_NE(nullptr, proxy);
    for (size_t call = 1; call <= 3; ++call) {
        typename Q::Value value = Q::untouched();
        EXPECT_TRUE(Q::ask(*proxy, &value).isOk());
        EXPECT_EQ(Q::unknown(), value);
        // One more transaction per call proves that the unknown answer was not kept: the count
        // goes 1, 2, 3.
        EXPECT_EQ(call, far.count());
    }
    // Once a usable answer comes, it is kept.
    TestFixture::expectAUsableAnswerIsFetchedOnceAndKept(far, *proxy, 4u);
}

TYPED_TEST(ProxyQuery, EveryOtherAnswerIsCached) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    for (const typename Q::Value& answer : Q::cacheable()) {
        SCOPED_TRACE(::testing::PrintToString(answer));
        // Each answer gets its own far end and its own proxy. A proxy reused across the loop would
        // answer from the previous round's cache and never see the new value.
        ScriptedRemote far(F::kDescriptor, TestFixture::answering(answer));
        auto proxy = TestFixture::proxyFor(far);
        ASSERT_NE(nullptr, proxy);
        for (int call = 0; call < 2; ++call) {
            typename Q::Value value = Q::untouched();
            EXPECT_TRUE(Q::ask(*proxy, &value).isOk());
            EXPECT_EQ(answer, value);
        }
        EXPECT_EQ(1u, far.count());
    }
}

// The order one, two, one tells the possible designs apart. A cache per proxy gives two
// transactions, a cache shared between proxies would give one, and no cache at all would give
// three.
TYPED_TEST(ProxyQuery, EachProxyKeepsItsOwnCache) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    ScriptedRemote far(F::kDescriptor, TestFixture::answering(Q::sample()));
    auto one = TestFixture::proxyFor(far);
    auto two = TestFixture::proxyFor(far);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, two);
    typename Q::Value value;
    EXPECT_TRUE(Q::ask(*one, &value).isOk());
    EXPECT_TRUE(Q::ask(*two, &value).isOk());
    EXPECT_TRUE(Q::ask(*one, &value).isOk());
    EXPECT_EQ(2u, far.count());
}

TYPED_TEST(ProxyQuery, ACachedAnswerOutlivesTheRemoteObject) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    ScriptedRemote far(F::kDescriptor, TestFixture::answering(Q::sample()));
    // Held separately so that a second proxy can be built on the same binder after the far end has
    // been cut.
    ndk::SpAIBinder remote = far.remote();
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(remote);
    ASSERT_NE(nullptr, proxy);
    typename Q::Value value = Q::untouched();
    ASSERT_TRUE(Q::ask(*proxy, &value).isOk());

    far.cut();
    // A precondition for the rest: with the binder still alive, a successful query would not show
    // that the cache supplied the answer.
    ASSERT_FALSE(AIBinder_isAlive(remote.get()));
    value = Q::untouched();
    EXPECT_TRUE(Q::ask(*proxy, &value).isOk());
    EXPECT_EQ(Q::sample(), value);

    // A proxy that knows nothing yet meets the dead binder.
    std::shared_ptr<typename F::IX> fresh = F::IX::fromBinder(remote);
    ASSERT_NE(nullptr, fresh);
    value = Q::untouched();
    ndk::ScopedAStatus status = Q::ask(*fresh, &value);
    EXPECT_EQ(EX_TRANSACTION_FAILED, status.getExceptionCode());
    EXPECT_EQ(STATUS_DEAD_OBJECT, status.getStatus());
    EXPECT_EQ(Q::untouched(), value);
    // Still the single query made before the cut; neither the cached answer nor the dead-binder
    // failure reached the handler.
    EXPECT_EQ(1u, far.count());
}

// How a failed query must look to its caller.
struct Expectation {
    binder_exception_t exception;
    binder_status_t status;           // for EX_TRANSACTION_FAILED
    int32_t serviceSpecific;          // for EX_SERVICE_SPECIFIC
    // Compared for every exception except EX_TRANSACTION_FAILED; an empty string means that no
    // message is expected.
    const char* message;
};

// The service-specific code and the message are fillers here, because expectStatus does not look
// at them for this exception.
Expectation transportFailure(binder_status_t code) {
    return {EX_TRANSACTION_FAILED, code, 0, ""};
}

// Each detail is compared only where the exception gives it meaning: a transport status for
// EX_TRANSACTION_FAILED, an error number for EX_SERVICE_SPECIFIC. Checks are non-fatal, so one
// failing row reports all its differences.
void expectStatus(const Expectation& expected, const ndk::ScopedAStatus& actual) {
    EXPECT_FALSE(actual.isOk());
    EXPECT_EQ(expected.exception, actual.getExceptionCode());
    if (expected.exception == EX_TRANSACTION_FAILED) {
        EXPECT_EQ(expected.status, actual.getStatus());
    }
    if (expected.exception == EX_SERVICE_SPECIFIC) {
        EXPECT_EQ(expected.serviceSpecific, actual.getServiceSpecificError());
    }
    if (expected.exception != EX_TRANSACTION_FAILED) {
        EXPECT_STREQ(expected.message, actual.getMessage());
    }
}

// What the platform's status-header read gives for the bytes `fill` writes.
binder_status_t headerReadStatus(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel = makeParcel(fill);
    // Stays null if the header cannot be read; AStatus_delete accepts null, so one cleanup path
    // serves both outcomes.
    AStatus* status = nullptr;
    const binder_status_t code = AParcel_readStatusHeader(parcel.get(), &status);
    AStatus_delete(status);
    return code;
}

// Takes ownership of the status and deletes it whether or not the write succeeds, so callers can
// pass a newly created one inline. It must not be used again after the call.
binder_status_t writeHeader(AParcel* out, AStatus* status) {
    const binder_status_t code = AParcel_writeStatusHeader(out, status);
    AStatus_delete(status);
    return code;
}

TYPED_TEST(ProxyQuery, EveryFailureIsReturnedWithoutTouchingTheResultOrTheCache) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    struct Row {
        const char* name;
        ScriptedRemote::Handler handler;
        Expectation expected;
        bool resultUntouched;  // false where a failed value read may leave something behind
    };
    // Adapts a function that only fills the reply to the full handler signature. The function is
    // copied into the handler, which outlives this call.
    const auto handlerOf = [](std::function<binder_status_t(AParcel*)> reply) -> ScriptedRemote::Handler {
        return [reply](transaction_code_t, const AParcel*, AParcel* out) { return reply(out); };
    };
    // The rows follow a query's path: the transaction itself fails, then the header cannot be
    // read, then the header carries an exception, and finally the value cannot be read. Where the
    // code depends on how the platform parses bytes, the expected status is computed by parsing
    // the same bytes.
    const Row rows[] = {
            {"far end does not serve the code", handlerOf([](AParcel*) { return STATUS_UNKNOWN_TRANSACTION; }),
             transportFailure(STATUS_UNKNOWN_TRANSACTION), true},
            {"far end fails the transaction", handlerOf([](AParcel*) { return STATUS_PERMISSION_DENIED; }),
             transportFailure(STATUS_PERMISSION_DENIED), true},
            {"far end fails with a bad value", handlerOf([](AParcel*) { return STATUS_BAD_VALUE; }),
             transportFailure(STATUS_BAD_VALUE), true},
            {"empty reply", handlerOf([](AParcel*) { return STATUS_OK; }),
             transportFailure(headerReadStatus([](AParcel*) {})), true},
            {"status header cut short",
             handlerOf([](AParcel* out) { return AParcel_writeInt32(out, EX_ILLEGAL_STATE); }),
             transportFailure(headerReadStatus([](AParcel* p) { AParcel_writeInt32(p, EX_ILLEGAL_STATE); })),
             true},
            {"exception in the header",
             handlerOf([](AParcel* out) {
                 return writeHeader(out, AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "busy"));
             }),
             {EX_ILLEGAL_STATE, STATUS_OK, 0, "busy"}, true},
            {"service-specific error in the header",
             handlerOf([](AParcel* out) {
                 return writeHeader(out, AStatus_fromServiceSpecificErrorWithMessage(42, "nope"));
             }),
             {EX_SERVICE_SPECIFIC, STATUS_OK, 42, "nope"}, true},
            {"exception header followed by a value",
             handlerOf([](AParcel* out) {
                 // A readable value follows the exception on purpose. A proxy that went on reading
                 // after a failed header would overwrite the marker with the sample, and the
                 // untouched check would catch it.
                 const binder_status_t code = writeHeader(out, AStatus_fromExceptionCode(EX_SECURITY));
                 return code != STATUS_OK ? code : Q::reply(out, Q::sample());
             }),
             {EX_SECURITY, STATUS_OK, 0, ""}, true},
            {"value missing or unreadable", handlerOf(&Q::unreadableValue),
             transportFailure(Q::unreadableValueStatus()), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.expected.exception == EX_TRANSACTION_FAILED) {
            // Some statuses above are computed at run time. Were one to come out as STATUS_OK, the
            // reply would be a success and the row would test nothing, so it stops here with an
            // explanation.
            ASSERT_NE(STATUS_OK, row.expected.status) << "the platform accepts what this row needs refused";
        }
        ScriptedRemote far(F::kDescriptor, row.handler);
        auto proxy = TestFixture::proxyFor(far);
        ASSERT_NE(nullptr, proxy);
        // The second query has to fail in the same way and reach the far end again. These two
        // transactions are why the final check below expects 3.
        for (size_t call = 1; call <= 2; ++call) {
            typename Q::Value value = Q::untouched();
            expectStatus(row.expected, Q::ask(*proxy, &value));
            if (row.resultUntouched) {
                EXPECT_EQ(Q::untouched(), value);
            }
            EXPECT_EQ(call, far.count()) << "a failure is never cached";
        }
        // The cache was left alone: a good answer now is fetched once and then kept.
        TestFixture::expectAUsableAnswerIsFetchedOnceAndKept(far, *proxy, 3u);
    }
}

TYPED_TEST(ProxyQuery, AProxyWhoseTransactionCannotBePreparedSendsNothing) {
    using F = typename TestFixture::F;
    using Q = typename TestFixture::Q;
    // fromBinder never makes such a proxy; a proxy built directly on a binder without a class
    // (or on no binder at all) is the way to reach the path.
    ScriptedRemote unrelated("vendor.tazvo.hardware.radio_radar.IUnrelated",
                             TestFixture::answering(Q::sample()));
    for (const Unpreparable& u : unpreparableBinders(unrelated.remote())) {
        SCOPED_TRACE(u.name);
        // Confirms that the platform really refuses to prepare a transaction on this binder; the
        // proxy is then expected to return that same status.
        ASSERT_NE(STATUS_OK, u.prepareStatus);

        auto proxy = ndk::SharedRefBase::make<typename F::BpX>(u.binder);
        typename Q::Value value = Q::untouched();
        expectStatus(transportFailure(u.prepareStatus), Q::ask(*proxy, &value));
        EXPECT_EQ(Q::untouched(), value);
    }
    // The scripted far end would have answered with the sample, so a transaction sent by mistake
    // would show up both as a success above and as a count here.
    EXPECT_EQ(0u, unrelated.count());
}

// Parameterized by family alone, because the two queries behave differently under contention:
// concurrent hash queries share one transaction, while version queries may overlap.
template <typename F>
class ConcurrentHash : public ::testing::Test {};
TYPED_TEST_SUITE(ConcurrentHash, AllFamilies, FamilyNames);

TYPED_TEST(ConcurrentHash, TwoThreadsOnAFreshProxySendOneTransaction) {
    using F = TypeParam;
    // These three are captured by reference in the handler, so they are declared before the far
    // end and destroyed after it.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    ScriptedRemote far(F::kDescriptor, [&](transaction_code_t, const AParcel*, AParcel* out) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wake-ups and also a release that happens before the
        // handler starts to wait.
        released.wait(lock, [&] { return release; });
        return writeHashReply(out, HashQuery::sample());
    });
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);

    std::string first, second;
    bool firstOk = false, secondOk = false;
    std::thread one([&] { firstOk = proxy->getInterfaceHash(&first).isOk(); });
    const bool firstArrived = far.waitForCount(1);
    // Started only after waiting for the first query to arrive, so that the two overlap. From here
    // to the joins nothing may return early: destroying a joinable std::thread ends the process,
    // which is why results are stored in variables and checked afterwards.
    std::thread two([&] { secondOk = proxy->getInterfaceHash(&second).isOk(); });
    // While the first query is held at the far end, the second caller must wait for it; a
    // query of its own would show up here.
    const bool secondArrived = firstArrived && far.waitForCount(2, 200ms);
    {
        // The flag changes under the mutex so that the handler cannot test it, miss the
        // notification and then sleep for good.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    one.join();
    two.join();

    EXPECT_TRUE(firstArrived);
    EXPECT_FALSE(secondArrived);
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(HashQuery::sample(), first);
    EXPECT_EQ(HashQuery::sample(), second);
    EXPECT_EQ(1u, far.count());
}

TYPED_TEST(ConcurrentHash, ManyThreadsOnOneProxyGetThePackageValuesAndOneHashQuery) {
    using F = TypeParam;
    constexpr int kThreads = 8;
    // Both queries go to the same far end here, so the reply has to be chosen by transaction code.
    ScriptedRemote far(F::kDescriptor, [](transaction_code_t code, const AParcel*, AParcel* out) {
        return code == kVersionCode ? writeVersionReply(out, kPackageVersion)
                                    : writeHashReply(out, kPackageHash);
    });
    auto proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);

    std::atomic<int> ready{0};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // A spinning barrier: no thread makes its first query until all eight are running,
            // which makes a collision on the empty cache likely.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int call = 0; call < 10; ++call) {
                int32_t version = 0;
                std::string hash;
                // The chain stops at the first wrong answer, so a round counts only when both
                // queries succeed with the right values. Eight threads of ten rounds must give 80.
                if (proxy->getInterfaceVersion(&version).isOk() && version == kPackageVersion &&
                    proxy->getInterfaceHash(&hash).isOk() && hash == kPackageHash) {
                    ++good;
                }
            }
        });
    }
    // Joining comes before the counters and transactions are read, so the totals are final.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kThreads * 10, good.load());

    size_t hashQueries = 0, versionQueries = 0;
    for (const RecordedTransaction& t : far.transactions()) {
        (t.code == kHashCode ? hashQueries : versionQueries) += 1;
    }
    EXPECT_EQ(1u, hashQueries);
    // Threads that find the version unknown at the same moment may each ask once.
    EXPECT_GE(versionQueries, 1u);
    // A thread's own first answer is cached before its second round, so it can ask at most once:
    // between 1 and 8 version queries in total.
    EXPECT_LE(versionQueries, static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace radar_test
