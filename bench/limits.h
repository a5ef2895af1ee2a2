// The machine's limits, measured in the same run as the project: memcpy, bare parcel
// operations, and raw AF_UNIX stream sockets to child processes moving exactly the bytes of
// the project's frames (ping-pong, a one-way stream, many senders into one receiver). Each
// limit is recorded under a key that the project's benchmarks look up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Clients of the many-clients figures, each a process of its own.
constexpr int kClients = 16;
// One-way frames each of them sends per batch.
constexpr int kFramesPerClient = 1000;

std::string memcpyKey(size_t bytes);
std::string parcelOpsKey(size_t payloadBytes);
std::string pingPongKey(size_t requestBytes, size_t replyBytes);
std::string pingPongP99Key(size_t requestBytes, size_t replyBytes);
std::string streamKey(size_t frameBytes);
std::string fanInKey(int senders, size_t frameBytes);

// Each registers the benchmark of one limit (memcpy also registers its detail at a page
// multiple plus 16 bytes). Call each right before the project figures measured against it.
void registerMemcpyLimit(size_t bytes);
void registerParcelOpsLimit(size_t payloadBytes);
void registerPingPongLimit(const std::string& name, size_t requestBytes, size_t replyBytes);
void registerStreamLimit(size_t payloadBytes, size_t frameBytes);
void registerFanInLimit(size_t payloadBytes, size_t frameBytes);

// The child roles of the raw sockets; their sockets are descriptors 3, 4, ...
// raw-echo <request bytes> <reply bytes>: answers each request with a reply.
// raw-sink <frame bytes> <frames per batch>: one byte back per batch received.
// raw-fanin <sockets> <frame bytes> <frames per batch>: the same, for each socket.
// raw-sender <frame bytes> <frames per batch>: sends a batch per kGo, waits for its byte.
int rawEchoRole(const std::vector<std::string>& args);
int rawSinkRole(const std::vector<std::string>& args);
int rawFanInRole(const std::vector<std::string>& args);
int rawSenderRole(const std::vector<std::string>& args);

}  // namespace bench
