/*
 * Brings incoming binder work to the threads a process gives: a started pool, joined threads or a
 * polling loop. One epoll set carries both kinds of work, connections that are armed for one event
 * at a time and an eventfd that announces jobs queued by post. A serving thread empties the queue
 * first, then waits for one event and dispatches it. Until a thread is given, the event loop reads
 * the connections while jobs stay queued; giving one ends that and announces the backlog. The
 * calling identity kept at the end is separate, per-thread state.
 */
#include "process/binder_threads.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "carriers/event_loop.h"
#include "process/log.h"

namespace binder_host {

namespace {

using Clock = std::chrono::steady_clock;

// Stays true for good on a thread that enters serve, and is set only for the length of the call in
// handlePolledCommands.
thread_local bool tBinderThread = false;

// The epoll data of the job counter; sources' keys start at 1.
constexpr uint64_t kWorkKey = 0;

// How long work may wait in a process that gave no thread before a warning says so.
constexpr std::chrono::seconds kUnservedWarningAfter{1};

// Most events one handlePolledCommands call handles before it returns to its caller's loop.
constexpr int kMaxPolledEvents = 1024;

}  // namespace

// mu guards the queue, counters and flags, and sourcesMu guards the key map. The code here does
// not hold both at once, and it runs jobs and onReadable with neither held.
struct BinderThreads::State {
    int epollFd = -1;
    int workFd = -1;  // counts the jobs idle threads were told about

    mutable std::mutex mu;
    // The list is linked through the jobs themselves, so a posted job must stay alive until it is
    // taken and must not be posted again before that.
    Job* head = nullptr;
    Job* tail = nullptr;
    size_t queued = 0;
    // Can exceed queued for a while: a busy thread may pop a job whose announcement is still
    // unread.
    size_t signaled = 0;  // what workFd holds
    uint32_t idle = 0;    // threads waiting in epoll_wait
    uint32_t maxThreads = kDefaultMaxThreads;
    uint32_t spawned = 0;      // threads started on demand
    bool startCalled = false;  // ABinderProcess_startThreadPool was called
    bool started = false;      // and its thread exists
    bool given = false;        // started, joined or polling
    bool joined = false;
    bool polling = false;
    bool warned = false;
    bool warnScheduled = false;

    std::mutex sourcesMu;
    // Starting at 1 keeps 0 free for kWorkKey and for the failure result of add.
    uint64_t nextKey = 1;
    // Weak, so being watched does not keep a source alive; an event for one that has gone is
    // dropped.
    std::unordered_map<uint64_t, std::weak_ptr<ReadSource>> sources;

    // Reads the connections on the event loop while the process gives no thread.
    struct LoopReader;
    std::shared_ptr<LoopReader> loopReader;
    bool loopReading = false;  // under mu
    // Says once that work waits for a thread nobody gave.
    struct UnservedWarning;
    std::shared_ptr<UnservedWarning> warning;

    Job* popLocked() {
        Job* job = head;
        if (job == nullptr) return nullptr;
        head = job->next_;
        // post looks at tail to decide whether the list is empty, so it has to be cleared along
        // with the last job.
        if (head == nullptr) tail = nullptr;
        job->next_ = nullptr;
        --queued;
        return job;
    }

    std::shared_ptr<ReadSource> source(uint64_t key) {
        std::lock_guard<std::mutex> lock(sourcesMu);
        auto it = sources.find(key);
        // The weak pointer is promoted under the lock, and the shared pointer returned keeps the
        // source alive while onReadable runs without it.
        return it != sources.end() ? it->second.lock() : nullptr;
    }

    void wake(size_t count) {
        if (count == 0) return;
        // The eventfd adds this value and gives back 1 per read, so one write of 3 serves three
        // reads.
        const uint64_t value = count;
        (void)!::write(workFd, &value, sizeof value);
    }

    // Under mu: starts a thread that serves.
    bool spawnLocked();
    // Under mu: keeps a thread waiting for the next event while the cap allows.
    void growLocked() {
        // A joined thread alone does not make the pool grow; start must have succeeded. The thread
        // made by start is not counted in spawned, so a cap of 4 allows up to 5 pool threads.
        if (started && idle == 0 && spawned < maxThreads && spawnLocked()) ++spawned;
    }
    // Under mu: the process has given a thread; returns how many jobs to announce.
    size_t giveLocked();

    // Handles one event of the set; runs a job it takes.
    void dispatch(const epoll_event& event) {
        const uint64_t key = event.data.u64;
        if (key == kWorkKey) {
            uint64_t one;
            // Several threads can wake for one announcement. The read takes one unit without
            // blocking, and those that come too late simply return.
            if (::read(workFd, &one, sizeof one) != sizeof one) return;
            Job* job;
            {
                std::lock_guard<std::mutex> lock(mu);
                if (signaled > 0) --signaled;
                // May be null, because a thread that had just finished another job can have taken
                // this one already. The announcement is used up all the same.
                job = popLocked();
            }
            if (job != nullptr) job->run();
            return;
        }
        if (std::shared_ptr<ReadSource> s = source(key)) s->onReadable();
    }

    [[noreturn]] void serve() {
        tBinderThread = true;
        for (;;) {
            Job* job;
            {
                std::lock_guard<std::mutex> lock(mu);
                job = popLocked();
                // Finding the queue empty and counting as idle happen under one lock, so a
                // concurrent post either leaves its job to be found here or sees an idle thread to
                // wake.
                if (job == nullptr) ++idle;
            }
            if (job != nullptr) {
                job->run();
                continue;
            }
            epoll_event event;
            // Takes one event at a time, so other ready connections are left for other threads.
            const int n = epoll_wait(epollFd, &event, 1, -1);
            {
                std::lock_guard<std::mutex> lock(mu);
                // This thread is about to be busy, perhaps for long. If idle drops from 1 to 0,
                // growLocked starts a replacement before the event is handled.
                --idle;
                growLocked();
            }
            if (n == 1) dispatch(event);
        }
    }
};

struct BinderThreads::State::LoopReader final : EventLoop::Client {
    explicit LoopReader(State* state) : state(state) {}
    void onEvent(uint32_t) override {
        epoll_event events[16];
        // The zero timeout matters because this runs as an event loop callback, which must not
        // block the loop.
        const int n = epoll_wait(state->epollFd, events, 16, 0);
        for (int i = 0; i < n; ++i) {
            // Queued work waits for a thread the process gives; only connections are read.
            if (events[i].data.u64 == kWorkKey) continue;
            if (std::shared_ptr<ReadSource> s = state->source(events[i].data.u64)) {
                s->onReadable();
            }
        }
    }
    State* state;
};

struct BinderThreads::State::UnservedWarning final : EventLoop::Client {
    explicit UnservedWarning(State* state) : state(state) {}
    void onDeadline() override {
        std::lock_guard<std::mutex> lock(state->mu);
        // Cleared before the checks, so post can schedule a new deadline if this one ends without
        // a warning. Once warned is set, no other is scheduled.
        state->warnScheduled = false;
        if (state->given || state->queued == 0 || state->warned) return;
        state->warned = true;
        BINDER_LOG(kWarn, "threads",
                   "incoming binder work has waited %lld s: this process has given the platform "
                   "no thread (ABinderProcess_startThreadPool, ABinderProcess_joinThreadPool or "
                   "ABinderProcess_setupPolling)",
                   static_cast<long long>(kUnservedWarningAfter.count()));
    }
    State* state;
};

// Only the first call has an effect. The caller passes the result to wake after releasing mu.
size_t BinderThreads::State::giveLocked() {
    if (given) return 0;
    given = true;
    if (loopReading) {
        EventLoop::instance().unwatch(loopReader.get());
        loopReading = false;
    }
    // Nothing is signaled before a thread is given, so three jobs posted early give 3 - 0 = 3
    // announcements.
    const size_t announce = queued - signaled;
    signaled = queued;
    return announce;
}

bool BinderThreads::State::spawnLocked() {
    try {
        // Detached because serve does not return. The new thread's first lock waits until the
        // caller has released mu.
        std::thread([this] { serve(); }).detach();
        return true;
    } catch (const std::system_error& e) {
        // Out of threads: the work waits for a busy thread instead.
        BINDER_LOG(kWarn, "threads", "cannot start a binder thread: %s", e.what());
        return false;
    }
}

BinderThreads& BinderThreads::instance() {
    // Never destroyed: its threads may still be blocked on it while the process exits.
    static BinderThreads* threads = new BinderThreads;
    return *threads;
}

BinderThreads::BinderThreads() : state_(new State) {
    State& s = *state_;
    s.epollFd = epoll_create1(EPOLL_CLOEXEC);
    // Semaphore mode makes each read take a single unit, so several announcements can wake several
    // threads; without it the first reader would take them all. Non-blocking lets the losers of
    // that race return.
    s.workFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (s.epollFd < 0 || s.workFd < 0) {
        BINDER_LOG(kWarn, "threads", "cannot make the binder threads' descriptors: %s",
                   std::strerror(errno));
    } else {
        epoll_event event{};
        // No one-shot flag here: the work descriptor stays ready for further threads as long as it
        // holds a count.
        event.events = EPOLLIN;
        event.data.u64 = kWorkKey;
        epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.workFd, &event);
    }
    s.loopReader = std::make_shared<State::LoopReader>(state_);
    s.warning = std::make_shared<State::UnservedWarning>(state_);
}

// Polling alone does not fix the cap; it can still be changed after setupPolling.
bool BinderThreads::setMaxThreads(uint32_t maxThreads) {
    std::lock_guard<std::mutex> lock(state_->mu);
    // The cap is fixed once the pool has been started or joined.
    if (state_->startCalled || state_->joined) return false;
    state_->maxThreads = maxThreads;
    return true;
}

void BinderThreads::start() {
    size_t announce;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->startCalled = true;
        announce = state_->giveLocked();
        // startCalled is set even if no thread could be created; started then stays false, and a
        // later call to start tries again.
        if (!state_->started) state_->started = state_->spawnLocked();
    }
    state_->wake(announce);
}

bool BinderThreads::isStarted() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->startCalled;
}

void BinderThreads::join() {
    size_t announce;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->joined = true;
        announce = state_->giveLocked();
    }
    // The backlog is announced to other waiting threads as well, although this one drains the
    // queue itself. serve does not return, so neither does join.
    state_->wake(announce);
    state_->serve();
}

binder_status_t BinderThreads::setupPolling(int* fd) {
    if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
    if (state_->epollFd < 0) return STATUS_NO_INIT;
    size_t announce;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->polling = true;
        announce = state_->giveLocked();
    }
    state_->wake(announce);
    *fd = state_->epollFd;
    return STATUS_OK;
}

binder_status_t BinderThreads::handlePolledCommands() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.polling) return STATUS_INVALID_OPERATION;
    }
    // Restored at the end because the call may come from a thread that is already a binder thread,
    // which has to remain one.
    const bool wasBinderThread = tBinderThread;
    tBinderThread = true;
    for (int handled = 0; handled < kMaxPolledEvents; ++handled) {
        Job* job;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            job = s.popLocked();
        }
        if (job != nullptr) {
            job->run();
            continue;
        }
        epoll_event event;
        // A zero timeout ends the loop as soon as nothing is ready, so control goes back to the
        // caller's own loop.
        if (epoll_wait(s.epollFd, &event, 1, 0) != 1) break;
        s.dispatch(event);
    }
    tBinderThread = wasBinderThread;
    // The descriptor stays readable only while work waits.
    std::lock_guard<std::mutex> lock(s.mu);
    // Jobs popped directly above leave their announcements unread: one post gives queued 1 and
    // signaled 1, and popping leaves 0 and 1. Reading the leftover stops the caller's loop from
    // waking for nothing.
    if (s.queued == 0) {
        uint64_t one;
        while (s.signaled > 0 && ::read(s.workFd, &one, sizeof one) == sizeof one) --s.signaled;
    }
    return STATUS_OK;
}

uint64_t BinderThreads::add(const std::shared_ptr<ReadSource>& source, int fd) {
    State& s = *state_;
    uint64_t key;
    {
        std::lock_guard<std::mutex> lock(s.sourcesMu);
        key = s.nextKey++;
        // Entered before the descriptor joins the epoll set, so an event that arrives at once
        // already finds its source.
        s.sources.emplace(key, source);
    }
    epoll_event event{};
    // Registered without asking for input; reading starts when arm is called. epoll still reports
    // errors and hang-ups.
    event.events = EPOLLONESHOT;
    event.data.u64 = key;
    if (s.epollFd < 0 || epoll_ctl(s.epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        BINDER_LOG(kWarn, "threads", "cannot watch a connection: %s", std::strerror(errno));
        std::lock_guard<std::mutex> lock(s.sourcesMu);
        s.sources.erase(key);
        return 0;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    // The first connection added while no thread is given puts the whole epoll set under the event
    // loop, and later ones are covered by the same watch.
    if (!s.given && !s.loopReading) {
        s.loopReading = EventLoop::instance().watch(s.loopReader, s.epollFd, EPOLLIN);
    }
    return key;
}

void BinderThreads::arm(int fd, uint64_t key) {
    epoll_event event{};
    // After one event the kernel silences the descriptor until the next arm, which keeps two
    // threads from reading the same connection on separate events. Data already waiting when it is
    // armed is reported at once.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    epoll_ctl(state_->epollFd, EPOLL_CTL_MOD, fd, &event);
}

void BinderThreads::disarm(int fd, uint64_t key) {
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = key;
    epoll_ctl(state_->epollFd, EPOLL_CTL_MOD, fd, &event);
}

// Call while fd is still open. A thread that has already looked up the source can still be inside
// onReadable when this returns.
void BinderThreads::remove(int fd, uint64_t key) {
    epoll_ctl(state_->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(state_->sourcesMu);
    state_->sources.erase(key);
}

void BinderThreads::post(Job* job) {
    State& s = *state_;
    size_t announce = 0;
    bool warnLater = false;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.tail != nullptr) {
            s.tail->next_ = job;
        } else {
            s.head = job;
        }
        s.tail = job;
        ++s.queued;
        if (!s.given) {
            warnLater = !s.warned && !s.warnScheduled;
            // Claimed under mu, so of several threads posting at once only one sets the deadline.
            s.warnScheduled = s.warnScheduled || warnLater;
        } else {
            // One wake per job that an idle (or polling) thread can take; busy threads take
            // the rest when they finish.
            const size_t takers = s.idle + (s.polling ? 1 : 0);
            // With two idle threads and polling on there are 3 takers. A fourth announcement would
            // wake nobody new, so that job stays queued for whichever thread finishes first.
            if (s.signaled < s.queued && s.signaled < takers) {
                ++s.signaled;
                announce = 1;
            }
            // With no thread idle a new one may start. It needs no announcement, because serve
            // looks at the queue before it waits.
            s.growLocked();
        }
    }
    s.wake(announce);
    if (warnLater) {
        EventLoop::instance().setDeadline(s.warning, Clock::now() + kUnservedWarningAfter);
    }
}

bool BinderThreads::given() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->given;
}

// Polling does not count, since such a process serves only while it calls handlePolledCommands.
bool BinderThreads::servesByItself() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->started || state_->joined;
}

bool BinderThreads::onBinderThread() { return tBinderThread; }

namespace {
thread_local bool tServing = false;
thread_local PeerIdentity tCaller{};
}  // namespace

// The initialisers save the old values before the body replaces them, so scopes can nest: an inner
// caller hides the outer one until its scope ends. Create and destroy it on the same thread,
// innermost first.
ScopedCallingIdentity::ScopedCallingIdentity(PeerIdentity caller)
    : previousServing_(tServing), previous_(tCaller) {
    tServing = true;
    tCaller = caller;
}

ScopedCallingIdentity::~ScopedCallingIdentity() {
    tServing = previousServing_;
    tCaller = previous_;
}

bool isServingTransaction() { return tServing; }

PeerIdentity callingIdentity() {
    // Outside a transaction the caller is this process itself, with its own uid and pid.
    if (tServing) return tCaller;
    return {getuid(), getpid()};
}

}  // namespace binder_host
