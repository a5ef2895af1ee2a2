// The threads this process gives the platform, and how incoming work meets them.
//
// Binder threads are the pool's (ABinderProcess_startThreadPool starts one, more start on
// demand up to the cap), joined threads (ABinderProcess_joinThreadPool) and a polling thread
// while it runs ABinderProcess_handlePolledCommands. Nothing else serves incoming work: until
// the process gives a thread, work waits (and a warning says so once, after a second).
//
// All binder threads wait in one epoll set, which holds every connection's socket (armed for
// one event at a time, so that one thread at a time reads a connection) and an eventfd that
// counts queued jobs. The kernel hands each event to one waiting thread. A thread that reads
// a connection queues what must wait and runs the first runnable work itself; the pool starts
// another thread whenever the last idle one takes work, until the cap. While the process has
// given no thread, the event loop reads the connections instead (replies, releases, greetings,
// closures) and queues the work it finds.
//
// Nesting: a hook that makes a two-way call holds its thread while it waits; a call back into
// this process needs another binder thread. Calls nest as deep as the process has binder
// threads (the cap plus the started and joined ones); deeper ones wait for a thread to free.
//
// Process-wide and never destroyed; every member may be called from any thread.
#pragma once

#include <android/binder_status.h>

#include <cstdint>
#include <memory>

#include "carriers/carrier.h"

namespace binder_host {

// A unit of work for a binder thread. The queue owns a posted job until a thread takes it;
// run() then disposes of it (deletes it, or hands it on).
class Job {
  public:
    virtual ~Job() = default;
    virtual void run() = 0;

  private:
    friend class BinderThreads;
    Job* next_ = nullptr;
};

// What the binder threads read: a connection's socket.
class ReadSource {
  public:
    virtual ~ReadSource() = default;
    // The source's descriptor fired and is disarmed now. Runs on a binder thread, or on the
    // event loop while the process has given no thread.
    virtual void onReadable() = 0;
};

class BinderThreads {
  public:
    // Most threads the pool starts on demand unless told otherwise.
    static constexpr uint32_t kDefaultMaxThreads = 32;

    static BinderThreads& instance();

    // ---- The process's C API ----
    // False once the pool has been started or joined.
    bool setMaxThreads(uint32_t maxThreads);
    // Fixes the cap and, on the first call, starts one thread that is not counted against it.
    void start();
    bool isStarted() const;
    // The calling thread serves work for the rest of the process's life.
    [[noreturn]] void join();
    // The descriptor that polls readable while work waits for the polling thread.
    binder_status_t setupPolling(int* fd);
    // Runs, on the calling thread, the work that waits now, then returns.
    binder_status_t handlePolledCommands();

    // ---- Reading ----
    // Adds `source`'s descriptor to the set, disarmed; a key for the calls below, 0 when the
    // descriptor cannot be added.
    uint64_t add(const std::shared_ptr<ReadSource>& source, int fd);
    // Fires once, the next time the descriptor is readable (or is already).
    void arm(int fd, uint64_t key);
    void disarm(int fd, uint64_t key);
    // Call before the descriptor is closed.
    void remove(int fd, uint64_t key);

    // ---- Work ----
    // Runs the job on a binder thread; takes ownership.
    void post(Job* job);
    // Whether the process has given a thread (started, joined or polling).
    bool given() const;
    // Whether it has given one that serves without being asked (started or joined), so that
    // a thread may wait for work to be served; a polling thread serves only when it polls.
    bool servesByItself() const;
    // Whether the calling thread is a binder thread right now.
    static bool onBinderThread();

    struct State;

  private:
    BinderThreads();
    State* state_;
};

// Identity of the caller whose transaction the current thread serves, while it lives.
class ScopedCallingIdentity {
  public:
    explicit ScopedCallingIdentity(PeerIdentity caller);
    ~ScopedCallingIdentity();
    ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
    ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;

  private:
    bool previousServing_;
    PeerIdentity previous_;
};

// The caller of the transaction this thread serves; this process's own identity otherwise.
PeerIdentity callingIdentity();
// Whether a ScopedCallingIdentity is alive on this thread: it is serving an incoming call.
bool isServingTransaction();

}  // namespace binder_host
