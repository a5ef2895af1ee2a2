// RadioResponseInfo: the three int32 values that travel with every response.
//
// A plain value type: the caller owns it; a parcel and the object being written or read
// belong to one thread at a time. The body is size-framed, so a reader accepts bodies
// longer (skipped) or shorter (missing fields keep their values) than the fields it knows.
// Values compare field by field, in declaration order.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <android/binder_to_string.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace aidl::vendor::tazvo::hardware::radio_radar {

class RadioResponseInfo {
  public:
    static const char* descriptor;

    int32_t firstInt32 = 0;
    int32_t secondInt32 = 0;
    int32_t thirdInt32 = 0;

    // Writes the size field (16) and the three fields at the parcel's position.
    binder_status_t writeToParcel(AParcel* parcel) const;
    // Reads a body at the parcel's position and leaves the position behind it.
    // STATUS_BAD_VALUE for a size field below 4 or one that would end past INT32_MAX.
    binder_status_t readFromParcel(const AParcel* parcel);

    // "RadioResponseInfo{firstInt32: 1, secondInt32: 2, thirdInt32: 3}"
    std::string toString() const {
        return "RadioResponseInfo{firstInt32: " + ::android::internal::ToString(firstInt32) +
               ", secondInt32: " + ::android::internal::ToString(secondInt32) +
               ", thirdInt32: " + ::android::internal::ToString(thirdInt32) + "}";
    }

    friend bool operator==(const RadioResponseInfo& a, const RadioResponseInfo& b) {
        return std::tie(a.firstInt32, a.secondInt32, a.thirdInt32) ==
               std::tie(b.firstInt32, b.secondInt32, b.thirdInt32);
    }
    friend bool operator!=(const RadioResponseInfo& a, const RadioResponseInfo& b) {
        return !(a == b);
    }
    friend bool operator<(const RadioResponseInfo& a, const RadioResponseInfo& b) {
        return std::tie(a.firstInt32, a.secondInt32, a.thirdInt32) <
               std::tie(b.firstInt32, b.secondInt32, b.thirdInt32);
    }
    friend bool operator<=(const RadioResponseInfo& a, const RadioResponseInfo& b) {
        return !(b < a);
    }
    friend bool operator>(const RadioResponseInfo& a, const RadioResponseInfo& b) { return b < a; }
    friend bool operator>=(const RadioResponseInfo& a, const RadioResponseInfo& b) {
        return !(a < b);
    }
};

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
