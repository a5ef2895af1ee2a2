// The byte layout of the scalar kinds beyond int32, their arrays, parcelable arrays and file
// descriptors, against hand-written bytes; read-back of the same bytes; reset and appendFrom.
#include <android/binder_ibinder.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

// White-box: the bytes of parcels whose descriptor entries AParcel_marshal refuses to copy.
#include "core/parcel.h"
#include "parcel_test_support.h"

using namespace parcel_test;

namespace {

// Copies the data field directly, because bytesOf goes through AParcel_marshal and would record a
// failure for a parcel with entries. The result is a snapshot, so it stays usable after the parcel
// grows or is destroyed.
Bytes rawBytesOf(const AParcel* parcel) { return Bytes(parcel->data.begin(), parcel->data.end()); }

// ---- scalars ---------------------------------------------------------------------------------

struct ScalarCase {
    // Becomes the last part of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    std::function<binder_status_t(AParcel*)> write;
    // The complete wire form of the value, least significant byte first. It must not be empty,
    // since the test builds a truncated copy by dropping its last byte.
    Bytes expected;
    // Reads the value back and checks it; returns the read's status.
    std::function<binder_status_t(const AParcel*)> readAndCheck;
};

// Adapts a typed read function to the common ScalarCase signature. T is deduced from both
// arguments and must agree exactly, which is why the rows pass int8_t{-2} and not plain -2.
template <typename T>
std::function<binder_status_t(const AParcel*)> readsBack(binder_status_t (*read)(const AParcel*,
                                                                                 T*),
                                                         T expected) {
    return [read, expected](const AParcel* p) {
        T value{};
        binder_status_t s = read(p, &value);
        // The value is compared only after a successful read, because the same function also runs
        // on a truncated parcel where just the returned status matters.
        if (s == STATUS_OK) {
            EXPECT_EQ(expected, value);
        }
        return s;
    };
}

class ScalarLayout : public testing::TestWithParam<ScalarCase> {};

// Runs once per ScalarCase: write, compare the bytes, rewind, read back, then repeat the read on a
// parcel that is one byte too short.
TEST_P(ScalarLayout, WritesTheDevicesBytesAndReadsThemBack) {
    const ScalarCase& c = GetParam();
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, c.write(p.get()));
    EXPECT_EQ(c.expected, bytesOf(p.get()));
    // A write leaves the position behind the value, so the rewind below is needed before the same
    // parcel can be read.
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()), AParcel_getDataPosition(p.get()));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    EXPECT_EQ(STATUS_OK, c.readAndCheck(p.get()));
    EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));
    // One byte short of the value: refused, nothing moves.
    Parcel cut = parcelOf(Bytes(c.expected.begin(), c.expected.end() - 1));
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, c.readAndCheck(cut.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(cut.get()));
}

// Widening differs by kind: byte -2 is 0xfe and fills its word with the sign to give 0xfffffffe,
// while char 0xfffe is padded with zeros to 0x0000fffe. The floating-point rows hold IEEE 754
// patterns: 1.5f is 0x3fc00000 and -2.5 is 0xc004000000000000. Both values are exact in binary, so
// the read-back can compare with plain equality.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScalarLayout,
    testing::Values(
        ScalarCase{"BoolTrueIsOneWord",
                   [](AParcel* p) { return AParcel_writeBool(p, true); },
                   {1, 0, 0, 0},
                   readsBack(AParcel_readBool, true)},
        ScalarCase{"BoolFalseIsZeroWord",
                   [](AParcel* p) { return AParcel_writeBool(p, false); },
                   {0, 0, 0, 0},
                   readsBack(AParcel_readBool, false)},
        ScalarCase{"ByteIsSignExtended",
                   [](AParcel* p) { return AParcel_writeByte(p, int8_t{-2}); },
                   {0xfe, 0xff, 0xff, 0xff},
                   readsBack(AParcel_readByte, int8_t{-2})},
        ScalarCase{"PositiveByte",
                   [](AParcel* p) { return AParcel_writeByte(p, int8_t{127}); },
                   {0x7f, 0, 0, 0},
                   readsBack(AParcel_readByte, int8_t{127})},
        ScalarCase{"CharIsZeroExtended",
                   [](AParcel* p) { return AParcel_writeChar(p, char16_t{0xfffe}); },
                   {0xfe, 0xff, 0, 0},
                   readsBack(AParcel_readChar, char16_t{0xfffe})},
        ScalarCase{"Uint32IsOneWord",
                   [](AParcel* p) { return AParcel_writeUint32(p, 0xdeadbeefu); },
                   {0xef, 0xbe, 0xad, 0xde},
                   readsBack(AParcel_readUint32, 0xdeadbeefu)},
        ScalarCase{"Int64IsEightBytes",
                   [](AParcel* p) { return AParcel_writeInt64(p, int64_t{0x0102030405060708}); },
                   {8, 7, 6, 5, 4, 3, 2, 1},
                   readsBack(AParcel_readInt64, int64_t{0x0102030405060708})},
        ScalarCase{"NegativeInt64",
                   [](AParcel* p) { return AParcel_writeInt64(p, int64_t{-2}); },
                   {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                   readsBack(AParcel_readInt64, int64_t{-2})},
        ScalarCase{"Uint64IsEightBytes",
                   [](AParcel* p) { return AParcel_writeUint64(p, uint64_t{0xf0e0d0c0b0a09080}); },
                   {0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0},
                   readsBack(AParcel_readUint64, uint64_t{0xf0e0d0c0b0a09080})},
        ScalarCase{"FloatIsFourBytes",
                   [](AParcel* p) { return AParcel_writeFloat(p, 1.5f); },
                   {0, 0, 0xc0, 0x3f},
                   readsBack(AParcel_readFloat, 1.5f)},
        ScalarCase{"DoubleIsEightBytes",
                   [](AParcel* p) { return AParcel_writeDouble(p, -2.5); },
                   {0, 0, 0, 0, 0, 0, 0x04, 0xc0},
                   readsBack(AParcel_readDouble, -2.5)}),
    [](const testing::TestParamInfo<ScalarCase>& info) { return info.param.name; });

// Each narrow read consumes a whole word and ignores the bits it has no room for. From 0x12345680
// the byte read keeps 0x80, which is -128 as a signed value, and the char read keeps 0x5680. A
// bool looks at the whole word: 0x12345680 and 2 both have bit 0 clear and must still read as
// true.
TEST(ParcelValuesLayout, NarrowKindsReadTheLowBitsOfAnyWord) {
    Parcel p = parcelOf(Wire().i32(0x12345680).i32(0x12345680).i32(0x12345680).i32(2).i32(0));
    int8_t byte = 0;
    char16_t ch = 0;
    bool flag = false;
    ASSERT_EQ(STATUS_OK, AParcel_readByte(p.get(), &byte));
    EXPECT_EQ(-128, byte);
    ASSERT_EQ(STATUS_OK, AParcel_readChar(p.get(), &ch));
    EXPECT_EQ(0x5680, ch);
    ASSERT_EQ(STATUS_OK, AParcel_readBool(p.get(), &flag));
    EXPECT_TRUE(flag);
    // Cleared so that the next check cannot pass on the value left by the previous read.
    flag = false;
    ASSERT_EQ(STATUS_OK, AParcel_readBool(p.get(), &flag));
    EXPECT_TRUE(flag) << "any non-zero word is true";
    ASSERT_EQ(STATUS_OK, AParcel_readBool(p.get(), &flag));
    EXPECT_FALSE(flag);
}

// The parcel holds eight bytes, enough for the int64 read, so the null output pointer is the only
// reason left for that call to fail.
TEST(ParcelValuesLayout, ScalarCallsRefuseNullArguments) {
    Parcel p = parcelOf(Wire().i32(1).i32(1));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeInt64(nullptr, 1));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeBool(nullptr, true));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readInt64(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readChar(p.get(), nullptr));
    double d;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readDouble(nullptr, &d));
    // The refused reads must not have consumed anything.
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
}

// ---- contiguous arrays -----------------------------------------------------------------------

template <typename T>
void expectContiguousArray(binder_status_t (*write)(AParcel*, const T*, int32_t),
                           binder_status_t (*read)(const AParcel*, void*,
                                                   bool (*)(void*, int32_t, T**)),
                           const std::vector<T>& values, const Bytes& expected) {
    // Writes three arrays back to back, first the values, then a null one (length -1), then an
    // empty one (length 0), and reads them in the same order. The reads depend on that order,
    // because each starts where the one before it stopped.
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, write(p.get(), values.data(), static_cast<int32_t>(values.size())));
    ASSERT_EQ(STATUS_OK, write(p.get(), nullptr, -1));
    ASSERT_EQ(STATUS_OK, write(p.get(), nullptr, 0));
    // Null and empty arrays consist of their count word alone: -1 gives four 0xff bytes and 0
    // gives four zero bytes, so eight bytes follow the expected ones.
    Bytes all = expected;
    all.insert(all.end(), {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
    EXPECT_EQ(all, bytesOf(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    // The field `left` keeps its SIZE_MAX default, so the size check inside the allocator does not
    // constrain these reads; the test is about layout and values.
    ArrayBox<T> box;
    // Seven stale elements are put in first, so the comparison holds only if the read really calls
    // the allocator and replaces them. The arrays passed in have at most three elements.
    box.values.assign(7, T{});
    ASSERT_EQ(STATUS_OK, read(p.get(), &box, ArrayBox<T>::allocate));
    EXPECT_EQ(values, box.values);
    ArrayBox<T> null;
    ASSERT_EQ(STATUS_OK, read(p.get(), &null, ArrayBox<T>::allocate));
    EXPECT_TRUE(null.isNull);
    ArrayBox<T> empty;
    ASSERT_EQ(STATUS_OK, read(p.get(), &empty, ArrayBox<T>::allocate));
    EXPECT_FALSE(empty.isNull);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));

    // A real one-element buffer separates the causes: with length -2 only the length is wrong, and
    // with a null pointer and length 1 only the pointer is.
    const T one[1] = {};
    EXPECT_EQ(STATUS_BAD_VALUE, write(p.get(), one, -2));
    EXPECT_EQ(STATUS_BAD_VALUE, write(p.get(), nullptr, 1));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, write(nullptr, one, 1));
    // The position is at the end here, so a count word written before a refusal would show up as a
    // larger size.
    EXPECT_EQ(AParcel_getDataSize(p.get()), static_cast<int32_t>(all.size()));
}

TEST(ParcelValuesLayout, PackedArraysAreCountThenElementsWithMinusOneForNull) {
    // The wire builder takes signed words, so 0xfffffffe is spelled -2; the bytes are the same.
    expectContiguousArray<uint32_t>(AParcel_writeUint32Array, AParcel_readUint32Array,
                                    {1, 0xfffffffe}, Wire().i32(2).i32(1).i32(-2));
    // An eight-byte element appears as two words with the low half first: 0x0102030405060708
    // becomes 0x05060708 followed by 0x01020304.
    expectContiguousArray<int64_t>(AParcel_writeInt64Array, AParcel_readInt64Array,
                                   {int64_t{-1}, int64_t{0x0102030405060708}},
                                   Wire().i32(2).i32(-1).i32(-1).i32(0x05060708).i32(0x01020304));
    // Only bit 63 is set, so the low word is 0 and the high word is 0x80000000, which is INT32_MIN
    // as a signed word.
    expectContiguousArray<uint64_t>(AParcel_writeUint64Array, AParcel_readUint64Array,
                                    {uint64_t{1} << 63}, Wire().i32(1).i32(0).i32(INT32_MIN));
    // Negative zero is the sign bit alone, 0x80000000. It compares equal to positive zero, so the
    // read-back cannot tell them apart and the byte comparison is what pins the sign.
    expectContiguousArray<float>(AParcel_writeFloatArray, AParcel_readFloatArray, {1.5f, -0.0f},
                                 Wire().i32(2).i32(0x3fc00000).i32(INT32_MIN));
    expectContiguousArray<double>(AParcel_writeDoubleArray, AParcel_readDoubleArray, {1.5},
                                  Wire().i32(1).i32(0).i32(0x3ff80000));
    // Char arrays are contiguous in memory but take one word per element on the wire.
    expectContiguousArray<char16_t>(AParcel_writeCharArray, AParcel_readCharArray,
                                    {u'a', char16_t{0xffff}, char16_t{0xd800}},
                                    Wire().i32(3).i32('a').i32(0xffff).i32(0xd800));
}

// ---- bool arrays -----------------------------------------------------------------------------

TEST(ParcelValuesLayout, BoolArraysAreCountThenOneWordPerElement) {
    Parcel p = newParcel();
    ElementSource source{{1, 0, 1, 1}};
    ASSERT_EQ(STATUS_OK, AParcel_writeBoolArray(p.get(), &source, 4, ElementSource::getBool));
    // A null array needs neither a source nor a getter, as there is no element to ask for.
    ASSERT_EQ(STATUS_OK, AParcel_writeBoolArray(p.get(), nullptr, -1, nullptr));
    ASSERT_EQ(STATUS_OK, AParcel_writeBoolArray(p.get(), &source, 0, ElementSource::getBool));
    EXPECT_EQ(Bytes(Wire().i32(4).i32(1).i32(0).i32(1).i32(1).i32(-1).i32(0)), bytesOf(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ElementBox box;
    ASSERT_EQ(STATUS_OK,
              AParcel_readBoolArray(p.get(), &box, ElementBox::allocate, ElementBox::setBool));
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1, 1}), box.values);
    // One setter call per element; the null array below must make none, although its allocator is
    // still called and told -1.
    EXPECT_EQ(4, box.elementCalls);
    ElementBox null;
    ASSERT_EQ(STATUS_OK,
              AParcel_readBoolArray(p.get(), &null, ElementBox::allocate, ElementBox::setBool));
    EXPECT_TRUE(null.isNull);
    EXPECT_EQ(-1, null.lastLength);
    EXPECT_EQ(0, null.elementCalls);
    ElementBox empty;
    ASSERT_EQ(STATUS_OK,
              AParcel_readBoolArray(p.get(), &empty, ElementBox::allocate, ElementBox::setBool));
    EXPECT_EQ(0, empty.lastLength);

    // Any non-zero element word reads true.
    Parcel odd = parcelOf(Wire().i32(2).i32(7).i32(INT32_MIN));
    ElementBox oddBox;
    ASSERT_EQ(STATUS_OK,
              AParcel_readBoolArray(odd.get(), &oddBox, ElementBox::allocate, ElementBox::setBool));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), oddBox.values);

    // All arrays in p have been read, so its position is at the end and a partial write by one of
    // the refused calls would change the size.
    const int32_t size = AParcel_getDataSize(p.get());
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeBoolArray(p.get(), &source, 2, nullptr));
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_writeBoolArray(p.get(), &source, -2, ElementSource::getBool));
    EXPECT_EQ(size, AParcel_getDataSize(p.get()));
    // The parcel `odd` has been read to its end, yet a missing callback must be reported as a null
    // argument and not as missing data, so arguments are checked before the count is read.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL,
              AParcel_readBoolArray(odd.get(), &oddBox, nullptr, ElementBox::setBool));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL,
              AParcel_readBoolArray(odd.get(), &oddBox, ElementBox::allocate, nullptr));
}

// ---- parcelable arrays -----------------------------------------------------------------------

TEST(ParcelValuesLayout, ParcelableArraysAreCountThenEachElementAsAnArgument) {
    Parcel p = newParcel();
    ElementSource source{{5, -7, 6}};  // the middle one is null
    ASSERT_EQ(STATUS_OK,
              AParcel_writeParcelableArray(p.get(), &source, 3, ElementSource::writeParcelable));
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelableArray(p.get(), nullptr, -1, nullptr));
    // Count 3, then presence 1 and body 5, then a lone 0 for the null element, then presence 1 and
    // body 6. The final -1 is the count of the null array. A null element takes one word where a
    // present one takes two.
    EXPECT_EQ(Bytes(Wire().i32(3).i32(1).i32(5).i32(0).i32(1).i32(6).i32(-1)), bytesOf(p.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ElementBox box;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelableArray(p.get(), &box, ElementBox::allocate,
                                                     ElementBox::readParcelable));
    // The value -7 is the helpers' mark for a null element in both directions, so it cannot also
    // serve as a real body in these tests.
    EXPECT_EQ((std::vector<int32_t>{5, -7, 6}), box.values);
    ElementBox null;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelableArray(p.get(), &null, ElementBox::allocate,
                                                     ElementBox::readParcelable));
    EXPECT_TRUE(null.isNull);
    EXPECT_EQ(0, null.elementCalls);
}

TEST(ParcelValuesLayout, AFailingParcelableElementEndsTheArrayAtThatElement) {
    Parcel p = newParcel();
    // The second member is failAt: the writer callback returns STATUS_BAD_VALUE for index 1 before
    // writing any of that element.
    ElementSource source{{5, 6, 7}, 1};
    EXPECT_EQ(STATUS_BAD_VALUE,
              AParcel_writeParcelableArray(p.get(), &source, 3, ElementSource::writeParcelable));
    // The count and the element before the failure stay.
    EXPECT_EQ(Bytes(Wire().i32(3).i32(1).i32(5)), bytesOf(p.get()));

    Parcel full = parcelOf(Wire().i32(3).i32(1).i32(5).i32(1).i32(6).i32(1).i32(7));
    ElementBox box;
    // The read side is made to fail at the same index although the data for all three elements is
    // complete, so the error can only come from the callback. Its status must reach the caller
    // unchanged.
    box.refuseElement = 1;
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_readParcelableArray(full.get(), &box, ElementBox::allocate,
                                                            ElementBox::readParcelable));
    // The callback counts a call before it refuses, so indexes 0 and 1 make two; a third call
    // would mean that the loop went on after the error.
    EXPECT_EQ(2, box.elementCalls) << "no element read behind the failing one";
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelableArray(p.get(), &source, 2, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL,
              AParcel_readParcelableArray(full.get(), &box, ElementBox::allocate, nullptr));
}

const AIBinder_Class* plainClass() {
    // A function-local static is initialised once, so the tests share one class object however
    // often they ask for it. Binders made from it get their creation argument back as user data,
    // which is null throughout these tests.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "t.IAppend", [](void* a) { return a; }, nullptr,
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return clazz;
}

// ---- file descriptors ------------------------------------------------------------------------

struct stat statOf(int fd) {
    // Zeroed so that a failing fstat still returns defined fields; the failure itself is recorded
    // by the check below.
    struct stat st {};
    EXPECT_EQ(0, fstat(fd, &st));
    return st;
}

// Compares device and inode, which identify the file behind a descriptor. Descriptor numbers
// cannot do this, since a duplicate has another number for the same file.
bool sameFile(int a, int b) {
    const struct stat x = statOf(a), y = statOf(b);
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST(ParcelValuesLayout, ADescriptorIsPresenceThenAnEntryAndReadsBackAsANewDescriptor) {
    const int original = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original, 0);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(p.get(), original));
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(p.get(), -1));
    // The first value is a presence word and a 16-byte entry whose first word is 2; the second,
    // written from -1, is a single 0 word. That makes 24 bytes, and the descriptor number is not
    // among them: it is kept in the objects list.
    EXPECT_EQ(Bytes(Wire().i32(1).i32(2).i32(0).i32(0).i32(0).i32(0)), rawBytesOf(p.get()));
    ASSERT_EQ(1u, p->objects.size());
    // The recorded offset is that of the entry itself, behind the four-byte presence word.
    EXPECT_EQ(4u, p->objects[0].offset);
    EXPECT_NE(original, p->objects[0].fd) << "the parcel holds its own duplicate";
    ASSERT_EQ(0, close(original));  // the parcel's copy does not depend on the caller's

    uint8_t raw[4];
    // The requested range covers only the presence word, yet the call is refused: one entry
    // anywhere in the parcel is enough.
    EXPECT_EQ(STATUS_INVALID_OPERATION, AParcel_marshal(p.get(), raw, 0, 4));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    // The value -5 is neither a descriptor nor the -1 that stands for null, so an output that was
    // never written is recognisable.
    int first = -5, second = -5;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(p.get(), &first));
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(p.get(), &second));
    EXPECT_EQ(-1, second);
    ASSERT_GE(first, 0);
    EXPECT_NE(first, p->objects[0].fd);
    EXPECT_TRUE(sameFile(first, p->objects[0].fd));
    EXPECT_NE(0, fcntl(first, F_GETFD) & FD_CLOEXEC);
    int again = -5;
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(p.get(), &again));
    // The first descriptor is still open at this point, so its number cannot have been reused and
    // two different numbers mean two separate descriptors.
    EXPECT_NE(first, again) << "each read gives a descriptor of its own";
    // The caller owns what a read returns. These two are closed here, while the parcel's own
    // duplicate is left to the parcel.
    close(first);
    close(again);
}

TEST(ParcelValuesLayout, DescriptorWritesAndReadsRefuseWhatIsNoDescriptor) {
    Parcel p = newParcel();
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelFileDescriptor(p.get(), -2));
    // Opening and closing at once yields a number that was valid a moment ago. It stays invalid
    // only as long as nothing else opens a descriptor before the write below.
    const int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closed);
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeParcelFileDescriptor(p.get(), closed));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeParcelFileDescriptor(nullptr, 0));
    // A refused write leaves nothing behind, not even the presence word.
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));

    // Bytes that look like a descriptor entry are no descriptor: only a recorded one is.
    const struct {
        const char* what;
        Bytes bytes;
        binder_status_t expected;
    } cases[] = {
        {"forged entry", Wire().i32(1).i32(2).i32(0).i32(0).i32(0), STATUS_BAD_TYPE},
        {"null entry behind presence", Wire().i32(1).i32(0).i32(0).i32(0).i32(0), STATUS_BAD_TYPE},
        {"binder kind", Wire().i32(1).i32(1).i32(0).i32(0).i32(0), STATUS_BAD_TYPE},
        {"short entry", Wire().i32(1).i32(2).i32(0).i32(0), STATUS_NOT_ENOUGH_DATA},
        {"no presence word", Bytes{}, STATUS_NOT_ENOUGH_DATA},
    };
    // Each parcel is built from plain bytes and so has no recorded entries. The first three rows
    // carry the full 4 + 16 bytes and fail on type; the short one has only 12 bytes behind the
    // presence word and fails on length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel q = parcelOf(c.bytes);
        int fd = -5;
        EXPECT_EQ(c.expected, AParcel_readParcelFileDescriptor(q.get(), &fd));
        EXPECT_EQ(-5, fd);
    }
    int fd;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readParcelFileDescriptor(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readParcelFileDescriptor(nullptr, &fd));
}

TEST(ParcelValuesLayout, EntriesOfOneKindAreNotReadAsTheOther) {
    const int original = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(p.get(), original));
    close(original);
    // Skips the presence word so that the binder read starts exactly on the descriptor entry and
    // is refused for its kind.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 4));
    AIBinder* binder = nullptr;
    EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readStrongBinder(p.get(), &binder));
    EXPECT_EQ(4, AParcel_getDataPosition(p.get()));

    AIBinder* local = AIBinder_new(plainClass(), nullptr);
    Parcel q = newParcel();
    // Imitates the presence word that a descriptor read expects first; without it the read would
    // not get as far as the binder entry behind it.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(q.get(), 1));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(q.get(), local));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(q.get(), 0));
    int fd = -5;
    EXPECT_EQ(STATUS_BAD_TYPE, AParcel_readParcelFileDescriptor(q.get(), &fd));
    EXPECT_EQ(-5, fd);
    // Drops the reference that came with AIBinder_new; the parcel holds its own until it is
    // destroyed.
    AIBinder_decStrong(local);
}

// ---- reset and appendFrom --------------------------------------------------------------------

TEST(ParcelValuesLayout, ResetEmptiesTheParcelAndLetsItsEntriesGo) {
    AIBinder* binder = AIBinder_new(plainClass(), nullptr);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 9));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), binder));
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(p.get(), fd));
    // Entries are listed in the order they were written, so index 1 is the descriptor. Its number
    // has to be saved now, because the reset removes the entry.
    const int held = p->objects[1].fd;
    // One reference belongs to the test and one to the parcel; the reset must give back just the
    // second.
    ASSERT_EQ(2, AIBinder_debugGetRefCount(binder));
    ASSERT_EQ(STATUS_OK, AParcel_reset(p.get()));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    // This has to come before anything else opens a descriptor, which could take over the freed
    // number and make fcntl succeed.
    EXPECT_EQ(-1, fcntl(held, F_GETFD)) << "the parcel's descriptor is closed";
    // The parcel must remain usable: new data starts at offset 0 with no trace of the old content.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 3));
    EXPECT_EQ((Bytes{3, 0, 0, 0}), bytesOf(p.get()));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_reset(nullptr));
    close(fd);
    AIBinder_decStrong(binder);
}

TEST(ParcelValuesLayout, AppendFromCopiesTheRangeWithItsEntriesToTheEnd) {
    AIBinder* binder = AIBinder_new(plainClass(), nullptr);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Parcel from = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(from.get(), 7));                  // [0, 4)
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(from.get(), binder));      // [4, 20)
    ASSERT_EQ(STATUS_OK, AParcel_writeParcelFileDescriptor(from.get(), fd));  // [20, 40)
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(from.get(), 8));                  // [40, 44)
    close(fd);
    Parcel to = parcelOf(Wire().i32(1).i32(2));
    // Placed in the middle on purpose: the append must go to the end of the data, not to the
    // current position, and then leave the position at the new end.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(to.get(), 4));

    // Takes bytes 4 to 44 of the source, leaving out the leading 7. The target grows from 8 to 8 +
    // 40 = 48 bytes.
    ASSERT_EQ(STATUS_OK, AParcel_appendFrom(from.get(), to.get(), 4, 40));
    EXPECT_EQ(48, AParcel_getDataSize(to.get()));
    EXPECT_EQ(48, AParcel_getDataPosition(to.get()));
    Bytes expected = Wire().i32(1).i32(2);
    const Bytes source = rawBytesOf(from.get());
    expected.insert(expected.end(), source.begin() + 4, source.end());
    EXPECT_EQ(expected, rawBytesOf(to.get()));
    // The three holders are the test, the source parcel and the target parcel.
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder)) << "the copy holds its own reference";
    ASSERT_EQ(2u, to->objects.size());
    // Offsets are rebased by the target's old size minus the range start, 8 - 4 = 4. The binder
    // entry moves from 4 to 8, and the descriptor entry from 24, behind its presence word at 20,
    // to 28.
    EXPECT_EQ(8u, to->objects[0].offset);
    EXPECT_EQ(28u, to->objects[1].offset);
    EXPECT_NE(from->objects[1].fd, to->objects[1].fd) << "the copy holds its own descriptor";

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(to.get(), 8));
    AIBinder* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(to.get(), &read));
    EXPECT_EQ(binder, read);
    // A successful binder read hands the caller a reference of its own, which has to be dropped or
    // the counts checked below would be one too high.
    AIBinder_decStrong(read);
    int readFd = -1;
    ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(to.get(), &readFd));
    // Compares against the source's descriptor, so the source parcel must still be alive here.
    EXPECT_TRUE(sameFile(readFd, from->objects[1].fd));
    close(readFd);
    int32_t behind = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(to.get(), &behind));
    EXPECT_EQ(8, behind);

    // This is the smart pointer's reset, which deletes the whole parcel, unlike AParcel_reset. The
    // count falls by one for each parcel destroyed.
    from.reset();
    EXPECT_EQ(2, AIBinder_debugGetRefCount(binder));
    to.reset();
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    AIBinder_decStrong(binder);
}

// Source and target are the same object, so the data and the entry list grow while they are also
// being copied from. The range must stay what it was at the start: 4 + 16 = 20 bytes are copied
// once, giving 40.
TEST(ParcelValuesLayout, AppendFromItselfDoublesTheParcel) {
    AIBinder* binder = AIBinder_new(plainClass(), nullptr);
    Parcel p = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 5));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p.get(), binder));
    ASSERT_EQ(STATUS_OK, AParcel_appendFrom(p.get(), p.get(), 0, AParcel_getDataSize(p.get())));
    EXPECT_EQ(40, AParcel_getDataSize(p.get()));
    ASSERT_EQ(2u, p->objects.size());
    // The copied entry sits at its old offset 4 plus the old size 20. Each of the two entries
    // holds a reference, which together with the test's own makes three.
    EXPECT_EQ(24u, p->objects[1].offset);
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder));
    const Bytes bytes = rawBytesOf(p.get());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 20), Bytes(bytes.begin() + 20, bytes.end()));
    p.reset();
    AIBinder_decStrong(binder);
}

TEST(ParcelValuesLayout, AppendFromRefusesBadRangesAndRangesThatCutAnEntry) {
    AIBinder* binder = AIBinder_new(plainClass(), nullptr);
    Parcel from = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(from.get(), 7));              // [0, 4)
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(from.get(), binder));  // [4, 20)
    Parcel to = parcelOf(Wire().i32(1));
    // An unusual position that no append would leave by chance, so the check in the loop notices
    // even a small move.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(to.get(), 2));
    const struct {
        // The source is 20 bytes long. {21, 0} starts past the end although it is empty, {16, 8}
        // would end at 24, and INT32_MAX + 1 does not fit an int32, so the bound cannot be tested
        // with a plain 32-bit sum. {0, 8} and {8, 12} lie within the data but cut the entry at [4,
        // 20).
        int32_t start, size;
    } refused[] = {{-1, 4}, {0, -1},        {21, 0}, {16, 8},
                   {0, 21}, {INT32_MAX, 1}, {0, 8},  // ends inside the entry
                   {8, 12}};                         // starts inside it
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.size));
        EXPECT_EQ(STATUS_BAD_VALUE, AParcel_appendFrom(from.get(), to.get(), c.start, c.size));
        EXPECT_EQ((Bytes{1, 0, 0, 0}), bytesOf(to.get()));
        EXPECT_EQ(2, AParcel_getDataPosition(to.get()));
    }
    // Still only the test and the source: no refused append may keep a reference.
    EXPECT_EQ(2, AIBinder_debugGetRefCount(binder));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_appendFrom(nullptr, to.get(), 0, 0));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_appendFrom(from.get(), nullptr, 0, 0));
    // The bytes before the entry, and an empty range, are fine.
    ASSERT_EQ(STATUS_OK, AParcel_appendFrom(from.get(), to.get(), 0, 4));
    // A start equal to the size is allowed for an empty range, one byte before the refused {21,
    // 0}.
    ASSERT_EQ(STATUS_OK, AParcel_appendFrom(from.get(), to.get(), 20, 0));
    // The copied range holds no entry, so the target can still be marshalled by bytesOf.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 7, 0, 0, 0}), bytesOf(to.get()));
    from.reset();
    AIBinder_decStrong(binder);
}

}  // namespace
