// The service side of the registry's connections. The listening socket is served by the
// process's event loop: it accepts without blocking, and runs each client's name handshake as
// a small state machine with the kHandshakeTimeout deadline, so that a slow or silent client
// delays nobody, and no thread is started per client. A failure to accept (no descriptors, no
// memory) is logged and retried after a short pause, never fatal.
//
// The handshake, client first: one byte of length and the instance name; the service answers
// one byte, kHandshakeAccepted when the name is its own, and the connection begins.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <functional>
#include <string>

namespace binder_host {

constexpr uint8_t kHandshakeAccepted = 1;
constexpr uint8_t kHandshakeRefused = 0;

// Serves `listenFd` (a listening AF_UNIX socket, owned from here on) for the life of the
// process: each client that names `instance` in time gets a connection whose root is the
// binder `rootOf` returns at that moment (a new strong reference, or null). False when the
// event loop cannot watch the socket.
bool serveListener(int listenFd, std::string instance, std::function<AIBinder*()> rootOf);

}  // namespace binder_host
