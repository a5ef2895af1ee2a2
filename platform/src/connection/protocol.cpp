/*
 * Converts frames and dump arguments between memory and their wire bytes, and refuses malformed
 * input. A frame is its payload, then a table of objects, then a fixed-size trailer, so encoding
 * appends to a buffer that already holds the payload and decoding works backwards from the end,
 * then cuts the buffer down to the payload. Which parts a frame may have depends on its type, and
 * the check of a parcel entry is shared with the sending side. The decoders write their results
 * only once everything has passed.
 */
#include "connection/protocol.h"

#include <cstring>

#include "carriers/carrier.h"
#include "core/binder.h"
#include "core/parcel.h"

namespace binder_host {

namespace {

// Lowest byte first whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
void putWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getWord(const uint8_t* at) {
    // The bytes are widened before shifting, since a top byte of 0x80 or more shifted by 24 as a
    // plain int would reach the sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Trailer word positions.
enum : size_t {
    // encodeFrame writes its words by position, so the order here and the order of its array must
    // change together.
    kMagicWord,
    kTypeWord,
    kIdLowWord,
    kIdHighWord,
    kHandleWord,
    kCodeWord,
    kFlagsWord,
    kStatusWord,
    kCountWord,
    kObjectCountWord,
};
static_assert(kObjectCountWord + 1 == kTrailerWords, "trailer layout");

struct TypeRules {
    bool payload;  // may carry payload bytes
    bool objects;  // may carry objects; then one descriptor travels per descriptor object
    size_t fds;    // descriptors travelling with a frame without objects
};

// The type comes straight from the wire, so a number that matches no case falls out of the switch
// and is refused. A new frame type needs a case here before it can be received.
bool rulesFor(uint32_t type, TypeRules* rules) {
    switch (static_cast<FrameType>(type)) {
        case FrameType::kTransaction:
        case FrameType::kReply:
            *rules = {true, true, 0};
            return true;
        case FrameType::kDescriptorReply:
            *rules = {true, false, 0};
            return true;
        case FrameType::kDump:
            *rules = {true, false, 1};
            return true;
        case FrameType::kRelease:
        case FrameType::kDescriptor:
        case FrameType::kPing:
        case FrameType::kPingReply:
        case FrameType::kDumpReply:
        case FrameType::kHello:
            *rules = {false, false, 0};
            return true;
    }
    return false;
}

// Only the one form helloHeader makes, so that a later version is told by its number and
// never half-understood. A root that is absent has no stability to declare.
bool validHello(const FrameHeader& header) {
    const bool servesRoot = (header.flags & kHelloServesRoot) != 0;
    return header.code == kProtocolVersion && (header.flags & ~kHelloServesRoot) == 0 &&
           header.id == 0 && header.handle == 0 && header.count == 0 &&
           (header.status == kStabilityUndeclared ||
            (servesRoot && isStabilityLevel(header.status)));
}

}  // namespace

// decodeFrame accepts a hello only in this form, so a field set here also has to be allowed in
// validHello.
FrameHeader helloHeader(const Hello& hello) {
    FrameHeader header;
    header.type = FrameType::kHello;
    header.code = kProtocolVersion;
    header.flags = hello.servesRoot ? kHelloServesRoot : 0;
    header.status = hello.servesRoot ? hello.rootStability : kStabilityUndeclared;
    return header;
}

// Checks nothing itself: it expects a header that decodeFrame has accepted.
Hello helloOf(const FrameHeader& header) {
    Hello hello;
    hello.servesRoot = (header.flags & kHelloServesRoot) != 0;
    hello.rootStability = header.status;
    return hello;
}

bool entryFits(const uint8_t* payload, size_t payloadSize, size_t offset, size_t nextFree,
               int32_t entryKind) {
    // The offset is compared with the size before the subtraction, which would otherwise wrap:
    // offset 24 in a payload of 20 bytes would seem to leave an enormous room.
    if (offset % 4 != 0 || offset < nextFree || offset > payloadSize ||
        payloadSize - offset < kEntrySize) {
        return false;
    }
    const uint8_t* entry = payload + offset;
    const auto kind = static_cast<int32_t>(getWord(entry));
    const auto stability = static_cast<int32_t>(getWord(entry + 4));
    const bool stabilityFits =
        entryKind == kEntryBinder ? isStabilityLevel(stability) : stability == 0;
    // The last two words must be zero, so the entry carries only its kind and stability; the
    // handle travels in the object table.
    return kind == entryKind && stabilityFits && getWord(entry + 8) == 0 &&
           getWord(entry + 12) == 0;
}

bool encodeFrame(const FrameHeader& header, const std::vector<WireObject>& objects, Buffer* bytes) {
    const size_t start = bytes->size();
    if (!bytes->resizeForOverwrite(start + objects.size() * kWireObjectSize + kTrailerSize)) {
        return false;
    }
    // Taken after the resize, which may move the buffer.
    uint8_t* at = bytes->data() + start;
    for (const WireObject& object : objects) {
        putWord(at, object.offset);
        putWord(at + 4, static_cast<uint32_t>(object.kind));
        putWord(at + 8, object.handle);
        at += kWireObjectSize;
    }
    // The 64-bit id goes as two words, low half first: 0x100000002 becomes 2, then 1.
    const uint32_t words[kTrailerWords] = {
        kFrameMagic,
        static_cast<uint32_t>(header.type),
        static_cast<uint32_t>(header.id),
        static_cast<uint32_t>(header.id >> 32),
        header.handle,
        header.code,
        header.flags,
        static_cast<uint32_t>(header.status),
        header.count,
        static_cast<uint32_t>(objects.size()),
    };
    for (uint32_t word : words) {
        putWord(at, word);
        at += 4;
    }
    return true;
}

// Trusts no number in the frame until it is checked against the real size. On false the outputs
// and the buffer are unchanged, and the descriptors remain the caller's.
bool decodeFrame(Buffer* bytes, size_t fdCount, FrameHeader* header,
                 std::vector<WireObject>* objects) {
    const size_t size = bytes->size();
    // The lower bound keeps the trailer's position inside the buffer.
    if (size < kTrailerSize || size > kMaxFrameSize) return false;
    const uint8_t* trailer = bytes->data() + size - kTrailerSize;
    auto word = [trailer](size_t index) { return getWord(trailer + index * 4); };
    TypeRules rules;
    if (word(kMagicWord) != kFrameMagic || !rulesFor(word(kTypeWord), &rules)) return false;
    FrameHeader decoded;
    decoded.type = static_cast<FrameType>(word(kTypeWord));
    decoded.id = static_cast<uint64_t>(word(kIdHighWord)) << 32 | word(kIdLowWord);
    decoded.handle = word(kHandleWord);
    decoded.code = word(kCodeWord);
    decoded.flags = word(kFlagsWord);
    decoded.status = static_cast<int32_t>(word(kStatusWord));
    decoded.count = word(kCountWord);
    if (decoded.type == FrameType::kHello && !validHello(decoded)) return false;

    // Both sizes are bounded by the frame size, so no product or sum below can overflow.
    const size_t objectCount = word(kObjectCountWord);
    const size_t room = size - kTrailerSize;
    if (objectCount > room / kWireObjectSize) return false;
    // What the table does not use is payload: 100 bytes of room with two 12-byte objects leave 76.
    const size_t payloadSize = room - objectCount * kWireObjectSize;
    if (!rules.objects && objectCount != 0) return false;
    if (!rules.payload && payloadSize != 0) return false;

    std::vector<WireObject> parsed;
    parsed.reserve(objectCount);
    const uint8_t* table = bytes->data() + payloadSize;
    size_t nextFree = 0;  // entries must start at or after the end of the previous one
    size_t descriptors = 0;
    for (size_t i = 0; i < objectCount; ++i) {
        const uint8_t* at = table + i * kWireObjectSize;
        const uint32_t offset = getWord(at);
        const uint32_t kind = getWord(at + 4);
        const uint32_t handle = getWord(at + 8);
        const bool descriptor = kind == static_cast<uint32_t>(WireKind::kFileDescriptor);
        // Checked as a plain number before it is cast, so later code meets only these three kinds.
        if (!descriptor && kind != static_cast<uint32_t>(WireKind::kSenderExport) &&
            kind != static_cast<uint32_t>(WireKind::kReceiverOwn)) {
            return false;
        }
        if (!entryFits(bytes->data(), payloadSize, offset, nextFree,
                       descriptor ? kEntryFd : kEntryBinder) ||
            (descriptor && handle != 0)) {
            return false;
        }
        descriptors += descriptor ? 1 : 0;
        parsed.push_back({offset, static_cast<WireKind>(kind), handle});
        // Together with the check above this forces the table into ascending order without
        // overlaps, so no entry can be named twice.
        nextFree = offset + kEntrySize;
    }
    if (descriptors > kMaxFrameFds) return false;
    // A transaction with two descriptor objects must bring two descriptors, a dump one, and a ping
    // none. Code that takes descriptors by position depends on this match.
    if (fdCount != (rules.objects ? descriptors : rules.fds)) return false;

    *header = decoded;
    *objects = std::move(parsed);
    // Last, because the table and trailer pointers lead into the part that is cut off.
    bytes->resizeForOverwrite(payloadSize);  // shrinking always succeeds
    return true;
}

// Writes the count, then for each argument its length, its bytes and zeros up to a multiple of
// four. The arguments "ab" and "status" take 4 + (4 + 2 + 2) + (4 + 6 + 2) = 24 bytes. A null
// argument is written as an empty one. On failure the payload may hold a partial result.
bool encodeDumpArgs(const char** args, uint32_t numArgs, Buffer* payload) {
    auto appendWord = [payload](uint32_t value) {
        const size_t at = payload->size();
        if (!payload->resizeForOverwrite(at + 4)) return false;
        putWord(payload->data() + at, value);
        return true;
    };
    if (!appendWord(numArgs)) return false;
    for (uint32_t i = 0; i < numArgs; ++i) {
        const char* arg = args[i] != nullptr ? args[i] : "";
        const size_t length = std::strlen(arg);
        // Rounds up to the next multiple of four: length 5 gives 3, length 8 gives 0.
        const size_t padding = ((length + 3) & ~size_t{3}) - length;
        static constexpr uint8_t kZeros[3] = {};
        if (length > UINT32_MAX || !appendWord(static_cast<uint32_t>(length)) ||
            !payload->append(arg, length) || !payload->append(kZeros, padding)) {
            return false;
        }
    }
    return true;
}

bool decodeDumpArgs(const Buffer& payload, std::vector<std::string>* args) {
    const size_t size = payload.size();
    if (size < 4) return false;
    // The count is checked before the reserve below, so a tiny payload cannot ask for a huge
    // allocation.
    const size_t count = getWord(payload.data());
    // Each argument takes at least its length word.
    if (count > (size - 4) / 4) return false;
    std::vector<std::string> parsed;
    parsed.reserve(count);
    size_t at = 4;
    for (size_t i = 0; i < count; ++i) {
        // The position never passes the size, so these subtractions cannot wrap.
        if (size - at < 4) return false;
        const size_t length = getWord(payload.data() + at);
        at += 4;
        if (length > size - at) return false;
        const char* text = reinterpret_cast<const char*>(payload.data() + at);
        // Dump targets receive the arguments as C strings, so a zero byte inside one would
        // silently cut it short.
        if (std::memchr(text, 0, length) != nullptr) return false;
        parsed.emplace_back(text, length);
        at += length;
        const size_t padding = ((length + 3) & ~size_t{3}) - length;
        if (padding > size - at) return false;
        for (size_t i = 0; i < padding; ++i) {
            // Nonzero padding is refused, so a list of arguments has just one accepted encoding.
            if (payload[at + i] != 0) return false;
        }
        at += padding;
    }
    // Bytes left over after the last argument mean the count and the contents disagree.
    if (at != size) return false;
    *args = std::move(parsed);
    return true;
}

}  // namespace binder_host
