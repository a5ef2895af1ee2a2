// The dispatchers, driven with parcels the tests write by hand: the two queries answered
// from constants, codes that are not served, ordinary calls with and without FLAG_ONEWAY,
// and arguments that cannot be read. Every case runs twice: straight on the local binder
// (the hook runs on the caller's thread) and on the remote binder of a loopback (the call
// crosses the whole marshalling path and runs on a binder thread).

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace radar_test {
namespace {

// The tests send raw transactions to one object along two routes and compare the status, the reply
// bytes and the object's call log. The log is shared by both routes, so expected counts add up
// over them. A two-way call has finished when it returns, but a one-way call through the loopback
// may not have, so its test waits on the log before going on.
template <typename F>
class Dispatcher : public ::testing::Test {
  protected:
    Dispatcher()
        : object_(ndk::SharedRefBase::make<typename F::Local>()),
          local_(object_->asBinder()),
          loopback_(local_.get()),
          remote_(loopback_.remote()) {
        // Attaches the interface's class to the remote binder, so that parcels can be
        // prepared on it.
        EXPECT_NE(nullptr, F::IX::fromBinder(remote_));
    }

    // The binder pointer is borrowed from the fixture's members and is valid only as long as the
    // fixture lives.
    struct Route {
        const char* name;
        AIBinder* binder;
    };
    std::vector<Route> routes() const {
        return {{"local binder", local_.get()}, {"loopback", remote_.get()}};
    }

    // These four members are initialised in this order, each from the one before it: the object
    // gives its binder, the loopback wraps that binder, and the remote binder comes out of the
    // loopback. Reordering the declarations would make the constructor read members that do not
    // exist yet.
    std::shared_ptr<typename F::Local> object_;
    ndk::SpAIBinder local_;
    Loopback loopback_;
    ndk::SpAIBinder remote_;
};
TYPED_TEST_SUITE(Dispatcher, AllFamilies, FamilyNames);

TYPED_TEST(Dispatcher, TheQueriesAreAnsweredWithExactlyAnOkHeaderAndTheValue) {
    using F = TypeParam;
    const std::vector<uint8_t> versionReply = Wire().i32(EX_NONE).i32(kPackageVersion).bytes();
    const std::vector<uint8_t> hashReply = Wire().i32(EX_NONE).str(kPackageHash).bytes();
    // Checks the expected bytes themselves: 4 for the EX_NONE header, 4 for the string's length
    // and 84 for its UTF-16 text with terminator and padding, 92 in all.
    ASSERT_EQ(4u + 4u + 84u, hashReply.size());
    for (const auto& route : this->routes()) {
        SCOPED_TRACE(route.name);
        Outcome version = transactRaw(route.binder, kVersionCode, kTwoWayFlags, {});
        EXPECT_EQ(STATUS_OK, version.status);
        EXPECT_EQ(versionReply, parcelBytes(version.reply.get()));

        Outcome hash = transactRaw(route.binder, kHashCode, kTwoWayFlags, {});
        EXPECT_EQ(STATUS_OK, hash.status);
        EXPECT_EQ(hashReply, parcelBytes(hash.reply.get()));

        // Arguments behind a query are not looked at.
        Outcome withArgs = transactRaw(route.binder, kVersionCode, kTwoWayFlags, &F::writeCallArgs);
        EXPECT_EQ(STATUS_OK, withArgs.status);
        EXPECT_EQ(versionReply, parcelBytes(withArgs.reply.get()));
    }
    // The queries were answered on both routes without the object being called.
    EXPECT_TRUE(this->object_->log.calls().empty());
}

TYPED_TEST(Dispatcher, CodesThatAreNotServedGiveUnknownTransactionWithAnEmptyReplyAndNoCall) {
    using F = TypeParam;
    // Zero, the first code past the family's own methods, and the codes just below the hash query
    // and just above the version query, where a range check off by one would show.
    const transaction_code_t codes[] = {0, F::kFirstUnservedCode, kHashCode - 1, kVersionCode + 1};
    for (const auto& route : this->routes()) {
        for (transaction_code_t code : codes) {
            SCOPED_TRACE(std::string(route.name) + ", code " + std::to_string(code));
            // Arguments that would make a valid call under the served code.
            Outcome outcome = transactRaw(route.binder, code, kTwoWayFlags, &F::writeCallArgs);
            EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, outcome.status);
            EXPECT_EQ(0, parcelSize(outcome.reply.get()));
        }
    }
    EXPECT_TRUE(this->object_->log.calls().empty());
}

TYPED_TEST(Dispatcher, AnOrdinaryCallIsServedTheSameWithOrWithoutOneWay) {
    using F = TypeParam;
    // Grows across routes and flags because the log is not cleared in between: 1 and 2 on the
    // local binder, 3 and 4 on the loopback.
    size_t expectedCalls = 0;
    for (const auto& route : this->routes()) {
        for (binder_flags_t flags : {kOneWayFlags, kTwoWayFlags}) {
            SCOPED_TRACE(std::string(route.name) + ", flags " + std::to_string(flags));
            Outcome outcome = transactRaw(route.binder, F::kCallCode, flags, &F::writeCallArgs);
            EXPECT_EQ(STATUS_OK, outcome.status);
            EXPECT_EQ(0, parcelSize(outcome.reply.get()));
            ++expectedCalls;
            // A one-way transaction through the loopback can return before the method has run.
            // Waiting here keeps the next call from starting early and makes the final comparison
            // of the log meaningful.
            ASSERT_TRUE(this->object_->log.waitForCount(expectedCalls));
        }
    }
    EXPECT_EQ(std::vector<Call>(expectedCalls, F::expectedCall()), this->object_->log.calls());
}

TYPED_TEST(Dispatcher, AMethodsErrorStatusStillGivesOkAndNoReply) {
    using F = TypeParam;
    // Stays in force for both routes, so each of the two calls below fails in the method.
    this->object_->log.failWith(EX_ILLEGAL_STATE);
    for (const auto& route : this->routes()) {
        SCOPED_TRACE(route.name);
        Outcome outcome = transactRaw(route.binder, F::kCallCode, kTwoWayFlags, &F::writeCallArgs);
        // The method's exception is not carried back, even to a caller that sent the call two-way
        // and could have received it.
        EXPECT_EQ(STATUS_OK, outcome.status);
        EXPECT_EQ(0, parcelSize(outcome.reply.get()));
    }
    EXPECT_EQ(std::vector<Call>(2, F::expectedCall()), this->object_->log.calls());
}

// Calls whose arguments cannot be read, with the status the dispatcher must return.
struct BadCall {
    const char* name;
    transaction_code_t code;
    // A std::function rather than a plain pointer, because some writers capture another one and
    // build on it.
    std::function<void(AParcel*)> writeArgs;
    // Either a fixed status or one obtained from a helper that is given the bytes the failing read
    // would meet, so the table need not spell out the parcel library's own error codes.
    binder_status_t expected;
};

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper, not the writer
// that called it.
void bytes(AParcel* p, std::initializer_list<int8_t> data) {
    std::vector<int8_t> copy(data);
    ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p, copy.data(), static_cast<int32_t>(copy.size())));
}
const auto kNothing = [](AParcel*) {};
// A length of -1 stands for a null array in a parcel.
const auto kNullArray = [](AParcel* p) { writeInt32s(p, {-1}); };
const auto kShortArray = [](AParcel* p) { writeInt32s(p, {3, 1}); };  // three announced, one present

// Declared without a definition, so a family that lacks a specialisation below breaks the build
// instead of passing with an empty table.
template <typename F>
std::vector<BadCall> badCalls();

template <>
std::vector<BadCall> badCalls<RadarFamily>() {
    // These two writers have names because each is used twice, as the arguments of the call and as
    // the input from which the expected status is obtained.
    const auto forged = [](AParcel* p) { writeInt32s(p, {1, 0x3f, 0, 0}); };
    const auto unknownKind = [](AParcel* p) { writeInt32s(p, {7, 0, 0, 0}); };
    // The expected status comes from what is left once the earlier arguments have been read. With
    // {5, 100, 0}, the 5 is taken as the int32, then the array announces 100 bytes and only 4
    // follow, so the helper gets {100, 0}. In the last row a null binder is a readable first
    // entry, so the failure comes from the second.
    return {
            {"sendRequest without arguments", 2, kNothing, int32ReadStatus(kNothing)},
            {"sendRequest without its byte array", 2, [](AParcel* p) { writeInt32s(p, {5}); },
             byteArrayReadStatus(kNothing)},
            {"sendRequest with a null byte array", 2, [](AParcel* p) { writeInt32s(p, {5, -1}); },
             byteArrayReadStatus(kNullArray)},
            {"sendRequest with a byte array cut short", 2, [](AParcel* p) { writeInt32s(p, {5, 100, 0}); },
             byteArrayReadStatus([](AParcel* p) { writeInt32s(p, {100, 0}); })},
            {"sendRilRequest without its byte array", 4, [](AParcel* p) { writeInt32s(p, {5}); },
             byteArrayReadStatus(kNothing)},
            {"setResponseFunctions without entries", 3, kNothing, binderReadStatus(kNothing)},
            {"setResponseFunctions with a forged binder entry", 3, forged, binderReadStatus(forged)},
            {"setResponseFunctions with an entry of unknown kind", 3, unknownKind,
             binderReadStatus(unknownKind)},
            {"setResponseFunctions without its second entry", 3,
             [](AParcel* p) { ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p, nullptr)); },
             binderReadStatus(kNothing)},
    };
}

template <>
std::vector<BadCall> badCalls<ResponseFamily>() {
    // A complete structure: presence marker 1, a size of 16, then three int32 fields. The size
    // counts its own 4 bytes, so 4 + 3 * 4 = 16. Rows that start with it fail at the byte array
    // behind it.
    const auto info = [](AParcel* p) { writeInt32s(p, {1, 16, 1, 2, 3}); };
    // The size rows expect a fixed STATUS_BAD_VALUE because the int32 itself is readable and only
    // its value is refused: 3 is less than the 4 bytes of the size field, -16 is negative, and
    // INT32_MAX added to the current position would overflow. In the row cut short the size is
    // right, but just one of the three fields is present.
    return {
            {"sendResponse without arguments", 1, kNothing, int32ReadStatus(kNothing)},
            {"sendResponse with presence marker 0", 1,
             [](AParcel* p) {
                 // Everything after the marker is well formed, so the 0 alone must cause the
                 // refusal.
                 writeInt32s(p, {0, 16, 1, 2, 3});
                 bytes(p, {1});
             },
             STATUS_UNEXPECTED_NULL},
            {"sendRilResponse with presence marker 0", 2, [](AParcel* p) { writeInt32s(p, {0}); },
             STATUS_UNEXPECTED_NULL},
            {"sendResponse with a size field of 3", 1, [](AParcel* p) { writeInt32s(p, {1, 3, 0, 0, 0, 0}); },
             STATUS_BAD_VALUE},
            {"sendResponse with a negative size field", 1, [](AParcel* p) { writeInt32s(p, {1, -16, 0, 0, 0, 0}); },
             STATUS_BAD_VALUE},
            {"sendResponse with a size field that overflows the position", 1,
             [](AParcel* p) { writeInt32s(p, {1, INT32_MAX, 0, 0, 0, 0}); }, STATUS_BAD_VALUE},
            {"sendResponse with a body cut short", 1, [](AParcel* p) { writeInt32s(p, {1, 16, 1}); },
             int32ReadStatus(kNothing)},
            {"sendResponse without its byte array", 1, info, byteArrayReadStatus(kNothing)},
            {"sendRilResponse with a null byte array", 2,
             [info](AParcel* p) {
                 info(p);
                 writeInt32s(p, {-1});
             },
             byteArrayReadStatus(kNullArray)},
    };
}

template <>
std::vector<BadCall> badCalls<IndicationFamily>() {
    // In each row but the first, 4 is the leading int32 and the array behind it is what fails. {4,
    // 3, 1} leaves {3, 1}, the same bytes that kShortArray writes.
    return {
            {"radarInd without arguments", 1, kNothing, int32ReadStatus(kNothing)},
            {"radarInd without its byte array", 1, [](AParcel* p) { writeInt32s(p, {4}); },
             byteArrayReadStatus(kNothing)},
            {"radarInd with a null byte array", 1, [](AParcel* p) { writeInt32s(p, {4, -1}); },
             byteArrayReadStatus(kNullArray)},
            {"rilUnsolChrMsgInd with a null int32 array", 2, [](AParcel* p) { writeInt32s(p, {4, -1}); },
             int32ArrayReadStatus(kNullArray)},
            {"rilUnsolChrMsgInd with an int32 array cut short", 2, [](AParcel* p) { writeInt32s(p, {4, 3, 1}); },
             int32ArrayReadStatus(kShortArray)},
    };
}

TYPED_TEST(Dispatcher, AnArgumentThatCannotBeReadEndsTheCallWithTheReadsStatus) {
    using F = TypeParam;
    for (const BadCall& call : badCalls<F>()) {
        // If a helper reported STATUS_OK, its bytes would be readable after all and the row would
        // prove nothing.
        ASSERT_NE(STATUS_OK, call.expected) << call.name;
        for (const auto& route : this->routes()) {
            SCOPED_TRACE(std::string(call.name) + " on the " + route.name);
            Outcome outcome = transactRaw(route.binder, call.code, kTwoWayFlags, call.writeArgs);
            EXPECT_EQ(call.expected, outcome.status);
            EXPECT_EQ(0, parcelSize(outcome.reply.get()));
        }
    }
    // Checked once for all rows and both routes: a failed read ends the call before the method is
    // reached, even when earlier arguments were read successfully.
    EXPECT_TRUE(this->object_->log.calls().empty());
}

}  // namespace
}  // namespace radar_test
