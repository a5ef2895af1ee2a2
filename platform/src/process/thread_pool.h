// The process's binder threads: a pool that starts threads on demand, up to a cap, so that
// nothing needs to be set up before a connection is served. Every incoming transaction, every
// death notification and every connection teardown runs on it. Process-wide; any thread may
// post work. The pool and its threads live until the process exits.
//
// A hook that blocks on a two-way call holds its thread; the far side's work then needs
// another one. Nested calls are therefore served as long as the cap leaves threads to start:
// a chain of nested calls deeper than the cap waits until a thread is free.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "carriers/carrier.h"

namespace binder_host {

class ThreadPool {
  public:
    // Most threads the pool starts on its own unless told otherwise. Work waiting for a
    // thread is never lost: it runs once a thread is free.
    static constexpr uint32_t kDefaultMaxThreads = 32;

    static ThreadPool& instance();

    // Runs `job` on a binder thread; starts one if every thread is busy and the cap allows.
    void post(std::function<void()> job);
    // False once the pool has been started (startThreadPool or joinThreadPool).
    bool setMaxThreads(uint32_t maxThreads);
    // Fixes the cap and, on the first call, starts one thread that is not counted against it.
    void start();
    // The calling thread serves work for the rest of the process's life.
    [[noreturn]] void join();

  private:
    ThreadPool() = default;
    bool spawnLocked();
    [[noreturn]] void serve(std::unique_lock<std::mutex> lock);

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    uint32_t maxThreads_ = kDefaultMaxThreads;
    uint32_t spawned_ = 0;  // threads started on demand
    uint32_t idle_ = 0;
    bool capFixed_ = false;  // once started or joined
    bool started_ = false;   // the thread of start() exists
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
