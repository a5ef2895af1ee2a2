// The frame codec of the connection protocol. Pure functions, no state, any thread.
//
// A frame is laid out so that a parcel's data vector can become the frame, and a received
// frame can become a parcel's data, without copying a byte:
//
//   [payload: parcel data, descriptor text or dump arguments]
//   [object table: objectCount entries of {offset, kind, handle}, three LE uint32 each]
//   [trailer: kTrailerWords LE uint32 words, see encodeFrame]
//
// File descriptors travel beside the frame (the carrier moves them with its bytes): a dump
// carries exactly one; a transaction or reply carries one per descriptor object of its table,
// in table order, and the receiver checks that exactly that many came.
//
// The encoder appends table and trailer to the payload already in the vector; the decoder
// reads the trailer from the end, validates everything against the real size and truncates
// the vector back to the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "carriers/limits.h"
#include "core/buffer.h"

namespace binder_host {

// Each endpoint's first frame is a kHello; the peer closes a connection whose first frame is
// anything else, that sends a second one, or that speaks another protocol version.
enum class FrameType : uint32_t {
    kTransaction = 1,      // id (two-way only), handle, code, flags, parcel data, objects, fds
    kReply = 2,            // id, status, parcel data, objects, fds
    kRelease = 3,          // handle, count
    kDescriptor = 4,       // id, handle
    kDescriptorReply = 5,  // id, status, descriptor bytes
    kPing = 6,             // id, handle
    kPingReply = 7,        // id, status
    kDump = 8,             // id, handle, one fd beside the frame, arguments
    kDumpReply = 9,        // id, status
    kHello = 10,           // see Hello
};

// What an entry of the payload is: a binder, and how the entry names it, or a descriptor.
enum class WireKind : uint32_t {
    kSenderExport = 1,    // a handle in the sender's export table: a binder of the sender's side
    kReceiverOwn = 2,     // a handle the receiver exported earlier: coming home
    kFileDescriptor = 3,  // the next of the frame's descriptors; handle 0
};

struct WireObject {
    uint32_t offset;  // of the entry in the payload
    WireKind kind;
    uint32_t handle;
};

struct FrameHeader {
    FrameType type = FrameType::kTransaction;
    uint64_t id = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t count = 0;
};

constexpr uint32_t kFrameMagic = 0x31464252;  // "RBF1"
// 2: descriptor objects, and vendor and system stability in binder entries.
constexpr uint32_t kProtocolVersion = 2;

// What an endpoint tells its peer first. On the wire: code = kProtocolVersion, flags =
// kHelloServesRoot when the sender serves a root (handle 0), status = the root's stability
// (kStabilityUndeclared without a root); every other field zero, no payload, no objects.
struct Hello {
    bool servesRoot = false;
    int32_t rootStability = 0;
};
constexpr uint32_t kHelloServesRoot = 0x1;

FrameHeader helloHeader(const Hello& hello);
// The Hello of a header that decodeFrame accepted as kHello.
Hello helloOf(const FrameHeader& header);

constexpr size_t kTrailerWords = 10;
constexpr size_t kTrailerSize = kTrailerWords * 4;
constexpr size_t kWireObjectSize = 12;

// Appends the object table and the trailer to `bytes`, which holds the payload. False when
// memory runs out.
bool encodeFrame(const FrameHeader& header, const std::vector<WireObject>& objects, Buffer* bytes);

// Validates a received frame. On success fills header and objects and truncates `bytes` to
// the payload; on failure returns false and leaves `bytes` as it was. Checks every length,
// offset and count against the real size before use; object entries lie inside the payload,
// 4-aligned, sorted, non-overlapping, and the payload holds a well-formed entry of the
// object's kind at each (binder or descriptor; a descriptor object's handle is 0); frame types
// that carry no objects or no payload must not have any; `fdCount` must match what the type
// carries (for transactions and replies: their descriptor objects, at most kMaxFrameFds); a
// kHello must be exactly as helloHeader makes one, of this protocol version.
bool decodeFrame(Buffer* bytes, size_t fdCount, FrameHeader* header,
                 std::vector<WireObject>* objects);

// Whether an entry of `entryKind` (kEntryBinder or kEntryFd) may sit at `offset` of a payload
// of `payloadSize` bytes when the previous entry (if any) ends at `nextFree`: inside,
// 4-aligned, not overlapping, and its bytes form such an entry. Used on both sides, so that a
// sender never sends what the receiver would refuse.
bool entryFits(const uint8_t* payload, size_t payloadSize, size_t offset, size_t nextFree,
               int32_t entryKind);

// Dump arguments as a payload: uint32 count, then each as uint32 length, bytes, padding.
// False when memory runs out or an argument is longer than a length word holds.
bool encodeDumpArgs(const char** args, uint32_t numArgs, Buffer* payload);
// False for a malformed payload; every length is checked before anything is allocated.
bool decodeDumpArgs(const Buffer& payload, std::vector<std::string>* args);

}  // namespace binder_host
