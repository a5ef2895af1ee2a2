// For the tests that reach into the platform's private frame codec: they spell expected bytes
// as vectors, while parcels and frames keep theirs in a Buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/buffer.h"

namespace radar_test {

inline binder_host::Buffer toBuffer(const std::vector<uint8_t>& bytes) {
    binder_host::Buffer buffer;
    if (!buffer.assign(bytes.data(), bytes.size())) std::abort();
    return buffer;
}

inline std::vector<uint8_t> toVector(const binder_host::Buffer& buffer) {
    return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

}  // namespace radar_test
