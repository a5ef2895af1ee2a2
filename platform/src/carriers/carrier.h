// A carrier moves encoded frames between the two endpoints of one connection. It knows
// nothing of binders: the connection's codec owns the frame layout.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carriers/limits.h"
#include "core/buffer.h"

namespace binder_host {

struct Frame {
    Buffer bytes;
    // Descriptors travelling with the frame (for dump). Owned by the frame's holder, which
    // closes them when done.
    std::vector<int> fds;
};

struct PeerIdentity {
    uid_t uid;
    pid_t pid;
};

// Implemented by the connection endpoint.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Incoming frames, one at a time on the carrier's delivery thread, in sending order.
    virtual void onFrame(Frame&& frame) = 0;
    // Called once, after the last onFrame, when the carrier is closed or broken.
    virtual void onCarrierClosed() = 0;
};

class Carrier {
  public:
    virtual ~Carrier() = default;
    // Begins delivering incoming frames to `sink`, which must outlive the carrier's
    // delivery (until onCarrierClosed has returned).
    virtual void start(FrameSink* sink) = 0;
    // Thread-safe; frames arrive in the order of send calls. False once closed.
    virtual bool send(Frame&& frame) = 0;
    // Stops both directions; idempotent. The sink then gets onCarrierClosed.
    virtual void close() = 0;
    virtual PeerIdentity peer() const = 0;
};

}  // namespace binder_host
