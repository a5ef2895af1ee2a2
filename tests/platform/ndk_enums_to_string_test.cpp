// ndk::enum_range over an enumeration's declared values, and the text android::internal::ToString
// gives each kind of value.
#include <android/binder_enums.h>
#include <android/binder_interface_utils.h>
#include <android/binder_to_string.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace probe {

// The values are neither sorted nor contiguous, so a range that counted from the lowest to the
// highest would fail the order check below.
enum class Mode : int8_t { OFF = 0, ON = 5, AUTO = -3 };
// Has no toString function, so its text falls back to the number.
enum class Plain : int32_t { A = 9 };

// Found by argument-dependent lookup, as an interface's enumeration has it.
inline std::string toString(Mode mode) {
    switch (mode) {
        case Mode::OFF:
            return "OFF";
        case Mode::ON:
            return "ON";
        case Mode::AUTO:
            return "AUTO";
    }
    // Reached only by a value outside the declared ones: static_cast<Mode>(7) would give "7".
    return std::to_string(static_cast<int>(mode));
}

struct WithMethod {
    int32_t v = 3;
    std::string toString() const { return "WithMethod{v: " + std::to_string(v) + "}"; }
};
// Has neither a toString() method nor a function, which leads to the fixed fallback text.
struct Nothing {};

class IThing : public ndk::ICInterface {};

}  // namespace probe

namespace ndk::internal {
// enum_range reads its values from this specialization. It has to stand before the first use of
// enum_range<Mode>, and the order written here is the order of iteration.
template <>
constexpr inline std::array<probe::Mode, 3> enum_values<probe::Mode> = {
    probe::Mode::OFF, probe::Mode::ON, probe::Mode::AUTO};
}  // namespace ndk::internal

namespace {

using android::internal::ToString;
using namespace probe;

static_assert(ndk::enum_range<Mode>().end() - ndk::enum_range<Mode>().begin() == 3,
              "enum_range is usable in constant expressions");
// The traits expose an enumerator `value`, as the device's do; each is checked on its own.
namespace details = android::internal::details;
static_assert(details::HasToStringMethod<WithMethod>::value, "a toString() method is detected");
static_assert(!details::HasToStringMethod<Mode>::value, "an enumeration has no method");
static_assert(details::HasToStringFunction<Mode>::value,
              "a toString(value) function is found by argument-dependent lookup");
static_assert(!details::HasToStringFunction<Plain>::value, "none is invented");
static_assert(details::ToEmptyString<ndk::SpAIBinder>::value, "binders print as nothing");
static_assert(details::ToEmptyString<ndk::ScopedFileDescriptor>::value,
              "descriptors print as nothing");
static_assert(details::ToEmptyString<std::shared_ptr<IThing>>::value,
              "interface references print as nothing");
// The counterpart to the line above: a shared pointer prints as nothing only if it points to an
// interface.
static_assert(!details::ToEmptyString<std::shared_ptr<int>>::value, "other pointers have text");
static_assert(!details::ToEmptyString<std::string>::value, "text has text");

TEST(EnumRange, WalksTheDeclaredValuesInOrder) {
    std::vector<Mode> seen;
    for (Mode mode : ndk::enum_range<Mode>()) seen.push_back(mode);
    EXPECT_EQ(seen, (std::vector<Mode>{Mode::OFF, Mode::ON, Mode::AUTO}));
}

TEST(ToString, GivesEachKindItsText) {
    EXPECT_EQ(ToString(true), "true");
    EXPECT_EQ(ToString(false), "false");
    // An int8_t is a character type, so streaming it directly would print a raw character and not
    // the number.
    EXPECT_EQ(ToString(int8_t{-5}), "-5");
    EXPECT_EQ(ToString(int32_t{42}), "42");
    EXPECT_EQ(ToString(int64_t{-9000000000}), "-9000000000");
    // The largest 64-bit value, which would come out as -1 if it were converted through a signed
    // type.
    EXPECT_EQ(ToString(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(ToString(char16_t{'x'}), "x");
    // The text is UTF-8, so the single UTF-16 unit 0xe9 becomes two bytes.
    EXPECT_EQ(ToString(char16_t{0xe9}), "\xc3\xa9");
    EXPECT_EQ(ToString(std::string("plain")), "plain");
    const char* text = "c";
    EXPECT_EQ(ToString(text), "c");
    const char* none = nullptr;
    // A null C string must be caught first, since building a std::string from it is undefined.
    EXPECT_EQ(ToString(none), "(null)");
    EXPECT_EQ(ToString(Mode::AUTO), "AUTO");
    EXPECT_EQ(ToString(Plain::A), "9");
    EXPECT_EQ(ToString(WithMethod{}), "WithMethod{v: 3}");
    EXPECT_EQ(ToString(std::vector<int32_t>{1, -2}), "[1, -2]");
    // Elements of std::vector<bool> are proxy objects and not real bools, yet they must print like
    // bools.
    EXPECT_EQ(ToString(std::vector<bool>{true, false}), "[true, false]");
    // An empty string still counts as an element, so the separator stays.
    EXPECT_EQ(ToString(std::vector<std::string>{"a", ""}), "[a, ]");
    EXPECT_EQ(ToString(std::vector<int32_t>{}), "[]");
    EXPECT_EQ(ToString(std::array<Mode, 2>{Mode::ON, Mode::OFF}), "[ON, OFF]");
    EXPECT_EQ(ToString(std::optional<int32_t>()), "(null)");
    // A filled optional prints just its content, with no sign of the wrapper.
    EXPECT_EQ(ToString(std::optional<std::vector<int32_t>>(std::vector<int32_t>{4})), "[4]");
    EXPECT_EQ(ToString(std::make_unique<WithMethod>()), "WithMethod{v: 3}");
    EXPECT_EQ(ToString(std::shared_ptr<int32_t>()), "(null)");
    EXPECT_EQ(ToString(ndk::SpAIBinder()), "");
    // The descriptor is open here, so the empty text does not merely stand for an empty handle.
    EXPECT_EQ(ToString(ndk::ScopedFileDescriptor(open("/dev/null", O_RDONLY | O_CLOEXEC))), "");
    EXPECT_EQ(ToString(std::shared_ptr<IThing>()), "");
    EXPECT_EQ(ToString(Nothing{}), "{no toString() implemented}");
}

}  // namespace
