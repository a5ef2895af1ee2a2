/*
 * Carries three int32 values through a parcel as a 16-byte body, 4 of size and 12 of fields; a
 * shorter body leaves the fields beyond its end untouched on reading.
 */
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>

#include "binding_support.h"

namespace aidl::vendor::tazvo::hardware::radio_radar {

const char* RadioResponseInfo::descriptor = "vendor.tazvo.hardware.radio_radar.RadioResponseInfo";

binder_status_t RadioResponseInfo::writeToParcel(AParcel* parcel) const {
    return binding::writeBody(parcel, firstInt32, secondInt32, thirdInt32);
}

binder_status_t RadioResponseInfo::readFromParcel(const AParcel* parcel) {
    return binding::readBody(parcel, &firstInt32, &secondInt32, &thirdInt32);
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
