// The two parcelables' bodies: their exact bytes, the size-framed reading of short, long and
// malformed bodies (each read is followed by a value behind the body, which proves where the
// reader left the position), the null and empty cases of every kind, and round trips.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RILUnsolMsgPayload.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "radar_fixtures.h"

namespace {

using namespace ::aidl::vendor::tazvo::hardware::radio_radar;
using radar_test::parcelBytes;
using radar_test::Wire;

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Every body below starts behind this word, so that a reader that took positions as
// absolute instead of relative to the body's start would fail.
constexpr int32_t kLeading = 0x0badf00d;
constexpr int32_t kBodyStart = 4;
// The value placed right behind a body.
constexpr int32_t kBehind = 0x5eb0da7a;

// A parcel holding kLeading and then `bytes`, positioned at the body's start.
ndk::ScopedAParcel parcelAtBody(const std::vector<uint8_t>& bytes) {
    ndk::ScopedAParcel parcel(AParcel_create());
    std::vector<uint8_t> whole = Wire().i32(kLeading).bytes();
    whole.insert(whole.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(STATUS_OK, AParcel_unmarshal(parcel.get(), whole.data(), whole.size()));
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), kBodyStart));
    return parcel;
}

// The int32 at `position`, read without disturbing anything that matters afterwards.
int32_t int32At(const AParcel* parcel, int32_t position) {
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(parcel, position));
    int32_t value = 0;
    EXPECT_EQ(STATUS_OK, AParcel_readInt32(parcel, &value));
    return value;
}

// Reads the next int32 where the reader left the position; it must be kBehind.
void expectBehindValueNext(const AParcel* parcel) {
    int32_t value = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel, &value));
    EXPECT_EQ(kBehind, value);
}

// Bytes of a parcel written by `fill` (no binder entries).
std::vector<uint8_t> bytesOf(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel(AParcel_create());
    fill(parcel.get());
    return parcelBytes(parcel.get());
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

RadioResponseInfo info(int32_t first, int32_t second, int32_t third) {
    RadioResponseInfo value;
    value.firstInt32 = first;
    value.secondInt32 = second;
    value.thirdInt32 = third;
    return value;
}

std::string describe(const RadioResponseInfo& v) {
    return "{" + std::to_string(v.firstInt32) + "," + std::to_string(v.secondInt32) + "," +
           std::to_string(v.thirdInt32) + "}";
}

// ---- RadioResponseInfo

TEST(RadioResponseInfoBody, IsTheSizeSixteenAndTheThreeFieldsInOrder) {
    const struct {
        RadioResponseInfo value;
        std::vector<uint8_t> expected;
    } cases[] = {
        {RadioResponseInfo(), Wire().i32(16).i32(0).i32(0).i32(0).bytes()},
        {info(kInt32Min, -1, kInt32Max),
         Wire().i32(16).i32(kInt32Min).i32(-1).i32(kInt32Max).bytes()},
        {info(1, 2, 3), Wire().i32(16).i32(1).i32(2).i32(3).bytes()},
    };
    for (const auto& c : cases) {
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kLeading));
        ASSERT_EQ(STATUS_OK, c.value.writeToParcel(parcel.get()));
        EXPECT_EQ(kBodyStart + 16, AParcel_getDataPosition(parcel.get()));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kBehind));
        EXPECT_EQ(
            concat(Wire().i32(kLeading).bytes(), concat(c.expected, Wire().i32(kBehind).bytes())),
            parcelBytes(parcel.get()))
            << describe(c.value);
    }
}

TEST(RadioResponseInfoBody, DescriptorNamesThePackageType) {
    EXPECT_STREQ("vendor.tazvo.hardware.radio_radar.RadioResponseInfo",
                 RadioResponseInfo::descriptor);
}

// The little-endian int32 at `offset` of `bytes`.
int32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return static_cast<int32_t>(word);
}

// The body holds the size field s and then the three fields 11, 22, 33, cut or padded to s
// bytes; kBehind follows at start + s. Which fields are read depends only on s. A field that
// begins inside the body is read whole, so where the body cuts it off its last bytes come
// from what follows the body.
TEST(RadioResponseInfoBody, SizeFieldDecidesWhichFieldsAreReadAndWhereReadingEnds) {
    const RadioResponseInfo before = info(-101, -102, -103);
    const struct {
        int32_t size;
        int fieldsRead;
    } cases[] = {
        {4, 0},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 2},  {10, 2},
        {12, 2}, {13, 3}, {15, 3}, {16, 3}, {20, 3}, {24, 3}, {64, 3},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> body = Wire().i32(c.size).i32(11).i32(22).i32(33).bytes();
        body.resize(static_cast<size_t>(c.size), 0xee);
        const std::vector<uint8_t> bytes =
            concat(body, Wire().i32(kBehind).i32(0).i32(0).i32(0).bytes());
        ndk::ScopedAParcel parcel = parcelAtBody(bytes);
        RadioResponseInfo value = before;
        ASSERT_EQ(STATUS_OK, value.readFromParcel(parcel.get())) << "size " << c.size;
        EXPECT_EQ(kBodyStart + c.size, AParcel_getDataPosition(parcel.get())) << "size " << c.size;
        expectBehindValueNext(parcel.get());

        const RadioResponseInfo expected =
            info(c.fieldsRead >= 1 ? wordAt(bytes, 4) : before.firstInt32,
                 c.fieldsRead >= 2 ? wordAt(bytes, 8) : before.secondInt32,
                 c.fieldsRead >= 3 ? wordAt(bytes, 12) : before.thirdInt32);
        EXPECT_EQ(expected, value) << "size " << c.size << ": " << describe(value);
    }
    // Bodies that hold their fields whole give exactly the values sent.
    ndk::ScopedAParcel whole =
        parcelAtBody(Wire().i32(24).i32(11).i32(22).i32(33).i32(-1).i32(-1).i32(kBehind).bytes());
    RadioResponseInfo value;
    ASSERT_EQ(STATUS_OK, value.readFromParcel(whole.get()));
    EXPECT_EQ(info(11, 22, 33), value);
    expectBehindValueNext(whole.get());
}

// A refused size field leaves the object as it was and the position just behind the field,
// where the value that follows it is read next.
void expectSizeRefused(int32_t size) {
    ndk::ScopedAParcel parcel = parcelAtBody(Wire().i32(size).i32(kBehind).i32(22).i32(33).bytes());
    RadioResponseInfo value = info(7, 8, 9);
    EXPECT_EQ(STATUS_BAD_VALUE, value.readFromParcel(parcel.get())) << "size " << size;
    EXPECT_EQ(info(7, 8, 9), value) << "size " << size;
    EXPECT_EQ(kBodyStart + 4, AParcel_getDataPosition(parcel.get())) << "size " << size;
    expectBehindValueNext(parcel.get());
}

TEST(RadioResponseInfoBody, SizeBelowFourIsRefusedWithThePositionBehindTheSizeField) {
    for (const int32_t size : {kInt32Min, -16, -1, 0, 1, 3}) expectSizeRefused(size);
}

// The body starts at 4, so start + size fits an int32 exactly up to size INT32_MAX - 4.
TEST(RadioResponseInfoBody, SizeCarryingTheEndPastInt32MaxIsRefused) {
    for (const int32_t size : {kInt32Max - 3, kInt32Max - 1, kInt32Max}) expectSizeRefused(size);
}

TEST(RadioResponseInfoBody, LargestSizeWhoseEndStillFitsIsAcceptedAndNothingFollowsIt) {
    ndk::ScopedAParcel parcel =
        parcelAtBody(Wire().i32(kInt32Max - 4).i32(11).i32(22).i32(33).i32(kBehind).bytes());
    RadioResponseInfo value;
    EXPECT_EQ(STATUS_OK, value.readFromParcel(parcel.get()));
    EXPECT_EQ(info(11, 22, 33), value);
    // The end lies far past the data, and that is where the position goes: the value behind
    // the fields is inside the declared body and must not be read as what follows it.
    EXPECT_EQ(kInt32Max, AParcel_getDataPosition(parcel.get()));
    int32_t next = 0;
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &next));
}

// A response callback that records what reaches it.
class RecordingResponse : public BnRadioResponseRadar {
  public:
    ndk::ScopedAStatus sendResponse(const RadioResponseInfo& value,
                                    const std::vector<uint8_t>& data) override {
        return record(value, data);
    }
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& value,
                                       const std::vector<uint8_t>& data) override {
        return record(value, data);
    }
    int calls = 0;
    RadioResponseInfo lastInfo;
    std::vector<uint8_t> lastData;

  private:
    ndk::ScopedAStatus record(const RadioResponseInfo& value, const std::vector<uint8_t>& data) {
        ++calls;
        lastInfo = value;
        lastData = data;
        return ndk::ScopedAStatus::ok();
    }
};

// Both response methods take a RadioResponseInfo and then a byte array. A body whose size
// field reaches past the end of the transaction holds, inside its declared extent, bytes
// that form a valid byte array; the array argument must be read from behind the body, where
// nothing is left, so the method is not called.
TEST(RadioResponseInfoBody, BodyReachingPastTheEndFailsTheByteArrayThatFollowsIt) {
    const std::shared_ptr<RecordingResponse> impl = ndk::SharedRefBase::make<RecordingResponse>();
    const ndk::SpAIBinder binder = impl->asBinder();
    ASSERT_NE(nullptr, binder.get());
    // Behind the presence marker: the body (size field and three fields, 16 bytes), then the
    // array {7, 8, 9} (8 bytes). A size of 24 would end exactly at the end.
    const struct {
        int32_t size;
        binder_status_t expected;
    } cases[] = {
        {16, STATUS_OK},                    // control: the array is read behind the body
        {28, STATUS_NOT_ENOUGH_DATA},       // one word past the end
        {1000, STATUS_NOT_ENOUGH_DATA},     // far past it
        {1 << 30, STATUS_NOT_ENOUGH_DATA},  // a huge body, yet one whose end fits
    };
    const transaction_code_t sendResponse = FIRST_CALL_TRANSACTION;
    const transaction_code_t sendRilResponse = FIRST_CALL_TRANSACTION + 1;
    for (const transaction_code_t code : {sendResponse, sendRilResponse}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("code " + std::to_string(code) + " size " + std::to_string(c.size));
            impl->calls = 0;
            ndk::ScopedAParcel in;
            ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder.get(), in.getR()));
            // The prepared header, then the arguments, go back in as the parcel's whole data.
            std::vector<uint8_t> whole(static_cast<size_t>(AParcel_getDataSize(in.get())));
            ASSERT_EQ(STATUS_OK, AParcel_marshal(in.get(), whole.data(), 0, whole.size()));
            const std::vector<uint8_t> args =
                Wire().i32(1).i32(c.size).i32(11).i32(22).i32(33).i32(3).i32(0x00090807).bytes();
            whole.insert(whole.end(), args.begin(), args.end());
            ASSERT_EQ(STATUS_OK, AParcel_unmarshal(in.get(), whole.data(), whole.size()));
            ndk::ScopedAParcel out;
            EXPECT_EQ(c.expected, AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0));
            if (c.expected == STATUS_OK) {
                EXPECT_EQ(1, impl->calls);
                EXPECT_EQ(info(11, 22, 33), impl->lastInfo);
                EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), impl->lastData);
            } else {
                EXPECT_EQ(0, impl->calls) << "the array was read from inside the body";
            }
        }
    }
}

TEST(RadioResponseInfoBody, ReadFailureKeepsFieldsReadSoFarAndLeavesTheRest) {
    // Size 16, but the parcel ends after the first field.
    ndk::ScopedAParcel parcel = parcelAtBody(Wire().i32(16).i32(11).bytes());
    RadioResponseInfo value = info(7, 8, 9);
    const binder_status_t status = value.readFromParcel(parcel.get());
    EXPECT_NE(STATUS_OK, status);
    EXPECT_EQ(info(11, 8, 9), value);

    // No size field at all.
    ndk::ScopedAParcel empty = parcelAtBody({});
    RadioResponseInfo untouched = info(7, 8, 9);
    EXPECT_NE(STATUS_OK, untouched.readFromParcel(empty.get()));
    EXPECT_EQ(info(7, 8, 9), untouched);
}

TEST(RadioResponseInfoBody, RoundTripKeepsEveryValueAndEqualityComparesAllFields) {
    for (const RadioResponseInfo& sent :
         {RadioResponseInfo(), info(kInt32Min, kInt32Max, -1), info(-5, 0, 5)}) {
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(STATUS_OK, sent.writeToParcel(parcel.get()));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kBehind));
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
        RadioResponseInfo received = info(1, 1, 1);
        ASSERT_EQ(STATUS_OK, received.readFromParcel(parcel.get()));
        EXPECT_EQ(sent, received) << describe(sent);
        EXPECT_FALSE(sent != received) << describe(sent);
        expectBehindValueNext(parcel.get());
    }
    const RadioResponseInfo base = info(1, 2, 3);
    for (const RadioResponseInfo& other : {info(0, 2, 3), info(1, 0, 3), info(1, 2, 0)}) {
        EXPECT_NE(base, other) << describe(other);
        EXPECT_FALSE(base == other) << describe(other);
    }
}

// ---- RILUnsolMsgPayload

RILUnsolMsgPayload payload(int32_t value, std::vector<int32_t> array, std::string text,
                           std::vector<std::string> texts) {
    RILUnsolMsgPayload p;
    p.int32Value = value;
    p.int32Array = std::move(array);
    p.stringValue = std::move(text);
    p.stringArray = std::move(texts);
    return p;
}

std::string describe(const RILUnsolMsgPayload& p) {
    std::string text = "{" + std::to_string(p.int32Value) + ",[";
    for (int32_t v : p.int32Array) text += std::to_string(v) + " ";
    text += "],\"" + p.stringValue + "\",[";
    for (const std::string& s : p.stringArray) text += "\"" + s + "\" ";
    return text + "]}";
}

// The values a reader starts from in the tests below, different from every value sent.
RILUnsolMsgPayload previous() { return payload(-9, {-9, -9}, "old", {"old", "old", "old"}); }

TEST(RILUnsolMsgPayloadBody, DefaultsAreZeroAndEmpty) {
    const RILUnsolMsgPayload fresh;
    EXPECT_EQ(0, fresh.int32Value);
    EXPECT_TRUE(fresh.int32Array.empty());
    EXPECT_TRUE(fresh.stringValue.empty());
    EXPECT_TRUE(fresh.stringArray.empty());
    EXPECT_STREQ("vendor.tazvo.hardware.radio_radar.RILUnsolMsgPayload",
                 RILUnsolMsgPayload::descriptor);
}

TEST(RILUnsolMsgPayloadBody, IsTheSizeAndTheFourFieldsInTheirWireForms) {
    const struct {
        RILUnsolMsgPayload value;
        std::vector<uint8_t> fields;
    } cases[] = {
        // Empty containers travel as count 0 and the empty string, never as null (-1).
        {RILUnsolMsgPayload(), Wire().i32(0).i32(0).str("").i32(0).bytes()},
        {payload(kInt32Min, {1, -2, kInt32Max}, "ab", {"", "xyz", "q"}), Wire()
                                                                             .i32(kInt32Min)
                                                                             .i32(3)
                                                                             .i32(1)
                                                                             .i32(-2)
                                                                             .i32(kInt32Max)
                                                                             .str("ab")
                                                                             .i32(3)
                                                                             .str("")
                                                                             .str("xyz")
                                                                             .str("q")
                                                                             .bytes()},
    };
    for (const auto& c : cases) {
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kLeading));
        ASSERT_EQ(STATUS_OK, c.value.writeToParcel(parcel.get()));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kBehind));
        const auto size = static_cast<int32_t>(4 + c.fields.size());
        const std::vector<uint8_t> expected = concat(
            concat(Wire().i32(kLeading).i32(size).bytes(), c.fields), Wire().i32(kBehind).bytes());
        EXPECT_EQ(expected, parcelBytes(parcel.get())) << describe(c.value);
    }
}

TEST(RILUnsolMsgPayloadBody, FailedFieldWriteReturnsItsStatusAndLeavesSizeZero) {
    // Text that is not UTF-8 is refused by the parcel.
    const RILUnsolMsgPayload bad = payload(5, {6}, std::string("\xff\xfe", 2), {"x"});
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kLeading));
    EXPECT_EQ(STATUS_BAD_VALUE, bad.writeToParcel(parcel.get()));
    EXPECT_EQ(0, int32At(parcel.get(), kBodyStart));
    EXPECT_EQ(5, int32At(parcel.get(), kBodyStart + 4));
}

TEST(RILUnsolMsgPayloadBody, RoundTripKeepsEveryValueIncludingEmptyOnes) {
    const RILUnsolMsgPayload cases[] = {
        RILUnsolMsgPayload(),
        payload(0, {}, "", {}),
        payload(0, {}, "", {"", "", ""}),
        payload(kInt32Max, {kInt32Min, 0, kInt32Max}, "h\xc3\xa9llo \xe2\x9c\x93",
                {"a", "", "\xf0\x9f\x93\xa1 radar", ""}),
        payload(-1, std::vector<int32_t>(300, 7), std::string(1000, 'z'),
                std::vector<std::string>(50, "element")),
    };
    for (const RILUnsolMsgPayload& sent : cases) {
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(STATUS_OK, sent.writeToParcel(parcel.get()));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kBehind));
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
        RILUnsolMsgPayload received = previous();
        ASSERT_EQ(STATUS_OK, received.readFromParcel(parcel.get())) << describe(sent);
        EXPECT_EQ(sent, received) << describe(sent);
        EXPECT_FALSE(sent != received) << describe(sent);
        expectBehindValueNext(parcel.get());
    }
}

TEST(RILUnsolMsgPayloadBody, EqualityComparesEveryField) {
    const RILUnsolMsgPayload base = payload(1, {2}, "3", {"4"});
    const RILUnsolMsgPayload others[] = {
        payload(0, {2}, "3", {"4"}),
        payload(1, {2, 2}, "3", {"4"}),
        payload(1, {2}, "3 ", {"4"}),
        payload(1, {2}, "3", {"4", ""}),
    };
    for (const RILUnsolMsgPayload& other : others) {
        EXPECT_NE(base, other) << describe(other);
        EXPECT_FALSE(base == other) << describe(other);
    }
}

// The fields of a full body as the platform lays them out, for building short and long ones.
std::vector<uint8_t> fullFields() {
    return Wire().i32(42).i32(2).i32(-3).i32(4).str("new").i32(1).str("n").bytes();
}
const RILUnsolMsgPayload kFull = payload(42, {-3, 4}, "new", {"n"});

TEST(RILUnsolMsgPayloadBody, ShortBodiesStopAtTheirEndAndLeaveLaterFieldsAsTheyWere) {
    const std::vector<uint8_t> fields = fullFields();
    const int32_t afterValue = 4;                 // int32Value
    const int32_t afterArray = afterValue + 12;   // count and two elements
    const int32_t afterString = afterArray + 12;  // length, "new" and its terminator, padded
    const RILUnsolMsgPayload old = previous();
    const struct {
        int32_t size;
        RILUnsolMsgPayload expected;
    } cases[] = {
        {4, old},
        {4 + afterValue, payload(42, old.int32Array, old.stringValue, old.stringArray)},
        {4 + afterArray, payload(42, {-3, 4}, old.stringValue, old.stringArray)},
        {4 + afterString, payload(42, {-3, 4}, "new", old.stringArray)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> body =
            concat(Wire().i32(c.size).bytes(),
                   std::vector<uint8_t>(fields.begin(), fields.begin() + (c.size - 4)));
        ndk::ScopedAParcel parcel = parcelAtBody(concat(body, Wire().i32(kBehind).bytes()));
        RILUnsolMsgPayload value = previous();
        ASSERT_EQ(STATUS_OK, value.readFromParcel(parcel.get())) << "size " << c.size;
        EXPECT_EQ(c.expected, value) << "size " << c.size << ": " << describe(value);
        EXPECT_EQ(kBodyStart + c.size, AParcel_getDataPosition(parcel.get()));
        expectBehindValueNext(parcel.get());
    }
}

TEST(RILUnsolMsgPayloadBody, LongBodyIsReadWholeAndItsUnknownTailSkipped) {
    const std::vector<uint8_t> tail = Wire().i32(1).i32(2).str("later version").i32(3).bytes();
    const std::vector<uint8_t> fields = concat(fullFields(), tail);
    const auto size = static_cast<int32_t>(4 + fields.size());
    ndk::ScopedAParcel parcel =
        parcelAtBody(concat(concat(Wire().i32(size).bytes(), fields), Wire().i32(kBehind).bytes()));
    RILUnsolMsgPayload value = previous();
    ASSERT_EQ(STATUS_OK, value.readFromParcel(parcel.get()));
    EXPECT_EQ(kFull, value) << describe(value);
    EXPECT_EQ(kBodyStart + size, AParcel_getDataPosition(parcel.get()));
    expectBehindValueNext(parcel.get());
}

TEST(RILUnsolMsgPayloadBody, MalformedSizesAreRefusedWithThePositionBehindTheSizeField) {
    for (const int32_t size : {kInt32Min, -1, 0, 3, kInt32Max - 3, kInt32Max}) {
        ndk::ScopedAParcel parcel =
            parcelAtBody(concat(Wire().i32(size).i32(kBehind).bytes(), fullFields()));
        RILUnsolMsgPayload value = previous();
        EXPECT_EQ(STATUS_BAD_VALUE, value.readFromParcel(parcel.get())) << "size " << size;
        EXPECT_EQ(previous(), value) << "size " << size;
        EXPECT_EQ(kBodyStart + 4, AParcel_getDataPosition(parcel.get())) << "size " << size;
        expectBehindValueNext(parcel.get());
    }
}

// A string-array getter that writes a null element at index 1.
const char* nullSecondElement(const void* data, size_t index, int32_t* length) {
    const auto& texts = *static_cast<const std::vector<std::string>*>(data);
    if (index == 1) {
        *length = -1;
        return nullptr;
    }
    *length = static_cast<int32_t>(texts[index].size());
    return texts[index].c_str();
}

// Null values are refused. The fields before the null one hold their new values, the fields
// behind it are untouched.
TEST(RILUnsolMsgPayloadBody, NullArrayStringOrElementMakesTheReadFail) {
    const RILUnsolMsgPayload old = previous();
    const std::vector<std::string> threeTexts = {"a", "b", "c"};
    const struct {
        const char* what;
        std::function<void(AParcel*)> fields;
        std::function<void(const RILUnsolMsgPayload&)> check;
    } cases[] = {
        {"null int32 array",
         [](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 42));
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(p, nullptr, -1));
             ASSERT_EQ(STATUS_OK, AParcel_writeString(p, "new", 3));
         },
         [&](const RILUnsolMsgPayload& v) {
             EXPECT_EQ(42, v.int32Value);
             EXPECT_EQ(old.int32Array, v.int32Array);
             EXPECT_EQ(old.stringValue, v.stringValue);
             EXPECT_EQ(old.stringArray, v.stringArray);
         }},
        {"null string",
         [](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 42));
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(p, nullptr, 0));
             ASSERT_EQ(STATUS_OK, AParcel_writeString(p, nullptr, -1));
         },
         [&](const RILUnsolMsgPayload& v) {
             EXPECT_EQ(42, v.int32Value);
             EXPECT_TRUE(v.int32Array.empty());
             EXPECT_EQ(old.stringValue, v.stringValue);
             EXPECT_EQ(old.stringArray, v.stringArray);
         }},
        {"null string array",
         [](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 42));
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(p, nullptr, 0));
             ASSERT_EQ(STATUS_OK, AParcel_writeString(p, "", 0));
             ASSERT_EQ(STATUS_OK, AParcel_writeStringArray(p, nullptr, -1, nullSecondElement));
         },
         [&](const RILUnsolMsgPayload& v) {
             EXPECT_EQ(42, v.int32Value);
             EXPECT_TRUE(v.int32Array.empty());
             EXPECT_EQ("", v.stringValue);
             EXPECT_EQ(old.stringArray, v.stringArray);
         }},
        {"null string array element",
         [&](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 42));
             ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(p, nullptr, 0));
             ASSERT_EQ(STATUS_OK, AParcel_writeString(p, "new", 3));
             ASSERT_EQ(STATUS_OK, AParcel_writeStringArray(p, &threeTexts, 3, nullSecondElement));
         },
         [&](const RILUnsolMsgPayload& v) {
             EXPECT_EQ(42, v.int32Value);
             EXPECT_EQ("new", v.stringValue);
             // The array already took its new count, and its first element its new text.
             ASSERT_EQ(3u, v.stringArray.size());
             EXPECT_EQ("a", v.stringArray[0]);
         }},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> fields = bytesOf(c.fields);
        const auto size = static_cast<int32_t>(4 + fields.size());
        ndk::ScopedAParcel parcel = parcelAtBody(concat(Wire().i32(size).bytes(), fields));
        RILUnsolMsgPayload value = previous();
        EXPECT_NE(STATUS_OK, value.readFromParcel(parcel.get())) << c.what;
        SCOPED_TRACE(c.what);
        c.check(value);
    }
}

}  // namespace
