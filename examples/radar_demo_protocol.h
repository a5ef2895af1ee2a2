// What the demo's radar service and client agree on: which answers a request gets, so that
// the client can check every byte that comes back. The package itself gives the values no
// meaning; this is the demo's own convention.
//
// For a request (value v, bytes d) the service answers on the same kind of method
// (sendRequest -> sendResponse, sendRilRequest -> sendRilResponse) with
//   RadioResponseInfo{v, size of d, checksum of d} and responsePayload(v, d);
// for every request whose value is a multiple of kIndicationEvery it also sends
//   radarInd(UNSOLICITED, indicationBytes(v)) and rilUnsolChrMsgInd(UNSOLICITED,
//   indicationInts(v));
// and after responseAcknowledgement it sends
//   rilUnsolChrMsgInd(UNSOLICITED_ACK_EXP, {kSummaryMarker, requests seen from that client}).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace radar_demo {

constexpr const char* kInstance = "vendor.tazvo.hardware.radio_radar.IRadioRadar/default";
constexpr int32_t kIndicationEvery = 8;
constexpr int32_t kSummaryMarker = -1;

inline int32_t checksum(const std::vector<uint8_t>& data) {
    uint32_t h = 2166136261u;
    for (uint8_t b : data) h = (h ^ b) * 16777619u;
    return int32_t(h);
}

// The request a client sends as its i-th: even ones by sendRequest, odd ones by
// sendRilRequest, with sizes spread over 0..maxSize.
inline std::vector<uint8_t> requestData(int32_t value, size_t maxSize) {
    const size_t size = maxSize == 0 ? 0 : (size_t(uint32_t(value)) * 131u) % (maxSize + 1);
    std::vector<uint8_t> data(size);
    for (size_t j = 0; j < size; ++j) data[j] = uint8_t(uint32_t(value) * 7u + j * 13u);
    return data;
}

inline std::vector<uint8_t> responsePayload(int32_t value, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(data.rbegin(), data.rend());
    for (uint8_t& b : out) b ^= uint8_t(value);
    out.push_back(uint8_t(value >> 8));
    return out;
}

inline std::vector<uint8_t> indicationBytes(int32_t value) {
    const uint32_t v = uint32_t(value);
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), 0xa5, uint8_t(~v)};
}

inline std::vector<int32_t> indicationInts(int32_t value) { return {value, value * 3, ~value}; }

// The value an indication payload is about, or false when it is not one of ours.
inline bool valueOfIndicationBytes(const std::vector<uint8_t>& bytes, int32_t* value) {
    if (bytes.size() < 4) return false;
    *value = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24);
    return bytes == indicationBytes(*value);
}

}  // namespace radar_demo
