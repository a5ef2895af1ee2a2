// Iteration over every value of an interface's enumeration: `for (auto v : ndk::enum_range<E>())`.
//
// The enumeration's own header says which values there are, by specializing
// ndk::internal::enum_values<E> as a constexpr inline std::array of them, in declaration
// order:
//   namespace ndk::internal {
//   template <> constexpr inline std::array<E, 2> enum_values<E> = {E::A, E::B};
//   }
// enum_range of an enumeration without that specialization does not link. Everything here is
// constexpr and may be used from any thread.
#pragma once

#include <array>
#include <iterator>

namespace ndk {
namespace internal {

// Declared only; each enumeration supplies its own specialization (whose array has its own
// length).
template <typename EnumType>
extern std::array<EnumType, 0> enum_values;

}  // namespace internal

// The values of EnumType, in declaration order.
template <typename EnumType>
struct enum_range {
    constexpr auto begin() const { return std::begin(internal::enum_values<EnumType>); }
    constexpr auto end() const { return std::end(internal::enum_values<EnumType>); }
};

}  // namespace ndk
