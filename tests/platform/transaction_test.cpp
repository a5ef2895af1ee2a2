// Transactions: the header AIBinder_prepareTransaction writes, AIBinder_transact's ownership
// rules, and dispatch to local binders (header check, hook on the caller's thread, reply).
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// White-box: a stand-in for a binder of another kind, to reach the entry points' handling of
// replies that a local binder always makes.
#include "core/binder.h"
#include "parcel_test_support.h"

using namespace parcel_test;

namespace {

// The one code echoTransact answers; kUnknown gets STATUS_UNKNOWN_TRANSACTION from it.
constexpr transaction_code_t kEcho = FIRST_CALL_TRANSACTION + 4;
constexpr transaction_code_t kUnknown = 99;

// What the hook saw; one per binder, as its user data.
struct Seen {
    // Atomic because the concurrent test runs the hook for one binder on several threads at once.
    std::atomic<int> calls{0};
    std::atomic<transaction_code_t> code{0};
    // Starts at -1, not 0, because 0 is a real answer: a class without the header hands the hook a
    // parcel positioned at the very start.
    std::atomic<int32_t> inPosition{-1};
    std::atomic<std::thread::id> thread{};
};

// Doubles the int32 argument into the reply; fails the codes it does not know.
binder_status_t echoTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel* out) {
    // onCreate returns its args unchanged, so the user data is the Seen pointer given to
    // AIBinder_new. Recording comes before the code is judged, so a call that fails still counts.
    auto* seen = static_cast<Seen*>(AIBinder_getUserData(binder));
    seen->calls++;
    seen->code = code;
    seen->inPosition = AParcel_getDataPosition(in);
    seen->thread = std::this_thread::get_id();
    if (code != kEcho) return STATUS_UNKNOWN_TRANSACTION;
    int32_t value = 0;
    binder_status_t status = AParcel_readInt32(in, &value);
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, value * 2);
}

// Defined once and shared by every Echo, so two Echo binders differ as objects but not by class.
// There is no onDestroy, since the test owns the Seen.
const AIBinder_Class* echoClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "a.IX", [](void* args) { return args; }, nullptr, echoTransact);
    return clazz;
}

// The header of a.IX, byte by byte.
const Bytes kHeader = {0,    0,    0,    0,                             // strict-mode word
                       0xff, 0xff, 0xff, 0xff,                          // work source
                       0x52, 0x44, 0x4e, 0x56,                          // 'VNDR'
                       4,    0,    0,    0,    'a', 0, '.', 0, 'I', 0,  // descriptor "a.IX"
                       'X',  0,    0,    0,    0,   0};

// seen is declared first because the binder's initializer takes its address, and the destructor
// drops the binder reference while seen still exists. The atomics make Echo uncopyable, so no copy
// can drop the reference a second time.
struct Echo {
    Seen seen;
    AIBinder* binder = AIBinder_new(echoClass(), &seen);
    ~Echo() { AIBinder_decStrong(binder); }
};

// Uses EXPECT because ASSERT needs a function that returns void. The caller owns the parcel until
// a transaction takes it.
AParcel* prepared(AIBinder* binder) {
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder, &in));
    return in;
}

// The 28 bytes are three 4-byte words, then the descriptor: a length of 4, 8 bytes of UTF-16, 2 of
// terminator and 2 of padding. The position must end at 28 too, so that arguments written next
// follow the header.
TEST(Transaction, PrepareWritesStrictModeWorkSourceMarkerAndDescriptor) {
    Echo echo;
    Parcel in(prepared(echo.binder));
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(kHeader, bytesOf(in.get()));
    EXPECT_EQ(static_cast<int32_t>(kHeader.size()), AParcel_getDataPosition(in.get()));
}

TEST(Transaction, PrepareNeedsABinderAndAnOutParcel) {
    Echo echo;
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(nullptr, &in));
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(echo.binder, nullptr));
}

// Follows one int32 through the whole path: 21 is written at offset 28, the hook starts reading
// there and writes 42, and the reply comes back at position 0 so that the first read finds it.
TEST(Transaction, LocalTransactRunsTheHookOnTheCallersThreadBehindTheHeader) {
    Echo echo;
    AParcel* in = prepared(echo.binder);
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 21));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    Parcel reply(out);
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(1, echo.seen.calls);
    EXPECT_EQ(kEcho, echo.seen.code);
    EXPECT_EQ(static_cast<int32_t>(kHeader.size()), echo.seen.inPosition);
    EXPECT_EQ(std::this_thread::get_id(), echo.seen.thread);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(0, AParcel_getDataPosition(reply.get()));
    int32_t doubled = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(reply.get(), &doubled));
    EXPECT_EQ(42, doubled);
}

// On a local binder FLAG_ONEWAY neither queues the call nor moves it to another thread: the count
// is already 1 when AIBinder_transact returns, and the reply is still non-null.
TEST(Transaction, OneWayLocalTransactAlsoRunsTheHookAndHandsBackAParcel) {
    Echo echo;
    AParcel* in = prepared(echo.binder);
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 1));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(echo.binder, kEcho, &in, &out, FLAG_ONEWAY));
    Parcel reply(out);
    EXPECT_NE(nullptr, reply);
    EXPECT_EQ(1, echo.seen.calls);
    EXPECT_EQ(std::this_thread::get_id(), echo.seen.thread);
}

TEST(Transaction, HookFailureIsReturnedWithoutAReply) {
    Echo echo;
    AParcel* in = prepared(echo.binder);
    AParcel* out = reinterpret_cast<AParcel*>(&echo);  // must be overwritten
    EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, AIBinder_transact(echo.binder, kUnknown, &in, &out, 0));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(1, echo.seen.calls);

    // The hook's own read failure comes back unchanged too.
    in = prepared(echo.binder);
    // This parcel holds the header alone, so the hook does run, but its AParcel_readInt32 finds
    // nothing behind offset 28.
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    EXPECT_EQ(nullptr, out);
}

// Each case damages a good header at one offset: 8 is the marker, 12 the descriptor's length, 16
// its first character. Whatever the damage, the result is the same and the parcel is still taken.
TEST(Transaction, WrongHeaderIsRefusedWithBadTypeAndTheHookIsNotCalled) {
    struct Case {
        const char* name;
        int32_t at;  // where the damage goes
        std::function<void(AParcel*)> damage;
    };
    // The marker 0x564E4453 is one bit away from the right 0x564E4452. "a.IXX" takes 4 + 12 = 16
    // bytes, just what "a.IX" took with its padding, so the parcel stays 28 bytes long and only
    // the content gives it away. The length 100 promises far more than the 12 bytes left behind
    // it.
    const Case cases[] = {
        {"WrongMarker", 8, [](AParcel* p) { AParcel_writeInt32(p, 0x564E4453); }},
        {"ZeroMarker", 8, [](AParcel* p) { AParcel_writeInt32(p, 0); }},
        {"OtherDescriptorOfSameLength", 12, [](AParcel* p) { AParcel_writeString(p, "a.IY", 4); }},
        {"LongerDescriptor", 12, [](AParcel* p) { AParcel_writeString(p, "a.IXX", 5); }},
        {"ShorterDescriptor", 12, [](AParcel* p) { AParcel_writeString(p, "a.I", 3); }},
        {"EmptyDescriptor", 12, [](AParcel* p) { AParcel_writeString(p, "", 0); }},
        {"NullDescriptor", 12, [](AParcel* p) { AParcel_writeString(p, nullptr, -1); }},
        {"DescriptorLengthPastTheData", 12, [](AParcel* p) { AParcel_writeInt32(p, 100); }},
        {"IllFormedDescriptor", 16,
         [](AParcel* p) {
             // A high surrogate in place of 'a', put back with the rest of the data.
             Bytes data = bytesOf(p);
             // The loop has set the position to 16, so the first character is replaced:
             // little-endian 00 d8 is 0xD800, which has no partner because '.' follows.
             const size_t at = static_cast<size_t>(AParcel_getDataPosition(p));
             data[at] = 0x00;
             data[at + 1] = 0xd8;
             ASSERT_EQ(STATUS_OK, AParcel_unmarshal(p, data.data(), data.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Echo echo;
        AParcel* in = prepared(echo.binder);
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, c.at));
        c.damage(in);
        AParcel* out = nullptr;
        EXPECT_EQ(STATUS_BAD_TYPE, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
        EXPECT_EQ(0, echo.seen.calls);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(nullptr, in);
    }
}

TEST(Transaction, StrictModeAndWorkSourceWordsAreNotJudged) {
    Echo echo;
    AParcel* in = prepared(echo.binder);
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, 0));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 0x7fff));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 1234));
    // Back to the end, offset 28; the two writes above stopped at 8, where the argument would
    // overwrite the marker.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(in, AParcel_getDataSize(in)));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 5));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    Parcel reply(out);
    EXPECT_EQ(1, echo.seen.calls);
}

// Whatever the result, AIBinder_transact takes the parcel and nulls in, which is why in is reused
// here without a delete. The refusals happen before dispatch, so neither hook has run at the end.
TEST(Transaction, TransactTakesTheInParcelOnEveryPath) {
    Echo echo;
    Echo other;
    AParcel* out = nullptr;

    AParcel* in = prepared(echo.binder);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(nullptr, kEcho, &in, &out, 0));
    EXPECT_EQ(nullptr, in);

    in = prepared(echo.binder);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(echo.binder, kEcho, &in, nullptr, 0));
    EXPECT_EQ(nullptr, in);

    // A parcel prepared for another binder, even of the same class, is refused.
    in = prepared(other.binder);
    EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(nullptr, out);

    // So is a parcel that was never prepared, header or not.
    in = AParcel_create();
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(in, kHeader.data(), kHeader.size()));
    EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    EXPECT_EQ(nullptr, in);

    in = nullptr;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(echo.binder, kEcho, nullptr, &out, 0));
    EXPECT_EQ(0, echo.seen.calls);
    EXPECT_EQ(0, other.seen.calls);
}

// Replacing the data keeps the parcel's tie to the binder it was prepared for.
TEST(Transaction, PreparedParcelWhoseDataIsReplacedStillGoesToItsBinder) {
    Echo echo;
    AParcel* in = prepared(echo.binder);
    Bytes whole = kHeader;
    const Bytes argument = Wire().i32(21);
    whole.insert(whole.end(), argument.begin(), argument.end());
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(in, whole.data(), whole.size()));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(echo.binder, kEcho, &in, &out, 0));
    Parcel reply(out);
    int32_t doubled = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(reply.get(), &doubled));
    EXPECT_EQ(42, doubled);
    EXPECT_EQ(1, echo.seen.calls);
}

// Four threads send 500 calls each, hence the 2000. The values t * 1000 + i never overlap between
// threads (0 to 499, 1000 to 1499 and so on), so a reply delivered to the wrong caller shows up as
// a wrong double.
TEST(Transaction, ConcurrentTransactionsOnOneBinderEachGetTheirOwnReply) {
    Echo echo;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run; echo and wrong are used
        // by reference and outlive the joins below.
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 500; ++i) {
                const int32_t value = t * 1000 + i;
                AParcel* in = prepared(echo.binder);
                AParcel_writeInt32(in, value);
                AParcel* out = nullptr;
                // -1 is odd, so a value that was never read cannot pass for a double.
                int32_t doubled = -1;
                if (AIBinder_transact(echo.binder, kEcho, &in, &out, 0) != STATUS_OK ||
                    AParcel_readInt32(out, &doubled) != STATUS_OK || doubled != 2 * value) {
                    wrong++;
                }
                AParcel_delete(out);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(2000, echo.seen.calls);
}

// ---- classes without the interface header -------------------------------------------------

const AIBinder_Class* headerlessClass() {
    // The header is switched off inside the initializer, so no binder can be made from this class
    // while it still expects one.
    static const AIBinder_Class* clazz = [] {
        AIBinder_Class* c = AIBinder_Class_define(
            "a.IHeaderless", [](void* args) { return args; }, nullptr, echoTransact);
        AIBinder_Class_disableInterfaceTokenHeader(c);
        return c;
    }();
    return clazz;
}

// The first parcel starts empty, so 21 lands at offset 0 and comes back as 42. In the second round
// 21 sits behind 28 header bytes; the hook reads the first word, 0, and doubles it to 0. Had the
// header been skipped, the reply would again be 42.
TEST(Transaction, AClassWithoutTheHeaderSendsAndChecksNone) {
    Seen seen;
    AIBinder* binder = AIBinder_new(headerlessClass(), &seen);
    AParcel* in = prepared(binder);
    EXPECT_EQ(0, AParcel_getDataSize(in));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 21));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(binder, kEcho, &in, &out, 0));
    EXPECT_EQ(0, seen.inPosition.load()) << "the hook reads from the very start";
    EXPECT_EQ((Bytes{42, 0, 0, 0}), bytesOf(out));
    AParcel_delete(out);

    // Even the bytes of a header are data to such a class: the hook gets them all.
    Bytes headerThen21 = kHeader;
    headerThen21.insert(headerThen21.end(), {21, 0, 0, 0});
    in = prepared(binder);
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(in, headerThen21.data(), headerThen21.size()));
    ASSERT_EQ(STATUS_OK, AIBinder_transact(binder, kEcho, &in, &out, 0));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), bytesOf(out)) << "the strict-mode word was read as the value";
    AParcel_delete(out);
    AIBinder_Class_disableInterfaceTokenHeader(nullptr);
    AIBinder_decStrong(binder);
}

// ---- a binder of another kind --------------------------------------------------------------

// Answers transactions the way a one-way call to a remote binder does: no reply parcel.
class ReplylessBinder final : public AIBinder {
  public:
    explicit ReplylessBinder(const AIBinder_Class* clazz, binder_status_t result)
        : AIBinder(clazz), result_(result) {}
    bool associateClass(const AIBinder_Class*) override { return false; }
    bool isAlive() const override { return true; }
    binder_status_t ping() override { return STATUS_OK; }
    binder_status_t dump(int, const char**, uint32_t) override { return STATUS_OK; }
    binder_status_t linkToDeath(AIBinder_DeathRecipient*, void*) override {
        return STATUS_INVALID_OPERATION;
    }
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient*, void*) override {
        return STATUS_INVALID_OPERATION;
    }
    binder_status_t getExtension(AIBinder** out) override {
        *out = nullptr;
        return STATUS_OK;
    }
    binder_status_t transact(transaction_code_t, AParcel* in, AParcel** out,
                             binder_flags_t) override {
        // The parcel belongs to this method whatever the result, so it is deleted on both paths.
        // On success *out is left as it came, and AIBinder_transact has to supply the empty reply.
        AParcel_delete(in);
        // On failure a reply handed back anyway must not reach (or leak past) the caller.
        if (result_ != STATUS_OK) *out = AParcel_create();
        return result_;
    }

  private:
    void onLastStrongRef() override {}
    const binder_status_t result_;
};

TEST(Transaction, BinderWithoutAClassCannotPrepareATransaction) {
    AIBinder* binder = new ReplylessBinder(nullptr, STATUS_OK);
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_prepareTransaction(binder, &in));
    EXPECT_EQ(nullptr, in);
    AIBinder_decStrong(binder);
}

TEST(Transaction, CallerAlwaysGetsAReplyParcelOnSuccessAndNoneOnFailure) {
    AIBinder* ok = new ReplylessBinder(echoClass(), STATUS_OK);
    AParcel* in = prepared(ok);
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(ok, kEcho, &in, &out, FLAG_ONEWAY));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(0, AParcel_getDataSize(out));
    AParcel_delete(out);
    AIBinder_decStrong(ok);

    AIBinder* dead = new ReplylessBinder(echoClass(), STATUS_DEAD_OBJECT);
    in = prepared(dead);
    // out still holds the address deleted above, so the null expected next shows that this call
    // overwrote it and did not pass on the parcel the binder made.
    EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_transact(dead, kEcho, &in, &out, 0));
    EXPECT_EQ(nullptr, out);
    AIBinder_decStrong(dead);
}

}  // namespace
