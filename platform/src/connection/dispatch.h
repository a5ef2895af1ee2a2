// The incoming side of one connection endpoint: requests the peer sent, turned into work
// items for the binder threads and answered with their replies.
//
// Order: two-way requests may run at once; one-way transactions to one binder run one at a
// time in the order they were read. A one-way item for a binder with nothing running is
// runnable at once; otherwise it waits in that binder's queue, and the thread that finishes
// the binder's current item runs the next one itself. Accepted work is never dropped: it runs
// even after the connection has died, holding what it needs (its target, its data, the
// connection) until then.
//
// Owned by its endpoint, whose mutex guards every field; members say whether they expect it
// held. No hook runs with it held.
#pragma once

#include <android/binder_ibinder.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "carriers/carrier.h"
#include "connection/protocol.h"
#include "core/parcel.h"
#include "process/binder_threads.h"

namespace binder_host {

class Connection;

// An incoming request; owns its target reference, its data, its descriptors and a reference
// to its connection.
struct Incoming final : Job {
    ~Incoming() override { releaseContents(); }
    // Serves this item, then the later one-way items of its binder; deletes each when done.
    void run() override;
    // Lets go of the target, the data and the descriptors.
    void releaseContents();

    FrameHeader header;
    AIBinder* target = nullptr;  // one strong reference
    AIBinder* key = nullptr;     // the target's address, for the one-way order only
    std::unique_ptr<AParcel> data;
    std::vector<int> fds;
    std::shared_ptr<Connection> connection;
    size_t onewayBytes = 0;  // what it counts against the one-way limit
};

class Dispatch {
  public:
    // Destroyed only with its connection, which every queued item holds: the queues are
    // empty by then.
    explicit Dispatch(Connection& endpoint) : endpoint_(endpoint) {}

    // A decoded request, on the reading thread, without the mutex: checked, translated and
    // either answered at once or made into work; work that may run now goes to `runnable`.
    // False when the request breaks the protocol (the reason is logged).
    bool accept(const FrameHeader& header, Frame&& frame, const std::vector<WireObject>& objects,
                std::vector<Incoming*>* runnable);

    // Incoming requests accepted and not yet finished, and the bytes of one-way ones.
    size_t jobs() const { return jobs_; }
    size_t onewayBytes() const { return onewayBytes_; }

  private:
    friend struct Incoming;
    // Runs one request on the current (binder) thread and answers it.
    void serve(Incoming& item);
    // `item` has run: the next item of its binder that may run now, or null. Also lets the
    // connection read again once the one-way work has drained, and notices when the
    // connection has become idle.
    Incoming* finish(Incoming* item);

    Connection& endpoint_;
    size_t jobs_ = 0;
    size_t onewayBytes_ = 0;
    // Binders with a one-way item running, and the items waiting behind it.
    std::unordered_map<AIBinder*, std::deque<Incoming*>> oneway_;
};

// The connection whose incoming work the current thread runs, if any.
const Connection* servingConnection();

}  // namespace binder_host
