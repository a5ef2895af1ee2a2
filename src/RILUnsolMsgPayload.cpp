/*
 * Puts the payload's four fields into a parcel and takes them back as one size-framed body; both
 * argument lists must keep the same order, since nothing in the parcel names a field.
 */
#include <aidl/vendor/tazvo/hardware/radio_radar/RILUnsolMsgPayload.h>

#include "binding_support.h"

namespace aidl::vendor::tazvo::hardware::radio_radar {

const char* RILUnsolMsgPayload::descriptor = "vendor.tazvo.hardware.radio_radar.RILUnsolMsgPayload";

binder_status_t RILUnsolMsgPayload::writeToParcel(AParcel* parcel) const {
    return binding::writeBody(parcel, int32Value, int32Array, stringValue, stringArray);
}

binder_status_t RILUnsolMsgPayload::readFromParcel(const AParcel* parcel) {
    return binding::readBody(parcel, &int32Value, &int32Array, &stringValue, &stringArray);
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
