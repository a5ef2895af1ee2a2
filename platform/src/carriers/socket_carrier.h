// Carrier over a connected AF_UNIX SOCK_STREAM socket, for connections between processes and
// for loopback pairs.
//
// Wire form of one frame: a u32 little-endian byte count, then the frame's bytes. A frame's
// descriptors travel as SCM_RIGHTS with the first bytes of that frame, and the write that
// carries them holds nothing after that frame; the kernel ends a read after the bytes that
// carried descriptors, so the descriptors of a read belong to the last frame that begins in
// it. Anything the peer does wrong (a length over kMaxFrameSize, descriptors where no frame
// begins or more than kMaxFdsPerFrame, any socket error) closes this carrier only.
//
// The carrier has no thread of its own:
// - Reading: read() is called by the holder of the endpoint's read token; a wait for input
//   happens in poll, never in recvmsg. One recvmsg takes
//   as many frames as a 64 KiB buffer (or the size of the last large frame) holds; a frame's
//   buffer then grows with the bytes that really arrive, so a length claim costs nothing
//   until its data is there. A large first frame keeps the read's buffer as its own.
// - Sending: send() writes straight from the calling thread under the send lock. What the
//   socket does not take waits in the send queue, flushed by the event loop when the socket
//   is writable, or by the next sender. The queue holds at most kSendQueueLimit bytes: a
//   frame that does not fit waits for room while the queue drains, and fails with kFull
//   when nothing drains for kSendStallTimeout (none of its bytes sent). kNoWait frames
//   never wait.
// - Deadlines, on the event loop: a send queue that stays full without draining for
//   kStuckPeerTimeout, and a frame begun but not completed within kStalledFrameTimeout
//   while nothing more waits unread, close the carrier (with a warning).
// The numbers (limits.h): frames up to kMaxFrameSize (2 MiB) and kMaxFrameFds (16)
// descriptors; a send queue of kSendQueueLimit (4 MiB), a send that waits kSendStallTimeout
// (2 s) for room; kStuckPeerTimeout (10 s) and kStalledFrameTimeout (10 s). The receiving
// side's bound on one-way work (kIncomingOnewayLimit, 4 MiB) and the greeting's deadline
// (kGreetingTimeout, 5 s) are the endpoint's (connection.h).
// The descriptor itself is closed by retire() (or the destructor), once nobody reads it.
#pragma once

#include <cstddef>
#include <memory>

#include "carriers/carrier.h"

namespace binder_host {

class SocketCarrier final : public Carrier {
  public:
    static constexpr size_t kMaxFdsPerFrame = kMaxFrameFds;
    // A read at a frame boundary offers the kernel at least this much room.
    static constexpr size_t kReadChunk = 64 * 1024;

    // Takes ownership of `fd`, a connected AF_UNIX stream socket. Null (and `fd` closed) when
    // it is not one or its peer's credentials cannot be read.
    static std::unique_ptr<SocketCarrier> create(int fd);

    ~SocketCarrier() override;

    void start(FrameSink* sink) override;
    SendResult send(Frame&& frame, SendMode mode = SendMode::kMayWait) override;
    void close() override;
    PeerIdentity peer() const override;
    int readFd() const override;
    ReadResult read(std::vector<Frame>* frames, int timeoutMs) override;
    size_t unreadBytes() const override;
    void retire() override;

    struct Socket;

  private:
    explicit SocketCarrier(std::shared_ptr<Socket> socket);
    std::shared_ptr<Socket> socket_;
};

}  // namespace binder_host
