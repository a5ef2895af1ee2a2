// Text of interface values for logs and test messages: android::internal::ToString(value).
//
// The text of each kind, the first rule that applies winning:
//   - bool: "true" or "false"; char16_t: the character in UTF-8; other numbers: std::to_string
//     (int8_t as a number, not a character);
//   - text (std::string, std::string_view, const char*): the text itself, unquoted; a null
//     const char* gives "(null)";
//   - binders, interface references and file descriptors (details::ToEmptyString): "" - they
//     name an object, they carry no value;
//   - a type with a toString() method (details::HasToStringMethod), such as a parcelable:
//     what it returns;
//   - a type with a toString(value) function that argument-dependent lookup finds
//     (details::HasToStringFunction), such as an interface's enumeration: what it returns;
//   - another enumeration: its underlying number;
//   - std::optional, std::unique_ptr, std::shared_ptr: the text of the value held, or
//     "(null)";
//   - anything iterable (std::vector, std::array, ...): "[" then the elements' texts joined by
//     ", ", then "]";
//   - anything else: "{no toString() implemented}".
// Pure functions of their argument; any thread.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace android {
namespace internal {
namespace details {

// Whether `t.toString()` is well-formed for a const _T t.
template <typename _T>
class HasToStringMethod {
    template <typename _U>
    static auto _test(int) -> decltype(std::declval<const _U&>().toString(), std::true_type());
    template <typename _U>
    static std::false_type _test(...);

  public:
    enum { value = decltype(_test<_T>(0))::value };
};

// Whether `toString(t)` finds a function for a const _T t (through argument-dependent lookup).
template <typename _T>
class HasToStringFunction {
    template <typename _U>
    static auto _test(int) -> decltype(toString(std::declval<const _U&>()), std::true_type());
    template <typename _U>
    static std::false_type _test(...);

  public:
    enum { value = decltype(_test<_T>(0))::value };
};

template <typename _T>
struct IsInterfaceReference : std::false_type {};
template <typename _I>
struct IsInterfaceReference<std::shared_ptr<_I>> : std::is_base_of<::ndk::ICInterface, _I> {};

// Whether _T names an object rather than holding a value: a binder, an interface reference or a
// file descriptor.
template <typename _T>
class ToEmptyString {
    template <typename _U>
    static std::enable_if_t<std::is_same_v<_U, ::ndk::SpAIBinder> ||
                                std::is_same_v<_U, ::ndk::ScopedFileDescriptor> ||
                                IsInterfaceReference<_U>::value,
                            std::true_type>
    _test(int);
    template <typename _U>
    static std::false_type _test(...);

  public:
    enum { value = decltype(_test<_T>(0))::value };
};

template <typename _T>
struct IsNullable : std::false_type {};
template <typename _T>
struct IsNullable<std::optional<_T>> : std::true_type {};
template <typename _T, typename _D>
struct IsNullable<std::unique_ptr<_T, _D>> : std::true_type {};
template <typename _T>
struct IsNullable<std::shared_ptr<_T>> : std::true_type {};

template <typename _T>
class IsIterable {
    template <typename _U>
    static auto _test(int) -> decltype(std::begin(std::declval<const _U&>()),
                                       std::end(std::declval<const _U&>()), std::true_type());
    template <typename _U>
    static std::false_type _test(...);

  public:
    enum { value = decltype(_test<_T>(0))::value };
};

inline std::string utf8Of(char16_t unit) {
    std::string out;
    const uint32_t cp = (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit;  // a lone surrogate
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace details

template <typename _T>
std::string ToString(const _T& t) {
    if constexpr (std::is_same_v<_T, bool>) {
        return t ? "true" : "false";
    } else if constexpr (std::is_same_v<_T, char16_t>) {
        return details::utf8Of(t);
    } else if constexpr (std::is_arithmetic_v<_T>) {
        return std::to_string(t);
    } else if constexpr (std::is_same_v<_T, const char*> || std::is_same_v<_T, char*>) {
        return t != nullptr ? std::string(t) : std::string("(null)");
    } else if constexpr (std::is_convertible_v<const _T&, std::string_view>) {
        return std::string(std::string_view(t));
    } else if constexpr (details::ToEmptyString<_T>::value) {
        return std::string();
    } else if constexpr (details::HasToStringMethod<_T>::value) {
        return t.toString();
    } else if constexpr (details::HasToStringFunction<_T>::value) {
        return toString(t);
    } else if constexpr (std::is_enum_v<_T>) {
        return std::to_string(static_cast<std::underlying_type_t<_T>>(t));
    } else if constexpr (details::IsNullable<_T>::value) {
        return t ? ToString(*t) : std::string("(null)");
    } else if constexpr (details::IsIterable<_T>::value) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : t) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += ToString(element);
        }
        return out + "]";
    } else {
        return "{no toString() implemented}";
    }
}

}  // namespace internal
}  // namespace android
