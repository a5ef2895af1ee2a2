// RILUnsolMsgPayload: an int32, an int32 array, a string and a string array.
//
// No interface method carries it; users write it into and read it from parcels of their
// own. A plain value type: the caller owns it; a parcel and the object being written or
// read belong to one thread at a time. None of the fields is nullable: the reader refuses
// a null array, string or string element. Values compare field by field, in declaration
// order.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <android/binder_to_string.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::vendor::tazvo::hardware::radio_radar {

class RILUnsolMsgPayload {
  public:
    static const char* descriptor;

    int32_t int32Value = 0;
    std::vector<int32_t> int32Array;
    std::string stringValue;
    std::vector<std::string> stringArray;

    // Writes the size field and the four fields at the parcel's position. STATUS_BAD_VALUE,
    // before anything of that field is written, for a container too large for an int32
    // count or length; a failed write leaves a partial body with size field 0.
    binder_status_t writeToParcel(AParcel* parcel) const;
    // Reads a body at the parcel's position and leaves the position behind it. Fields the
    // body does not reach keep their values; after a failure the parcel position is where
    // the failing read left it.
    binder_status_t readFromParcel(const AParcel* parcel);

    // "RILUnsolMsgPayload{int32Value: 1, int32Array: [2, 3], stringValue: a, stringArray: [b]}"
    std::string toString() const {
        return "RILUnsolMsgPayload{int32Value: " + ::android::internal::ToString(int32Value) +
               ", int32Array: " + ::android::internal::ToString(int32Array) +
               ", stringValue: " + ::android::internal::ToString(stringValue) +
               ", stringArray: " + ::android::internal::ToString(stringArray) + "}";
    }

    friend bool operator==(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return std::tie(a.int32Value, a.int32Array, a.stringValue, a.stringArray) ==
               std::tie(b.int32Value, b.int32Array, b.stringValue, b.stringArray);
    }
    friend bool operator!=(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return !(a == b);
    }
    friend bool operator<(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return std::tie(a.int32Value, a.int32Array, a.stringValue, a.stringArray) <
               std::tie(b.int32Value, b.int32Array, b.stringValue, b.stringArray);
    }
    friend bool operator<=(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return !(b < a);
    }
    friend bool operator>(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return b < a;
    }
    friend bool operator>=(const RILUnsolMsgPayload& a, const RILUnsolMsgPayload& b) {
        return !(a < b);
    }
};

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
