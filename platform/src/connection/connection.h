// One endpoint of a binder connection: the glue between its handle tables (handle_table.h),
// its calls in flight (calls.h), its incoming work (dispatch.h) and its carrier. The endpoint
// knows nothing of how frames travel; any Carrier does.
//
// Ownership: Connection::create hands out a shared pointer, but the connection also keeps
// itself alive until it is cut or its carrier closes, so the pointer may be dropped. Remote
// binders hold the connection they belong to. Every public call may be made from any thread.
// Once the peer has released the root and everything else it held of ours, and neither side
// holds or runs anything of the other, the serving side closes the connection by itself.
//
// Reading: one thread at a time holds the connection's read token and reads its carrier: a
// binder thread the socket's event woke (binder_threads.h), the event loop while the process
// gives no thread, or a two-way caller waiting for its reply, which reads for itself until the
// reply comes and then hands the token to the next waiting caller (or back to the socket's
// event). The holder reads what has arrived in bulk, takes replies, releases and the greeting
// at once, and turns requests into work; it hands the token on before it runs any of that
// work, and only a binder thread runs the first piece itself. A reader never waits for a
// sender: what it answers itself is queued past the send queue's limit.
//
// Bounds: the one-way work read and not yet run is at most kIncomingOnewayLimit bytes; at
// the limit nobody reads the connection until the work drains to half, so the peer is slowed
// through its own socket. A caller waiting for its reply still reads, up to twice the limit;
// beyond that the connection is closed.
//
// Death: the connection dies when its carrier closes (a cut, the peer going, a protocol
// violation, a deadline). Waiting callers then wake with STATUS_DEAD_OBJECT; work already
// accepted still runs; the binders the peer held are released on a binder thread (on the
// event loop while the process gives none) and every death recipient runs once on a binder
// thread.
//
// Lock order: the connection's mutex is never held while a hook, a reference release or a
// carrier send runs.
#pragma once

#include <android/binder_ibinder.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "carriers/carrier.h"
#include "carriers/event_loop.h"
#include "connection/calls.h"
#include "connection/dispatch.h"
#include "connection/handle_table.h"
#include "connection/protocol.h"
#include "process/binder_threads.h"

namespace binder_host {

class RemoteBinder;

// Sees every incoming transaction before it is dispatched, on the reading thread with the
// connection's lock held; must not call into the connection. `data` is valid only during the
// call.
using TransactionObserver = void (*)(void* cookie, transaction_code_t code, binder_flags_t flags,
                                     const uint8_t* data, size_t size);

class Connection final : public FrameSink,
                         public ReadSource,
                         public EventLoop::Client,
                         public std::enable_shared_from_this<Connection> {
  public:
    // Takes the carrier; `root` (may be null, not consumed: the connection takes its own
    // strong reference) is served to the peer as handle 0. The connection keeps itself alive
    // until it is cut or its carrier closes; the returned pointer may be dropped.
    static std::shared_ptr<Connection> create(std::unique_ptr<Carrier> carrier, AIBinder* root);
    ~Connection() override;

    // How long remoteRoot waits for the peer's HELLO by default.
    static constexpr std::chrono::milliseconds kHelloTimeout = std::chrono::seconds(10);

    // The peer's root object (handle 0) as a remote binder owned by the caller, carrying the
    // stability the peer's HELLO declared. While that binder lives, later calls return it
    // again. The peer grants its root once: after the binder has been released, or once the
    // connection is dead, the result is null; so it is when the peer serves no root. Until
    // the peer's HELLO has arrived this blocks (reading the connection itself), waking with
    // null when the connection dies; a peer still silent after `helloTimeout` is taken for
    // broken: the connection is closed and the result is null.
    AIBinder* remoteRoot(std::chrono::milliseconds helloTimeout = kHelloTimeout);
    // Closes the carrier; calls on the remote binders then fail with STATUS_DEAD_OBJECT and
    // waiting callers wake. Returns once every binder the connection held is released and,
    // when the process has a thread that serves by itself (a started pool or a joined
    // thread), once the death recipients have run and no incoming work of this connection
    // remains (when called from a hook of this connection, its work is not waited for).
    // Idempotent.
    void cut();
    bool isAlive() const;
    // Binders the peer currently holds from us.
    size_t exportedCount() const;
    PeerIdentity peer() const;
    // Installs (or, with null, removes) the observer of incoming transactions.
    void setTransactionObserver(TransactionObserver observer, void* cookie);

    // Used by RemoteBinder. `in` is taken on every path.
    binder_status_t transact(uint32_t handle, transaction_code_t code, AParcel* in, AParcel** out,
                             binder_flags_t flags);
    binder_status_t ping(uint32_t handle);
    binder_status_t dump(uint32_t handle, int fd, const char** args, uint32_t numArgs);
    binder_status_t queryDescriptor(uint32_t handle, std::string* descriptor);
    // The remote binder's last strong reference is gone: forgets it and returns its
    // references to the peer.
    void releaseImport(RemoteBinder* binder);

    // FrameSink: a frame pushed by a carrier without a descriptor (the calling thread is the
    // reader), and the carrier's closing.
    void onFrame(Frame&& frame) override;
    void onCarrierClosed() override;
    // ReadSource: the socket's event fired.
    void onReadable() override;
    // EventLoop::Client: the peer's greeting is due.
    void onDeadline() override;

  private:
    friend class Dispatch;
    friend struct Incoming;

    // What one read brought that must be done once the token is handed on.
    struct Batch {
        std::vector<Incoming*> runnable;
        std::vector<AIBinder*> released;  // references to drop
        bool close = false;               // end the connection
    };
    // Who holds the read token.
    enum class Token {
        kNone,    // nobody reads yet (or the carrier pushes its frames)
        kArmed,   // the socket's event will hand it to a binder thread (or the event loop)
        kHeld,    // a thread reads
        kParked,  // nobody reads until the one-way work drains
        kGone,    // the connection is dead; the descriptor is let go
    };

    Connection(std::unique_ptr<Carrier> carrier, AIBinder* root);

    // Translates the binders and descriptors of `objectsFrom` (if any), registers `call` (if
    // any) under a new id, and sends. The fds (and duplicates of the parcel's descriptors) go
    // with the frame, or are closed on failure; the parcel keeps its own descriptors. A frame
    // that could not go at all (no room, refused) fails with STATUS_FAILED_TRANSACTION and
    // exports nothing; a closed carrier gives STATUS_DEAD_OBJECT.
    binder_status_t send(FrameHeader header, Buffer&& payload, std::vector<int>&& fds,
                         const AParcel* objectsFrom, PendingCall* call,
                         SendMode mode = SendMode::kMayWait);
    // Blocks until the call's reply arrives or the connection dies, reading the connection
    // while it holds the read token.
    binder_status_t await(PendingCall* call);
    // Waits (reading while it may) until `done` holds under mu_ or `deadline` passes; false
    // on the deadline. `waiter` is the caller's wake-up point.
    template <typename Done>
    bool waitReading(std::unique_lock<std::mutex>& lock, PendingCall* waiter, Done done,
                     EventLoop::Clock::time_point deadline);
    void sendReply(FrameType type, uint64_t id, binder_status_t status, Buffer&& payload,
                   const AParcel* objectsFrom, SendMode mode = SendMode::kMayWait);

    void forgetWaiterLocked(PendingCall* waiter);
    // Reads once (the caller holds the token) and handles every frame, adding to `batch`.
    ReadResult readOnce(int timeoutMs, Batch* batch);
    // Whether the reader may go on reading: alive, nobody waiting for the token, room for
    // more one-way work.
    bool mayReadOn() const;
    // Handles one received frame; false when it breaks the protocol (the reason is logged).
    bool handleFrame(Frame&& frame, Batch* batch);
    bool handleReply(const FrameHeader& header, Frame&& frame,
                     const std::vector<WireObject>& objects);
    bool handleRelease(const FrameHeader& header, Batch* batch);
    void handleHello(const FrameHeader& header);
    // The token goes to a waiting caller, back to the socket's event, or nowhere.
    void releaseToken();
    void releaseTokenLocked(bool* retire);
    // Does what a batch left: releases, the close, the work (the first piece on this thread
    // when `mayRun`); ends the reader's activity (activeReaders_).
    void finishBatch(Batch* batch, bool mayRun);
    // Under mu_: the peer has given back our root and everything else, we hold nothing of
    // its, and nothing is in flight. A benign peer then has no way to reach us again, so the
    // connection closes itself instead of lingering.
    bool idleLocked() const;
    // Closes the carrier because the peer broke the protocol, saying how.
    void violation(const char* what);
    // The descriptor goes: out of the binder threads' set, then closed.
    void stopReading();
    // The two halves of the teardown; each runs once, wherever it is first taken.
    void runReleases();
    void runDeaths();

    mutable std::mutex mu_;
    std::condition_variable changed_;  // the teardown or the incoming work progressed
    bool dead_ = false;
    bool helloReceived_ = false;
    Hello peerHello_;
    HandleTable handles_;
    CallTable calls_;
    Dispatch dispatch_;
    TransactionObserver observer_ = nullptr;
    void* observerCookie_ = nullptr;
    std::shared_ptr<Connection> self_;  // until the connection dies
    PeerIdentity peer_;

    Token token_ = Token::kNone;
    uint64_t readKey_ = 0;              // the socket's key in the binder threads' set
    std::deque<PendingCall*> waiters_;  // callers waiting to read, or for their reply
    int activeReaders_ = 0;             // threads reading, or finishing what they read

    // The teardown: what the peer held and what we held of the peer.
    std::vector<AIBinder*> teardownExports_;
    std::vector<RemoteBinder*> teardownImports_;
    bool releasesTaken_ = false;
    bool releasesDone_ = false;
    bool deathsTaken_ = false;
    bool deathsDone_ = false;

    // Last member: destroyed first, once nothing reads it any more.
    std::unique_ptr<Carrier> carrier_;
};

}  // namespace binder_host
