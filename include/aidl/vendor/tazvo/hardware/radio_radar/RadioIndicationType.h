// The kind of an indication that IRadioIndicationRadar carries.
//
// The binding never looks at the value: every int32, also one that names no enumerator
// below, travels unchanged in both directions. toString() and
// ndk::enum_range<RadioIndicationType> serve logs and code that walks the enumerators.
#pragma once

#include <android/binder_enums.h>

#include <array>
#include <cstdint>
#include <string>

namespace aidl::vendor::tazvo::hardware::radio_radar {

enum class RadioIndicationType : int32_t {
    UNSOLICITED = 0,
    UNSOLICITED_ACK_EXP = 1,
};

// The enumerator's name; the number for a value that names none.
[[nodiscard]] inline std::string toString(RadioIndicationType value) {
    switch (value) {
        case RadioIndicationType::UNSOLICITED:
            return "UNSOLICITED";
        case RadioIndicationType::UNSOLICITED_ACK_EXP:
            return "UNSOLICITED_ACK_EXP";
    }
    return std::to_string(static_cast<int32_t>(value));
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar

namespace ndk::internal {

template <>
constexpr inline std::array<aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType, 2>
    enum_values<aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType> = {
        aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType::UNSOLICITED,
        aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType::UNSOLICITED_ACK_EXP,
};

}  // namespace ndk::internal
