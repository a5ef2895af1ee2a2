// The project's figures, registered after the limits so that each finds its limit: calls in
// this process (a proxy on a local binder) and across processes (a service child of this
// run), and the detail figures of the parcel and loopback paths that have no limit of their
// own.
#pragma once

#include <string>

#include "wire.h"

namespace bench {

void registerInProcess();
// `runDirectory` is this run's private directory; the registry of this process and of its
// children is there already (BINDER_REGISTRY_DIR).
void registerCrossProcess(const FrameSizes& sizes, const std::string& runDirectory);
void registerDetails();

}  // namespace bench
