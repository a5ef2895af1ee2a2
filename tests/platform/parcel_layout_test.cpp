// The byte layout of every value kind against hand-written bytes, read-back of the same bytes,
// and the position rules: one position for reads and writes, writes in place, binder entries
// dropped by writes that overlap them.
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>

#include "parcel_test_support.h"

using namespace parcel_test;

namespace {

// ---- int32 -------------------------------------------------------------------------------

TEST(ParcelLayout, Int32IsFourLittleEndianBytesAndReadsBack) {
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 0x01020304));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), -2));
    // The lowest byte goes first: 0x01020304 becomes 04 03 02 01, and -2, which is 0xfffffffe in
    // two's complement, becomes fe ff ff ff.
    EXPECT_EQ((Bytes{0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff}), bytesOf(p.get()));
    EXPECT_EQ(8, AParcel_getDataPosition(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    int32_t a = 0, b = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &a));
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &b));
    EXPECT_EQ(0x01020304, a);
    EXPECT_EQ(-2, b);
    // Both values have been consumed, so a third read finds no bytes. The failure must also leave
    // the position at 8 instead of moving it past the end.
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(p.get(), &a));
    EXPECT_EQ(8, AParcel_getDataPosition(p.get()));
}

// ---- byte arrays ---------------------------------------------------------------------------

struct ByteArrayCase {
    // Becomes the suffix of the generated test name through the lambda at the end of the
    // instantiation, so it must be unique within the list and hold nothing but letters and digits.
    const char* name;
    std::vector<int8_t> values;
    // Tells a null array from an empty one. Both have no values, but null is written with length
    // -1 and empty with length 0.
    bool null;
    // The whole parcel after the write: count word, elements and zero padding.
    Bytes expected;
};

// Holds no state of its own; it exists to bind the case type to the parameterised test below.
class ByteArrayLayout : public testing::TestWithParam<ByteArrayCase> {};

// Runs one case as a round trip: write and compare the bytes, rewind, then read into a box that
// already holds other values. The expected size serves twice, as the position after the write and
// as the position after the read.
TEST_P(ByteArrayLayout, WritesCountBytesAndZeroPaddingAndReadsBackIntoTheHandedBuffer) {
    const ByteArrayCase& c = GetParam();
    Parcel p = newParcel();
    const int32_t length = c.null ? -1 : static_cast<int32_t>(c.values.size());
    // An empty array passes a null pointer, as an empty vector may.
    const int8_t* data = c.values.empty() ? nullptr : c.values.data();
    ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p.get(), data, length));
    EXPECT_EQ(c.expected, bytesOf(p.get()));
    // The position moves past the padding as well, so that the next value starts right behind it.
    // For one byte this is 4 + 1 + 3 = 8, not 5.
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), AParcel_getDataPosition(p.get()));

    // Reads and writes share one position, which now stands at the end; without the rewind the
    // read would find no data.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ArrayBox<int8_t> box;
    box.values.assign(9, 42);  // stale contents must not survive
    ASSERT_EQ(STATUS_OK, AParcel_readByteArray(p.get(), &box, ArrayBox<int8_t>::allocate));
    // The allocator is called exactly once in every case, including null and empty, because it is
    // how the reader reports the length. Null arrives as -1 and empty as 0.
    EXPECT_EQ(1, box.calls);
    EXPECT_EQ(length, box.lastLength);
    EXPECT_EQ(c.null, box.isNull);
    // For a null array the flag and the length are the result; the contents of the box are not
    // compared.
    if (!c.null) {
        EXPECT_EQ(c.values, box.values);
    }
    // The reader must skip the padding too. If it stopped after the last element, a following
    // value would be read from the padding bytes.
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), AParcel_getDataPosition(p.get()));
}

// The size is 4 for the count plus the length rounded up to a multiple of four. Five bytes give 4
// + 5 + 3 = 12, and four bytes give 8 with no padding. Negative values check that bytes travel as
// they are: -85 is 0xab and -128 is 0x80.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ByteArrayLayout,
    testing::Values(ByteArrayCase{"Null", {}, true, {0xff, 0xff, 0xff, 0xff}},
                    ByteArrayCase{"Empty", {}, false, {0x00, 0x00, 0x00, 0x00}},
                    ByteArrayCase{"OneBytePadsThree", {-85}, false, {1, 0, 0, 0, 0xab, 0, 0, 0}},
                    ByteArrayCase{"ThreeBytesPadOne", {1, 2, 3}, false, {3, 0, 0, 0, 1, 2, 3, 0}},
                    ByteArrayCase{
                        "FourBytesNoPadding", {1, 2, 3, 4}, false, {4, 0, 0, 0, 1, 2, 3, 4}},
                    ByteArrayCase{"FiveBytesKeepEveryValue",
                                  {-128, -1, 0, 127, 1},
                                  false,
                                  {5, 0, 0, 0, 0x80, 0xff, 0x00, 0x7f, 0x01, 0, 0, 0}}),
    [](const testing::TestParamInfo<ByteArrayCase>& info) { return info.param.name; });

// ---- int32 arrays --------------------------------------------------------------------------

TEST(ParcelLayout, Int32ArraysAreCountThenElementsWithMinusOneForNull) {
    // Elements are four bytes wide, so the total is 4 + 4 * count and there is no padding. Three
    // elements take 16 bytes.
    struct Case {
        std::vector<int32_t> values;
        bool null;
        Bytes expected;
    } cases[] = {
        {{}, true, {0xff, 0xff, 0xff, 0xff}},
        {{}, false, {0, 0, 0, 0}},
        {{1, -2, 0x12345678},
         false,
         {3, 0, 0, 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0x78, 0x56, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        // The null and the empty case print the same empty list, so the suffix is what tells them
        // apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(c.values) + (c.null ? " null" : ""));
        Parcel p = newParcel();
        const int32_t length = c.null ? -1 : static_cast<int32_t>(c.values.size());
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(
                                 p.get(), c.values.empty() ? nullptr : c.values.data(), length));
        EXPECT_EQ(c.expected, bytesOf(p.get()));

        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
        ArrayBox<int32_t> box;
        // Five stale elements, more than any case holds, so a box that is not resized by the read
        // shows up in the comparison.
        box.values.assign(5, 7);
        ASSERT_EQ(STATUS_OK, AParcel_readInt32Array(p.get(), &box, ArrayBox<int32_t>::allocate));
        EXPECT_EQ(length, box.lastLength);
        EXPECT_EQ(c.null, box.isNull);
        if (!c.null) {
            EXPECT_EQ(c.values, box.values);
        }
        EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));
    }
}

TEST(ParcelLayout, ArrayWritersRefuseMalformedArguments) {
    Parcel p = newParcel();
    const int8_t bytes[1] = {1};
    const int32_t ints[1] = {1};
    // -1 is the length that stands for null. Any other negative length is malformed, even when the
    // data pointer is valid.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(p.get(), bytes, -2));
    // A null pointer is accepted with length 0 or -1, as the layout tests above show, but not with
    // a length that promises elements.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(p.get(), nullptr, 3));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(p.get(), ints, -2));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(p.get(), nullptr, 1));
    // The refusals come before anything is written, so not even a count word is left behind.
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
}

// Nothing may be read from the (tiny) source: the size is refused before any copy.
TEST(ParcelLayout, WritersRefuseToGrowTheParcelPastInt32Max) {
    Parcel p = newParcel();
    // Puts the position at 4, so the size checks have to take the existing data into account and
    // not just the new value.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 1));
    const int8_t bytes[4] = {};
    const int32_t ints[1] = {};
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(p.get(), bytes, INT32_MAX));
    // Without padding this would just fit: 4 for the position, 4 for the count and INT32_MAX - 8
    // bytes end at INT32_MAX. Rounding the length 2147483639 up to 2147483640 moves the end to
    // 2147483648, one too far, so the check must include the padding.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeByteArray(p.get(), bytes, INT32_MAX - 8));
    // The count itself fits an int32, but 2^29 elements of four bytes are 2^31 bytes. The product
    // must be computed in a wider type or checked before multiplying, or it would overflow.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(p.get(), ints, 1 << 29));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeInt32Array(p.get(), ints, INT32_MAX));
    // The cast comes before the addition, so that the sum is computed in size_t and does not
    // overflow int32. The result is the smallest size that has to be refused.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_unmarshal(p.get(), reinterpret_cast<const uint8_t*>(bytes),
                                                  static_cast<size_t>(INT32_MAX) + 1));
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_unmarshal(p.get(), reinterpret_cast<const uint8_t*>(bytes), SIZE_MAX));
    // After all six refusals the first word and the position are as they were.
    EXPECT_EQ((Bytes{1, 0, 0, 0}), bytesOf(p.get()));
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
}

// ---- strings -------------------------------------------------------------------------------

struct StringCase {
    const char* name;
    // A std::string instead of a C string, because one case has a zero byte inside the text.
    std::string text;  // UTF-8 as written
    // Counts UTF-8 bytes, not characters or UTF-16 units, and may be shorter than the text.
    int32_t length;    // passed to the writer
    Bytes expected;
    // Differs from the text where the length cuts it: "abcdef" with length 2 comes back as "ab".
    std::string readBack;
};

class StringLayout : public testing::TestWithParam<StringCase> {};

// Follows each text through both conversions: UTF-8 in, UTF-16 in the parcel, UTF-8 out. The
// middle form is compared byte by byte, so two conversion errors that cancel each other out are
// still caught.
TEST_P(StringLayout, TravelsAsUtf16WithTerminatorAndPaddingAndReadsBackAsUtf8) {
    const StringCase& c = GetParam();
    Parcel p = newParcel();
    // c_str() is never null, so the empty text is written as an empty string and not as a null
    // one.
    ASSERT_EQ(STATUS_OK, AParcel_writeString(p.get(), c.text.c_str(), c.length));
    EXPECT_EQ(c.expected, bytesOf(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    StringBox box;
    ASSERT_EQ(STATUS_OK, AParcel_readString(p.get(), &box, StringBox::allocate));
    EXPECT_EQ(1, box.calls);
    // The allocator is asked for UTF-8 bytes plus one for the terminator, while the count word in
    // the parcel holds UTF-16 units without it. "a" followed by the euro sign is 2 units in the
    // parcel but asks for 4 + 1 = 5 bytes.
    EXPECT_EQ(static_cast<int32_t>(c.readBack.size() + 1), box.lastLength);
    EXPECT_EQ(c.readBack, box.delivered());
    // The read ends behind the terminator and padding, at the end of the data.
    EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));
}

// The first and last code points around each change of encoded length. The 19 UTF-8 bytes become 9
// UTF-16 units: five single units and two surrogate pairs.
const std::string kBoundaries =
    "\x7f"               // U+007F, last one-byte form
    "\xc2\x80"           // U+0080
    "\xdf\xbf"           // U+07FF
    "\xe0\xa0\x80"       // U+0800
    "\xef\xbf\xbf"       // U+FFFF
    "\xf0\x90\x80\x80"   // U+10000, first surrogate pair
    "\xf4\x8f\xbf\xbf";  // U+10FFFF, last code point

// The size is 4 for the count plus 2 * (units + 1), rounded up to a multiple of four. "a" gives 4
// + 4 = 8, and "ab" gives 4 + 6 = 10, padded to 12. In the surrogate case U+1F600 less 0x10000 is
// 0xf600; its upper ten bits 0x3d make 0xd83d and its lower ten bits 0x200 make 0xde00, each
// stored low byte first.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringLayout,
    testing::Values(
        StringCase{"Empty", "", 0, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        StringCase{"OneUnitPadsTwo", "a", 1, {1, 0, 0, 0, 'a', 0, 0, 0}, "a"},
        StringCase{"TwoUnitsPadTwo", "ab", 2, {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}, "ab"},
        StringCase{
            "ThreeUnitsNoPadding", "abc", 3, {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}, "abc"},
        StringCase{
            "LengthCutsTheText", "abcdef", 2, {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}, "ab"},
        StringCase{"TwoByteUtf8", "\xc3\xa9", 2, {1, 0, 0, 0, 0xe9, 0x00, 0, 0}, "\xc3\xa9"},
        StringCase{"ThreeByteUtf8",
                   "a\xe2\x82\xac",
                   4,
                   {2, 0, 0, 0, 'a', 0, 0xac, 0x20, 0, 0, 0, 0},
                   "a\xe2\x82\xac"},
        StringCase{"SurrogatePair",
                   "\xf0\x9f\x98\x80",
                   4,
                   {2, 0, 0, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0, 0, 0},
                   "\xf0\x9f\x98\x80"},
        StringCase{"EmbeddedZero",
                   std::string("x\0y", 3),
                   3,
                   {3, 0, 0, 0, 'x', 0, 0, 0, 'y', 0, 0, 0},
                   std::string("x\0y", 3)},
        StringCase{"EncodingBoundaries",
                   kBoundaries,
                   static_cast<int32_t>(kBoundaries.size()),
                   {9,    0,    0,    0,    0x7f, 0x00, 0x80, 0x00, 0xff, 0x07, 0x00, 0x08,
                    0xff, 0xff, 0x00, 0xd8, 0x00, 0xdc, 0xff, 0xdb, 0xff, 0xdf, 0x00, 0x00},
                   kBoundaries}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

TEST(ParcelLayout, NullStringIsMinusOneAndReachesTheAllocatorAsMinusOne) {
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeString(p.get(), nullptr, -1));
    // Null is the count word alone, with no terminator. The empty string, by contrast, takes 8
    // bytes.
    EXPECT_EQ((Bytes{0xff, 0xff, 0xff, 0xff}), bytesOf(p.get()));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    StringBox box;
    ASSERT_EQ(STATUS_OK, AParcel_readString(p.get(), &box, StringBox::allocate));
    // For a string that is present the length includes the terminator and is at least 1, so -1
    // cannot be mistaken for an empty string.
    EXPECT_EQ(-1, box.lastLength);
    EXPECT_TRUE(box.isNull);
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
}

TEST(ParcelLayout, StringWriterRefusesNullTextWithALengthAndNegativeLengths) {
    Parcel p = newParcel();
    // Null text with a length has its own status here, unlike the array writers, which answer
    // STATUS_BAD_VALUE for null data.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeString(p.get(), nullptr, 3));
    // -1 means null only together with a null pointer. With text present it is an error like any
    // other negative length, and the writer does not fall back to measuring the text.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(p.get(), "abc", -1));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(p.get(), "abc", -5));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
}

TEST(ParcelLayout, InvalidUtf8IsRefusedAndLeavesTheParcelUnchanged) {
    // Each string is passed with its exact size, so a truncated form ends at the end of the input.
    // The decoder must notice that a continuation byte is missing without looking past the given
    // length.
    const std::string invalid[] = {
        "\xc3",                  // truncated two-byte form
        "\xe2\x82",              // truncated three-byte form
        "\xf0\x9f\x98",          // truncated four-byte form
        "\x80",                  // stray continuation byte
        "a\xc3(",                // lead byte followed by a non-continuation
        "\xc0\xaf",              // overlong '/'
        "\xc1\xbf",              // overlong U+007F
        "\xe0\x80\xaf",          // overlong three-byte form
        "\xf0\x80\x80\xaf",      // overlong four-byte form
        "\xed\xa0\x80",          // surrogate U+D800
        "\xed\xbf\xbf",          // surrogate U+DFFF
        "\xf4\x90\x80\x80",      // U+110000, past the last code point
        "\xf8\x88\x80\x80\x80",  // five-byte form
        "\xff",                  // never valid
        "ok\xfe",
    };
    for (const std::string& text : invalid) {
        SCOPED_TRACE(testing::PrintToString(text));
        Parcel p = newParcel();
        // A value in front makes the check stronger: the refused string must neither disturb
        // existing data nor move the position away from 4. That requires the text to be validated
        // before the count word is stored.
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 5));
        EXPECT_EQ(STATUS_BAD_VALUE,
                  AParcel_writeString(p.get(), text.data(), static_cast<int32_t>(text.size())));
        EXPECT_EQ((Bytes{5, 0, 0, 0}), bytesOf(p.get()));
        EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
    }
}

TEST(ParcelLayout, IllFormedUtf16IsRefusedWithoutCallingTheAllocator) {
    // The last case is built by hand: count 1, the unit 'a', and then 'b' where the zero
    // terminator belongs. The reader has to check the terminator and not just skip it.
    const Bytes cases[] = {
        Wire().str16({0xd800}),                  // high surrogate at the end
        Wire().str16({0xdc00, 'a'}),             // low surrogate first
        Wire().str16({'a', 0xd83d, 'b'}),        // high surrogate before a plain unit
        Wire().str16({0xd83d, 0xd83d, 0xde00}),  // high surrogate before another high one
        Wire().i32(1).raw({'a', 0, 'b', 0}),     // terminator unit is not zero
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        Parcel p = parcelOf(bytes);
        StringBox box;
        EXPECT_EQ(STATUS_BAD_VALUE, AParcel_readString(p.get(), &box, StringBox::allocate));
        // The units are validated before the allocator runs, so the caller never has to discard a
        // buffer for a string that is then refused.
        EXPECT_EQ(0, box.calls);
    }
}

// ---- string arrays -------------------------------------------------------------------------

TEST(ParcelLayout, StringArraysAreCountThenEachElementWithMinusOneForNull) {
    Parcel p = newParcel();
    // The second element is null and the third is empty. Their texts are equal, so the flag alone
    // makes the difference between a -1 word and an 8-byte empty string.
    StringArraySource source{{"a", "", ""}, {false, true, false}};
    ASSERT_EQ(STATUS_OK, AParcel_writeStringArray(p.get(), &source, 3, StringArraySource::get));
    // A null array needs neither a source nor a getter, since no element is fetched.
    ASSERT_EQ(STATUS_OK, AParcel_writeStringArray(p.get(), nullptr, -1, nullptr));
    ASSERT_EQ(STATUS_OK, AParcel_writeStringArray(p.get(), &source, 0, StringArraySource::get));
    // The three arrays share one parcel: 4 + 8 + 4 + 8 = 24 bytes for the first and one count word
    // for each of the others, 32 in total.
    const Bytes expected = {3,    0,    0,    0,                   // count
                            1,    0,    0,    0,    'a', 0, 0, 0,  // "a"
                            0xff, 0xff, 0xff, 0xff,                // null element
                            0,    0,    0,    0,    0,   0, 0, 0,  // ""
                            0xff, 0xff, 0xff, 0xff,                // null array
                            0,    0,    0,    0};                  // empty array
    EXPECT_EQ(expected, bytesOf(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    StringArrayBox first;
    // Four stale entries, one more than will be read, so leftovers would show in both contents and
    // size.
    first.values = {"stale", "stale", "stale", "stale"};
    ASSERT_EQ(STATUS_OK, AParcel_readStringArray(p.get(), &first, StringArrayBox::allocate,
                                                 StringArrayBox::allocateElement));
    EXPECT_EQ((std::vector<std::string>{"a", "", ""}), first.values);
    EXPECT_EQ((std::vector<bool>{false, true, false}), first.nullElement);
    // The element allocator is called for the null element too; that call is how the null is
    // reported.
    EXPECT_EQ(3, first.elementCalls);

    // No rewind between the reads: each continues where the previous one stopped, so the arrays
    // come back in the order they were written.
    StringArrayBox second;
    ASSERT_EQ(STATUS_OK, AParcel_readStringArray(p.get(), &second, StringArrayBox::allocate,
                                                 StringArrayBox::allocateElement));
    EXPECT_TRUE(second.isNull);
    // A null array is reported through the array allocator alone.
    EXPECT_EQ(0, second.elementCalls);

    StringArrayBox third;
    ASSERT_EQ(STATUS_OK, AParcel_readStringArray(p.get(), &third, StringArrayBox::allocate,
                                                 StringArrayBox::allocateElement));
    EXPECT_FALSE(third.isNull);
    EXPECT_TRUE(third.values.empty());
    EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));
}

TEST(ParcelLayout, StringArrayWithAnInvalidElementFailsAtThatElement) {
    Parcel p = newParcel();
    StringArraySource source{{"ok", "\xc3"}, {}};
    // The first element is valid and the second is a truncated UTF-8 sequence. The status of the
    // string writer becomes the status of the whole array write.
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_writeStringArray(p.get(), &source, 2, StringArraySource::get));
    // The bad length is refused before the getter is needed, which is null here.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeStringArray(p.get(), &source, -2, nullptr));
}

// ---- binder entries ------------------------------------------------------------------------

binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    // The class definition takes a transaction handler, but these tests never send a transaction;
    // they only store and fetch binders.
    return STATUS_UNKNOWN_TRANSACTION;
}

const AIBinder_Class* plainClass() {
    // A function-local static, so the class is defined once, on first use, and shared by the
    // binders of all tests below.
    static const AIBinder_Class* clazz =
        AIBinder_Class_define("parcel.layout.IPlain", nullptr, nullptr, noTransactions);
    return clazz;
}

// Reads raw words so that entries can be compared as numbers. It moves the shared position and
// leaves it behind the last word, so callers must set the position before they go on. It uses
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<int32_t> wordsAt(const AParcel* p, int32_t position, int count) {
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(p, position));
    std::vector<int32_t> words(static_cast<size_t>(count));
    for (int32_t& w : words) EXPECT_EQ(STATUS_OK, AParcel_readInt32(p, &w));
    return words;
}

TEST(ParcelLayout, BinderEntriesAreFourWordsCarryingKindAndStability) {
    // AIBinder_new hands over one reference, which the test keeps until the end. The counts below
    // start from that one.
    AIBinder* plain = AIBinder_new(plainClass(), nullptr);
    AIBinder* stable = AIBinder_new(plainClass(), nullptr);
    // Must come before the write, since the entry records the stability at that moment.
    AIBinder_markVintfStability(stable);
    {
        // The inner scope ends the parcel's life before the final counts, which check that
        // destroying it gives up its references.
        Parcel p = newParcel();
        ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), nullptr));
        ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), plain));
        ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), stable));
        EXPECT_EQ(48, AParcel_getDataSize(p.get()));
        // Four words for each entry. The first is 0 for null and 1 for a binder, and the second is
        // the stability: 0 for the plain binder and 0x3f for the marked one. A null entry takes
        // the full 16 bytes, so three entries make 48.
        EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 1, 0x3f, 0, 0}),
                  wordsAt(p.get(), 0, 12));
        // The parcel holds its own reference; the caller keeps its.
        EXPECT_EQ(2, AIBinder_debugGetRefCount(plain));

        Bytes out(48);
        // A reference cannot be expressed as plain bytes, so marshalling a range with live entries
        // is refused.
        EXPECT_EQ(STATUS_INVALID_OPERATION, AParcel_marshal(p.get(), out.data(), 0, out.size()));

        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
        AIBinder* read = plain;  // must be overwritten with null
        ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
        EXPECT_EQ(nullptr, read);
        ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
        EXPECT_EQ(plain, read);
        // One reference for the test, one for the parcel and one handed out by the read. The
        // caller of a read owns that last one and has to release it, or the final count would not
        // return to 1.
        EXPECT_EQ(3, AIBinder_debugGetRefCount(plain));
        AIBinder_decStrong(read);
        ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
        EXPECT_EQ(stable, read);
        AIBinder_decStrong(read);
        EXPECT_EQ(48, AParcel_getDataPosition(p.get()));
    }
    EXPECT_EQ(1, AIBinder_debugGetRefCount(plain));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(stable));
    AIBinder_decStrong(plain);
    AIBinder_decStrong(stable);
}

TEST(ParcelLayout, WriteOverlappingABinderEntryDropsItAndReleasesItsReference) {
    AIBinder* first = AIBinder_new(plainClass(), nullptr);
    AIBinder* second = AIBinder_new(plainClass(), nullptr);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 7));              // [0, 4)
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), first));   // [4, 20)
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), second));  // [20, 36)
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 8));              // [36, 40)

    // Writes that touch the entries' neighbours leave both entries alone.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 9));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 36));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 10));
    // Two each: the test's own reference and the parcel's. The writes covered [0, 4) and [36, 40),
    // which end and begin exactly at the entries' borders.
    EXPECT_EQ(2, AIBinder_debugGetRefCount(first));
    EXPECT_EQ(2, AIBinder_debugGetRefCount(second));

    // The last word of the first entry.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 16));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 0));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(first));
    EXPECT_EQ(2, AIBinder_debugGetRefCount(second));

    AIBinder* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 4));
    // The first word still says 1, but the entry is no longer recorded. The read relies on the
    // record and not on the bytes, and leaves the position at 4.
    EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(p.get(), &read));
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 20));
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
    EXPECT_EQ(second, read);
    AIBinder_decStrong(read);

    // A write straddling the start of the second entry drops it too; the parcel can then be
    // marshalled.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 18));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 0));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(second));
    // Overwriting never changed the size: 4 + 16 + 16 + 4 = 40.
    Bytes out(40);
    EXPECT_EQ(STATUS_OK, AParcel_marshal(p.get(), out.data(), 0, out.size()));

    AIBinder_decStrong(first);
    AIBinder_decStrong(second);
}

TEST(ParcelLayout, ManyEntriesStayFindableWhenRewrittenOutOfOrder) {
    constexpr int kCount = 10;
    AIBinder* binders[kCount];
    Parcel p = newParcel();
    // A reference to the pointer, so that the loop fills the array. Entry i ends up at offset 16 *
    // i.
    for (AIBinder*& b : binders) {
        b = AIBinder_new(plainClass(), nullptr);
        ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), b));
    }
    // An entry replaced by another binder: the old one is released, the new one recorded.
    AIBinder* replacement = AIBinder_new(plainClass(), nullptr);
    // Exactly on entry 3, at [48, 64).
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 3 * 16));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), replacement));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binders[3]));
    // An entry written across two others drops both.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 6 * 16 + 8));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), replacement));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binders[6]));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binders[7]));
    // One reference for the test and one for each of the two entries it was written to.
    EXPECT_EQ(3, AIBinder_debugGetRefCount(replacement));

    // The surviving entries by offset. 96 and 112 are missing because entries 6 and 7 were
    // dropped, and 104 is new. The later writes landed between older entries, so a lookup that
    // relied on the order of writing would fail here.
    const std::pair<int32_t, AIBinder*> expected[] = {
        {0, binders[0]},    {16, binders[1]},  {32, binders[2]},
        {48, replacement},  {64, binders[4]},  {80, binders[5]},
        {104, replacement}, {128, binders[8]}, {144, binders[9]},
    };
    for (const auto& [offset, binder] : expected) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), offset));
        AIBinder* read = nullptr;
        ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
        EXPECT_EQ(binder, read);
        // Gives back the reference from the read, so that the counts at the end are exact.
        AIBinder_decStrong(read);
    }
    // The first half of a dropped entry still says "binder", but nothing backs it any more;
    // zero words read as a null entry, as null entries are never recorded.
    AIBinder* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 96));
    EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(p.get(), &read));
    // The 16 bytes at 112 are the last two words of the replacement's entry and the last two of
    // old entry 7, all zero.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 112));
    // Starts as a real binder, so the null result proves that the read stored something.
    read = binders[0];
    EXPECT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
    EXPECT_EQ(nullptr, read);
    // Destroys the parcel first, which releases its remaining references; the counts below would
    // otherwise still include them.
    p.reset();
    for (AIBinder* b : binders) {
        EXPECT_EQ(1, AIBinder_debugGetRefCount(b));
        AIBinder_decStrong(b);
    }
    EXPECT_EQ(1, AIBinder_debugGetRefCount(replacement));
    AIBinder_decStrong(replacement);
}

TEST(ParcelLayout, ReadingABinderWhereThereIsNoneFails) {
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 1));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    AIBinder* read = nullptr;
    // The single word is 1, the kind of a binder, but an entry needs 16 bytes and 4 are there. The
    // size is what decides the status, and the position stays at 0.
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readStrongBinder(p.get(), &read));
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
}

// ---- positions, writes in place, marshal and unmarshal --------------------------------------

TEST(ParcelLayout, WriteInsideTheDataOverwritesInPlaceAndExtendsPastTheEnd) {
    Parcel p = newParcel();
    for (int32_t v : {1, 2, 3}) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), v));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 4));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 9));
    EXPECT_EQ(8, AParcel_getDataPosition(p.get()));
    // The size stays at 12 and the neighbours of the overwritten word are untouched.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0}), bytesOf(p.get()));

    // Starts inside, runs past the end.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 8));
    const int8_t abc[] = {'a', 'b', 'c'};
    // The count word at [8, 12) replaces the old 3 with an equal 3; the three bytes and one of
    // padding then extend the data from 12 to 16.
    ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p.get(), abc, 3));
    EXPECT_EQ((Bytes{1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}), bytesOf(p.get()));
    EXPECT_EQ(16, AParcel_getDataPosition(p.get()));
}

TEST(ParcelLayout, WriteInPlaceZeroesTerminatorAndPaddingOverOldBytes) {
    Parcel p = newParcel();
    // Fills 16 bytes with 0xff, so that a terminator or padding byte the writers skip would stay
    // visible.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), -1));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ASSERT_EQ(STATUS_OK, AParcel_writeString(p.get(), "a", 1));
    const int8_t one[] = {7};
    ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p.get(), one, 1));
    // The string takes 4 + 2 + 2 bytes and the byte array 4 + 1 + 3, so together they replace the
    // old 16 bytes exactly.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 'a', 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}), bytesOf(p.get()));
}

TEST(ParcelLayout, NegativePositionsAreRefusedAndPositionsPastTheEndAccepted) {
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 1));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(p.get(), -1));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(p.get(), INT32_MIN));
    // The refused positions did not replace the old one.
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
    for (int32_t position : {5, 8, 1000, INT32_MAX}) {
        EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), position));
        EXPECT_EQ(position, AParcel_getDataPosition(p.get()));
    }
    // Moving the position alone never grows the data.
    EXPECT_EQ(4, AParcel_getDataSize(p.get()));
    // Two of the four bytes remain from here, too few for an int32.
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 2));
    int32_t v;
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(p.get(), &v));
    EXPECT_EQ(2, AParcel_getDataPosition(p.get()));
}

// The parcel starts with six bytes of 0xaa, so that the gap begins off the 4-byte grid.
TEST(ParcelLayout, WriteBeyondTheEndFillsTheGapWithZeros) {
    const Bytes start(6, 0xaa);
    // Builds the expected parcel from the start bytes and a tail that begins at offset 6, so the
    // first zeros of each tail are the gap.
    auto withStart = [&](Bytes tail) {
        Bytes all = start;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Static, so that the capture-free writers below can use them.
    static const int8_t abc[] = {'a', 'b', 'c'};
    static const int32_t ints[] = {0x05060708};
    const struct {
        const char* what;
        int32_t at;
        // A plain function pointer; the lambdas convert to it because they capture nothing.
        binder_status_t (*write)(AParcel*);
        Bytes expected;
        int32_t positionAfter;
    } cases[] = {
        {"int32", 9, [](AParcel* p) { return AParcel_writeInt32(p, 0x01020304); },
         withStart({0, 0, 0, 4, 3, 2, 1}), 13},
        {"byte array", 12, [](AParcel* p) { return AParcel_writeByteArray(p, abc, 3); },
         withStart({0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}), 20},
        {"string", 8, [](AParcel* p) { return AParcel_writeString(p, "a", 1); },
         withStart({0, 0, 1, 0, 0, 0, 'a', 0, 0, 0}), 16},
        {"int32 array", 10, [](AParcel* p) { return AParcel_writeInt32Array(p, ints, 1); },
         withStart({0, 0, 0, 0, 1, 0, 0, 0, 8, 7, 6, 5}), 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parcel for each case, since the previous write has already extended the data.
        Parcel p = parcelOf(start);
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), c.at));
        ASSERT_EQ(STATUS_OK, c.write(p.get()));
        EXPECT_EQ(c.expected, bytesOf(p.get()));
        EXPECT_EQ(c.positionAfter, AParcel_getDataPosition(p.get()));
    }
}

// A position near INT32_MAX must not wrap: the write is refused before anything grows.
TEST(ParcelLayout, WriteWhoseEndWouldPassInt32MaxIsRefusedAndChangesNothing) {
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 1));
    static const int8_t bytes[8] = {};
    const struct {
        int32_t at;
        binder_status_t (*write)(AParcel*);
    } cases[] = {
        {INT32_MAX, [](AParcel* q) { return AParcel_writeInt32(q, 7); }},
        {INT32_MAX - 3, [](AParcel* q) { return AParcel_writeInt32(q, 7); }},
        {INT32_MAX - 11, [](AParcel* q) { return AParcel_writeByteArray(q, bytes, 8); }},
        {INT32_MAX - 15, [](AParcel* q) { return AParcel_writeStrongBinder(q, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), c.at));
        // The null binder shows that the size check applies to an entry that holds no reference as
        // well.
        EXPECT_EQ(STATUS_BAD_VALUE, c.write(p.get()));
        EXPECT_EQ(c.at, AParcel_getDataPosition(p.get()));
        EXPECT_EQ((Bytes{1, 0, 0, 0}), bytesOf(p.get()));
    }
}

TEST(ParcelLayout, MarshalCopiesExactlyTheRangeAskedAndRefusesRangesOutside) {
    Parcel p = parcelOf({1, 2, 3, 4, 5, 6, 7, 8});
    // The filler shows how far the copy went: three bytes are asked for, so the fourth must still
    // be 0xee.
    uint8_t out[4] = {0xee, 0xee, 0xee, 0xee};
    ASSERT_EQ(STATUS_OK, AParcel_marshal(p.get(), out, 3, 3));
    EXPECT_EQ((Bytes{4, 5, 6, 0xee}), Bytes(out, out + 4));
    // An empty range may start exactly at the end, at 8. One further, at 9, it is refused although
    // it would copy nothing.
    EXPECT_EQ(STATUS_OK, AParcel_marshal(p.get(), out, 8, 0));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_marshal(p.get(), out, 6, 3));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_marshal(p.get(), out, 9, 0));
    // Offset plus length would wrap around to 1 here and in the next line, and look like a valid
    // range. The bounds must therefore be checked without relying on that sum.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_marshal(p.get(), out, SIZE_MAX, 2));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_marshal(p.get(), out, 2, SIZE_MAX));
}

TEST(ParcelLayout, UnmarshalReplacesTheDataReleasesTheEntriesAndRewinds) {
    AIBinder* held = AIBinder_new(plainClass(), nullptr);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 7));            // [0, 4)
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), held));  // [4, 20)
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 8));            // [20, 24)
    // Away from 0, so that both the unchanged position after a refusal and the rewind after a
    // success can be seen.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 4));
    ASSERT_EQ(2, AIBinder_debugGetRefCount(held));

    // Shorter than the old data, so that no old byte may survive behind the new ones.
    const uint8_t fresh[] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};

    // A refused unmarshal leaves data, entry and position as they were.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_unmarshal(nullptr, fresh, sizeof fresh));
    // Null bytes are refused when a size is given; with size 0 they are accepted, as the end of
    // this test shows.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_unmarshal(p.get(), nullptr, sizeof fresh));
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_unmarshal(p.get(), fresh, static_cast<size_t>(INT32_MAX) + 1));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_unmarshal(p.get(), fresh, SIZE_MAX));
    EXPECT_EQ(24, AParcel_getDataSize(p.get()));
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));
    EXPECT_EQ(2, AIBinder_debugGetRefCount(held));
    // Reads all three values back to show that the refused calls changed neither the plain words
    // nor the entry between them.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    int32_t v = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &v));
    EXPECT_EQ(7, v);
    AIBinder* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p.get(), &read));
    EXPECT_EQ(held, read);
    AIBinder_decStrong(read);
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &v));
    EXPECT_EQ(8, v);
    // The reads moved the position to 24. Setting it to 4 again gives the successful call a
    // position to rewind from.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 4));

    // Marshalling the whole parcel succeeds only once no entry is left.
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(p.get(), fresh, sizeof fresh));
    EXPECT_EQ(static_cast<int32_t>(sizeof fresh), AParcel_getDataSize(p.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    // The parcel's reference is gone along with the entry; the test's own remains.
    EXPECT_EQ(1, AIBinder_debugGetRefCount(held));
    EXPECT_EQ(Bytes(fresh, fresh + sizeof fresh), bytesOf(p.get()));
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &v));
    // The first four new bytes, 0a 0b 0c 0d, with the lowest byte first.
    EXPECT_EQ(0x0d0c0b0a, v);

    // No bytes at all empty the parcel.
    ASSERT_EQ(STATUS_OK, AParcel_unmarshal(p.get(), nullptr, 0));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    AIBinder_decStrong(held);
}

}  // namespace
