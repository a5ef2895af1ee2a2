/*
 * Runs queued jobs on detached threads and remembers, per thread, whose call is being served.
 * post() queues a job under mu_ and wakes one waiter; serve() takes jobs in arrival order and runs
 * them with the mutex released. The calling identity is thread-local, so jobs running side by side
 * each see their own caller.
 */
#include "process/thread_pool.h"

#include <unistd.h>

#include <system_error>
#include <thread>

namespace binder_host {

ThreadPool& ThreadPool::instance() {
    // Never destroyed: its threads may still be blocked on it while the process exits.
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

void ThreadPool::post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    // A notified thread stays counted in idle_ until it wakes, so the queue length is compared
    // with it: with one idle thread, two quick posts give 2 > 1 and a second thread starts.
    if (jobs_.size() > idle_ && spawned_ < maxThreads_ && spawnLocked()) ++spawned_;
    wake_.notify_one();
}

bool ThreadPool::setMaxThreads(uint32_t maxThreads) {
    std::lock_guard<std::mutex> lock(mu_);
    if (capFixed_) return false;
    maxThreads_ = maxThreads;
    return true;
}

void ThreadPool::start() {
    std::lock_guard<std::mutex> lock(mu_);
    capFixed_ = true;
    if (started_) return;
    // A failed spawn leaves started_ false, so a later start() tries again.
    started_ = spawnLocked();
}

void ThreadPool::join() {
    std::unique_lock<std::mutex> lock(mu_);
    capFixed_ = true;
    serve(std::move(lock));
}

bool ThreadPool::spawnLocked() {
    try {
        std::thread([this] { serve(std::unique_lock<std::mutex>(mu_)); }).detach();
        return true;
    } catch (const std::system_error&) {
        // Out of threads: the work waits for a busy thread instead.
        return false;
    }
}

void ThreadPool::serve(std::unique_lock<std::mutex> lock) {
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job may call post() itself, which would deadlock if mu_ were still held.
        lock.unlock();
        job();
        job = nullptr;  // whatever the job held goes before the thread waits again
        lock.lock();
    }
}

namespace {
thread_local bool tServing = false;
thread_local PeerIdentity tCaller{};
}  // namespace

ScopedCallingIdentity::ScopedCallingIdentity(PeerIdentity caller)
    : previousServing_(tServing), previous_(tCaller) {
    tServing = true;
    tCaller = caller;
}

ScopedCallingIdentity::~ScopedCallingIdentity() {
    // Restoring the saved pair, not clearing it, lets scopes nest on one thread.
    tServing = previousServing_;
    tCaller = previous_;
}

bool isServingTransaction() { return tServing; }

PeerIdentity callingIdentity() {
    if (tServing) return tCaller;
    return {getuid(), getpid()};
}

}  // namespace binder_host
