// Container callbacks of the parcel reads and writes, case by case against their contract,
// and the std:: wrappers through real parcels.
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using ndk::AParcel_stdStringAllocator;
using ndk::AParcel_stdVectorAllocator;
using ndk::AParcel_stdVectorExternalAllocator;
using ndk::AParcel_stdVectorStringElementAllocator;
using ndk::AParcel_stdVectorStringElementGetter;

// One row of an allocator table. count is the element count as the platform would pass it, and in
// a refused row after repeats before.
template <typename Vector>
struct VectorCase {
    const char* name;
    Vector before;
    int32_t count;
    bool accepted;
    Vector after;
};

// Runs each case through `allocator` on a vector holding `before`: a refused count leaves the
// vector (contents and storage) and the out pointer alone; an accepted one leaves exactly
// `after` and hands out the vector's own storage.
template <typename T, typename Vector>
void checkVectorAllocator(bool (*allocator)(void*, int32_t, T**),
                          const std::vector<VectorCase<Vector>>& cases) {
    for (const VectorCase<Vector>& c : cases) {
        SCOPED_TRACE(c.name);
        Vector vector = c.before;
        // Remembered so that a refusal that reallocates is caught even if the contents come out
        // the same.
        const void* storageBefore = vector.data();
        // Its address stands in for a pointer the allocator has not written, which works better
        // than null because null could also be a written value.
        T untouched{};
        T* out = &untouched;
        EXPECT_EQ(allocator(&vector, c.count, &out), c.accepted);
        EXPECT_EQ(vector, c.after);
        if (c.accepted) {
            // Both sides are compared as plain addresses because T and the vector's element type
            // may differ, as with int8_t over uint8_t.
            EXPECT_EQ(static_cast<const void*>(out), static_cast<const void*>(vector.data()));
            // An empty vector may have a null data(), so a non-null pointer is required only when
            // there is something to fill.
            if (c.count > 0) {
                EXPECT_NE(out, nullptr);
            }
        } else {
            EXPECT_EQ(out, &untouched);
            EXPECT_EQ(static_cast<const void*>(vector.data()), storageBefore);
        }
    }
}

TEST(AParcel_stdVectorAllocator, Int32CountsResizeExactlyAndNegativeCountsTouchNothing) {
    using V = std::vector<int32_t>;
    // Growth keeps the old elements and zero-fills the new ones, so {9} with a count of 3 becomes
    // {9, 0, 0}. A count of 0 is accepted and differs from -1, which stands for a null array.
    checkVectorAllocator<int32_t, V>(
        AParcel_stdVectorAllocator<int32_t>,
        {
            {"null (-1)", {1, 2, 3}, -1, false, {1, 2, 3}},
            {"most negative", {1}, INT32_MIN, false, {1}},
            {"zero on empty", {}, 0, true, {}},
            {"zero empties", {4, 5}, 0, true, {}},
            {"cut", {1, 2, 3, 4}, 2, true, {1, 2}},
            {"grow with zeros", {9}, 3, true, {9, 0, 0}},
            {"same size", {INT32_MIN, INT32_MAX}, 2, true, {INT32_MIN, INT32_MAX}},
        });
}

TEST(AParcel_stdVectorAllocator, ByteCountsResizeAnUnsignedByteVector) {
    using V = std::vector<uint8_t>;
    // The out pointer is int8_t* while the vector holds uint8_t: T names the type the platform
    // writes, and the vector's element type is the allocator's default for it.
    checkVectorAllocator<int8_t, V>(AParcel_stdVectorAllocator<int8_t>,
                                    {
                                        {"null (-1)", {1, 2}, -1, false, {1, 2}},
                                        {"most negative", {}, INT32_MIN, false, {}},
                                        {"zero empties", {0xff}, 0, true, {}},
                                        {"cut", {0xff, 0x80, 0x7f}, 1, true, {0xff}},
                                        {"grow with zeros", {0xaa}, 4, true, {0xaa, 0, 0, 0}},
                                    });
}

TEST(AParcel_stdVectorAllocator, ByteCountsCanResizeASignedByteVectorWhenAskedFor) {
    using V = std::vector<int8_t>;
    // Naming the vector type as the second template argument replaces the unsigned default.
    checkVectorAllocator<int8_t, V>(AParcel_stdVectorAllocator<int8_t, V>,
                                    {
                                        {"null (-1)", {-1}, -1, false, {-1}},
                                        {"cut", {-1, -2, -3}, 2, true, {-1, -2}},
                                        {"grow with zeros", {}, 2, true, {0, 0}},
                                    });
}

TEST(AParcel_stdVectorAllocator, TheByteAllocatorFillsUnsignedBytesWithEveryValueIntact) {
    // The byte read is handed this very instantiation with a std::vector<uint8_t>.
    bool (*byteAllocator)(void*, int32_t, int8_t**) = AParcel_stdVectorAllocator<int8_t>;
    bool (*unsignedVectorAllocator)(void*, int32_t, int8_t**) =
        AParcel_stdVectorAllocator<int8_t, std::vector<uint8_t>>;
    // Equal function addresses show that the default vector type for int8_t is
    // std::vector<uint8_t>. If it were another one, the allocator would cast the void* to the
    // wrong vector.
    EXPECT_EQ(byteAllocator, unsignedVectorAllocator);

    std::vector<uint8_t> bytes;
    int8_t* out = nullptr;
    ASSERT_TRUE(byteAllocator(&bytes, 4, &out));
    const int8_t written[] = {-1, -128, 127, 0};
    // The bytes are stored through the signed pointer, as the platform does. Their bit patterns
    // stay the same, so -1 reads back as 0xff and -128 as 0x80.
    std::memcpy(out, written, sizeof written);
    EXPECT_EQ(bytes, std::vector<uint8_t>({0xff, 0x80, 0x7f, 0x00}));
}

// Refuses any allocation of more than kLimit elements, as an exhausted heap would.
template <typename T>
struct LimitedAllocator {
    using value_type = T;
    // The limit applies to a single request and is counted in elements, not bytes.
    static constexpr size_t kLimit = 16;
    LimitedAllocator() = default;
    // Containers may rebind an allocator to another element type, and this conversion is what lets
    // them.
    template <typename U>
    LimitedAllocator(const LimitedAllocator<U>&) {}
    T* allocate(size_t n) {
        // Throws as the standard allocator does, so the code under test has to turn the exception
        // into a refusal instead of letting it out.
        if (n > kLimit) throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    // There is no state, so storage taken from one copy may be given back through another.
    bool operator==(const LimitedAllocator&) const { return true; }
    bool operator!=(const LimitedAllocator&) const { return false; }
};

TEST(AParcel_stdVectorAllocator, AFailedAllocationRefusesTheCountAndLeavesEverythingAlone) {
    using V = std::vector<int32_t, LimitedAllocator<int32_t>>;
    // Starting from one element matters. A vector may ask for more than it needs when it grows:
    // from 1 to 16 the request is still 16, but from 9 to 16 doubling would ask for 18 and fail. A
    // request for 17 goes over the limit, and the vector must then keep {1, 2} in the same
    // storage.
    checkVectorAllocator<int32_t, V>(
        AParcel_stdVectorAllocator<int32_t, V>,
        {
            {"within the limit", {1}, 16, true, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {"beyond the limit", {1, 2}, 17, false, {1, 2}},
            {"largest count", {3}, INT32_MAX, false, {3}},
        });
}

// length is the platform's count including the terminating zero, so after is one byte shorter than
// length in the accepted rows.
struct StringCase {
    const char* name;
    std::string before;
    int32_t length;
    bool accepted;
    std::string after;  // size after the call; the platform then fills it
};

TEST(AParcel_stdStringAllocator, LengthCountsTheTerminatorAndNonPositiveLengthsTouchNothing) {
    // "hello" with a length of 3 leaves "he", as the third byte is the terminator. A length of 0
    // has no room even for that, so it is refused together with the negative ones.
    const StringCase cases[] = {
        {"null (-1)", "abc", -1, false, "abc"},
        {"zero", "abc", 0, false, "abc"},
        {"most negative", "abc", INT32_MIN, false, "abc"},
        {"empty text arrives as 1", "abc", 1, true, ""},
        {"cut", "hello", 3, true, "he"},
        {"grow with zeros", "", 4, true, std::string(3, '\0')},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string string = c.before;
        char untouched = 0;
        char* out = &untouched;
        EXPECT_EQ(AParcel_stdStringAllocator(&string, c.length, &out), c.accepted);
        EXPECT_EQ(string, c.after);
        if (!c.accepted) {
            EXPECT_EQ(out, &untouched);
            // out still points at a single local char, so the writes below would run past it.
            continue;
        }
        // With char pointers this macro compares addresses, not text, so it checks that out is the
        // string's own buffer.
        ASSERT_EQ(out, string.data());
        // What the platform then does: length - 1 text bytes and a terminating zero.
        const std::string text = std::string("0123456789").substr(0, c.length - 1);
        // For a length of 4 the text is "012"; for a length of 1 it is empty and only the
        // terminator is written.
        std::memcpy(out, text.data(), text.size());
        // This index equals the string's size, the place of its own terminator, where writing a
        // zero is allowed.
        out[c.length - 1] = '\0';
        // The string must already have the right size before it is filled, because writing through
        // out cannot change it.
        EXPECT_EQ(string, text);
    }
}

TEST(AParcel_stdVectorExternalAllocator, CountsResizeTheStringVectorAndNegativeCountsTouchNothing) {
    using V = std::vector<std::string>;
    const VectorCase<V> cases[] = {
        {"null (-1)", {"a"}, -1, false, {"a"}},
        {"most negative", {}, INT32_MIN, false, {}},
        {"zero empties", {"a", "b"}, 0, true, {}},
        {"cut", {"a", "b", "c"}, 2, true, {"a", "b"}},
        {"grow with empty strings", {"a"}, 3, true, {"a", "", ""}},
    };
    for (const VectorCase<V>& c : cases) {
        SCOPED_TRACE(c.name);
        V vector = c.before;
        // There is no out pointer here: this callback only sets the number of strings, and their
        // bytes go through the element allocator afterwards.
        EXPECT_EQ(AParcel_stdVectorExternalAllocator<std::string>(&vector, c.count), c.accepted);
        // New elements are empty strings; an element that survives a cut or a growth keeps its
        // text.
        EXPECT_EQ(vector, c.after);
    }
}

TEST(AParcel_stdVectorStringElementAllocator, ActsAsTheStringAllocatorOnTheIndexedElementOnly) {
    // "old text" has 8 bytes, so a length of 12 gives 11 bytes: the old 8 and 3 zeros. The
    // expected string needs its explicit size, otherwise it would end at the first zero.
    const StringCase cases[] = {
        {"null element (-1)", "old text", -1, false, "old text"},
        {"zero", "old text", 0, false, "old text"},
        {"empty text", "old text", 1, true, ""},
        {"cut", "old text", 4, true, "old"},
        {"grow with zeros", "old text", 12, true, std::string("old text\0\0\0", 11)},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The neighbours on both sides show up a wrong index, as either of them would then change.
        std::vector<std::string> vector = {"first", c.before, "last"};
        char untouched = 0;
        char* out = &untouched;
        EXPECT_EQ(AParcel_stdVectorStringElementAllocator(&vector, 1, c.length, &out), c.accepted);
        EXPECT_EQ(vector, std::vector<std::string>({"first", c.after, "last"}));
        if (c.accepted) {
            // The address of the middle element's own buffer, so the platform writes into the
            // vector without a copy in between.
            EXPECT_EQ(out, vector[1].data());
        } else {
            EXPECT_EQ(out, &untouched);
        }
    }
}

TEST(AParcel_stdVectorStringElementGetter, GivesEachElementsBytesAndLengthWithoutTerminator) {
    // The third element has a zero inside, which a length found with strlen would cut to 1. The
    // fourth is a single character of two bytes, and its length is 2 because bytes are counted.
    const std::vector<std::string> vector = {"", "abc", std::string("a\0b", 3), "\xc3\xbc"};
    for (size_t index = 0; index < vector.size(); ++index) {
        SCOPED_TRACE(index);
        // -1 is not the length of any element, so a getter that leaves it unset is noticed.
        int32_t length = -1;
        const char* text = AParcel_stdVectorStringElementGetter(&vector, index, &length);
        // The addresses are equal, so the getter lends out the string's own bytes; they are valid
        // only as long as the vector stays unchanged.
        EXPECT_EQ(text, vector[index].c_str());
        EXPECT_EQ(length, static_cast<int32_t>(vector[index].size()));
        // The terminator lies just past the reported length and is not counted in it.
        EXPECT_EQ(text[length], '\0');
    }
}

TEST(ParcelCount, ContainerSizesBeyondInt32AreRefused) {
    // INT32_MAX is the last size that fits. One more would wrap to a negative count if it were
    // simply cast, and a negative count reads as a null array on the other side.
    const struct {
        size_t size;
        bool fits;
    } cases[] = {
        {0, true},
        {1, true},
        {static_cast<size_t>(INT32_MAX), true},
        {static_cast<size_t>(INT32_MAX) + 1, false},
        {static_cast<size_t>(UINT32_MAX) + 1, false},  // would cut to 0
        {std::numeric_limits<size_t>::max(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A value that no row produces, so the check after the call also proves that a refused
        // size leaves the output alone.
        int32_t count = -7;
        EXPECT_EQ(ndk::impl::toParcelCount(c.size, &count), c.fits);
        EXPECT_EQ(count, c.fits ? static_cast<int32_t>(c.size) : -7);
    }
}

// The wrappers through real parcels.
class ParcelWrappers : public ::testing::Test {
  protected:
    // A failed assertion here ends this helper only; the calling test is marked as failed but goes
    // on running.
    void rewind() { ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK); }
    std::vector<uint8_t> wire() const {
        // Copies the parcel from its start whatever the read position is. The check is an EXPECT
        // because an ASSERT cannot be used in a function that returns a value.
        std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel.get())));
        EXPECT_EQ(AParcel_marshal(parcel.get(), bytes.data(), 0, bytes.size()), STATUS_OK);
        return bytes;
    }

    // The framework builds a new fixture for each test, so a test starts with an empty parcel and
    // its position at the start.
    std::unique_ptr<AParcel, void (*)(AParcel*)> parcel{AParcel_create(), AParcel_delete};
};

TEST_F(ParcelWrappers, UnsignedBytesTravelUnchanged) {
    // With 256 entries every byte value is covered, including those from 0x80 up that are negative
    // in the platform's signed type.
    std::vector<uint8_t> sent(256);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), sent), STATUS_OK);
    rewind();
    // Old contents that must be gone after the read, so that appending would be noticed.
    std::vector<uint8_t> received = {1, 2, 3};
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &received), STATUS_OK);
    EXPECT_EQ(received, sent);
}

TEST_F(ParcelWrappers, AByteVectorIsWrittenAsItsCountAndBytes) {
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<uint8_t>({0xff, 0x80, 0x01})),
              STATUS_OK);
    // The count 3 comes first as a little-endian word, then the three bytes and one zero that pads
    // them to a multiple of four, 8 bytes in total.
    EXPECT_EQ(wire(), std::vector<uint8_t>({3, 0, 0, 0, 0xff, 0x80, 0x01, 0}));
}

TEST_F(ParcelWrappers, Int32VectorsStringsAndStringVectorsRoundTripReplacingOldContents) {
    const std::vector<int32_t> numbers = {INT32_MIN, -1, 0, 1, INT32_MAX};
    // The non-ASCII characters are spelled as UTF-8 bytes, so the test does not depend on the
    // encoding the compiler assumes for its source.
    const std::string text = "gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac";
    const std::vector<std::string> texts = {"", "a", "\xc3\xa9t\xc3\xa9", ""};
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), numbers), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), text), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), std::string()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), texts), STATUS_OK);
    rewind();

    // The targets start longer than what arrives, here 7 numbers for 5, so each read has to shrink
    // them and cannot leave a stale tail.
    std::vector<int32_t> numbersRead = {5, 5, 5, 5, 5, 5, 5};
    std::string textRead = "stale stale stale stale";
    std::string emptyRead = "stale";
    std::vector<std::string> textsRead = {"x", "y", "z", "w", "v", "u"};
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &numbersRead), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readString(parcel.get(), &textRead), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readString(parcel.get(), &emptyRead), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &textsRead), STATUS_OK);
    EXPECT_EQ(numbersRead, numbers);
    EXPECT_EQ(textRead, text);
    EXPECT_EQ(emptyRead, "");
    EXPECT_EQ(textsRead, texts);
    // Ending exactly at the end shows that each read consumed as much as its write produced,
    // padding included.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
}

TEST_F(ParcelWrappers, EmptyContainersRoundTripAsEmpty) {
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<uint8_t>()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<int32_t>()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<std::string>()), STATUS_OK);
    rewind();
    // Each target starts with one element, so a read that succeeded without touching it would fail
    // the checks below.
    std::vector<uint8_t> bytes = {1};
    std::vector<int32_t> numbers = {1};
    std::vector<std::string> texts = {"1"};
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &bytes), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &numbers), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &texts), STATUS_OK);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(numbers.empty());
    EXPECT_TRUE(texts.empty());
}

// Reports the element at index 1 as null, in the way a getter does it: a length of -1 and a null
// pointer. The others go to the ordinary getter.
const char* nullSecondElement(const void* arrayData, size_t index, int32_t* outLength) {
    if (index == 1) {
        *outLength = -1;
        return nullptr;
    }
    return AParcel_stdVectorStringElementGetter(arrayData, index, outLength);
}

TEST_F(ParcelWrappers, NullValuesFailTheirRead) {
    // The middle string is really empty. The null comes from nullSecondElement, so the last case
    // shows that a null element and an empty one are different on the wire.
    const std::vector<std::string> withNull = {"a", "", "c"};
    const struct {
        const char* name;
        // Plain function pointers, so the lambdas may not capture anything; that is why the
        // strings are passed as a parameter that most of the writers ignore.
        binder_status_t (*write)(AParcel*, const std::vector<std::string>&);
        binder_status_t (*read)(const AParcel*);
    } cases[] = {
        {"byte array",
         [](AParcel* p, const std::vector<std::string>&) {
             // A null pointer with a length of -1 writes a null array, which is valid in a parcel.
             // It is the wrapper's read that has to refuse it, as a plain vector cannot hold null.
             return AParcel_writeByteArray(p, nullptr, -1);
         },
         [](const AParcel* p) {
             std::vector<uint8_t> v;
             return ndk::AParcel_readVector(p, &v);
         }},
        {"int32 array",
         [](AParcel* p, const std::vector<std::string>&) {
             return AParcel_writeInt32Array(p, nullptr, -1);
         },
         [](const AParcel* p) {
             std::vector<int32_t> v;
             return ndk::AParcel_readVector(p, &v);
         }},
        {"string",
         [](AParcel* p, const std::vector<std::string>&) {
             return AParcel_writeString(p, nullptr, -1);
         },
         [](const AParcel* p) {
             std::string s;
             return ndk::AParcel_readString(p, &s);
         }},
        {"string array",
         [](AParcel* p, const std::vector<std::string>&) {
             return AParcel_writeStringArray(p, nullptr, -1, AParcel_stdVectorStringElementGetter);
         },
         [](const AParcel* p) {
             std::vector<std::string> v;
             return ndk::AParcel_readVector(p, &v);
         }},
        {"string array element",
         [](AParcel* p, const std::vector<std::string>& v) {
             return AParcel_writeStringArray(p, &v, 3, nullSecondElement);
         },
         [](const AParcel* p) {
             std::vector<std::string> v;
             return ndk::AParcel_readVector(p, &v);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parcel for each case keeps the leftovers of a failed read away from the next one.
        parcel.reset(AParcel_create());
        ASSERT_EQ(c.write(parcel.get(), withNull), STATUS_OK);
        rewind();
        // Only failure is required here; which status reports it is left open.
        EXPECT_NE(c.read(parcel.get()), STATUS_OK);
    }
}

// ---- binders and parcelables ----------------------------------------------------------------

binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// Each call gives a separate binder of one shared class, so two results compare unequal. The class
// has no onDestroy hook because the user data is null and there is nothing to free.
ndk::SpAIBinder newBinder() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "ndk.test.IPlain", [](void* a) { return a; }, nullptr, noTransactions);
    return ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

TEST_F(ParcelWrappers, NullableBindersTakeNullAndRequiredOnesRefuseIt) {
    // The parcel ends up holding binder, null, binder, null. The reads below follow that order,
    // with the last null meeting the required read.
    const ndk::SpAIBinder binder = newBinder();
    ASSERT_EQ(ndk::AParcel_writeNullableStrongBinder(parcel.get(), binder), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableStrongBinder(parcel.get(), ndk::SpAIBinder()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeRequiredStrongBinder(parcel.get(), binder), STATUS_OK);
    // Taken just before the refused write, so that a partly written entry would show as a larger
    // size.
    const int32_t size = AParcel_getDataSize(parcel.get());
    EXPECT_EQ(ndk::AParcel_writeRequiredStrongBinder(parcel.get(), ndk::SpAIBinder()),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), size) << "a refused binder writes nothing";
    // The nullable writer puts in the null that the required writer refused, to give the required
    // reader something to refuse.
    ASSERT_EQ(ndk::AParcel_writeNullableStrongBinder(parcel.get(), ndk::SpAIBinder()), STATUS_OK);
    rewind();

    ndk::SpAIBinder read = newBinder();  // replaced by what the entry names
    ASSERT_EQ(ndk::AParcel_readNullableStrongBinder(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, binder);
    ASSERT_EQ(ndk::AParcel_readNullableStrongBinder(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read.get(), nullptr);
    ASSERT_EQ(ndk::AParcel_readRequiredStrongBinder(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, binder);
    // The handle still has the binder from the read before, which lets the next check see whether
    // the refusal cleared it.
    EXPECT_EQ(ndk::AParcel_readRequiredStrongBinder(parcel.get(), &read), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(read, binder) << "a refused read leaves the handle alone";
    // The refused entry has still been consumed, so a caller cannot read it a second time without
    // moving the position.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
    // Nothing is left to read, and this gives a different error from a null entry. The handle
    // keeps its value here too.
    EXPECT_EQ(ndk::AParcel_readNullableStrongBinder(parcel.get(), &read), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(read, binder);
}

// A parcelable whose body is its value and a marker, so that the layout shows in the bytes.
struct Point {
    // Starts at -1, so a body that was not read can be told from the values the tests send.
    int32_t x = -1;
    binder_status_t writeToParcel(AParcel* p) const {
        binder_status_t s = AParcel_writeInt32(p, 0x50);
        // The value follows only if the marker was written; otherwise the first error is returned.
        return s == STATUS_OK ? AParcel_writeInt32(p, x) : s;
    }
    binder_status_t readFromParcel(const AParcel* p) {
        int32_t marker = 0;
        binder_status_t s = AParcel_readInt32(p, &marker);
        // A wrong marker stops the read before the value, so x keeps what it had.
        if (s == STATUS_OK && marker != 0x50) s = STATUS_BAD_VALUE;
        return s == STATUS_OK ? AParcel_readInt32(p, &x) : s;
    }
};

bool operator==(const Point& a, const Point& b) { return a.x == b.x; }

// Builds the expected bytes word by word, lowest byte first: 0x50 becomes 50 00 00 00.
std::vector<uint8_t> le(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> bytes;
    for (int32_t w : words) {
        // The word is made unsigned before the shift, so negative values give their two's
        // complement bytes.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(uint32_t(w) >> (8 * k)));
    }
    return bytes;
}

TEST_F(ParcelWrappers, ParcelablesArePresenceWordThenBodyAndNullIsZeroAlone) {
    // Five values and a bare 0 go in. A present one takes three words, the presence word 1, the
    // marker and x; a null one takes a single 0 with no body after it.
    ASSERT_EQ(ndk::AParcel_writeParcelable(parcel.get(), Point{7}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableParcelable(parcel.get(), std::optional<Point>()),
              STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableParcelable(parcel.get(), std::optional<Point>(Point{8})),
              STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableParcelable(parcel.get(), std::unique_ptr<Point>()),
              STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableParcelable(parcel.get(), std::make_unique<Point>(Point{9})),
              STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0), STATUS_OK);  // a null one, for the plain read
    // Read in groups this is 1 0x50 7, then 0, then 1 0x50 8, then 0, then 1 0x50 9, and the last
    // 0 from the plain write.
    EXPECT_EQ(wire(), le({1, 0x50, 7, 0, 1, 0x50, 8, 0, 1, 0x50, 9, 0}));
    rewind();

    Point plain;
    ASSERT_EQ(ndk::AParcel_readParcelable(parcel.get(), &plain), STATUS_OK);
    EXPECT_EQ(plain.x, 7);
    // Holds a value beforehand, so the null entry has to clear it; the next read then has to fill
    // an empty optional again.
    std::optional<Point> optional = Point{5};
    ASSERT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &optional), STATUS_OK);
    EXPECT_FALSE(optional.has_value());
    ASSERT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &optional), STATUS_OK);
    ASSERT_TRUE(optional.has_value());
    EXPECT_EQ(optional->x, 8);
    // The same two steps for unique_ptr: a full pointer is emptied by the null entry, then a new
    // object is made for the one that is present.
    std::unique_ptr<Point> pointer = std::make_unique<Point>();
    ASSERT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &pointer), STATUS_OK);
    EXPECT_EQ(pointer, nullptr);
    ASSERT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &pointer), STATUS_OK);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->x, 9);
    // A plain Point cannot express null, so the read is refused, and the value from the first read
    // stays.
    EXPECT_EQ(ndk::AParcel_readParcelable(parcel.get(), &plain), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(plain.x, 7);
}

TEST_F(ParcelWrappers, ABodyThatFailsFailsItsParcelableRead) {
    // Present, but the body's marker is wrong.
    std::vector<uint8_t> bytes = le({1, 0x51, 3});
    // The presence word 1 promises a body, but the marker 0x51 is not the 0x50 that Point expects,
    // so the error comes from Point's own readFromParcel and has to be passed on.
    ASSERT_EQ(AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size()), STATUS_OK);
    Point plain;
    EXPECT_EQ(ndk::AParcel_readParcelable(parcel.get(), &plain), STATUS_BAD_VALUE);
    // The same bytes are read again, this time through the nullable reader.
    rewind();
    std::optional<Point> optional;
    EXPECT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &optional), STATUS_BAD_VALUE);
    // A truncated presence word fails before any body is made.
    parcel.reset(AParcel_create());
    std::unique_ptr<Point> pointer;
    // The new parcel is empty, so even the presence word is missing, and the pointer stays null.
    EXPECT_EQ(ndk::AParcel_readNullableParcelable(parcel.get(), &pointer), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(pointer, nullptr);
}

// ---- the other kinds' vectors and descriptors --------------------------------------------------

template <typename T>
void expectRoundTrip(AParcel* parcel, const std::vector<T>& sent) {
    ASSERT_EQ(AParcel_setDataPosition(parcel, 0), STATUS_OK);
    // Clears what the previous call left, so one parcel can serve many calls and the position
    // check at the end concerns this vector alone.
    ASSERT_EQ(AParcel_reset(parcel), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel, sent), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel, 0), STATUS_OK);
    std::vector<T> received(3);  // replaced, not appended to
    ASSERT_EQ(ndk::AParcel_readVector(parcel, &received), STATUS_OK);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(AParcel_getDataPosition(parcel), AParcel_getDataSize(parcel));
}

TEST_F(ParcelWrappers, VectorsOfEveryScalarKindRoundTrip) {
    // The type is given explicitly because it cannot be deduced from a braced list.
    expectRoundTrip<bool>(parcel.get(), {true, false, true});
    expectRoundTrip<bool>(parcel.get(), {});
    expectRoundTrip<char16_t>(parcel.get(), {u'a', char16_t{0xffff}});
    expectRoundTrip<uint32_t>(parcel.get(), {0, 0xffffffffu});
    // The limits of the type would show a value that was narrowed to 32 bits on its way.
    expectRoundTrip<int64_t>(parcel.get(), {INT64_MIN, -1, INT64_MAX});
    expectRoundTrip<uint64_t>(parcel.get(), {UINT64_MAX});
    expectRoundTrip<float>(parcel.get(), {0.25f, -3.5f});
    // 1e-300 is too small for a float, so it would arrive as 0 if the doubles went through one.
    expectRoundTrip<double>(parcel.get(), {1e-300, -2.0});
    expectRoundTrip<Point>(parcel.get(), {Point{1}, Point{-2}});
}

TEST_F(ParcelWrappers, BoolAndParcelableVectorsGoElementByElement) {
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<bool>{true, false}), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<Point>{Point{3}}), STATUS_OK);
    // The first three words are the count 2 and one full word for each bool. Then come the count 1
    // and one Point with its presence word, marker and value.
    EXPECT_EQ(wire(), le({2, 1, 0, 1, 1, 0x50, 3}));
    // A null element of a parcelable vector is refused: the vector holds values, not options.
    std::vector<uint8_t> bytes = le({2, 1, 0x50, 3, 0});
    // A count of 2, a complete first element with x of 3, and then a presence word of 0 where the
    // second element should be.
    ASSERT_EQ(AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size()), STATUS_OK);
    std::vector<Point> points;
    EXPECT_EQ(ndk::AParcel_readVector(parcel.get(), &points), STATUS_UNEXPECTED_NULL);
}

TEST_F(ParcelWrappers, DescriptorHandlesTakeNullOnlyWhenNullable) {
    // A real open file is needed because the parcel passes on descriptors that work, not just
    // their numbers.
    ndk::ScopedFileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(ndk::AParcel_writeRequiredParcelFileDescriptor(parcel.get(), fd), STATUS_OK);
    ASSERT_EQ(
        ndk::AParcel_writeNullableParcelFileDescriptor(parcel.get(), ndk::ScopedFileDescriptor()),
        STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableParcelFileDescriptor(parcel.get(), fd), STATUS_OK);
    // As with binders, the size is kept to show that the refused write below adds nothing.
    const int32_t size = AParcel_getDataSize(parcel.get());
    EXPECT_EQ(
        ndk::AParcel_writeRequiredParcelFileDescriptor(parcel.get(), ndk::ScopedFileDescriptor()),
        STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), size);
    // Puts a null entry at the end for the required reader to refuse.
    ASSERT_EQ(
        ndk::AParcel_writeNullableParcelFileDescriptor(parcel.get(), ndk::ScopedFileDescriptor()),
        STATUS_OK);
    rewind();

    ndk::ScopedFileDescriptor read;
    ASSERT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(parcel.get(), &read), STATUS_OK);
    EXPECT_GE(read.get(), 0);
    // The reader gets a descriptor of its own. The original is still open here, so an equal number
    // would mean that two handles were going to close the same one.
    EXPECT_NE(read.get(), fd.get());
    ASSERT_EQ(ndk::AParcel_readNullableParcelFileDescriptor(parcel.get(), &read), STATUS_OK);
    // The null entry leaves the handle empty, and it no longer has the descriptor from the read
    // before.
    EXPECT_EQ(read.get(), -1);
    ASSERT_EQ(ndk::AParcel_readNullableParcelFileDescriptor(parcel.get(), &read), STATUS_OK);
    EXPECT_GE(read.get(), 0);
    // The number is remembered because the refused read must leave this same descriptor in the
    // handle, and checking only that it is valid would miss a replacement.
    const int kept = read.get();
    EXPECT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(parcel.get(), &read),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(read.get(), kept) << "a refused read leaves the handle alone";
}

}  // namespace
