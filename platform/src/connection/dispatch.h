// The incoming side of one connection endpoint: requests the peer sent, turned into work
// items, kept in order per binder for one-way calls, and served on binder threads, each
// answered with its reply.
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

namespace binder_host {

class Connection;

// An incoming request; owns its target reference, its data and its descriptors.
struct Incoming {
    Incoming() = default;
    Incoming(Incoming&& other) noexcept;
    Incoming& operator=(Incoming&& other) noexcept;
    ~Incoming() { release(); }
    void release();

    FrameHeader header;
    AIBinder* target = nullptr;  // one strong reference
    std::unique_ptr<AParcel> data;
    std::vector<int> fds;
};

class Dispatch {
  public:
    explicit Dispatch(Connection& endpoint) : endpoint_(endpoint) {}

    // A decoded request frame, on the reading thread, without the mutex: checked, translated
    // and handed to the binder threads (or answered at once).
    void onRequest(const FrameHeader& header, Frame&& frame,
                   const std::vector<WireObject>& objects);
    // Under the mutex, for the teardown: the one-way work not yet started.
    void takeQueued(std::vector<Incoming>* dropped);

    size_t jobs() const { return jobs_; }
    void dropJobs(size_t n) { jobs_ -= n; }

  private:
    struct OnewayQueue {
        std::deque<Incoming> items;
    };
    // Runs one incoming request on the current (binder) thread and answers it.
    void serve(Incoming&& item);
    void drainOneway(AIBinder* key);
    void jobFinished();

    Connection& endpoint_;
    size_t jobs_ = 0;  // incoming requests accepted and not yet finished
    std::unordered_map<AIBinder*, std::unique_ptr<OnewayQueue>> oneway_;
};

// The connection whose incoming work the current thread runs, if any.
const Connection* servingConnection();

}  // namespace binder_host
