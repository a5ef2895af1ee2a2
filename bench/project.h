// The project's figures: calls in this process (a proxy on a local binder) and across
// processes (a service child of this run), and the detail figures of the parcel and
// loopback paths that have no limit of their own. Each registers one benchmark; a figure
// compared with a limit must come after that limit's benchmark.
#pragma once

#include <cstddef>
#include <string>

#include "wire.h"

namespace bench {

void registerLocalCall(size_t payloadBytes);
void registerLargeLocalCall();

void registerTwoWayPing(const FrameSizes& sizes);
void registerFreshProxyVersion(const FrameSizes& sizes);
void registerRequestCallback(const FrameSizes& sizes);
void registerOneWayRate(size_t payloadBytes, size_t frameBytes);
void registerManyClients(size_t frameBytes);
// `runDirectory` is this run's private directory; the service gets a registry of its own
// inside it.
void registerIdleConnections(const std::string& runDirectory);

void registerDetails();

}  // namespace bench
