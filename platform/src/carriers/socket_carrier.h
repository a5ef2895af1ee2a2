// Carrier over a connected AF_UNIX SOCK_STREAM socket, for connections between processes.
//
// Wire form of one frame: a u32 little-endian byte count, then the frame's bytes; the frame's
// descriptors travel as SCM_RIGHTS with its first bytes. Anything the peer does wrong (a length
// over kMaxFrameSize, too many descriptors, a close in the middle of a frame, any socket error)
// closes this carrier only.
//
// Threads: a reader thread delivers incoming frames to the sink; a writer thread drains what
// send() could not write at once, so send() never blocks on the socket when called from the
// reader thread (a sink that answers from onFrame cannot deadlock against a peer doing the
// same). Other callers of send() wait only while kMaxQueuedBytes are queued. send(), close()
// and peer() may be called from any thread, close() also from inside the sink's callbacks.
// The carrier may be destroyed from inside onCarrierClosed (not from inside onFrame).
// The carrier owns its socket; the socket is closed once both threads have finished.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "carriers/carrier.h"

namespace binder_host {

class SocketCarrier final : public Carrier {
  public:
    // Most descriptors one frame may carry, either way.
    static constexpr size_t kMaxFdsPerFrame = 16;
    // Bytes of frames accepted by send() but not yet written, above which senders wait.
    static constexpr size_t kMaxQueuedBytes = 8 * kMaxFrameSize;

    // Takes ownership of `fd`, a connected AF_UNIX stream socket. Null (and `fd` closed) when
    // it is not one or its peer's credentials cannot be read.
    static std::unique_ptr<SocketCarrier> create(int fd);

    ~SocketCarrier() override;

    // Starts the two threads. If the carrier was closed before, only onCarrierClosed runs, on
    // the calling thread.
    void start(FrameSink* sink) override;
    // Takes the frame and closes its descriptors once they are sent (or the send failed).
    // False when closed, or when the frame is over kMaxFrameSize or has more than
    // kMaxFdsPerFrame descriptors (such a frame is dropped; the carrier stays open).
    bool send(Frame&& frame) override;
    void close() override;
    PeerIdentity peer() const override { return peer_; }

  private:
    struct Pending {
        Frame frame;
        uint8_t header[4];  // the little-endian length prefix
        size_t written;     // bytes of header and frame already on the socket
    };
    enum class WriteResult { kDone, kPartial, kFailed };

    SocketCarrier(int fd, PeerIdentity peer);
    void readerMain();
    bool readFrame(Frame& frame);
    // Fills `data` completely, adding received descriptors to `fds`; false on end of stream,
    // error, or too many descriptors.
    bool readExact(uint8_t* data, size_t size, std::vector<int>& fds);
    void writerMain();
    // Writes what it can of `p`; with `dontWait` it never blocks.
    WriteResult writeSome(Pending& p, bool dontWait);
    // Marks the carrier closed and wakes both threads; the caller holds mu_.
    void breakLocked();
    void finish();  // the reader thread's last step
    // Drops whatever is still queued, closing its descriptors; the caller holds mu_.
    void closeFdsOfQueue();

    const int fd_;
    const PeerIdentity peer_;
    FrameSink* sink_ = nullptr;

    std::mutex mu_;
    std::condition_variable writerCv_;  // queue got work, or closed
    std::condition_variable spaceCv_;   // queue drained below the limit, or closed
    std::deque<Pending> queue_;
    size_t queuedBytes_ = 0;
    bool writerBusy_ = false;  // the writer holds the queue's front outside mu_
    bool closed_ = false;
    bool fdClosed_ = false;
    bool started_ = false;

    std::mutex joinMu_;  // serialises joining the threads from outside them
    std::thread reader_;
    std::thread writer_;  // joined by the reader thread as it finishes
};

}  // namespace binder_host
