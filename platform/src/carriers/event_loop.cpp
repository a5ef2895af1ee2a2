/*
 * Runs descriptor events and timed callbacks for many clients on one thread, using an epoll set
 * that also contains a single timer descriptor. Calls from other threads only change the shared
 * tables and the kernel's epoll and timer settings under one mutex; the loop thread turns what
 * fires into a list of clients while holding that mutex. It calls them after letting the mutex go,
 * so a callback can register, cancel or post again without deadlock. Posted tasks travel the same
 * way, as the expired deadline of an internal client.
 */
#include "carriers/event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process/log.h"

namespace binder_host {

namespace {

// The epoll data of the timer descriptor; client ids start at 1.
constexpr uint64_t kTimerId = 0;

}  // namespace

// Epoll events carry a client's numeric id rather than a pointer, so an event for a client that
// has since gone finds no registration instead of touching freed memory.
struct EventLoop::State {
    struct Registration {
        std::weak_ptr<Client> client;
        int fd = -1;
        uint32_t events = 0;
        bool hasDeadline = false;
        Clock::time_point deadline;
    };

    // Guards the tables below and every client's loopId_. The two descriptors are set in the
    // constructor and not changed afterwards, so run() can wait on epollFd without holding it.
    std::mutex mu;
    int epollFd = -1;
    int timerFd = -1;
    bool threadRunning = false;
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, Registration> registrations;
    // Mirrors the registrations that have hasDeadline set, earliest first. The id in the pair lets
    // two clients share the same time point.
    std::set<std::pair<Clock::time_point, uint64_t>> deadlines;
    std::vector<std::function<void()>> tasks;
    std::shared_ptr<Client> taskRunner;  // its deadline runs the tasks
    // What the timer is currently set for; max means disarmed. It saves a system call when the
    // earliest deadline has not changed.
    Clock::time_point armedFor = Clock::time_point::max();

    // Under mu: the registration of `client`, made if `create`.
    Registration* find(Client* client, bool create) {
        // Id 0 means never registered. Once given, an id stays with its client even after the
        // registration is dropped, and ids are not handed to another client.
        if (client->loopId_ == 0) {
            if (!create) return nullptr;
            client->loopId_ = nextId++;
        }
        auto it = registrations.find(client->loopId_);
        if (it != registrations.end()) return &it->second;
        return create ? &registrations[client->loopId_] : nullptr;
    }

    // Under mu: the timer fires for the earliest deadline, or not at all.
    void rearmTimer() {
        const Clock::time_point first =
            deadlines.empty() ? Clock::time_point::max() : deadlines.begin()->first;
        if (first == armedFor) return;
        armedFor = first;
        itimerspec timer{};
        if (first != Clock::time_point::max()) {
            // steady_clock is CLOCK_MONOTONIC; a zero value would disarm, so a deadline
            // already past is set a nanosecond after the epoch.
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch())
                    .count();
            // For example, 2500000000 ns becomes 2 s and 500000000 ns. With no deadlines the
            // struct stays zero, which disarms the timer.
            timer.it_value.tv_sec = ns > 0 ? ns / 1000000000 : 0;
            timer.it_value.tv_nsec = ns > 0 ? ns % 1000000000 : 1;
        }
        timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &timer, nullptr);
    }

    // Under mu. The set entry is found by the stored time, so this must run before reg->deadline
    // is overwritten. Re-arming the timer is left to the caller.
    void clearDeadline(Registration* reg, uint64_t id) {
        if (!reg->hasDeadline) return;
        deadlines.erase({reg->deadline, id});
        reg->hasDeadline = false;
    }

    // Under mu: drops the registration once it neither watches nor waits.
    void dropIfUnused(uint64_t id) {
        auto it = registrations.find(id);
        if (it != registrations.end() && it->second.fd < 0 && !it->second.hasDeadline) {
            // Pointers to this registration dangle from here on, so callers drop it as their last
            // use.
            registrations.erase(it);
        }
    }
};

EventLoop& EventLoop::instance() {
    // Never destroyed: the loop thread runs until the process exits.
    static EventLoop* loop = new EventLoop;
    return *loop;
}

EventLoop::EventLoop() : state_(new State) {
    state_->epollFd = epoll_create1(EPOLL_CLOEXEC);
    state_->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (state_->epollFd >= 0 && state_->timerFd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kTimerId;
        epoll_ctl(state_->epollFd, EPOLL_CTL_ADD, state_->timerFd, &event);
    } else {
        BINDER_LOG(kWarn, "engine", "cannot make the event loop's descriptors: %s",
                   std::strerror(errno));
    }
}

bool EventLoop::ensureRunning() {
    // Under state_->mu.
    if (state_->threadRunning) return true;
    if (state_->epollFd < 0 || state_->timerFd < 0) return false;
    try {
        // The caller holds the mutex, so two threads cannot both start a loop. A failed start
        // leaves threadRunning false, and the next call tries again.
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error& e) {
        BINDER_LOG(kWarn, "engine", "cannot start the event loop thread: %s", e.what());
        return false;
    }
    state_->threadRunning = true;
    return true;
}

bool EventLoop::watch(const std::shared_ptr<Client>& client, int fd, uint32_t events) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!ensureRunning()) return false;
    State::Registration* reg = state_->find(client.get(), true);
    reg->client = client;
    epoll_event event{};
    event.events = events;
    event.data.u64 = client->loopId_;
    int result;
    // Compares descriptor numbers only. A descriptor closed without unwatch leaves the epoll set
    // by itself, and a new one with the same number would then be taken as already watched.
    if (reg->fd == fd) {
        if (reg->events == events) return true;
        result = epoll_ctl(state_->epollFd, EPOLL_CTL_MOD, fd, &event);
    } else {
        if (reg->fd >= 0) epoll_ctl(state_->epollFd, EPOLL_CTL_DEL, reg->fd, nullptr);
        reg->fd = -1;
        result = epoll_ctl(state_->epollFd, EPOLL_CTL_ADD, fd, &event);
    }
    if (result != 0) {
        BINDER_LOG(kWarn, "engine", "cannot watch descriptor %d: %s", fd, std::strerror(errno));
        // The earlier watch is not restored. A pending deadline keeps the registration alive;
        // otherwise it is dropped.
        reg->fd = -1;
        state_->dropIfUnused(client->loopId_);
        return false;
    }
    reg->fd = fd;
    reg->events = events;
    return true;
}

void EventLoop::unwatch(Client* client) {
    std::lock_guard<std::mutex> lock(state_->mu);
    State::Registration* reg = state_->find(client, false);
    if (reg == nullptr || reg->fd < 0) return;
    epoll_ctl(state_->epollFd, EPOLL_CTL_DEL, reg->fd, nullptr);
    reg->fd = -1;
    state_->dropIfUnused(client->loopId_);
}

bool EventLoop::setDeadline(const std::shared_ptr<Client>& client, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!ensureRunning()) return false;
    State::Registration* reg = state_->find(client.get(), true);
    reg->client = client;
    state_->clearDeadline(reg, client->loopId_);
    reg->hasDeadline = true;
    reg->deadline = deadline;
    state_->deadlines.emplace(deadline, client->loopId_);
    state_->rearmTimer();
    return true;
}

void EventLoop::cancelDeadline(Client* client) {
    std::lock_guard<std::mutex> lock(state_->mu);
    State::Registration* reg = state_->find(client, false);
    if (reg == nullptr) return;
    state_->clearDeadline(reg, client->loopId_);
    state_->rearmTimer();
    state_->dropIfUnused(client->loopId_);
}

// A callback that the loop has already collected still runs after this returns, since run() calls
// clients outside the mutex.
void EventLoop::forget(Client* client) {
    unwatch(client);
    cancelDeadline(client);
}

bool EventLoop::post(std::function<void()> task) {
    struct TaskRunner : Client {
        explicit TaskRunner(State* state) : state(state) {}
        void onDeadline() override {
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard<std::mutex> lock(state->mu);
                // Swapping empties the shared list, so tasks run without the mutex and may post
                // more; those start a new round.
                tasks.swap(state->tasks);
            }
            for (auto& task : tasks) task();
        }
        State* state;
    };
    std::shared_ptr<Client> runner;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (!ensureRunning()) return false;
        if (state_->taskRunner == nullptr)
            state_->taskRunner = std::make_shared<TaskRunner>(state_);
        state_->tasks.push_back(std::move(task));
        // The first task makes the size 1 and sets the deadline below; a second makes it 2 and
        // rides along, running after the first.
        if (state_->tasks.size() > 1) return true;  // its deadline is set already
        runner = state_->taskRunner;
    }
    // Outside the block above because setDeadline takes the same mutex, which is not recursive.
    return setDeadline(runner, Clock::now());
}

void EventLoop::run() {
    State& s = *state_;
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    std::vector<std::pair<std::shared_ptr<Client>, uint32_t>> ready;
    for (;;) {
        const int n = epoll_wait(s.epollFd, events, kBatch, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            BINDER_LOG(kWarn, "engine", "event loop: epoll_wait failed: %s", std::strerror(errno));
            // Keeps a persistent failure from spinning the thread and flooding the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ready.clear();
        {
            std::lock_guard<std::mutex> lock(s.mu);
            for (int i = 0; i < n; ++i) {
                const uint64_t id = events[i].data.u64;
                if (id == kTimerId) {
                    uint64_t expirations;
                    (void)!::read(s.timerFd, &expirations, sizeof expirations);
                    // The timer fires once per setting, so the remembered time no longer holds;
                    // without the reset rearmTimer could skip arming it.
                    s.armedFor = Clock::time_point::max();  // re-armed below
                    const Clock::time_point now = Clock::now();
                    while (!s.deadlines.empty() && s.deadlines.begin()->first <= now) {
                        const uint64_t due = s.deadlines.begin()->second;
                        s.deadlines.erase(s.deadlines.begin());
                        auto it = s.registrations.find(due);
                        if (it == s.registrations.end()) continue;
                        it->second.hasDeadline = false;
                        // Taken before dropIfUnused, which may erase the entry that `it` points
                        // to.
                        std::shared_ptr<Client> client = it->second.client.lock();
                        s.dropIfUnused(due);
                        // A zero event mask tells the deadline from a descriptor's event.
                        if (client != nullptr) ready.emplace_back(std::move(client), 0);
                    }
                    s.rearmTimer();
                    continue;
                }
                auto it = s.registrations.find(id);
                // The watch may have ended between epoll_wait returning and the mutex being taken.
                if (it == s.registrations.end() || it->second.fd < 0) continue;
                std::shared_ptr<Client> client = it->second.client.lock();
                if (client == nullptr) {
                    // Destroyed while still watching (clients unwatch before they go): the
                    // registration is forgotten; the descriptor number may already be reused,
                    // so it is not touched.
                    s.clearDeadline(&it->second, id);
                    s.registrations.erase(it);
                    continue;
                }
                const uint32_t mask = events[i].events;
                ready.emplace_back(std::move(client), mask);
            }
        }
        // A client whose descriptor and deadline fire together is listed twice and gets both
        // calls.
        for (auto& [client, mask] : ready) {
            if (mask == 0) {
                client->onDeadline();
            } else {
                client->onEvent(mask);
            }
        }
        ready.clear();  // the clients are let go on this thread, outside the lock
    }
}

}  // namespace binder_host
