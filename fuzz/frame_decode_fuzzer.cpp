// Feeds arbitrary bytes to the frame decoder as a hostile peer would, and checks that what it
// accepts really is what it promises: objects sorted, inside the payload, well-formed, one
// descriptor beside the frame per descriptor object; a HELLO exactly in the one form the
// encoder makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "carriers/carrier.h"
#include "connection/protocol.h"
#include "core/parcel.h"

using namespace binder_host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how many descriptors travel beside the frame.
    const size_t fdCount = data[0] % 3;
    Buffer bytes;
    if (!bytes.assign(data + 1, size - 1)) std::abort();
    const size_t frameSize = bytes.size();
    FrameHeader header;
    std::vector<WireObject> objects;
    if (!decodeFrame(&bytes, fdCount, &header, &objects)) {
        if (bytes.size() != frameSize) std::abort();  // a refused frame stays untouched
        return 0;
    }
    size_t nextFree = 0;
    size_t descriptors = 0;
    for (const WireObject& object : objects) {
        const bool descriptor = object.kind == WireKind::kFileDescriptor;
        descriptors += descriptor ? 1 : 0;
        if (!entryFits(bytes.data(), bytes.size(), object.offset, nextFree,
                       descriptor ? kEntryFd : kEntryBinder) ||
            (descriptor && object.handle != 0)) {
            std::abort();
        }
        nextFree = object.offset + kEntrySize;
    }
    // Descriptor objects and the descriptors beside the frame always agree.
    if (!objects.empty() && descriptors != fdCount) std::abort();
    if (header.type == FrameType::kHello) {
        const FrameHeader canonical = helloHeader(helloOf(header));
        if (canonical.id != header.id || canonical.handle != header.handle ||
            canonical.code != header.code || canonical.flags != header.flags ||
            canonical.status != header.status || canonical.count != header.count ||
            !bytes.empty() || !objects.empty()) {
            std::abort();
        }
    }
    if (header.type == FrameType::kDump) {
        std::vector<std::string> args;
        if (decodeDumpArgs(bytes, &args)) {
            std::vector<const char*> argv;
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            Buffer again;
            // An accepted payload is canonical.
            if (!encodeDumpArgs(argv.data(), static_cast<uint32_t>(argv.size()), &again) ||
                again.size() != bytes.size() ||
                !std::equal(again.begin(), again.end(), bytes.begin())) {
                std::abort();
            }
        }
    }
    // What was accepted encodes back to the very same frame.
    if (!encodeFrame(header, objects, &bytes) || bytes.size() != frameSize ||
        !std::equal(bytes.begin(), bytes.end(), data + 1)) {
        std::abort();
    }
    return 0;
}
