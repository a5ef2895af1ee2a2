// Parcels from a hostile peer: huge and negative counts, truncation at every byte, a hostile
// word at every offset, refusing callbacks, forged binder entries. Every read must fail with a
// status, stay inside the data, and never hand an allocator more than the data left can hold.
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "parcel_test_support.h"

using namespace parcel_test;

namespace {

// ---- a small golden parcel with one value of every kind -----------------------------------

const std::vector<int8_t> kBytes = {1, 2, 3, 4, 5};
const std::vector<int32_t> kInts = {10, -20, 30};
// Seven UTF-8 bytes but four UTF-16 units: one for 'h', one for the accented letter, two for the
// emoji. Because the byte length and the unit count differ, a read that mixes them up can't return
// the same text.
const std::string kText = "h\xc3\xa9\xf0\x9f\x98\x80";  // "hé😀"
const std::vector<std::string> kTexts = {"ab", ""};
// 1 << 40 doesn't fit in 32 bits and -3 needs its sign carried into the upper half, so a read that
// loses the high word of an element changes both values.
const std::vector<int64_t> kLongs = {-3, int64_t{1} << 40};
const std::vector<double> kDoubles = {0.5, -1e300};
// 0xffff has all sixteen bits set, so it shows whether a char16_t element comes back unsigned and
// unchanged from the wider word it takes in the parcel.
const std::vector<char16_t> kChars = {u'x', char16_t{0xffff}};
// Kept as int32_t, not bool, because ElementSource and ElementBox also serve the parcelable array.
// The boxed values can then be compared directly with this vector.
const std::vector<int32_t> kBools = {1, 0, 1};
const std::vector<int32_t> kParcelables = {4, -7};  // the second is null

// `ends` rises with each value, and its last entry equals bytes.size(), since nothing is written
// after the last mark. The truncation test relies on that last entry to end its scan.
struct Golden {
    Bytes bytes;
    std::vector<size_t> ends;  // where each value of the read sequence ends
};

// The writes here and the reads in readSequence form one list kept in two places: sixteen values
// in the same order, with one mark after each. Adding, dropping or moving a value means changing
// both, or the reads fall out of step with the bytes and with `ends`.
Golden makeGolden() {
    Parcel p = newParcel();
    std::vector<size_t> ends;
    // After a write the data position is the end of that value, padding included. The first int32
    // ends at 4. The byte array then takes a count word and five bytes padded to eight, so it ends
    // at 16.
    auto mark = [&] { ends.push_back(static_cast<size_t>(AParcel_getDataPosition(p.get()))); };
    EXPECT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 7));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeByteArray(p.get(), kBytes.data(), 5));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeInt32Array(p.get(), kInts.data(), 3));
    mark();
    EXPECT_EQ(STATUS_OK,
              AParcel_writeString(p.get(), kText.c_str(), static_cast<int32_t>(kText.size())));
    mark();
    StringArraySource source{kTexts, {}};
    EXPECT_EQ(STATUS_OK, AParcel_writeStringArray(p.get(), &source, 2, StringArraySource::get));
    mark();
    AStatus* status = AStatus_fromServiceSpecificErrorWithMessage(5, "no");
    EXPECT_EQ(STATUS_OK, AParcel_writeStatusHeader(p.get(), status));
    // Writing the header does not take over the status, so it is still released here.
    AStatus_delete(status);
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeBool(p.get(), true));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeChar(p.get(), u'q'));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeInt64(p.get(), -5));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeDouble(p.get(), 2.25));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeInt64Array(p.get(), kLongs.data(), 2));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeDoubleArray(p.get(), kDoubles.data(), 2));
    mark();
    EXPECT_EQ(STATUS_OK, AParcel_writeCharArray(p.get(), kChars.data(), 2));
    mark();
    ElementSource bools{kBools};
    EXPECT_EQ(STATUS_OK, AParcel_writeBoolArray(p.get(), &bools, 3, ElementSource::getBool));
    mark();
    ElementSource parcelables{kParcelables};
    EXPECT_EQ(STATUS_OK, AParcel_writeParcelableArray(p.get(), &parcelables, 2,
                                                      ElementSource::writeParcelable));
    mark();
    // A plain word after the last array shows that the array read stopped exactly at its end. A
    // position off by one word would not give 99.
    EXPECT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 99));
    mark();
    // The marshalled bytes are taken only after the last write, so they cover every recorded end.
    return Golden{bytesOf(p.get()), ends};
}

// Reads the golden sequence from `p`, stopping at the first failure. Each allocator checks the
// lengths it is handed against the bytes left when its read began. Returns how many reads
// succeeded and the failing status (STATUS_OK when all did); `exact` also checks the values.
struct Outcome {
    // Also the index of the read that failed, because reading stops there.
    size_t succeeded = 0;
    binder_status_t failure = STATUS_OK;
};

// The reads capture `p` and `exact` by reference and run in list order on the one moving position
// of the parcel. `exact` suits an unchanged or a truncated golden parcel, where a read that
// succeeds must give the original value. It is off for overwritten parcels, where a read may
// rightly succeed with another value.
Outcome readSequence(const AParcel* p, bool exact) {
    std::vector<std::function<binder_status_t()>> reads = {
        [&] {
            int32_t v = 0;
            binder_status_t s = AParcel_readInt32(p, &v);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(7, v);
            }
            return s;
        },
        [&] {
            ArrayBox<int8_t> box;
            // Taken before the read, because the read moves the position and a later value would
            // be too small a bound for the allocator's check.
            box.left = leftIn(p);
            binder_status_t s = AParcel_readByteArray(p, &box, ArrayBox<int8_t>::allocate);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kBytes, box.values);
            }
            return s;
        },
        [&] {
            ArrayBox<int32_t> box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readInt32Array(p, &box, ArrayBox<int32_t>::allocate);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kInts, box.values);
            }
            return s;
        },
        [&] {
            StringBox box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readString(p, &box, StringBox::allocate);
            // A count of -1 makes a null string that still reads with STATUS_OK, so null is ruled
            // out before the text is fetched. The text is fetched even when `exact` is off, so
            // overwritten parcels go through that step too.
            if (s == STATUS_OK && !box.isNull) {
                const std::string text = box.delivered();
                if (exact) {
                    EXPECT_EQ(kText, text);
                }
            }
            return s;
        },
        [&] {
            StringArrayBox box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readStringArray(p, &box, StringArrayBox::allocate,
                                                        StringArrayBox::allocateElement);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kTexts, box.values);
            }
            return s;
        },
        [&] {
            // On success the caller owns the status. It is deleted whether or not the values are
            // checked, otherwise each run over an overwritten parcel could leak one.
            AStatus* status = nullptr;
            binder_status_t s = AParcel_readStatusHeader(p, &status);
            if (s == STATUS_OK) {
                if (exact) {
                    EXPECT_EQ(EX_SERVICE_SPECIFIC, AStatus_getExceptionCode(status));
                    EXPECT_EQ(5, AStatus_getServiceSpecificError(status));
                    EXPECT_STREQ("no", AStatus_getMessage(status));
                }
                AStatus_delete(status);
            }
            return s;
        },
        [&] {
            bool v = false;
            binder_status_t s = AParcel_readBool(p, &v);
            if (exact && s == STATUS_OK) {
                EXPECT_TRUE(v);
            }
            return s;
        },
        [&] {
            char16_t v = 0;
            binder_status_t s = AParcel_readChar(p, &v);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(u'q', v);
            }
            return s;
        },
        [&] {
            int64_t v = 0;
            binder_status_t s = AParcel_readInt64(p, &v);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(-5, v);
            }
            return s;
        },
        [&] {
            double v = 0;
            binder_status_t s = AParcel_readDouble(p, &v);
            if (exact && s == STATUS_OK) {
                // 2.25 has an exact binary form and is copied, not computed, so plain equality is
                // right here.
                EXPECT_EQ(2.25, v);
            }
            return s;
        },
        [&] {
            ArrayBox<int64_t> box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readInt64Array(p, &box, ArrayBox<int64_t>::allocate);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kLongs, box.values);
            }
            return s;
        },
        [&] {
            ArrayBox<double> box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readDoubleArray(p, &box, ArrayBox<double>::allocate);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kDoubles, box.values);
            }
            return s;
        },
        [&] {
            ArrayBox<char16_t> box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readCharArray(p, &box, ArrayBox<char16_t>::allocate);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kChars, box.values);
            }
            return s;
        },
        [&] {
            // The same box type serves bools and parcelables. Only the element callback passed to
            // the read differs.
            ElementBox box;
            box.left = leftIn(p);
            binder_status_t s =
                AParcel_readBoolArray(p, &box, ElementBox::allocate, ElementBox::setBool);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kBools, box.values);
            }
            return s;
        },
        [&] {
            ElementBox box;
            box.left = leftIn(p);
            binder_status_t s = AParcel_readParcelableArray(p, &box, ElementBox::allocate,
                                                            ElementBox::readParcelable);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(kParcelables, box.values);
            }
            return s;
        },
        [&] {
            int32_t v = 0;
            binder_status_t s = AParcel_readInt32(p, &v);
            if (exact && s == STATUS_OK) {
                EXPECT_EQ(99, v);
            }
            return s;
        },
    };
    Outcome outcome;
    for (auto& read : reads) {
        // The position is checked around every read, and before the status is looked at, so a
        // failing read must also leave it between its starting point and the end of the data.
        const int32_t before = AParcel_getDataPosition(p);
        binder_status_t s = read();
        const int32_t after = AParcel_getDataPosition(p);
        EXPECT_GE(after, before) << "a read moved the position backwards";
        EXPECT_LE(after, AParcel_getDataSize(p)) << "a read moved the position past the data";
        if (s != STATUS_OK) {
            outcome.failure = s;
            // Stop here: after a failed read the position need not be at the start of the next
            // value, so later results would mean nothing.
            return outcome;
        }
        ++outcome.succeeded;
    }
    return outcome;
}

// The baseline for the truncation and overwrite tests. If the writes and reads disagree on the
// unchanged bytes, the results of those two say nothing.
TEST(ParcelHostile, GoldenParcelReadsBackWhole) {
    const Golden golden = makeGolden();
    Parcel p = parcelOf(golden.bytes);
    const Outcome outcome = readSequence(p.get(), true);
    EXPECT_EQ(STATUS_OK, outcome.failure);
    EXPECT_EQ(golden.ends.size(), outcome.succeeded);
    // Ending exactly at the size shows that the sequence covers all the bytes, with no unread
    // tail.
    EXPECT_EQ(golden.bytes.size(), static_cast<size_t>(AParcel_getDataPosition(p.get())));
}

TEST(ParcelHostile, TruncationAtEveryLengthFailsTheStraddlingReadWithNotEnoughData) {
    const Golden golden = makeGolden();
    // The full length is left out, so at least the last value is always cut short. This also
    // bounds the scan of `golden.ends` below: its last entry is the full size, which is greater
    // than every cut.
    for (size_t cut = 0; cut < golden.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Parcel p = parcelOf(Bytes(golden.bytes.begin(), golden.bytes.begin() + cut));
        const Outcome outcome = readSequence(p.get(), true);
        // Every value that ends at or before the cut reads back whole; the next one fails.
        size_t whole = 0;
        while (golden.ends[whole] <= cut) ++whole;
        // With ends beginning 4, 16, 32, a cut at 16 gives two whole values and a cut at 15 gives
        // one. At 15 the five data bytes of the byte array are all present, but its padding is
        // not, and that counts as truncated.
        EXPECT_EQ(whole, outcome.succeeded);
        EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, outcome.failure);
    }
}

TEST(ParcelHostile, HostileWordAtEveryOffsetNeverOverreaches) {
    const Golden golden = makeGolden();
    // The words mix values with a special meaning as a count (-1 for null, 0 for empty), small
    // counts that may fit, counts far beyond the data, and surrogate units that matter when they
    // land inside string text.
    const int32_t hostile[] = {INT32_MIN,
                               -2,
                               -1,
                               0,
                               1,
                               3,
                               0x7fffffff,
                               2000000000,
                               0x40000001,  // count * 4 wraps in 32 bits
                               static_cast<int32_t>(golden.bytes.size()),
                               static_cast<int32_t>(0xdc00d800),  // surrogates, reversed
                               static_cast<int32_t>(0xd800d800)};
    // STATUS_NO_MEMORY and STATUS_UNEXPECTED_NULL are left out on purpose: a read that ends with
    // either one fails the test. STATUS_OK is allowed because a word that lands on plain data only
    // changes a value.
    const std::set<binder_status_t> allowed = {STATUS_OK, STATUS_NOT_ENOUGH_DATA, STATUS_BAD_VALUE};
    // Steps of two bytes also place the word across two neighbouring words and on single UTF-16
    // units. Writing the bound as offset + 4 avoids the unsigned wrap that size - 4 would give for
    // a very short parcel.
    for (size_t offset = 0; offset + 4 <= golden.bytes.size(); offset += 2) {
        for (int32_t word : hostile) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " word " + std::to_string(word));
            Bytes bytes = golden.bytes;
            for (int k = 0; k < 4; ++k) {
                // Stores the word with its lowest byte first, so 0x40000001 becomes 01 00 00 40.
                // The cast to uint32_t makes the shift work on an unsigned value, also for
                // negative words.
                bytes[offset + k] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * k));
            }
            Parcel p = parcelOf(bytes);
            // Values aren't compared here. What is checked is the position after each read, the
            // lengths given to the allocators and the final status.
            const Outcome outcome = readSequence(p.get(), false);
            EXPECT_TRUE(allowed.count(outcome.failure)) << outcome.failure;
        }
    }
}

// ---- huge and negative counts ---------------------------------------------------------------

// Runs one read of the given kind on `p` with callbacks that record whether they were called.
struct KindRead {
    // Used for trace messages, but also matched by text in the one-word-per-element test, which
    // skips "ByteArray" and "String". Renaming either kind means changing that test too.
    const char* name;
    // Each reader must store its number of callback calls in `calls`. The tests preset it to -1,
    // so a reader that forgets to store it fails the comparison with 0.
    std::function<binder_status_t(const AParcel*, int* calls)> read;
};

// A contiguous array read of element type T.
template <typename T>
KindRead contiguousKind(const char* name, binder_status_t (*read)(const AParcel*, void*,
                                                                  bool (*)(void*, int32_t, T**))) {
    // The function pointer is captured by value because the lambda outlives this call inside the
    // std::function. The box is made afresh for each read, so no call count carries over.
    return {name, [read](const AParcel* p, int* calls) {
                ArrayBox<T> box;
                box.left = leftIn(p);
                binder_status_t s = read(p, &box, ArrayBox<T>::allocate);
                *calls = box.calls;
                return s;
            }};
}

// Lists the kinds that begin with an int32 count and deliver through callbacks. The count tests
// give every entry the same bytes, so a kind without a leading count doesn't belong here; the
// end-of-data test adds such kinds to its own copy.
std::vector<KindRead> everyKind() {
    return {
        contiguousKind<uint32_t>("Uint32Array", AParcel_readUint32Array),
        contiguousKind<int64_t>("Int64Array", AParcel_readInt64Array),
        contiguousKind<uint64_t>("Uint64Array", AParcel_readUint64Array),
        contiguousKind<float>("FloatArray", AParcel_readFloatArray),
        contiguousKind<double>("DoubleArray", AParcel_readDoubleArray),
        contiguousKind<char16_t>("CharArray", AParcel_readCharArray),
        {"BoolArray",
         [](const AParcel* p, int* calls) {
             ElementBox box;
             box.left = leftIn(p);
             // The allocator calls and the element calls are added up, so a total of 0 proves that
             // neither callback ran.
             binder_status_t s =
                 AParcel_readBoolArray(p, &box, ElementBox::allocate, ElementBox::setBool);
             *calls = box.calls + box.elementCalls;
             return s;
         }},
        {"ParcelableArray",
         [](const AParcel* p, int* calls) {
             ElementBox box;
             box.left = leftIn(p);
             binder_status_t s = AParcel_readParcelableArray(p, &box, ElementBox::allocate,
                                                             ElementBox::readParcelable);
             *calls = box.calls + box.elementCalls;
             return s;
         }},
        {"ByteArray",
         [](const AParcel* p, int* calls) {
             ArrayBox<int8_t> box;
             box.left = leftIn(p);
             binder_status_t s = AParcel_readByteArray(p, &box, ArrayBox<int8_t>::allocate);
             *calls = box.calls;
             return s;
         }},
        {"Int32Array",
         [](const AParcel* p, int* calls) {
             ArrayBox<int32_t> box;
             box.left = leftIn(p);
             binder_status_t s = AParcel_readInt32Array(p, &box, ArrayBox<int32_t>::allocate);
             *calls = box.calls;
             return s;
         }},
        {"String",
         [](const AParcel* p, int* calls) {
             StringBox box;
             box.left = leftIn(p);
             binder_status_t s = AParcel_readString(p, &box, StringBox::allocate);
             *calls = box.calls;
             return s;
         }},
        {"StringArray",
         [](const AParcel* p, int* calls) {
             StringArrayBox box;
             box.left = leftIn(p);
             binder_status_t s = AParcel_readStringArray(p, &box, StringArrayBox::allocate,
                                                         StringArrayBox::allocateElement);
             *calls = box.arrayCalls + box.elementCalls;
             return s;
         }},
    };
}

// Eight bytes follow the count. Nine is the smallest count that can't fit even at one byte per
// element. 0x40000000 and 0x40000001 times 4 would wrap to 0 and 4 in 32 bits and seem to fit, so
// the size check has to be done in a wider type or by division.
TEST(ParcelHostile, HugeCountInATwelveByteParcelFailsAtOnceWithoutAllocating) {
    for (int32_t count : {2000000000, INT32_MAX, 0x40000000, 0x40000001, 9}) {
        for (const KindRead& kind : everyKind()) {
            SCOPED_TRACE(std::string(kind.name) + " count " + std::to_string(count));
            Parcel p = parcelOf(Wire().i32(count).i32(0).i32(0));
            int calls = -1;
            EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, kind.read(p.get(), &calls));
            EXPECT_EQ(0, calls);
        }
    }
}

// -1 is the valid mark for null, so -2 is the nearest malformed count. INT32_MIN is included
// because it has no positive counterpart in 32 bits, which breaks code that negates the count. The
// status must be STATUS_BAD_VALUE, not the one for missing data.
TEST(ParcelHostile, CountBelowMinusOneIsMalformedAndReachesNoCallback) {
    for (int32_t count : {-2, -1000, INT32_MIN}) {
        for (const KindRead& kind : everyKind()) {
            SCOPED_TRACE(std::string(kind.name) + " count " + std::to_string(count));
            Parcel p = parcelOf(Wire().i32(count).i32(0).i32(0));
            int calls = -1;
            EXPECT_EQ(STATUS_BAD_VALUE, kind.read(p.get(), &calls));
            EXPECT_EQ(0, calls);
        }
    }
}

// Past the end, even exactly at it, nothing is left: every kind fails before any callback,
// whatever the golden data behind position 0 would have said.
TEST(ParcelHostile, ReadsAtOrPastTheEndFailWithNotEnoughDataAndCallNoCallback) {
    // A local copy, extended with reads that take no callback. Those set `calls` to 0 themselves
    // to replace the preset -1.
    std::vector<KindRead> kinds = everyKind();
    kinds.push_back({"Int32", [](const AParcel* p, int* calls) {
                         int32_t v = 0;
                         *calls = 0;
                         return AParcel_readInt32(p, &v);
                     }});
    kinds.push_back({"Int64", [](const AParcel* p, int* calls) {
                         int64_t v = 0;
                         *calls = 0;
                         return AParcel_readInt64(p, &v);
                     }});
    kinds.push_back({"Bool", [](const AParcel* p, int* calls) {
                         bool v = false;
                         *calls = 0;
                         return AParcel_readBool(p, &v);
                     }});
    kinds.push_back({"FileDescriptor", [](const AParcel* p, int* calls) {
                         // -5 is neither a usable descriptor nor the customary -1, so any write to
                         // the output by the failing read shows up.
                         int fd = -5;
                         *calls = 0;
                         binder_status_t s = AParcel_readParcelFileDescriptor(p, &fd);
                         EXPECT_EQ(-5, fd);
                         return s;
                     }});
    kinds.push_back({"StrongBinder", [](const AParcel* p, int* calls) {
                         AIBinder* binder = nullptr;
                         *calls = 0;
                         binder_status_t s = AParcel_readStrongBinder(p, &binder);
                         // The output must still be null, so a failed read has handed over no
                         // reference that would need releasing.
                         EXPECT_EQ(nullptr, binder);
                         return s;
                     }});
    kinds.push_back({"StatusHeader", [](const AParcel* p, int* calls) {
                         AStatus* status = nullptr;
                         *calls = 0;
                         binder_status_t s = AParcel_readStatusHeader(p, &status);
                         EXPECT_EQ(nullptr, status);
                         return s;
                     }});
    const Golden golden = makeGolden();
    const auto size = static_cast<int32_t>(golden.bytes.size());
    // Covers the exact end, an unaligned position just past it, and positions near the top of the
    // range. INT32_MAX - 3 is the first position where adding a four-byte word overflows int32_t,
    // so an end computed in 32 bits would turn negative and look like it is inside the data.
    for (int32_t position : {size, size + 1, size + 4, size + 1000, INT32_MAX - 3, INT32_MAX}) {
        for (const KindRead& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(position));
            Parcel p = parcelOf(golden.bytes);
            // Setting a position past the end succeeds; the read that follows is what fails.
            // ASSERT is needed because a position left at 0 would let the read see the golden
            // data.
            ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), position));
            int calls = -1;
            EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, kind.read(p.get(), &calls));
            EXPECT_EQ(0, calls);
            // A read that fails for lack of data leaves both the position and the size as they
            // were.
            EXPECT_EQ(position, AParcel_getDataPosition(p.get()));
            EXPECT_EQ(size, AParcel_getDataSize(p.get()));
        }
    }
}

TEST(ParcelHostile, ElementArraysNeedOneWordPerElementBeforeAnyCallback) {
    // Four elements need sixteen bytes; twelve are there. Bytes and strings are narrower.
    for (const KindRead& kind : everyKind()) {
        // These two would fit: four bytes need one word, and a string of four units plus its
        // terminator takes ten bytes, padded to the twelve that are there.
        if (std::string(kind.name) == "ByteArray" || std::string(kind.name) == "String") continue;
        SCOPED_TRACE(kind.name);
        Parcel p = parcelOf(Wire().i32(4).i32(0).i32(0).i32(0));
        int calls = -1;
        EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, kind.read(p.get(), &calls));
        EXPECT_EQ(0, calls);
    }
}

TEST(ParcelHostile, StringArrayOfOnlyNullElementsNeedsOneWordEach) {
    // Four null elements need sixteen bytes; twelve are there.
    Parcel p = parcelOf(Wire().i32(4).i32(-1).i32(-1).i32(-1));
    // A null element is the shortest a string can be, a single word of -1, so four bytes per
    // element is the least the array can need. That lets the read reject the count before it asks
    // for the array.
    StringArrayBox box;
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA,
              AParcel_readStringArray(p.get(), &box, StringArrayBox::allocate,
                                      StringArrayBox::allocateElement));
    EXPECT_EQ(0, box.arrayCalls);
}

// ---- refusing callbacks ---------------------------------------------------------------------

TEST(ParcelHostile, RefusedNullFailsWithUnexpectedNullAndRefusedValueWithNoMemory) {
    struct Case {
        const char* name;
        Bytes value;  // a non-null value of the kind
        // `refuse` makes the allocator of the kind return failure, so one case covers a null or a
        // real value, each accepted or refused.
        std::function<binder_status_t(const AParcel*, bool refuse)> read;
    };
    const Case cases[] = {
        {"ByteArray", Wire().i32(1).raw({9, 0, 0, 0}),
         [](const AParcel* p, bool refuse) {
             ArrayBox<int8_t> box;
             box.refuse = refuse;
             return AParcel_readByteArray(p, &box, ArrayBox<int8_t>::allocate);
         }},
        {"Int32Array", Wire().i32(1).i32(9),
         [](const AParcel* p, bool refuse) {
             ArrayBox<int32_t> box;
             box.refuse = refuse;
             return AParcel_readInt32Array(p, &box, ArrayBox<int32_t>::allocate);
         }},
        {"String", Wire().str16({'a'}),
         [](const AParcel* p, bool refuse) {
             StringBox box;
             box.refuse = refuse;
             return AParcel_readString(p, &box, StringBox::allocate);
         }},
        {"StringArray", Wire().i32(0),
         [](const AParcel* p, bool refuse) {
             StringArrayBox box;
             // The value for this kind is an empty array, so the allocator must be called, and its
             // refusal honoured, even for a length of 0.
             box.refuseArray = refuse;
             return AParcel_readStringArray(p, &box, StringArrayBox::allocate,
                                            StringArrayBox::allocateElement);
         }},
        {"Int64Array", Wire().i32(1).i32(9).i32(0),
         [](const AParcel* p, bool refuse) {
             ArrayBox<int64_t> box;
             box.refuse = refuse;
             return AParcel_readInt64Array(p, &box, ArrayBox<int64_t>::allocate);
         }},
        {"CharArray", Wire().i32(1).i32('c'),
         [](const AParcel* p, bool refuse) {
             ArrayBox<char16_t> box;
             box.refuse = refuse;
             return AParcel_readCharArray(p, &box, ArrayBox<char16_t>::allocate);
         }},
        {"BoolArray", Wire().i32(1).i32(1),
         [](const AParcel* p, bool refuse) {
             ElementBox box;
             box.refuse = refuse;
             return AParcel_readBoolArray(p, &box, ElementBox::allocate, ElementBox::setBool);
         }},
        {"ParcelableArray", Wire().i32(1).i32(0),
         [](const AParcel* p, bool refuse) {
             ElementBox box;
             box.refuse = refuse;
             return AParcel_readParcelableArray(p, &box, ElementBox::allocate,
                                                ElementBox::readParcelable);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same refusal has two meanings: for null the caller doesn't accept null, for a real
        // value it could not supply storage. The accepting reads show that the bytes themselves
        // are valid. Each temporary parcel lives until the end of its statement, so the raw
        // pointer stays valid during the read.
        EXPECT_EQ(STATUS_UNEXPECTED_NULL, c.read(parcelOf(Wire().i32(-1)).get(), true));
        EXPECT_EQ(STATUS_OK, c.read(parcelOf(Wire().i32(-1)).get(), false));
        EXPECT_EQ(STATUS_NO_MEMORY, c.read(parcelOf(c.value).get(), true));
        EXPECT_EQ(STATUS_OK, c.read(parcelOf(c.value).get(), false));
    }
}

TEST(ParcelHostile, RefusedStringArrayElementStopsTheReadAtThatElement) {
    // The array is "a", null, "b", so refusing index 1 hits the null element and the other two hit
    // real text. That is why the expected status differs in the middle case.
    const Bytes bytes = Wire().i32(3).str16({'a'}).i32(-1).str16({'b'});
    struct Case {
        int refuse;
        binder_status_t expected;
    } cases[] = {{0, STATUS_NO_MEMORY}, {1, STATUS_UNEXPECTED_NULL}, {2, STATUS_NO_MEMORY}};
    for (const Case& c : cases) {
        SCOPED_TRACE("refusing element " + std::to_string(c.refuse));
        Parcel p = parcelOf(bytes);
        StringArrayBox box;
        box.refuseElement = c.refuse;
        EXPECT_EQ(c.expected, AParcel_readStringArray(p.get(), &box, StringArrayBox::allocate,
                                                      StringArrayBox::allocateElement));
        // The callback runs for each element up to and including the refused one. Refusing index 1
        // gives two calls, and "b" is never offered.
        EXPECT_EQ(c.refuse + 1, box.elementCalls);
    }
}

TEST(ParcelHostile, AllocatorClaimingSuccessWithoutABufferFailsTheRead) {
    // These lambdas capture nothing, so they convert to the plain function pointers the API takes.
    // They ignore the user data, which is why the reads below can pass null for it.
    auto noBuffer8 = [](void*, int32_t, int8_t** buffer) {
        *buffer = nullptr;
        return true;
    };
    auto noBuffer32 = [](void*, int32_t, int32_t** buffer) {
        *buffer = nullptr;
        return true;
    };
    auto noText = [](void*, int32_t, char** buffer) {
        *buffer = nullptr;
        return true;
    };
    EXPECT_EQ(STATUS_NO_MEMORY,
              AParcel_readByteArray(parcelOf(Wire().i32(1).i32(0)).get(), nullptr, noBuffer8));
    EXPECT_EQ(STATUS_NO_MEMORY,
              AParcel_readInt32Array(parcelOf(Wire().i32(1).i32(0)).get(), nullptr, noBuffer32));
    // Even an empty string needs a buffer, for its terminator, so a null one fails here. A byte or
    // char array of length 0 has nothing to store and succeeds with the same kind of allocator.
    EXPECT_EQ(STATUS_NO_MEMORY,
              AParcel_readString(parcelOf(Wire().str16({})).get(), nullptr, noText));
    auto noChars = [](void*, int32_t, char16_t** buffer) {
        *buffer = nullptr;
        return true;
    };
    auto noLongs = [](void*, int32_t, int64_t** buffer) {
        *buffer = nullptr;
        return true;
    };
    EXPECT_EQ(STATUS_NO_MEMORY,
              AParcel_readCharArray(parcelOf(Wire().i32(1).i32(0)).get(), nullptr, noChars));
    EXPECT_EQ(STATUS_NO_MEMORY, AParcel_readInt64Array(parcelOf(Wire().i32(1).i32(0).i32(0)).get(),
                                                       nullptr, noLongs));
    EXPECT_EQ(STATUS_OK, AParcel_readCharArray(parcelOf(Wire().i32(0)).get(), nullptr, noChars));
    // An empty array needs no buffer.
    EXPECT_EQ(STATUS_OK, AParcel_readByteArray(parcelOf(Wire().i32(0)).get(), nullptr, noBuffer8));
}

// ---- status headers and binder entries ------------------------------------------------------

TEST(ParcelHostile, MalformedStatusHeadersFailWithAStatus) {
    // A header with an exception holds the code, the message and a trace size, then an error
    // number for EX_SERVICE_SPECIFIC. Each case breaks one of these parts. A trace size that is
    // negative or beyond the data is malformed, while a part that is simply absent counts as
    // missing data.
    struct Case {
        const char* name;
        Bytes bytes;
        binder_status_t expected;
    } cases[] = {
        {"TraceSizePastTheData", Wire().i32(EX_ILLEGAL_STATE).str16({}).i32(1000),
         STATUS_BAD_VALUE},
        {"NegativeTraceSize", Wire().i32(EX_ILLEGAL_STATE).str16({}).i32(-1), STATUS_BAD_VALUE},
        {"MissingTraceSize", Wire().i32(EX_ILLEGAL_STATE).str16({}), STATUS_NOT_ENOUGH_DATA},
        {"MissingServiceSpecificCode", Wire().i32(EX_SERVICE_SPECIFIC).str16({}).i32(0),
         STATUS_NOT_ENOUGH_DATA},
        {"HugeMessage", Wire().i32(EX_SECURITY).i32(2000000000).i32(0), STATUS_NOT_ENOUGH_DATA},
        {"IllFormedMessage", Wire().i32(EX_SECURITY).str16({0xdc00}).i32(0), STATUS_BAD_VALUE},
        {"Empty", Bytes{}, STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p = parcelOf(c.bytes);
        AStatus* status = nullptr;
        EXPECT_EQ(c.expected, AParcel_readStatusHeader(p.get(), &status));
        // No status object comes out of a failed read, so there is nothing to delete.
        EXPECT_EQ(nullptr, status);
    }
}

TEST(ParcelHostile, StatusHeaderSkipsARemoteTraceThatFitsTheData) {
    // The trace size of 8 counts the bytes after the size word, so both -1 words are skipped and
    // the next read finds 42. If the size word were counted as well, that read would give -1.
    Parcel p = parcelOf(Wire().i32(EX_ILLEGAL_STATE).str16({'x'}).i32(8).i32(-1).i32(-1).i32(42));
    AStatus* status = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(p.get(), &status));
    EXPECT_EQ(EX_ILLEGAL_STATE, AStatus_getExceptionCode(status));
    EXPECT_STREQ("x", AStatus_getMessage(status));
    AStatus_delete(status);
    int32_t next = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &next));
    EXPECT_EQ(42, next);
}

TEST(ParcelHostile, AFailingElementStopsTheArrayReadAtThatElement) {
    // A count of three, then three elements of two words each.
    Parcel p = parcelOf(Wire().i32(3).i32(1).i32(5).i32(1).i32(6).i32(1).i32(7));
    for (int refuse = 0; refuse < 3; ++refuse) {
        SCOPED_TRACE(refuse);
        // The parcel is reused and each failing read may have moved its position, so every round
        // starts again from the count.
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
        ElementBox box;
        box.refuseElement = refuse;
        EXPECT_EQ(STATUS_BAD_VALUE, AParcel_readParcelableArray(p.get(), &box, ElementBox::allocate,
                                                                ElementBox::readParcelable));
        // Elements before the refused one are read normally and none after it, so refusing index 2
        // gives three calls.
        EXPECT_EQ(refuse + 1, box.elementCalls);
    }
}

// The bytes of an entry are not enough to make a binder: the parcel must also have an object
// recorded there, and these parcels are built from bytes alone. An entry takes sixteen bytes, so
// the truncated case, with fifteen, fails for missing data although its first word is that of a
// null entry.
TEST(ParcelHostile, BinderEntryBytesWithoutARecordedObjectAreNotABinder) {
    struct Case {
        const char* name;
        Bytes bytes;
        binder_status_t expected;
    } cases[] = {
        {"ForgedBinder", Wire().i32(1).i32(0x3f).i32(0).i32(0), STATUS_BAD_TYPE},
        {"UnknownKind", Wire().i32(7).i32(0).i32(0).i32(0), STATUS_BAD_TYPE},
        {"NegativeKind", Wire().i32(-1).i32(0).i32(0).i32(0), STATUS_BAD_TYPE},
        {"TruncatedNullEntry", Wire().i32(0).i32(0).i32(0).raw({0, 0, 0}), STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p = parcelOf(c.bytes);
        AIBinder* binder = nullptr;
        EXPECT_EQ(c.expected, AParcel_readStrongBinder(p.get(), &binder));
        EXPECT_EQ(nullptr, binder);
        // The position goes back to the start of the entry, even where the entry was complete and
        // only its type was wrong.
        EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    }
}

TEST(ParcelHostile, NullArgumentsFailWithUnexpectedNull) {
    Parcel p = parcelOf(Wire().i32(0).i32(0).i32(0).i32(0));
    // Left uninitialised because only their addresses are used: each call must fail on its other,
    // null argument before it stores anything.
    int32_t v;
    AIBinder* binder;
    AStatus* status;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readInt32(nullptr, &v));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readInt32(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeInt32(nullptr, 1));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readByteArray(p.get(), nullptr, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readString(p.get(), nullptr, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL,
              AParcel_readStringArray(p.get(), nullptr, StringArrayBox::allocate, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readStrongBinder(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readStrongBinder(nullptr, &binder));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readStatusHeader(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_writeStatusHeader(p.get(), nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_readStatusHeader(nullptr, &status));
    // The length is 4, not 0, so the null buffer really matters to the call. The same goes for the
    // marshal call after it.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_unmarshal(p.get(), nullptr, 4));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AParcel_marshal(p.get(), nullptr, 0, 4));
    // None of the rejected calls on this parcel may have consumed or written anything.
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    // Deleting null must do nothing. The check is simply that the test gets past this call.
    AParcel_delete(nullptr);
}

}  // namespace
