// What device code expects of the package's value types beside the wire: the enumeration's
// names and range, the parcelables' text, and their ordering.
#include <aidl/vendor/tazvo/hardware/radio_radar/RILUnsolMsgPayload.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioIndicationType.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_enums.h>
#include <android/binder_to_string.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace ::aidl::vendor::tazvo::hardware::radio_radar;

TEST(RadioIndicationTypeText, NamesEachEnumeratorAndNumbersAnyOtherValue) {
    EXPECT_EQ(toString(RadioIndicationType::UNSOLICITED), "UNSOLICITED");
    EXPECT_EQ(toString(RadioIndicationType::UNSOLICITED_ACK_EXP), "UNSOLICITED_ACK_EXP");
    // A value outside the enumerators is still valid to hold, and its text is the plain decimal
    // number. The minimum below checks that the sign and all ten digits survive.
    EXPECT_EQ(toString(static_cast<RadioIndicationType>(7)), "7");
    EXPECT_EQ(toString(static_cast<RadioIndicationType>(std::numeric_limits<int32_t>::min())),
              "-2147483648");
    // The generic text finds the same function.
    EXPECT_EQ(android::internal::ToString(RadioIndicationType::UNSOLICITED_ACK_EXP),
              "UNSOLICITED_ACK_EXP");
}

// Comparing whole vectors checks order and number together, so a skipped, repeated or swapped
// enumerator fails.
TEST(RadioIndicationTypeRange, WalksBothEnumeratorsInDeclarationOrder) {
    std::vector<RadioIndicationType> seen;
    for (RadioIndicationType type : ndk::enum_range<RadioIndicationType>()) seen.push_back(type);
    EXPECT_EQ(seen, (std::vector<RadioIndicationType>{RadioIndicationType::UNSOLICITED,
                                                      RadioIndicationType::UNSOLICITED_ACK_EXP}));
}

TEST(ParcelableText, ShowsEveryFieldByName) {
    RadioResponseInfo info;
    info.firstInt32 = 1;
    info.secondInt32 = -2;
    info.thirdInt32 = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(info.toString(),
              "RadioResponseInfo{firstInt32: 1, secondInt32: -2, thirdInt32: 2147483647}");
    // The generic helper must defer to the parcelable's own text instead of falling back to a
    // placeholder.
    EXPECT_EQ(android::internal::ToString(info), info.toString());

    RILUnsolMsgPayload payload;
    payload.int32Value = 4;
    payload.int32Array = {5, 6};
    payload.stringValue = "text";
    // Strings are printed without quotes, so the empty second element leaves only its separator,
    // "[a, ]".
    payload.stringArray = {"a", ""};
    EXPECT_EQ(payload.toString(),
              "RILUnsolMsgPayload{int32Value: 4, int32Array: [5, 6], stringValue: text, "
              "stringArray: [a, ]}");
    // Default construction gives zero and empty fields, and each still appears by name.
    EXPECT_EQ(RILUnsolMsgPayload().toString(),
              "RILUnsolMsgPayload{int32Value: 0, int32Array: [], stringValue: , stringArray: []}");
}

// Ordered field by field in declaration order, with every operator agreeing.
template <typename P>
void expectOrdered(const std::vector<P>& ascending) {
    // Compares every element with every other in both directions and with itself; five elements
    // make 25 pairs. The indexes supply the expected results, so the input must be strictly
    // ascending, without duplicates.
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            const P& a = ascending[i];
            const P& b = ascending[j];
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
        }
    }
}

TEST(ParcelableOrder, ComparesFieldByFieldInDeclarationOrder) {
    auto info = [](int32_t a, int32_t b, int32_t c) {
        RadioResponseInfo r;
        r.firstInt32 = a;
        r.secondInt32 = b;
        r.thirdInt32 = c;
        return r;
    };
    // Later fields are set to pull the other way: (-1, 9, 9) sorts before (0, -5, 9) because the
    // first field decides, whatever follows it.
    expectOrdered<RadioResponseInfo>(
        {info(-1, 9, 9), info(0, -5, 9), info(0, 0, -1), info(0, 0, 0), info(0, 1, -9)});

    auto payload = [](int32_t v, std::vector<int32_t> ints, std::string s,
                      std::vector<std::string> strings) {
        RILUnsolMsgPayload p;
        p.int32Value = v;
        // The arguments arrive by value, so they can be moved into the fields without affecting
        // the caller.
        p.int32Array = std::move(ints);
        p.stringValue = std::move(s);
        p.stringArray = std::move(strings);
        return p;
    };
    // Arrays compare element by element and a prefix comes first, so {1} < {1, 0} < {2}. The
    // opening "z" shows that the integer array outranks the string, and the last entry shows that
    // a larger first field outweighs everything after it.
    expectOrdered<RILUnsolMsgPayload>({
        payload(0, {}, "z", {"z"}),
        payload(0, {1}, "", {}),
        payload(0, {1, 0}, "", {}),
        payload(0, {2}, "", {}),
        payload(0, {2}, "a", {}),
        payload(0, {2}, "a", {""}),
        payload(1, {}, "", {}),
    });
}

}  // namespace
