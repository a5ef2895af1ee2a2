// The kind of an indication that IRadioIndicationRadar carries.
//
// The binding never looks at the value: every int32, also one that names no enumerator
// below, travels unchanged in both directions.
#pragma once

#include <cstdint>

namespace aidl::vendor::tazvo::hardware::radio_radar {

enum class RadioIndicationType : int32_t {
    UNSOLICITED = 0,
    UNSOLICITED_ACK_EXP = 1,
};

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
