// The one part of the program that reaches below the platform's public API, into its frame
// codec: to know how many bytes the project's frames really have on the socket (so that the
// raw limits move exactly as many), and to open idle protocol-level connections cheaply.
//
// Benchmark thread only.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Bytes on the socket per frame: length prefix, payload, object table and trailer. The
// parcels are measured, not derived: each call is made once through a loopback connection and
// the data that arrives is weighed (none of these frames carries a binder, so no object
// table).
struct FrameSizes {
    size_t ping = 0;  // AIBinder_ping and its reply carry no payload
    size_t pingReply = 0;
    size_t versionQuery = 0;  // getInterfaceVersion of a fresh proxy, and its reply
    size_t versionReply = 0;
    std::map<size_t, size_t> request;   // IRadioRadar::sendRequest, by payload bytes
    std::map<size_t, size_t> response;  // IRadioResponseRadar::sendResponse, by payload bytes
};

// Measures the frames for each of `payloads`; false (with `error` set) when a call failed.
bool measureFrameSizes(const std::vector<size_t>& payloads, FrameSizes* sizes, std::string* error);

// A connection to the service listening on `socketPath` for `instance` that passes the
// registry's handshake and says HELLO, then stays silent: the caller owns the descriptor.
// -1 when any step fails.
int openIdleConnection(const std::string& socketPath, const std::string& instance);

}  // namespace bench
