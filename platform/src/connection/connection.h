// One endpoint of a binder connection: the handle tables that translate binder entries
// between this process and the peer, the calls in flight, and the dispatch of incoming work
// to the binder threads. The endpoint knows nothing of how frames travel; any Carrier does.
//
// Ownership: Connection::create hands out a shared pointer, but the connection also keeps
// itself alive until it is cut or its carrier closes, so the pointer may be dropped. Remote
// binders hold the connection they belong to. Every public call may be made from any thread.
// Once the peer has released the root and everything else it held of ours, and neither side
// holds or runs anything of the other, the serving side closes the connection by itself.
//
// Threads: incoming frames arrive on the carrier's delivery thread, which only decodes,
// translates and queues; every hook runs on a binder thread (thread_pool.h). A two-way call
// blocks its caller while the pool, which grows on demand, serves whatever the peer sends
// meanwhile, so a hook that calls back through the same connection does not deadlock.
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
#include <unordered_map>
#include <vector>

#include "carriers/carrier.h"
#include "connection/protocol.h"

namespace binder_host {

class RemoteBinder;

// Sees every incoming transaction before it is dispatched, on the delivery thread; must not
// block on the connection. `data` is valid only during the call.
using TransactionObserver = void (*)(void* cookie, transaction_code_t code, binder_flags_t flags,
                                     const uint8_t* data, size_t size);

class Connection final : public FrameSink, public std::enable_shared_from_this<Connection> {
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
    // the peer's HELLO has arrived this blocks, waking with null when the connection dies;
    // a peer still silent after `helloTimeout` is taken for broken: the connection is
    // closed and the result is null.
    AIBinder* remoteRoot(std::chrono::milliseconds helloTimeout = kHelloTimeout);
    // Closes the carrier; calls on the remote binders then fail with STATUS_DEAD_OBJECT,
    // waiting callers wake, death recipients run and every binder held is released. Returns
    // once that is done and no incoming work of this connection still runs (work running on
    // the calling thread itself excepted). Idempotent.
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

    // FrameSink, called by the carrier only.
    void onFrame(Frame&& frame) override;
    void onCarrierClosed() override;

  private:
    struct PendingCall;
    struct Incoming;
    struct OnewayQueue;
    struct Export {
        AIBinder* binder;  // one strong reference, held while count > 0
        uint64_t count;    // references the peer holds
    };

    Connection(std::unique_ptr<Carrier> carrier, AIBinder* root);

    // Translates the binders and descriptors of `objectsFrom` (if any), registers `call` (if
    // any) under a new id, and sends. The fds (and duplicates of the parcel's descriptors) go
    // with the frame, or are closed on failure; the parcel keeps its own descriptors.
    binder_status_t send(FrameHeader header, Buffer&& payload, std::vector<int>&& fds,
                         const AParcel* objectsFrom, PendingCall* call);
    // Blocks until the call's reply arrives or the connection dies.
    binder_status_t await(PendingCall* call);
    // Under mu_: exports (or names back) every binder of `parcel`, whose data is now
    // `payload`, and names its descriptors (which send() has duplicated for the frame). False,
    // with nothing exported, when an entry is not where the receiver would accept it.
    bool translateOutgoingLocked(const AParcel& parcel, const Buffer& payload,
                                 std::vector<WireObject>* objects);
    // Under mu_: turns wire objects into binders and descriptors owned by `parcel`, taking the
    // descriptors from the front of `fds` (one per descriptor object, in order); whatever is
    // not taken stays in `fds` for the caller to close. False when the peer names a handle it
    // was never given.
    bool translateIncomingLocked(const std::vector<WireObject>& objects, std::vector<int>* fds,
                                 AParcel* parcel);
    AIBinder* importLocked(uint32_t handle, int32_t stability);
    AIBinder* targetLocked(uint32_t handle, bool* unknown);

    void onRequest(const FrameHeader& header, Frame&& frame,
                   const std::vector<WireObject>& objects);
    void onReply(const FrameHeader& header, Frame&& frame, const std::vector<WireObject>& objects);
    void onRelease(const FrameHeader& header);
    void onHello(const FrameHeader& header);
    // Runs one incoming request on the current (binder) thread and answers it.
    void serve(Incoming&& item);
    void drainOneway(AIBinder* key);
    static binder_status_t describe(AIBinder* target, Buffer* payload);
    static binder_status_t dumpFor(AIBinder* target, int fd, const Buffer& argsPayload);
    static FrameType replyTypeFor(FrameType request);
    void sendReply(FrameType type, uint64_t id, binder_status_t status, Buffer&& payload,
                   const AParcel* objectsFrom);
    void jobFinished();
    // Under mu_: the peer has given back our root and everything else, we hold nothing of
    // its, and nothing is in flight. A benign peer then has no way to reach us again, so the
    // connection closes itself instead of lingering.
    bool idleLocked() const;
    // Closes the carrier because the peer broke the protocol.
    void violation();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable helloCv_;  // the peer's HELLO arrived, or the connection died
    bool dead_ = false;
    // Set under mu_, by the delivery thread only, which may therefore read it without mu_.
    bool helloReceived_ = false;
    Hello peerHello_;
    bool tornDown_ = false;
    bool rootGrantUsed_ = false;  // our remoteRoot() has taken the peer's root
    bool rootReleased_ = false;   // the peer has given back the root we granted
    uint64_t nextId_ = 1;
    uint32_t nextHandle_ = 1;
    size_t jobs_ = 0;  // incoming requests accepted and not yet finished
    std::unordered_map<uint32_t, Export> exports_;
    std::unordered_map<AIBinder*, uint32_t> exportHandles_;
    std::unordered_map<uint32_t, RemoteBinder*> imports_;  // each holds a weak reference
    std::unordered_map<uint64_t, PendingCall*> pending_;
    std::unordered_map<AIBinder*, std::unique_ptr<OnewayQueue>> oneway_;
    TransactionObserver observer_ = nullptr;
    void* observerCookie_ = nullptr;
    std::shared_ptr<Connection> self_;
    PeerIdentity peer_;
    // Last member: destroyed first, so the carrier's threads are gone before anything else.
    std::unique_ptr<Carrier> carrier_;
};

}  // namespace binder_host
