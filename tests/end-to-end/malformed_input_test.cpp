// A hostile peer on a real socket to the radar service: whatever it sends, only its own
// connection is closed, the service goes on serving others, and no announced length makes
// the service allocate more than one maximal frame.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "../../examples/radar_demo_protocol.h"
#include "carriers/carrier.h"
#include "connection/protocol.h"
#include "frame_bytes.h"
#include "process_fixture.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using binder_host::FrameHeader;
using binder_host::FrameType;
using binder_host::kMaxFrameSize;
using binder_host::WireKind;
using binder_host::WireObject;
using e2e::Child;
using e2e::eventually;
using e2e::examplePath;
using e2e::PrivateRegistry;
using e2e::procCount;
using e2e::residentKiB;
using namespace std::chrono_literals;

std::vector<uint8_t> lengthPrefix(uint32_t n) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

// A frame as the connection protocol lays it out, length prefix included.
std::vector<uint8_t> protocolFrame(const FrameHeader& header, std::vector<uint8_t> payload,
                                   const std::vector<WireObject>& objects = {}) {
    binder_host::Buffer frame = radar_test::toBuffer(payload);
    EXPECT_TRUE(binder_host::encodeFrame(header, objects, &frame));
    std::vector<uint8_t> out = lengthPrefix(uint32_t(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

class HostilePeer {
  public:
    // Connects to the only socket of `registry` and passes the registry's handshake.
    explicit HostilePeer(const PrivateRegistry& registry) {
        const std::vector<std::string> entries = registry.sockets();
        EXPECT_EQ(1u, entries.size());
        if (entries.size() != 1) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = registry.path() + "/" + entries[0];
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        std::vector<uint8_t> hello{uint8_t(std::strlen(radar_demo::kInstance))};
        hello.insert(hello.end(), radar_demo::kInstance,
                     radar_demo::kInstance + std::strlen(radar_demo::kInstance));
        write(hello);
        uint8_t answer = 0;
        EXPECT_EQ(1, recv(fd_, &answer, 1, MSG_WAITALL));
        EXPECT_EQ(1, answer) << "handshake refused";
        // Introduces itself as every endpoint does first, so that what follows is judged for
        // itself rather than for coming before the HELLO.
        write(protocolFrame(binder_host::helloHeader(binder_host::Hello{}), {}));
    }
    ~HostilePeer() {
        if (fd_ >= 0) close(fd_);
    }

    void write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t r = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return;  // the service may close while we still write
            done += size_t(r);
        }
    }
    void stopWriting() { shutdown(fd_, SHUT_WR); }

    // True once the service has closed this connection (within `timeout`).
    bool closedByService(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t sink[4096];
            const ssize_t r = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }

  private:
    int fd_ = -1;
};

struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
    bool thenStopWriting;  // a peer that goes away in the middle of a frame
};

std::vector<Hostile> hostileInputs() {
    std::vector<uint8_t> garbage = lengthPrefix(64);
    for (int i = 0; i < 64; ++i) garbage.push_back(uint8_t(i * 37 + 11));
    std::vector<uint8_t> fourGiB = lengthPrefix(0xffffffffu);
    fourGiB.insert(fourGiB.end(), 32, 0x41);
    std::vector<uint8_t> overMax = lengthPrefix(uint32_t(kMaxFrameSize) + 1);
    overMax.insert(overMax.end(), 32, 0x42);
    std::vector<uint8_t> truncated = lengthPrefix(200);
    truncated.insert(truncated.end(), 20, 0x43);

    FrameHeader toUnknown;
    toUnknown.type = FrameType::kTransaction;
    toUnknown.id = 1;
    toUnknown.handle = 4711;
    toUnknown.code = 1;
    FrameHeader releaseUnknown;
    releaseUnknown.type = FrameType::kRelease;
    releaseUnknown.handle = 4712;
    releaseUnknown.count = 1;
    FrameHeader strayReply;
    strayReply.type = FrameType::kReply;
    strayReply.id = 999;
    // A transaction to the root that claims to bring home a binder it was never given.
    FrameHeader toRoot;
    toRoot.type = FrameType::kTransaction;
    toRoot.id = 2;
    toRoot.handle = 0;
    toRoot.code = 3;
    std::vector<uint8_t> entry(16, 0);
    entry[0] = 1;  // a binder entry
    entry[4] = 0x3f;

    return {
        {"garbage in a frame of plausible length", garbage, false},
        {"a frame announcing 4 GiB", fourGiB, false},
        {"a frame one byte over the limit", overMax, false},
        {"a frame cut short by the peer going away", truncated, true},
        {"a header cut short by the peer going away", {8, 0}, true},
        {"a transaction to a handle never given out", protocolFrame(toUnknown, {}), false},
        {"a release of a handle never given out", protocolFrame(releaseUnknown, {}), false},
        {"a reply to nothing that was asked", protocolFrame(strayReply, {}), false},
        {"a binder entry naming a handle the service never exported",
         protocolFrame(toRoot, entry, {WireObject{0, WireKind::kReceiverOwn, 77}}), false},
    };
}

struct GoodClient {
    explicit GoodClient(const PrivateRegistry& registry)
        : service(examplePath("radar_service"), {}, registry.path()) {
        if (!service.waitForLine("serving").empty()) {
            binder.set(AServiceManager_waitForService(radar_demo::kInstance));
        }
    }
    // The service still answers this client's two-way calls.
    bool served() { return binder.get() != nullptr && AIBinder_ping(binder.get()) == STATUS_OK; }

    Child service;
    ndk::SpAIBinder binder;
};

TEST(MalformedInput, ClosesOnlyTheOffendingConnection) {
    PrivateRegistry registry;
    GoodClient good(registry);
    ASSERT_TRUE(good.served());
    const int fdsBefore = procCount(good.service.pid(), "fd");
    for (const Hostile& h : hostileInputs()) {
        SCOPED_TRACE(h.name);
        HostilePeer peer(registry);
        peer.write(h.bytes);
        if (h.thenStopWriting) peer.stopWriting();
        EXPECT_TRUE(peer.closedByService());
        EXPECT_TRUE(good.served());
    }
    EXPECT_EQ(0, kill(good.service.pid(), 0)) << "the service went down";
    EXPECT_TRUE(eventually([&] { return procCount(good.service.pid(), "fd") == fdsBefore; }));
    std::shared_ptr<IRadioRadar> radar = IRadioRadar::fromBinder(good.binder);
    int32_t version = 0;
    ASSERT_TRUE(radar && radar->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(2, version);
}

TEST(MalformedInput, NoAnnouncedLengthCostsMoreThanAMaximalFrame) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory makes resident sizes meaningless";
#endif
    PrivateRegistry registry;
    GoodClient good(registry);
    ASSERT_TRUE(good.served());
    const pid_t pid = good.service.pid();
    const int fdsBefore = procCount(pid, "fd");

    // Announcing 4 GiB allocates nothing: the connection is closed at the length.
    const long before = residentKiB(pid);
    for (int i = 0; i < 8; ++i) {
        HostilePeer peer(registry);
        peer.write(lengthPrefix(0xffffffffu));
        EXPECT_TRUE(peer.closedByService());
    }
    EXPECT_LT(residentKiB(pid) - before, 1024) << "KiB resident after 4 GiB announcements";
    ASSERT_TRUE(eventually([&] { return procCount(pid, "fd") == fdsBefore; }));

    // Peers that announce a maximal frame and then send nothing hold at most that much each.
    constexpr int kPeers = 4;
    std::vector<std::unique_ptr<HostilePeer>> stalled;
    const long beforeStalled = residentKiB(pid);
    for (int i = 0; i < kPeers; ++i) {
        stalled.push_back(std::make_unique<HostilePeer>(registry));
        stalled.back()->write(lengthPrefix(uint32_t(kMaxFrameSize)));
        stalled.back()->write(std::vector<uint8_t>(1000, 0x44));
    }
    ASSERT_TRUE(eventually([&] { return procCount(pid, "fd") >= fdsBefore + kPeers; }));
    ASSERT_TRUE(good.served());
    const long grown = residentKiB(pid) - beforeStalled;
    EXPECT_LT(grown, long(kPeers * kMaxFrameSize / 1024) + 2048) << "KiB for stalled frames";
    stalled.clear();
    EXPECT_TRUE(good.served());
}

}  // namespace
