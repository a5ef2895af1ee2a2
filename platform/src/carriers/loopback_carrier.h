// A carrier whose two ends live in one process: each direction is a queue of encoded frames
// with its own delivery thread, as a socket would have. Nothing but frames crosses.
//
// Ownership: makePair hands out both ends; each end owns its delivery thread and joins it on
// destruction (or lets it finish, when destroyed on that very thread). The queues are shared
// by both ends and by the threads. send, close and peer may be called from any thread.
#pragma once

#include <memory>
#include <thread>
#include <utility>

#include "carriers/carrier.h"

namespace binder_host {

class LoopbackCarrier final : public Carrier {
  public:
    struct Link;
    static std::pair<std::unique_ptr<LoopbackCarrier>, std::unique_ptr<LoopbackCarrier>> makePair();
    ~LoopbackCarrier() override;

    void start(FrameSink* sink) override;
    // Frames sent before a close may be dropped undelivered, as on a socket.
    SendResult send(Frame&& frame, SendMode mode) override;
    // Closes both ends.
    void close() override;
    PeerIdentity peer() const override;

    LoopbackCarrier(std::shared_ptr<Link> link, int end);

  private:
    std::shared_ptr<Link> link_;
    const int end_;  // frames for this end travel in link_->directions[end_]
    std::thread delivery_;
};

}  // namespace binder_host
