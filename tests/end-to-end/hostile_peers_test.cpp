// Peers that try to sink a service by what they hold rather than by what they say: one that
// stops reading, one that floods, many that claim frames they never send, handshakes trickled
// a byte at a time, thousands of connections that never greet, and a service left without
// threads or descriptors. Each attack runs against a real service process; each test states
// the bound the service must keep (its resident growth, its threads, how long others wait)
// in terms of the connection limits, and stops the attack as soon as the bound is broken.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "carriers/limits.h"
#include "hostile_peer.h"
#include "process_fixture.h"

namespace {

using binder_host::kGreetingTimeout;
using binder_host::kHandshakeTimeout;
using binder_host::kIncomingOnewayLimit;
using binder_host::kMaxFrameSize;
using binder_host::kSendQueueLimit;
using binder_host::kSendStallTimeout;
using binder_host::kStalledFrameTimeout;
using binder_host::kStuckPeerTimeout;
using e2e::Child;
using e2e::Clock;
using e2e::eventually;
using e2e::examplePath;
using e2e::FrameHeader;
using e2e::FrameType;
using e2e::Greeting;
using e2e::HostilePeer;
using e2e::PrivateRegistry;
using e2e::procCount;
using e2e::protocolFrame;
using e2e::ReceivedFrame;
using e2e::ResidentWatch;
using e2e::testProgramPath;
using e2e::transactionFrameHeader;
namespace radar_wire = e2e::radar_wire;
using namespace std::chrono_literals;

// What a service may hold beyond its bounded queues: allocator slack, the well-behaved
// clients' own connections, and the small quarantine left to AddressSanitizer.
constexpr long kSlackKiB = 16 * 1024;
// Pool size the services of these tests are started with.
constexpr int kPoolThreads = 4;

long kib(size_t bytes) { return long(bytes / 1024); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A service process, and this process as a well-behaved client of it.
struct Served {
    Served(const PrivateRegistry& registry, const std::string& program,
           std::vector<std::string> args, const char* instance = radar_demo::kInstance)
        : service(program, std::move(args), registry.path(),
                  {false, e2e::residentSizeEnvironment()}) {
        ABinderProcess_startThreadPool();
        if (!service.waitForLine("serving").empty()) {
            binder.set(AServiceManager_waitForService(instance));
        }
    }
    // A two-way call of this client is answered within `within` (a service that does not
    // answer at all is killed).
    bool answered(std::chrono::milliseconds within = 2s) {
        return binder.get() != nullptr && e2e::pingWithin(binder, service, within) == STATUS_OK;
    }

    Child service;
    ndk::SpAIBinder binder;
};

Served radarService(const PrivateRegistry& registry) {
    return Served(registry, examplePath("radar_service"),
                  {"--threads", std::to_string(kPoolThreads)});
}

// Registers the peer's two callback objects with the radar service, answering the service's
// questions about them, until the service says it keeps them.
bool registerCallbacks(HostilePeer& peer, Child& service) {
    if (!peer.write(radar_wire::setResponseFunctionsFrame())) return false;
    const std::string registered = "client pid " + std::to_string(getpid()) + " uid";
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (!service.waitForLine(registered, 0ms).empty()) return true;
        ReceivedFrame frame;
        if (!peer.readFrame(&frame, 100ms) || frame.header.type != FrameType::kDescriptor) {
            continue;
        }
        FrameHeader answer;
        answer.type = FrameType::kDescriptorReply;
        answer.id = frame.header.id;
        if (!peer.write(
                protocolFrame(answer, radar_wire::callbackDescriptor(frame.header.handle)))) {
            return false;
        }
    }
    return false;
}

TEST(HostilePeers,
     ClientThatStopsReadingWhileItsRequestsKeepComingCostsABoundedAmountAndIsDropped) {
    if (e2e::kThreadSanitizer) GTEST_SKIP() << "resident sizes mean nothing under ThreadSanitizer";
    PrivateRegistry registry;
    Served s = radarService(registry);
    ASSERT_TRUE(s.answered());
    HostilePeer stuck(registry);
    ASSERT_TRUE(stuck.connected());
    ASSERT_TRUE(registerCallbacks(stuck, s.service)) << s.service.output();

    // Well-behaved clients, each with callbacks of its own, served while the attack goes on.
    std::vector<std::unique_ptr<Child>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<Child>(
            examplePath("radar_client"),
            std::vector<std::string>{"--requests", "3000", "--max-size", "4096", "--timeout", "30"},
            registry.path()));
    }

    // Every request makes the service answer through the peer's callback, which is never
    // read: as many bytes wait to go out as come in. What the service may hold for the peer is
    // its send queue and its queue of one-way work read and not yet run, and a few frames.
    ResidentWatch watch(
        s.service.pid(),
        kib(kSendQueueLimit + kIncomingOnewayLimit + 4 * kMaxFrameSize) + kSlackKiB);
    const auto start = Clock::now();
    // A stuck peer is closed once the service's sends to it have stalled this long.
    const auto closeDeadline = start + kStuckPeerTimeout + kSendStallTimeout + 8s;
    constexpr size_t kAttackBudget = size_t(1) << 30;
    size_t sent = 0;
    int32_t value = 1;
    bool hungUp = false;
    Clock::time_point hungUpAt;
    std::vector<uint8_t> request;
    size_t requestSent = 0;  // a request once begun is finished before the next
    while (Clock::now() < closeDeadline && sent < kAttackBudget && watch.withinBound()) {
        if (stuck.hungUp()) {
            hungUp = true;
            hungUpAt = Clock::now();
            break;
        }
        if (requestSent == request.size()) {
            request = protocolFrame(
                transactionFrameHeader(0, radar_wire::kSendRequest, radar_test::kOneWayFlags),
                radar_wire::sendRequest(value++, std::vector<uint8_t>(64 * 1024, 1)));
            requestSent = 0;
        }
        const size_t n = stuck.writeUntil(request.data() + requestSent,
                                          request.size() - requestSent, Clock::now() + 100ms);
        requestSent += n;
        sent += n;
    }
    const bool bounded = watch.withinBound();
    EXPECT_TRUE(bounded) << "the service grew by " << watch.peakGrowthKiB() << " KiB (bound "
                         << watch.boundKiB() << " KiB) after " << (sent >> 20)
                         << " MiB of requests in " << seconds(Clock::now() - start) << " s";
    EXPECT_TRUE(hungUp || !bounded)
        << "the stuck peer was still connected after " << seconds(Clock::now() - start) << " s";
    if (hungUp) {
        std::printf("the stuck peer was closed after %.1f s, %zu MiB of requests\n",
                    seconds(hungUpAt - start), sent >> 20);
    }

    int served = 0;
    for (auto& other : others) {
        const int code = other->wait(60s);
        served += code == 0;
        EXPECT_EQ(0, code) << other->output();
    }
    std::printf("%d of %zu other clients were served in full; the service grew by %ld KiB\n",
                served, others.size(), watch.peakGrowthKiB());
    EXPECT_TRUE(s.service.running());
    EXPECT_TRUE(s.answered(5s));
}

TEST(HostilePeers, OnewayFloodIsSlowedAtItsSenderAndItsQueueStaysBoundedAndAllOfItRuns) {
    if (e2e::kThreadSanitizer) GTEST_SKIP() << "resident sizes mean nothing under ThreadSanitizer";
    PrivateRegistry registry;
    // Each request takes the service 2 ms: 16 MiB/s of 32 KiB requests, far below what a
    // socket carries.
    Served s(registry, testProgramPath("probe_service"),
             {"--instance", "probe", "--work-us", "2000"}, "probe");
    ASSERT_TRUE(s.answered());
    HostilePeer flood(e2e::onlySocket(registry), Greeting::kHello, "probe");
    ASSERT_TRUE(flood.connected());

    ResidentWatch watch(s.service.pid(), kib(kIncomingOnewayLimit + 4 * kMaxFrameSize) + kSlackKiB);
    // Without back-pressure the flood would hand the service its whole budget long before the
    // flood ends; with it, the service takes only what it runs plus its bounded queue.
    constexpr size_t kFloodBudget = size_t(512) << 20;
    const auto start = Clock::now();
    const auto floodEnd = start + 8s;
    size_t sent = 0;
    int32_t requests = 0;
    int32_t maxAnsweredMs = 0;
    while (Clock::now() < floodEnd && sent < kFloodBudget && watch.withinBound()) {
        const std::vector<uint8_t> request = protocolFrame(
            transactionFrameHeader(0, radar_wire::kSendRequest, radar_test::kOneWayFlags),
            radar_wire::sendRequest(requests, std::vector<uint8_t>(32 * 1024, 2)));
        // A request once begun is finished, so that the service never sees half a frame.
        const size_t n = flood.writeUntil(request.data(), request.size(), Clock::now() + 10s);
        sent += n;
        if (n != request.size()) break;
        ++requests;
        if (requests % 256 == 0) {
            const auto pingStart = Clock::now();
            EXPECT_TRUE(s.answered(5s));
            maxAnsweredMs = std::max(maxAnsweredMs,
                                     int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - pingStart)
                                                 .count()));
        }
    }
    const double floodSeconds = seconds(Clock::now() - start);
    EXPECT_TRUE(watch.withinBound())
        << "the service grew by " << watch.peakGrowthKiB() << " KiB (bound " << watch.boundKiB()
        << " KiB) after " << (sent >> 20) << " MiB in " << floodSeconds << " s";
    EXPECT_LT(sent, kFloodBudget) << "the sender was never slowed";
    std::printf(
        "flood: %d requests (%zu MiB) taken in %.1f s; the service grew by %ld KiB; "
        "other calls answered within %d ms\n",
        requests, sent >> 20, floodSeconds, watch.peakGrowthKiB(), maxAnsweredMs);

    // Everything the service took from the flood runs, in order.
    ASSERT_TRUE(flood.write(protocolFrame(
        transactionFrameHeader(0, radar_wire::kResponseAcknowledgement, radar_test::kOneWayFlags),
        radar_wire::header())));
    const std::string acked = "pid " + std::to_string(getpid()) + " acknowledged after";
    std::string line;
    size_t lines = s.service.lineCount();
    // Waits while the service still makes progress, so that lost work fails the test soon.
    while ((line = s.service.waitForLine(acked, 5s)).empty() && s.service.lineCount() > lines) {
        lines = s.service.lineCount();
    }
    EXPECT_NE(std::string::npos,
              line.find("after " + std::to_string(requests) + " requests, in order"))
        << "sent " << requests << " requests; the service said: " << line;
}

TEST(HostilePeers, ThreeHundredStalledLengthClaimsCostNothingAndAreClosedByTheDeadline) {
    if (e2e::kThreadSanitizer) GTEST_SKIP() << "resident sizes mean nothing under ThreadSanitizer";
    PrivateRegistry registry;
    Served s = radarService(registry);
    ASSERT_TRUE(s.answered());

    // A frame's buffer grows with the bytes that arrive: a claim costs a connection's due,
    // 64 KiB is generous for one, and nothing for the frame claimed.
    constexpr int kClaims = 300;
    constexpr long kPerConnectionKiB = 64;
    ResidentWatch watch(s.service.pid(), kClaims * kPerConnectionKiB + kSlackKiB);
    std::vector<std::unique_ptr<HostilePeer>> claims;
    while (claims.size() < size_t(kClaims) && watch.withinBound()) {
        auto peer = std::make_unique<HostilePeer>(registry);
        ASSERT_TRUE(peer->connected());
        ASSERT_TRUE(peer->write(e2e::lengthPrefix(uint32_t(kMaxFrameSize))));
        claims.push_back(std::move(peer));
    }
    const auto claimed = Clock::now();
    // The last claims may still be on their way into the service.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(watch.withinBound())
        << claims.size() << " claims of " << kMaxFrameSize << " bytes grew the service by "
        << watch.peakGrowthKiB() << " KiB (bound " << watch.boundKiB() << " KiB)";
    EXPECT_TRUE(s.answered());

    // Each stalled frame times out.
    const bool allClosed = eventually(
        [&] {
            for (const auto& peer : claims) {
                if (!peer->hungUp()) return false;
            }
            return true;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kStalledFrameTimeout + 10s));
    size_t open = 0;
    for (const auto& peer : claims) open += !peer->hungUp();
    EXPECT_TRUE(allClosed) << open << " of " << claims.size() << " stalled frames still open "
                           << seconds(Clock::now() - claimed) << " s after their claim";
    std::printf("%d claims grew the service by %ld KiB\n", kClaims, watch.peakGrowthKiB());
    EXPECT_TRUE(s.answered());
}

TEST(HostilePeers, HandshakesTrickledAByteASecondDelayNoOtherClientAndMeetTheirDeadline) {
    PrivateRegistry registry;
    Served s = radarService(registry);
    ASSERT_TRUE(s.answered());
    const std::string socket = e2e::onlySocket(registry);
    const std::string name = radar_demo::kInstance;

    // Tricklers connect, send the name one byte a second, and connect again once closed.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<double> trickleLifetimes;  // of the connections the service closed
    std::vector<std::thread> tricklers;
    for (int t = 0; t < 4; ++t) {
        tricklers.emplace_back([&] {
            while (!stop) {
                const auto connected = Clock::now();
                HostilePeer trickler(socket, Greeting::kNone);
                std::vector<uint8_t> bytes{uint8_t(name.size())};
                bytes.insert(bytes.end(), name.begin(), name.end());
                bool closed = false;
                for (size_t i = 0; i < bytes.size() && !stop && !closed; ++i) {
                    closed = !trickler.write({bytes[i]}, 1s) || trickler.closedByService(1s);
                }
                if (closed) {
                    std::lock_guard<std::mutex> lk(mu);
                    trickleLifetimes.push_back(seconds(Clock::now() - connected));
                }
            }
        });
    }

    // Meanwhile new well-behaved clients keep coming; none may wait for a trickler.
    constexpr auto kPromptly = 1500ms;  // far below one handshake deadline of a trickler
    std::vector<double> waits;
    int refused = 0;
    const auto end = Clock::now() + 8s;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        HostilePeer client(socket, Greeting::kName, name, 20s);
        waits.push_back(seconds(Clock::now() - start));
        refused += !client.connected();
        std::this_thread::sleep_for(250ms);
    }
    stop = true;
    for (std::thread& t : tricklers) t.join();

    const double longest = *std::max_element(waits.begin(), waits.end());
    EXPECT_EQ(0, refused);
    EXPECT_LE(longest, seconds(kPromptly))
        << "of " << waits.size() << " new clients the slowest waited " << longest << " s";
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_FALSE(trickleLifetimes.empty()) << "no trickled handshake was ever closed";
    const double longestTrickle =
        *std::max_element(trickleLifetimes.begin(), trickleLifetimes.end());
    EXPECT_LE(longestTrickle, seconds(kHandshakeTimeout + 3s))
        << "a trickled handshake stayed open " << longestTrickle << " s";
    std::printf("new clients waited up to %.2f s; trickled handshakes lived up to %.1f s\n",
                longest, longestTrickle);
}

TEST(HostilePeers, TwoThousandConnectionsThatNeverGreetCostNoThreadsAndAreClosed) {
    PrivateRegistry registry;
    Served s = radarService(registry);
    ASSERT_TRUE(s.answered());
    const pid_t pid = s.service.pid();

    // The threads the process gave the platform, the thread startThreadPool adds, the main
    // thread, one event loop, and a few more it may keep; none per connection.
    constexpr int kThreadBound = kPoolThreads + 6;
    constexpr int kConnections = 2000;
    std::vector<std::unique_ptr<HostilePeer>> silent;
    int threads = procCount(pid, "task");
    while (silent.size() < size_t(kConnections) && threads <= kThreadBound) {
        auto peer = std::make_unique<HostilePeer>(e2e::onlySocket(registry), Greeting::kName);
        ASSERT_TRUE(peer->connected()) << "after " << silent.size() << " connections";
        silent.push_back(std::move(peer));
        if (silent.size() % 50 == 0) threads = procCount(pid, "task");
    }
    const auto opened = Clock::now();
    threads = std::max(threads, procCount(pid, "task"));
    EXPECT_LE(threads, kThreadBound) << "after " << silent.size() << " connections";
    std::printf("%zu silent connections: %d threads in the service\n", silent.size(), threads);
    EXPECT_TRUE(s.answered());

    // Connections that never send their HELLO are closed after the greeting deadline.
    const bool allClosed = eventually(
        [&] {
            for (const auto& peer : silent) {
                if (!peer->hungUp()) return false;
            }
            return true;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kGreetingTimeout + 10s));
    size_t open = 0;
    for (const auto& peer : silent) open += !peer->hungUp();
    EXPECT_TRUE(allClosed) << open << " of " << silent.size() << " silent connections open "
                           << seconds(Clock::now() - opened) << " s after the last came";
    EXPECT_TRUE(s.answered());
}

struct Exhaustion {
    const char* name;
    std::vector<std::string> args;
    bool leavesNoDescriptor;
};
void PrintTo(const Exhaustion& e, std::ostream* os) { *os << e.name; }

class HostilePeersExhaustion : public testing::TestWithParam<Exhaustion> {};

// A service that cannot start another thread, or has only a few descriptors left, refuses
// what it cannot take and goes on serving; once the attackers leave, new clients are served.
TEST_P(HostilePeersExhaustion, ServiceLeftWithoutRoomSurvivesAndServesAgain) {
    PrivateRegistry registry;
    std::vector<std::string> args = {"--instance", "probe", "--threads", "2"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    if (GetParam().leavesNoDescriptor && e2e::kUndefinedSanitizer) {
        // It checks dynamic types through a pipe it opens for the purpose; in a process left
        // without descriptors each such check fails and ends the process.
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own";
    }
    Served s(registry, testProgramPath("probe_service"), args, "probe");
    // A first client is served before the limits bite, so that whatever the platform sets up
    // for its first connection exists already.
    ASSERT_TRUE(s.answered());
    s.service.kill(SIGUSR1);
    ASSERT_FALSE(s.service.waitForLine("limits set").empty()) << s.service.output();

    std::vector<std::unique_ptr<HostilePeer>> attackers;
    int accepted = 0;
    for (int i = 0; i < 40 && s.service.running(); ++i) {
        attackers.push_back(std::make_unique<HostilePeer>(e2e::onlySocket(registry),
                                                          Greeting::kHello, "probe", 100ms));
        accepted += attackers.back()->connected();
    }
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.service.running()) << "the service ended with " << s.service.wait() << " after "
                                     << attackers.size() << " connections:\n"
                                     << s.service.output();
    EXPECT_TRUE(s.answered(5s));
    attackers.clear();

    // A new client is served once the attackers are gone.
    binder_status_t status = STATUS_TIMED_OUT;
    EXPECT_TRUE(eventually(
        [&] {
            HostilePeer client(e2e::onlySocket(registry), Greeting::kHello, "probe", 2s);
            status = client.connected() ? client.pingRoot(5s) : STATUS_TIMED_OUT;
            return status == STATUS_OK;
        },
        15s))
        << "last status " << status;
    EXPECT_TRUE(s.service.running());
    std::printf("%s: %d of 40 attackers were accepted\n", GetParam().name, accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HostilePeersExhaustion,
    testing::Values(Exhaustion{"NoThreadCanBeStarted", {"--no-more-threads"}, false},
                    Exhaustion{"OnlyEightDescriptorsAreLeft", {"--descriptors-left", "8"}, true}),
    [](const testing::TestParamInfo<Exhaustion>& info) { return std::string(info.param.name); });

}  // namespace
