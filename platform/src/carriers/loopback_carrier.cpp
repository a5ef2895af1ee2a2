/*
 * Turns one socket pair into two carriers, each owning its descriptor from the moment create is
 * called.
 */
#include "carriers/loopback_carrier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "carriers/socket_carrier.h"
#include "process/log.h"

namespace binder_host {

std::pair<std::unique_ptr<Carrier>, std::unique_ptr<Carrier>> makeLoopbackPair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        BINDER_LOG(kWarn, "loopback", "cannot make a socket pair: %s", std::strerror(errno));
        return {};
    }
    std::unique_ptr<Carrier> first = SocketCarrier::create(ends[0]);
    std::unique_ptr<Carrier> second = SocketCarrier::create(ends[1]);
    // create closes a descriptor it refuses, and the other carrier's destructor closes its own, so
    // a half-made pair leaks nothing.
    if (first == nullptr || second == nullptr) return {};
    return {std::move(first), std::move(second)};
}

}  // namespace binder_host
