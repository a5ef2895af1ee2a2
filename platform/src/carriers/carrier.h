// A carrier moves encoded frames between the two endpoints of one connection. It knows
// nothing of binders: the connection's codec owns the frame layout.
//
// Two ways of delivering: a carrier with a readable descriptor (readFd() >= 0) delivers
// nothing by itself; its endpoint reads it (read()) from whichever thread holds the
// connection's read token. A carrier without one pushes its frames to the sink's onFrame.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carriers/limits.h"
#include "core/buffer.h"

namespace binder_host {

struct Frame {
    Buffer bytes;
    // Descriptors travelling with the frame. Owned by the frame's holder, which closes them
    // when done.
    std::vector<int> fds;
};

// Closes the descriptors a holder owns and forgets them.
inline void closeFds(std::vector<int>* fds) {
    for (int fd : *fds) ::close(fd);
    fds->clear();
}

struct PeerIdentity {
    uid_t uid;
    pid_t pid;
};

// Implemented by the connection endpoint.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // A frame pushed by a carrier without a readable descriptor, in sending order.
    virtual void onFrame(Frame&& frame) = 0;
    // Called once, when the carrier is closed or broken, on the thread that closed it.
    virtual void onCarrierClosed() = 0;
};

enum class SendResult {
    kSent,     // on its way (written, or queued behind earlier frames)
    kRefused,  // over kMaxFrameSize or too many descriptors: dropped, the carrier stays open
    kFull,     // no room came within kSendStallTimeout: not sent at all, the carrier stays open
    kClosed,   // the carrier is closed
};

enum class SendMode {
    // The sender may wait (up to kSendStallTimeout while nothing drains) for room.
    kMayWait,
    // Small frames the engine makes while reading (releases, answers it gives itself): queued
    // past the limit rather than waiting, so that a reader never blocks on a sender's peer.
    kNoWait,
};

enum class ReadResult {
    kOpen,    // bytes arrived: the frames they completed are appended (possibly none)
    kMore,    // as kOpen, and they filled all the room offered: more may wait
    kEmpty,   // nothing had arrived (within the time allowed)
    kClosed,  // end of stream, an error, or a peer that broke the framing
};

class Carrier {
  public:
    virtual ~Carrier() = default;
    // Remembers `sink`, which must outlive the carrier's use of it; a pushing carrier begins
    // delivering. A carrier closed before reports onCarrierClosed from here.
    virtual void start(FrameSink* sink) = 0;
    // Thread-safe; frames arrive in the order of send calls. The frame's descriptors are
    // closed by the carrier once sent or refused.
    virtual SendResult send(Frame&& frame, SendMode mode = SendMode::kMayWait) = 0;
    // Stops both directions; idempotent; the sink then gets onCarrierClosed. Any thread, also
    // from inside the sink's callbacks.
    virtual void close() = 0;
    virtual PeerIdentity peer() const = 0;

    // A descriptor that polls readable when read() would find something (or the end), or -1
    // for a carrier that pushes its frames.
    virtual int readFd() const { return -1; }
    // Reads what has arrived and appends every complete frame to `frames`. `timeoutMs` 0
    // never waits, -1 waits for the first byte, more waits that long at most. Only one thread
    // at a time may read (the holder of the connection's read token).
    virtual ReadResult read(std::vector<Frame>* /*frames*/, int /*timeoutMs*/) {
        return ReadResult::kEmpty;
    }
    // Bytes that arrived and nobody has read yet.
    virtual size_t unreadBytes() const { return 0; }
    // The endpoint will read no more: closes the carrier (if it is not yet) and lets its
    // descriptor go. May destroy the carrier, as close may.
    virtual void retire() { close(); }
};

}  // namespace binder_host
