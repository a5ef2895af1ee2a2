// The carrier of an in-process loopback connection: the two ends of a Unix socket pair, each a
// SocketCarrier. Both endpoints live in this process but share nothing except the encoded
// frames that cross the socket, exactly as between two processes.
#pragma once

#include <memory>
#include <utility>

#include "carriers/carrier.h"

namespace binder_host {

// Both ends, or two nulls when no socket pair can be made.
std::pair<std::unique_ptr<Carrier>, std::unique_ptr<Carrier>> makeLoopbackPair();

}  // namespace binder_host
