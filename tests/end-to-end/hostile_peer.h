// A peer that speaks the registry's name handshake and the connection protocol by hand on a
// real socket, so that a test can send what no well-behaved client would: frames made with the
// protocol's own encoder, bytes at any pace, or nothing at all. Beside it, the parcel payloads
// of the radar interfaces as their proxies lay them out, and a watch that stops an attack once
// its victim's memory passes a bound.
//
// A HostilePeer belongs to the thread that made it. Every wait in it is bounded.
#pragma once

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <android/binder_status.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/radar_demo_protocol.h"
#include "carriers/limits.h"
#include "connection/protocol.h"
#include "frame_bytes.h"
#include "process_fixture.h"
#include "radar_fixtures.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using binder_host::FrameHeader;
using binder_host::FrameType;
using binder_host::WireKind;
using binder_host::WireObject;

inline std::vector<uint8_t> lengthPrefix(uint32_t n) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

// A frame as the connection protocol lays it out, length prefix included.
inline std::vector<uint8_t> protocolFrame(const FrameHeader& header,
                                          const std::vector<uint8_t>& payload,
                                          const std::vector<WireObject>& objects = {}) {
    binder_host::Buffer frame = radar_test::toBuffer(payload);
    EXPECT_TRUE(binder_host::encodeFrame(header, objects, &frame));
    std::vector<uint8_t> out = lengthPrefix(uint32_t(frame.size()));
    out.resize(4 + frame.size());
    std::memcpy(out.data() + 4, frame.data(), frame.size());  // never empty: the trailer
    return out;
}

inline FrameHeader transactionFrameHeader(uint32_t handle, transaction_code_t code,
                                          binder_flags_t flags, uint64_t id = 0) {
    FrameHeader header;
    header.type = FrameType::kTransaction;
    header.id = id;
    header.handle = handle;
    header.code = code;
    header.flags = flags;
    return header;
}

// ---- The radar interfaces on the wire ----

namespace radar_wire {

namespace rr = aidl::vendor::tazvo::hardware::radio_radar;

constexpr transaction_code_t kResponseAcknowledgement = 1;
constexpr transaction_code_t kSendRequest = 2;
constexpr transaction_code_t kSetResponseFunctions = 3;
// The handles under which a peer exports its two callback objects.
constexpr uint32_t kResponseHandle = 1;
constexpr uint32_t kIndicationHandle = 2;

inline std::vector<uint8_t> header() {
    return radar_test::transactionHeader(rr::IRadioRadar::descriptor);
}

inline std::vector<uint8_t> sendRequest(int32_t value, const std::vector<uint8_t>& data) {
    return radar_test::concat(header(), radar_test::Wire().i32(value).byteArray(data).bytes());
}

// A request frame (one-way sendRequest to the root) whose parcel data is exactly `dataSize`
// bytes, for sizes at and around the transaction limit.
inline std::vector<uint8_t> sendRequestOfDataSize(size_t dataSize) {
    const size_t fixed = header().size() + 8;  // the value and the array's count
    return protocolFrame(transactionFrameHeader(0, kSendRequest, radar_test::kOneWayFlags),
                         sendRequest(7, std::vector<uint8_t>(dataSize - fixed, 0x5a)));
}

// setResponseFunctions with two binders of the peer's own, exported as kResponseHandle and
// kIndicationHandle.
inline std::vector<uint8_t> setResponseFunctionsFrame() {
    std::vector<uint8_t> payload = header();
    const uint32_t first = uint32_t(payload.size());
    payload = radar_test::concat(payload, radar_test::Wire().vintfBinder().vintfBinder().bytes());
    return protocolFrame(transactionFrameHeader(0, kSetResponseFunctions, radar_test::kOneWayFlags),
                         payload,
                         {{first, WireKind::kSenderExport, kResponseHandle},
                          {first + 16, WireKind::kSenderExport, kIndicationHandle}});
}

// What a callback object of the peer answers when the service asks for its descriptor.
inline std::vector<uint8_t> callbackDescriptor(uint32_t handle) {
    const std::string text = handle == kResponseHandle ? rr::IRadioResponseRadar::descriptor
                                                       : rr::IRadioIndicationRadar::descriptor;
    return {text.begin(), text.end()};
}

}  // namespace radar_wire

// The socket of the only service registered in `registry`; empty (after a failure) otherwise.
inline std::string onlySocket(const PrivateRegistry& registry) {
    const std::vector<std::string> entries = registry.sockets();
    EXPECT_EQ(1u, entries.size());
    return entries.size() == 1 ? registry.path() + "/" + entries[0] : std::string();
}

struct ReceivedFrame {
    FrameHeader header;
    std::vector<uint8_t> payload;
    std::vector<WireObject> objects;
};

// How far a new peer goes before the test takes over.
enum class Greeting {
    kNone,   // only connects
    kName,   // passes the registry's name handshake
    kHello,  // passes it and sends the HELLO every endpoint begins with
};

class HostilePeer {
  public:
    // Connects to `socketPath` and greets as far as `greeting` says, waiting up to
    // `answerTimeout` for the service to accept the name.
    HostilePeer(const std::string& socketPath, Greeting greeting = Greeting::kHello,
                const std::string& instance = radar_demo::kInstance,
                std::chrono::milliseconds answerTimeout = 10s) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        // Non-blocking, so that a service whose backlog is full cannot hold the test: a Unix
        // socket then refuses at once (EAGAIN), and the connect is tried again until the
        // answer's time is up.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        const auto connectDeadline = Clock::now() + answerTimeout;
        while (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= connectDeadline) return;
            std::this_thread::sleep_for(1ms);
        }
        if (greeting == Greeting::kNone) {
            connected_ = true;
            return;
        }
        std::vector<uint8_t> name{uint8_t(instance.size())};
        name.insert(name.end(), instance.begin(), instance.end());
        uint8_t answer = 0;
        if (!write(name) || !readExact(&answer, 1, Clock::now() + answerTimeout) || answer != 1) {
            return;
        }
        connected_ = greeting == Greeting::kName ||
                     write(protocolFrame(binder_host::helloHeader(binder_host::Hello{}), {}));
    }
    explicit HostilePeer(const PrivateRegistry& registry, Greeting greeting = Greeting::kHello)
        : HostilePeer(onlySocket(registry), greeting) {}
    ~HostilePeer() {
        if (fd_ >= 0) close(fd_);
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    // Connected, and greeted as far as asked.
    bool connected() const { return connected_; }

    // Writes all of `bytes`; false when the service closed first or `timeout` passed.
    bool write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds timeout = 10s) {
        return writeUntil(bytes.data(), bytes.size(), Clock::now() + timeout) == bytes.size();
    }
    // Writes what the socket takes until `deadline`; returns how much that was.
    size_t writeUntil(const uint8_t* data, size_t size, Clock::time_point deadline) {
        size_t done = 0;
        while (done < size) {
            const ssize_t r = send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // closed
            if (!waitFor(POLLOUT, deadline)) break;
        }
        return done;
    }
    void stopWriting() { shutdown(fd_, SHUT_WR); }

    // The next frame the service sends; false on timeout, end of stream, or a frame the
    // protocol's decoder refuses. Bytes of a frame not complete by the timeout are kept for
    // the next call.
    bool readFrame(ReceivedFrame* frame, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (inbox_.size() >= 4) {
                const uint32_t size = uint32_t(inbox_[0]) | uint32_t(inbox_[1]) << 8 |
                                      uint32_t(inbox_[2]) << 16 | uint32_t(inbox_[3]) << 24;
                if (size > binder_host::kMaxFrameSize) return false;
                if (inbox_.size() >= 4 + size_t(size)) {
                    binder_host::Buffer bytes;
                    EXPECT_TRUE(bytes.assign(inbox_.data() + 4, size));
                    inbox_.erase(inbox_.begin(), inbox_.begin() + 4 + size);
                    if (!binder_host::decodeFrame(&bytes, 0, &frame->header, &frame->objects)) {
                        return false;
                    }
                    frame->payload = radar_test::toVector(bytes);
                    return true;
                }
            }
            if (!waitFor(POLLIN, deadline)) return false;
            uint8_t buffer[64 * 1024];
            const ssize_t r = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (r > 0) inbox_.insert(inbox_.end(), buffer, buffer + r);
        }
    }

    // Sends a two-way request (given a fresh id) and reads until its answer, passing over
    // whatever else the service sends meanwhile; false when no answer comes within `timeout`.
    bool request(FrameHeader header, std::vector<uint8_t> payload, ReceivedFrame* answer,
                 std::chrono::milliseconds timeout = 10s) {
        header.id = nextId_++;
        const auto deadline = Clock::now() + timeout;
        if (!write(protocolFrame(header, std::move(payload)), timeout)) return false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !readFrame(answer, left)) return false;
            const FrameType t = answer->header.type;
            const bool isReply = t == FrameType::kReply || t == FrameType::kPingReply ||
                                 t == FrameType::kDescriptorReply || t == FrameType::kDumpReply;
            if (isReply && answer->header.id == header.id) return true;
        }
    }

    // A ping of the service's root over this connection: the status it answered,
    // STATUS_TIMED_OUT when no answer came within `timeout`.
    binder_status_t pingRoot(std::chrono::milliseconds timeout = 10s) {
        FrameHeader ping;
        ping.type = FrameType::kPing;
        ReceivedFrame answer;
        if (!request(ping, {}, &answer, timeout)) return STATUS_TIMED_OUT;
        return answer.header.type == FrameType::kPingReply ? answer.header.status : STATUS_BAD_TYPE;
    }

    // True once the service has closed this connection (within `timeout`); what it sent until
    // then is read and dropped.
    bool closedByService(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (!waitFor(POLLIN, deadline)) return false;
            uint8_t sink[4096];
            const ssize_t r = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }

    // The process that listens on the socket this peer connected to (the kernel remembers
    // who called listen), or -1.
    pid_t servicePid() const {
        ucred cred{};
        socklen_t len = sizeof cred;
        return getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
    }

    // True when the service has closed its end, seen without reading: frames it sent may
    // still wait unread in this socket.
    bool hungUp() const {
        pollfd p{fd_, 0, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
    }

  private:
    bool waitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, events, 0};
            const int r = poll(&p, 1, int(left.count()));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    bool readExact(uint8_t* data, size_t size, Clock::time_point deadline) {
        size_t got = 0;
        while (got < size) {
            if (!waitFor(POLLIN, deadline)) return false;
            const ssize_t r = recv(fd_, data + got, size - got, MSG_DONTWAIT);
            if (r == 0) return false;
            if (r < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            got += size_t(r);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    uint64_t nextId_ = 1;
    std::vector<uint8_t> inbox_;  // received bytes not yet taken as frames
};

// Watches a victim's resident memory during an attack, so that a test stops the attack (and
// fails) as soon as the victim passes its bound, instead of letting it grow without end.
class ResidentWatch {
  public:
    ResidentWatch(pid_t pid, long boundKiB)
        : pid_(pid), baseKiB_(residentKiB(pid)), boundKiB_(boundKiB) {}
    // True while the growth stays within the bound; remembers the largest growth seen.
    bool withinBound() {
        peakKiB_ = std::max(peakKiB_, residentKiB(pid_) - baseKiB_);
        return peakKiB_ <= boundKiB_;
    }
    long peakGrowthKiB() const { return peakKiB_; }
    long boundKiB() const { return boundKiB_; }

  private:
    const pid_t pid_;
    const long baseKiB_;
    const long boundKiB_;
    long peakKiB_ = 0;
};

}  // namespace e2e
