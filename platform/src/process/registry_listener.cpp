#include "process/registry_listener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "carriers/event_loop.h"
#include "carriers/limits.h"
#include "carriers/socket_carrier.h"
#include "connection/connection.h"
#include "process/log.h"
#include "process/registry_files.h"

namespace binder_host {
namespace {

using Clock = EventLoop::Clock;

constexpr const char* kTag = "registry";
// Clients accepted per readiness event, so that one busy listener does not hold up the loop.
constexpr int kAcceptsPerEvent = 64;
// After a failed accept the listener rests this long before it tries again.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

class Listener;

// One client's name handshake; lives in its listener's table until it ends.
class Handshake final : public EventLoop::Client, public std::enable_shared_from_this<Handshake> {
  public:
    Handshake(Listener* listener, int fd) : listener_(listener), fd_(fd) {}
    ~Handshake() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void onEvent(uint32_t events) override;
    void onDeadline() override;

  private:
    // Ends the handshake: the descriptor is closed unless a connection took it.
    void end();

    Listener* listener_;
    int fd_;
    uint8_t name_[1 + kMaxInstanceLength];  // the length byte, then the name
    size_t have_ = 0;
};

class Listener final : public EventLoop::Client, public std::enable_shared_from_this<Listener> {
  public:
    Listener(int fd, std::string instance, std::function<AIBinder*()> rootOf)
        : fd_(fd), instance_(std::move(instance)), rootOf_(std::move(rootOf)) {}

    bool start() { return EventLoop::instance().watch(shared_from_this(), fd_, EPOLLIN); }

    void onEvent(uint32_t) override {
        for (int i = 0; i < kAcceptsPerEvent; ++i) {
            const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                begin(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: the clients wait in the backlog meanwhile.
            BINDER_LOG(kWarn, kTag, "cannot accept a client of %s: %s; trying again in %lld ms",
                       instance_.c_str(), std::strerror(errno),
                       static_cast<long long>(kAcceptBackoff.count()));
            EventLoop::instance().unwatch(this);
            EventLoop::instance().setDeadline(shared_from_this(), Clock::now() + kAcceptBackoff);
            return;
        }
    }

    // The pause after a failed accept is over.
    void onDeadline() override {
        if (!start()) {
            EventLoop::instance().setDeadline(shared_from_this(), Clock::now() + kAcceptBackoff);
        }
    }

    // On the loop thread only, like the table.
    void finished(Handshake* handshake) { handshakes_.erase(handshake); }
    const std::string& instance() const { return instance_; }
    AIBinder* root() const { return rootOf_(); }

  private:
    void begin(int fd) {
        auto handshake = std::make_shared<Handshake>(this, fd);
        EventLoop& loop = EventLoop::instance();
        if (!loop.watch(handshake, fd, EPOLLIN) ||
            !loop.setDeadline(handshake, Clock::now() + kHandshakeTimeout)) {
            loop.forget(handshake.get());
            return;  // closed with the handshake
        }
        handshakes_.emplace(handshake.get(), std::move(handshake));
    }

    const int fd_;
    const std::string instance_;
    const std::function<AIBinder*()> rootOf_;
    std::unordered_map<Handshake*, std::shared_ptr<Handshake>> handshakes_;
};

void Handshake::onEvent(uint32_t) {
    // Exactly what the handshake still needs: the connection's own bytes stay in the socket.
    const size_t want = have_ == 0 ? 1 : 1 + size_t(name_[0]) - have_;
    const ssize_t r = ::recv(fd_, name_ + have_, want, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r <= 0) {
        end();
        return;
    }
    have_ += size_t(r);
    if (have_ == 1 && (name_[0] == 0 || name_[0] > kMaxInstanceLength)) {
        end();
        return;
    }
    if (have_ < 1 + size_t(name_[0])) return;
    const std::string& instance = listener_->instance();
    const bool mine = instance.size() == name_[0] &&
                      std::memcmp(name_ + 1, instance.data(), instance.size()) == 0;
    const uint8_t answer = mine ? kHandshakeAccepted : kHandshakeRefused;
    // One byte always fits in a fresh socket's buffer.
    if (::send(fd_, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1 || !mine) {
        end();
        return;
    }
    EventLoop::instance().forget(this);
    std::unique_ptr<SocketCarrier> carrier = SocketCarrier::create(std::exchange(fd_, -1));
    AIBinder* root = carrier ? listener_->root() : nullptr;
    if (carrier) {
        // The connection keeps itself alive until the client goes or breaks the protocol.
        Connection::create(std::move(carrier), root);
        AIBinder_decStrong(root);
    }
    listener_->finished(this);  // last: it may destroy this handshake
}

void Handshake::onDeadline() {
    BINDER_LOG(kInfo, kTag, "closing a client of %s that did not name it within %lld ms",
               listener_->instance().c_str(), static_cast<long long>(kHandshakeTimeout.count()));
    end();
}

void Handshake::end() {
    EventLoop::instance().forget(this);
    listener_->finished(this);  // last: it destroys this handshake, closing the descriptor
}

}  // namespace

bool serveListener(int listenFd, std::string instance, std::function<AIBinder*()> rootOf) {
    const int flags = fcntl(listenFd, F_GETFL);
    if (flags < 0 || fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    // Listeners live as long as the registrations they serve, for the life of the process;
    // the list is never destroyed and keeps them reachable.
    static std::mutex* mu = new std::mutex;
    static auto* listeners = new std::vector<std::shared_ptr<Listener>>;
    auto listener = std::make_shared<Listener>(listenFd, std::move(instance), std::move(rootOf));
    {
        std::lock_guard<std::mutex> lock(*mu);
        listeners->push_back(listener);
    }
    return listener->start();
}

}  // namespace binder_host
