// The virtual-table slot that a pointer to member function names, as the Itanium C++ ABI
// lays such pointers out; for tests that pin the slot order of a class.
#pragma once

#include <cstddef>
#include <cstring>

namespace radar_test {

// A pointer to member function is {ptr, adj}. For a virtual function, ptr is 1 plus the
// byte offset of its vtable entry (the generic ABI), or the offset itself with the low bit
// of adj set (the ARM variant). Non-virtual functions give -1.
template <typename Member>
std::ptrdiff_t slotOf(Member member) {
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Representation), "not an Itanium member pointer");
    Representation raw;
    std::memcpy(&raw, &member, sizeof raw);
    const auto entry = static_cast<std::ptrdiff_t>(sizeof(void*));
#if defined(__arm__) || defined(__aarch64__)
    if ((raw.adj & 1) == 0) return -1;
    return raw.ptr / entry;
#else
    if ((raw.ptr & 1) == 0) return -1;
    return (raw.ptr - 1) / entry;
#endif
}

}  // namespace radar_test
