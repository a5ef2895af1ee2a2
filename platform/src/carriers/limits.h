// The bounds every connection lives within, whatever its carrier and whatever its peer does.
// One policy: a peer that sends faster than this process can serve is slowed through its own
// socket (back-pressure), a peer that stops reading makes this process's sends wait briefly
// and then fail, and a peer that stalls or stays silent past a deadline is closed. Work that
// this process has read from a peer is never discarded; only what the peer never delivered
// is lost, and the sender learns it (STATUS_DEAD_OBJECT on its later calls).
#pragma once

#include <chrono>
#include <cstddef>

namespace binder_host {

// No frame is larger: a transaction's data (kMaxTransactionData) with room for its object
// table and trailer. A length prefix above it closes the connection before anything is
// allocated.
constexpr size_t kMaxFrameSize = 2u * 1024u * 1024u;

// Most descriptors one frame carries, either way.
constexpr size_t kMaxFrameFds = 16;

// Bytes of frames accepted for sending on one connection but not yet taken by the peer
// (beyond what the socket itself buffers). Two maximal frames: a peer that stops reading
// costs this process at most this much memory.
constexpr size_t kSendQueueLimit = 2 * kMaxFrameSize;

// How long a send waits for room in a full send queue while nothing drains from it. Then the
// send fails with STATUS_FAILED_TRANSACTION and nothing of its frame is sent: a one-way call
// never hangs on a peer that does not read, as on a device, where a full one-way space fails
// the call at once.
constexpr std::chrono::milliseconds kSendStallTimeout{2000};

// A connection whose send queue stays full without draining this long is closed: its peer is
// stuck, and this process stops holding memory and threads for it.
constexpr std::chrono::milliseconds kStuckPeerTimeout{10000};

// Bytes of one-way work read from one connection and not yet run. At the limit the endpoint
// stops reading that connection until its work drains to half, so the peer's own sends slow
// down; nothing already read is dropped.
constexpr size_t kIncomingOnewayLimit = 2 * kMaxFrameSize;

// A frame whose first bytes arrived but whose rest does not follow within this time closes
// the connection; until then its buffer holds only the bytes that really arrived.
constexpr std::chrono::milliseconds kStalledFrameTimeout{10000};

// A new connection whose peer has not sent its HELLO within this time is closed.
constexpr std::chrono::milliseconds kGreetingTimeout{5000};

// Either side of the registry's name handshake waits this long for the other.
constexpr std::chrono::milliseconds kHandshakeTimeout{2000};

}  // namespace binder_host
