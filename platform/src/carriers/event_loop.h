// The process's one event-loop thread: it watches descriptors (listening sockets, registry
// handshakes, sockets whose output waits for room) and runs deadlines (greetings, stalled
// frames, stuck peers), calling back the clients that asked for them. It never runs a binder
// hook itself; what it does for a client must not block.
//
// The thread starts with the first watch or deadline; a process that never connects has none.
// If it cannot be started, watch and setDeadline fail (and a warning says why); a later call
// tries again. The loop lives until the process exits.
//
// Clients are held weakly: a client destroyed while registered is simply forgotten, and one
// being called back is kept alive by the loop until the call returns. Every member may be
// called from any thread, also from inside a callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace binder_host {

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;

    class Client {
      public:
        virtual ~Client() = default;
        // Events (EPOLLIN, EPOLLOUT, EPOLLHUP, ...) of the descriptor the client watches.
        virtual void onEvent(uint32_t /*events*/) {}
        // The client's deadline has passed; it is cleared before the call.
        virtual void onDeadline() {}

      private:
        friend class EventLoop;
        uint64_t loopId_ = 0;  // assigned on first registration, under the loop's mutex
    };

    static EventLoop& instance();

    // Watches `fd` for `events` (level-triggered) for `client`, replacing an earlier watch of
    // the same client; a client watches one descriptor at a time. False when the loop thread
    // cannot run or epoll refuses the descriptor.
    bool watch(const std::shared_ptr<Client>& client, int fd, uint32_t events);
    // Stops watching the client's descriptor. Call it before the descriptor is closed.
    void unwatch(Client* client);
    // Calls client->onDeadline() on the loop thread once `deadline` has passed, replacing an
    // earlier deadline of the same client. False when the loop thread cannot run.
    bool setDeadline(const std::shared_ptr<Client>& client, Clock::time_point deadline);
    void cancelDeadline(Client* client);
    // Forgets the client altogether (its watch and its deadline).
    void forget(Client* client);
    // Runs `task` on the loop thread soon. False when the loop thread cannot run.
    bool post(std::function<void()> task);

  private:
    struct State;
    EventLoop();
    bool ensureRunning();
    void run();
    State* state_;
};

}  // namespace binder_host
