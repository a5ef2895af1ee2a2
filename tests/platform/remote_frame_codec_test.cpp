// The frame codec on its own: what it writes, and every way a received frame can be wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carriers/carrier.h"
#include "connection/protocol.h"
#include "core/binder.h"
#include "core/parcel.h"
#include "frame_bytes.h"

namespace binder_host {
namespace {

using radar_test::toBuffer;
using radar_test::toVector;

// The codec works on Buffers; these tests spell bytes as vectors.
void encodeFrame(const FrameHeader& header, const std::vector<WireObject>& objects,
                 std::vector<uint8_t>* bytes) {
    // The bytes already in the vector are the payload; the codec appends the object table and the
    // trailer to them.
    Buffer buffer = toBuffer(*bytes);
    // The qualified name reaches the codec's function in binder_host, not the helper of the same
    // name here. A failed assertion leaves only this helper: the caller goes on with its bytes
    // unchanged.
    ASSERT_TRUE(binder_host::encodeFrame(header, objects, &buffer));
    *bytes = toVector(buffer);
}
// Copies the buffer back whether or not the frame was accepted: after success the caller sees the
// bare payload, after a refusal it can check that nothing was altered.
bool decodeFrame(std::vector<uint8_t>* bytes, size_t fdCount, FrameHeader* header,
                 std::vector<WireObject>* objects) {
    Buffer buffer = toBuffer(*bytes);
    const bool ok = binder_host::decodeFrame(&buffer, fdCount, header, objects);
    *bytes = toVector(buffer);
    return ok;
}
void encodeDumpArgs(const char** args, uint32_t numArgs, std::vector<uint8_t>* payload) {
    // As with frames, the encoded arguments are appended to whatever the payload already holds.
    Buffer buffer = toBuffer(*payload);
    ASSERT_TRUE(binder_host::encodeDumpArgs(args, numArgs, &buffer));
    *payload = toVector(buffer);
}
bool decodeDumpArgs(const std::vector<uint8_t>& payload, std::vector<std::string>* args) {
    return binder_host::decodeDumpArgs(toBuffer(payload), args);
}

// Spells 32-bit words as bytes, lowest byte first, whatever the host's own order: words({9}) gives
// 09 00 00 00. Expected frames are built with it, so they fix the byte order on the wire.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    return bytes;
}

const uint32_t kBinderWord = static_cast<uint32_t>(kEntryBinder);

// The header fields get values that differ from one another where it matters, so two fields
// written in each other's place would show in the comparison.
TEST(FrameCodec, TransactionFrameIsPayloadThenObjectTableThenTrailer) {
    FrameHeader header;
    header.type = FrameType::kTransaction;
    // Travels as two words, low half first: 3, then 5.
    header.id = 0x0000000500000003ull;
    header.handle = 7;
    header.code = 11;
    header.flags = 1;
    header.status = -32;
    header.count = 2;
    // One word of plain data, then a binder entry of four words at byte 4: its kind, its stability
    // 0x3f and two reserved words that have to be zero.
    std::vector<uint8_t> bytes = words({9, kBinderWord, 0x3f, 0, 0});
    // The object's offset, 4, is in bytes from the start of the payload and points at the entry's
    // kind word.
    encodeFrame(header, {{4, WireKind::kSenderExport, 12}}, &bytes);
    // Each object takes three words: offset, kind, handle. The trailer's last word is the number
    // of objects, which tells a decoder reading from the end where the table begins.
    std::vector<uint8_t> expected = words({9, kBinderWord, 0x3f, 0, 0,     // payload
                                           4, 1, 12,                       // object
                                           0x31464252, 1, 3, 5, 7, 11, 1,  // trailer
                                           static_cast<uint32_t>(-32), 2, 1});
    EXPECT_EQ(bytes, expected);

    FrameHeader decoded;
    std::vector<WireObject> objects;
    // No descriptor object is in the table, so the descriptor count passed in has to be 0.
    ASSERT_TRUE(decodeFrame(&bytes, 0, &decoded, &objects));
    EXPECT_EQ(bytes, words({9, kBinderWord, 0x3f, 0, 0}));  // truncated to the payload
    EXPECT_EQ(decoded.type, FrameType::kTransaction);
    EXPECT_EQ(decoded.id, header.id);
    EXPECT_EQ(decoded.handle, 7u);
    EXPECT_EQ(decoded.code, 11u);
    EXPECT_EQ(decoded.flags, 1u);
    EXPECT_EQ(decoded.status, -32);
    EXPECT_EQ(decoded.count, 2u);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].offset, 4u);
    EXPECT_EQ(objects[0].kind, WireKind::kSenderExport);
    EXPECT_EQ(objects[0].handle, 12u);
}

TEST(FrameCodec, DecodingKeepsThePayloadBufferWithoutCopying) {
    Buffer bytes = toBuffer(std::vector<uint8_t>(4096, 0));
    ASSERT_TRUE(binder_host::encodeFrame(FrameHeader{}, {}, &bytes));
    // Taken after encoding, since appending the trailer may move the storage; from here on only
    // decoding could move it.
    const uint8_t* storage = bytes.data();
    FrameHeader header;
    std::vector<WireObject> objects;
    ASSERT_TRUE(binder_host::decodeFrame(&bytes, 0, &header, &objects));
    EXPECT_EQ(bytes.size(), 4096u);
    // The same address shows that the table and trailer were cut off in place.
    EXPECT_EQ(bytes.data(), storage);
}

// A valid transaction with binder entries at words 1 and 5 of a 10-word payload.
std::vector<uint8_t> goodFrame() {
    // The entries fill bytes 4 to 19 and 20 to 35, back to back, and the last word is plain data.
    // With a table of 24 bytes and a trailer of 40, the frame is 104 bytes long.
    std::vector<uint8_t> bytes = words({0, kBinderWord, 0, 0, 0, kBinderWord, 0x3f, 0, 0, 0});
    encodeFrame(FrameHeader{}, {{4, WireKind::kSenderExport, 1}, {20, WireKind::kReceiverOwn, 2}},
                &bytes);
    return bytes;
}

// Takes the bytes by value, because decoding shortens an accepted frame and the tests use the same
// good frame again and again.
bool decodes(std::vector<uint8_t> bytes, size_t fds = 0) {
    FrameHeader header;
    std::vector<WireObject> objects;
    const std::vector<uint8_t> before = bytes;
    const bool ok = decodeFrame(&bytes, fds, &header, &objects);
    // A refusal also has to be free of side effects: the trailer must not have been cut off before
    // the check that failed.
    if (!ok) {
        EXPECT_EQ(bytes, before) << "a refused frame must be left as it was";
    }
    return ok;
}

// Overwrites word `index` counted from the frame's end (0 is the last trailer word).
std::vector<uint8_t> withWordFromEnd(std::vector<uint8_t> bytes, size_t index, uint32_t value) {
    std::vector<uint8_t> word = words({value});
    // Index 0 lands on the last four bytes, index 9 on the magic, 40 bytes before the end. The
    // frame must hold at least index + 1 words, or the write starts before its beginning.
    std::memcpy(bytes.data() + bytes.size() - 4 * (index + 1), word.data(), 4);
    return bytes;
}

TEST(FrameCodec, EveryTruncationOfAGoodFrameIsRefused) {
    std::vector<uint8_t> good = goodFrame();
    // Without this check the loop would also pass for a frame that is refused at full length.
    ASSERT_TRUE(decodes(good));
    // Sizes 0 to 103. The trailer is found from the end, so a cut makes the decoder take other
    // bytes for it; below 40 bytes there is no room for a trailer at all.
    for (size_t size = 0; size < good.size(); ++size) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(decodes(cut)) << "size " << size;
    }
}

TEST(FrameCodec, MalformedFramesAreRefused) {
    // Trailer words from the end: 0 object count, 1 count, 2 status, 3 flags, 4 code,
    // 5 handle, 6 id high, 7 id low, 8 type, 9 magic. The object table sits before it:
    // word 10 is the second object's handle, 12 its offset, 15 the first object's offset.
    const std::vector<uint8_t> good = goodFrame();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t fds;
    };
    std::vector<uint8_t> notBinder = good;
    notBinder[4] = 0;  // first entry's kind word: null
    // Byte 8 is the first entry's second word, its stability: the entry starts at byte 4.
    std::vector<uint8_t> badStability = good;
    badStability[8] = 5;
    // Byte 12 is the same entry's third word, the first of the two reserved ones.
    std::vector<uint8_t> dirtyEntry = good;
    dirtyEntry[12] = 1;
    // Each case changes as little of the good frame as its fault needs. Offset 28 runs past the
    // payload because 28 + 16 is 44 and the payload has 40 bytes. Offset 0xfffffff0 plus 16 would
    // wrap to 0 in 32 bits and seem to fit. Three objects still fit in the frame, but the table
    // then begins in the payload's last three words, which are zero. Where the object count is set
    // to 0, the old table simply becomes payload.
    const Case cases[] = {
        {"bad magic", withWordFromEnd(good, 9, 0x12345678), 0},
        {"unknown type", withWordFromEnd(good, 8, 77), 0},
        {"zero type", withWordFromEnd(good, 8, 0), 0},
        {"object count beyond the frame", withWordFromEnd(good, 0, 0xffffffff), 0},
        {"object count one too many", withWordFromEnd(good, 0, 3), 0},
        {"object offset not 4-aligned", withWordFromEnd(good, 15, 6), 0},
        {"object entry past the payload", withWordFromEnd(good, 12, 28), 0},
        {"object offset far outside", withWordFromEnd(good, 12, 0xfffffff0), 0},
        {"objects unsorted", withWordFromEnd(withWordFromEnd(good, 15, 20), 12, 4), 0},
        {"objects at the same offset", withWordFromEnd(good, 12, 4), 0},
        {"unknown object kind", withWordFromEnd(good, 11, 4), 0},
        {"entry bytes are not a binder", notBinder, 0},
        {"entry with an unknown stability", badStability, 0},
        {"entry with non-zero reserved words", dirtyEntry, 0},
        {"descriptor travelling with a transaction", good, 1},
        {"release with objects", withWordFromEnd(good, 8, 3), 0},
        {"ping with a payload", withWordFromEnd(withWordFromEnd(good, 8, 6), 0, 0), 0},
        {"dump without its descriptor", withWordFromEnd(withWordFromEnd(good, 8, 8), 0, 0), 0},
        {"descriptor reply with objects", withWordFromEnd(good, 8, 5), 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodes(c.bytes, c.fds)) << c.what;
    // A dump with its descriptor and no objects is fine: the cases above fail for their reason.
    EXPECT_TRUE(decodes(withWordFromEnd(withWordFromEnd(good, 8, 8), 0, 0), 1));
}

// A transaction and a reply with a binder entry at word 0 and descriptor entries at words 4
// and 8: two descriptors travel beside each.
std::vector<uint8_t> frameWithDescriptors(FrameType type) {
    const uint32_t kFdWord = static_cast<uint32_t>(kEntryFd);
    // Three entries of four words, at bytes 0, 16 and 32, then one word of plain data.
    std::vector<uint8_t> bytes =
        words({kBinderWord, 0, 0, 0, kFdWord, 0, 0, 0, kFdWord, 0, 0, 0, 7});
    FrameHeader header;
    header.type = type;
    // The encoder is given no descriptors, only the objects that stand for them; how many travel
    // beside the frame is told to the decoder separately.
    encodeFrame(header,
                {{0, WireKind::kSenderExport, 1},
                 {16, WireKind::kFileDescriptor, 0},
                 {32, WireKind::kFileDescriptor, 0}},
                &bytes);
    return bytes;
}

TEST(FrameCodec, TransactionsAndRepliesCarryOneDescriptorPerDescriptorObject) {
    for (FrameType type : {FrameType::kTransaction, FrameType::kReply}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Has to be cut out before decoding, which removes the table from `bytes`.
        std::vector<uint8_t> bytes = frameWithDescriptors(type);
        // The descriptor objects' table entries: kind 3, handle 0.
        const std::vector<uint8_t> table(bytes.end() - kTrailerSize - 3 * kWireObjectSize,
                                         bytes.end() - kTrailerSize);
        EXPECT_EQ(table, words({0, 1, 1, 16, 3, 0, 32, 3, 0}));
        FrameHeader header;
        std::vector<WireObject> objects;
        // Two, not three: the binder object in the table takes no descriptor.
        ASSERT_TRUE(decodeFrame(&bytes, 2, &header, &objects));
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects[1].kind, WireKind::kFileDescriptor);
        EXPECT_EQ(objects[2].offset, 32u);
    }
}

TEST(FrameCodec, DescriptorObjectsThatDisagreeWithTheDescriptorsOrTheirEntryAreRefused) {
    // Object table words counted from the frame's end (the trailer is words 0 to 9): 10 the
    // last object's handle, 11 its kind; 17 the first object's kind.
    const std::vector<uint8_t> good = frameWithDescriptors(FrameType::kTransaction);
    ASSERT_TRUE(decodes(good, 2));
    // Byte 20 is the second word of the entry at 16. A descriptor entry must keep it zero, though
    // 0x3f is a valid stability in a binder entry.
    std::vector<uint8_t> fdEntryStability = good;
    fdEntryStability[16 + 4] = 0x3f;
    std::vector<uint8_t> binderWhereFdWas = good;
    binderWhereFdWas[16] = kEntryBinder;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t fds;
    };
    // Where a case changes an object's kind, the descriptor count follows: turning the binder
    // object into a descriptor makes three, turning the last descriptor into a binder leaves one.
    // The counts then agree, so these frames are not refused for a wrong count.
    const Case cases[] = {
        {"one descriptor fewer than objects", good, 1},
        {"one descriptor more than objects", good, 3},
        {"no descriptors at all", good, 0},
        {"a descriptor object with a handle", withWordFromEnd(good, 10, 1), 2},
        {"a descriptor object on a binder entry", withWordFromEnd(good, 17, 3), 3},
        {"a binder object on a descriptor entry",
         withWordFromEnd(good, 11, static_cast<uint32_t>(WireKind::kSenderExport)), 1},
        {"a descriptor entry with a stability", fdEntryStability, 2},
        {"a descriptor object whose entry is a binder's", binderWhereFdWas, 2},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodes(c.bytes, c.fds)) << c.what;
}

TEST(FrameCodec, AFrameCarriesAtMostSixteenDescriptors) {
    // The limit itself and one more, so that a bound off by one in either direction shows.
    for (size_t count : {kMaxFrameFds, kMaxFrameFds + 1}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> payload;
        std::vector<WireObject> objects;
        for (size_t i = 0; i < count; ++i) {
            payload.insert(payload.end(), {static_cast<uint32_t>(kEntryFd), 0, 0, 0});
            // Entries lie back to back, 16 bytes each, so the offsets rise as the decoder demands.
            objects.push_back({static_cast<uint32_t>(16 * i), WireKind::kFileDescriptor, 0});
        }
        std::vector<uint8_t> bytes;
        for (uint32_t w : payload) {
            const std::vector<uint8_t> one = words({w});
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        // The encoder does not enforce the limit: it accepts seventeen as well, and the refusal
        // comes from decoding.
        encodeFrame(FrameHeader{}, objects, &bytes);
        // The descriptor count matches the objects both times, which leaves the limit as the only
        // difference.
        EXPECT_EQ(decodes(bytes, count), count <= kMaxFrameFds);
    }
    // The loop follows the constant wherever it goes; this line pins its value.
    EXPECT_EQ(kMaxFrameFds, 16u);
}

TEST(FrameCodec, EntryMustNotOverlapThePreviousOne) {
    // Two well-formed entries can never overlap, so this is checked on its own.
    const std::vector<uint8_t> payload = words({kBinderWord, 0, 0, 0, kBinderWord, 0, 0, 0});
    EXPECT_TRUE(entryFits(payload.data(), payload.size(), 0, 0, kEntryBinder));
    // Starting just where the previous entry ended is allowed.
    EXPECT_TRUE(entryFits(payload.data(), payload.size(), 16, 16, kEntryBinder));
    // The previous entry ends at 20, so one that starts at 16 would share four bytes with it.
    EXPECT_FALSE(entryFits(payload.data(), payload.size(), 16, 20, kEntryBinder));
    EXPECT_FALSE(entryFits(payload.data(), payload.size(), 0, 4, kEntryBinder));
    EXPECT_FALSE(entryFits(payload.data(), payload.size(), 32, 0, kEntryBinder));
}

TEST(FrameCodec, FrameOverTheCarrierLimitIsRefused) {
    // With the trailer added, the frame is exactly kMaxFrameSize bytes long.
    std::vector<uint8_t> bytes(kMaxFrameSize - kTrailerSize, 0);
    encodeFrame(FrameHeader{}, {}, &bytes);
    EXPECT_TRUE(decodes(bytes));
    // Added at the front so that the trailer stays whole at the end.
    bytes.insert(bytes.begin(), 0);
    EXPECT_FALSE(decodes(bytes));
}

TEST(FrameCodec, HelloIsATrailerAloneCarryingVersionRootAndItsStability) {
    // The header values expected for each hello: flag 1 says that a root is served, and the status
    // word carries the root's stability.
    const struct {
        Hello hello;
        uint32_t flags;
        uint32_t status;
    } cases[] = {
        {Hello{true, kStabilityVintf}, 1, 0x3f},
        {Hello{true, kStabilityUndeclared}, 1, 0},
        {Hello{false, kStabilityUndeclared}, 0, 0},
    };
    for (const auto& c : cases) {
        // Makes a different number for each case: 163, 100 and 0.
        SCOPED_TRACE(c.flags * 100 + c.status);
        std::vector<uint8_t> bytes;
        encodeFrame(helloHeader(c.hello), {}, &bytes);
        // Type 10 and version 2, the latter in the code field. Id, handle, count and object count
        // are zero, and no payload comes before the trailer.
        EXPECT_EQ(bytes, words({0x31464252, 10, 0, 0, 0, 2, c.flags, c.status, 0, 0}));
        FrameHeader header;
        std::vector<WireObject> objects;
        ASSERT_TRUE(decodeFrame(&bytes, 0, &header, &objects));
        EXPECT_EQ(header.type, FrameType::kHello);
        // helloOf gets only a header that decodeFrame has accepted, so the version, flags and
        // stability have been checked by then.
        const Hello back = helloOf(header);
        EXPECT_EQ(back.servesRoot, c.hello.servesRoot);
        EXPECT_EQ(back.rootStability, c.hello.rootStability);
    }
}

TEST(FrameCodec, HelloInAnyOtherFormIsRefused) {
    // Trailer words from the end, as above: 1 count, 2 status, 3 flags, 4 code, 5 handle,
    // 6 id high, 7 id low.
    std::vector<uint8_t> good;
    encodeFrame(helloHeader(Hello{true, kStabilityVintf}), {}, &good);
    ASSERT_TRUE(decodes(good));
    // A default Hello serves no root. It is needed for the case of a stability without a root,
    // where 0x3f, valid in `good`, must be refused.
    std::vector<uint8_t> withoutRoot;
    encodeFrame(helloHeader(Hello{}), {}, &withoutRoot);
    ASSERT_TRUE(decodes(withoutRoot));
    // Encoding lets the payload through; only decoding insists that a hello has none.
    std::vector<uint8_t> withPayload = words({0});
    encodeFrame(helloHeader(Hello{}), {}, &withPayload);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t fds;
    };
    // Versions on both sides of the current one are refused, so a peer must speak exactly this
    // version. Flags 3 keeps the valid root bit and adds an unknown one, which is enough for a
    // refusal.
    const Case cases[] = {
        {"version 0", withWordFromEnd(good, 4, 0), 0},
        {"a later version", withWordFromEnd(good, 4, kProtocolVersion + 1), 0},
        {"an unknown flag", withWordFromEnd(good, 3, 3), 0},
        {"an unknown stability", withWordFromEnd(good, 2, 5), 0},
        {"a stability for an absent root", withWordFromEnd(withoutRoot, 2, 0x3f), 0},
        {"an id", withWordFromEnd(good, 7, 1), 0},
        {"a high id word", withWordFromEnd(good, 6, 1), 0},
        {"a handle", withWordFromEnd(good, 5, 1), 0},
        {"a count", withWordFromEnd(good, 1, 1), 0},
        {"a payload", withPayload, 0},
        {"a descriptor beside it", good, 1},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodes(c.bytes, c.fds)) << c.what;
}

TEST(FrameCodec, DumpArgumentsRoundTripAndMalformedOnesAreRefused) {
    // The lengths 0, 3, 4 and 10 cover an empty argument, ones that need padding to a multiple of
    // four and one that needs none.
    const char* args[] = {"", "abc", "four", "with space"};
    std::vector<uint8_t> payload;
    encodeDumpArgs(args, 4, &payload);
    EXPECT_EQ(payload.size() % 4, 0u);
    std::vector<std::string> decoded;
    ASSERT_TRUE(decodeDumpArgs(payload, &decoded));
    EXPECT_EQ(decoded, (std::vector<std::string>{"", "abc", "four", "with space"}));

    // The layout is a count, then for each argument its length, its bytes and zero padding up to a
    // multiple of four, with nothing after the last. The huge values matter for arithmetic:
    // 0xffffffff rounded up to a multiple of four wraps to 0 in 32 bits, and must be refused all
    // the same.
    const std::vector<uint8_t> bad[] = {
        {},                                          // no count
        words({1}),                                  // count, no argument
        words({0x7fffffff}),                         // huge count
        words({1, 8, 0x61616161}),                   // length past the end
        words({1, 0xffffffff}),                      // huge length
        words({1, 4, 0x00616161}),                   // embedded zero
        words({0, 0}),                               // trailing bytes
        {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'},     // missing padding
        {1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 0},  // padding that is not zero
    };
    for (const std::vector<uint8_t>& bytes : bad) {
        std::vector<std::string> out;
        EXPECT_FALSE(decodeDumpArgs(bytes, &out)) << "payload of " << bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace binder_host
