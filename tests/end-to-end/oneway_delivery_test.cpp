// One-way calls between processes: every call the service has read runs, in order, even when
// its sender goes away at once (by exiting or by being killed); and a one-way sender whose
// peer stops reading is never held without bound: its call fails within the stall timeout,
// the process goes on serving its other connections, and calls succeed again once the peer
// reads.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <atomic>
#include <future>
#include <thread>

#include "carriers/limits.h"
#include "process_fixture.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using binder_host::kSendStallTimeout;
using binder_host::kStuckPeerTimeout;
using e2e::Child;
using e2e::eventually;
using e2e::examplePath;
using e2e::PrivateRegistry;
using e2e::testProgramPath;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct SenderExit {
    const char* name;
    bool killed;  // by SIGKILL, right after its two-way call was answered
};
void PrintTo(const SenderExit& e, std::ostream* os) { *os << e.name; }

class OnewayDelivery : public testing::TestWithParam<SenderExit> {};

TEST_P(OnewayDelivery, EveryCallTheServiceReadRunsInOrderAfterItsSenderIsGone) {
    PrivateRegistry registry;
    // Each request takes the service a little while, so that its queue is deep when the
    // sender goes.
    Child service(testProgramPath("probe_service"), {"--instance", "probe", "--work-us", "20"},
                  registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());

    constexpr int kRequests = 50000;
    std::vector<std::string> args = {"--instance", "probe", "--count", std::to_string(kRequests)};
    if (GetParam().killed) args.push_back("--hold");
    Child client(testProgramPath("oneway_client"), args, registry.path());
    ASSERT_FALSE(client.waitForLine("two-way call answered", 120s).empty()) << client.output();
    if (GetParam().killed) {
        client.kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, client.wait());
    } else {
        EXPECT_EQ(0, client.wait());
    }

    // Waits for the acknowledgement while the service still makes progress, so that lost work
    // fails the test soon instead of at a distant deadline.
    const std::string acked = "pid " + std::to_string(client.pid()) + " acknowledged after";
    std::string line;
    size_t lines = service.lineCount();
    while ((line = service.waitForLine(acked, 5s)).empty() && service.lineCount() > lines) {
        lines = service.lineCount();
    }
    service.kill(SIGTERM);
    ASSERT_EQ(0, service.wait());
    const std::string output = service.output();
    EXPECT_NE(std::string::npos,
              line.find("after " + std::to_string(kRequests) + " requests, in order"))
        << "the service said at the end:\n"
        << output.substr(output.size() > 400 ? output.size() - 400 : 0);
}

INSTANTIATE_TEST_SUITE_P(SenderGone, OnewayDelivery,
                         testing::Values(SenderExit{"SenderExits", false},
                                         SenderExit{"SenderIsKilled", true}),
                         [](const testing::TestParamInfo<SenderExit>& info) {
                             return std::string(info.param.name);
                         });

// A service, and this process as its client.
struct Service {
    Service(const PrivateRegistry& registry, const std::string& instance)
        : child(examplePath("radar_service"), {"--instance", instance, "--threads", "2"},
                registry.path()) {
        if (!child.waitForLine("serving").empty()) {
            binder.set(AServiceManager_waitForService(instance.c_str()));
        }
        radar = IRadioRadar::fromBinder(binder);
    }
    Child child;
    ndk::SpAIBinder binder;
    std::shared_ptr<IRadioRadar> radar;
};

TEST(OnewayStall, SendToAPeerThatNeverReadsFailsWithinTheStallTimeoutAndSucceedsOnceItReads) {
    ABinderProcess_startThreadPool();
    PrivateRegistry registry;
    Service stuck(registry, "stuck.radar");
    Service other(registry, "other.radar");
    ASSERT_TRUE(stuck.radar && other.radar);
    ASSERT_EQ(STATUS_OK, e2e::pingWithin(stuck.binder, stuck.child, 10s));

    // The stopped service reads nothing: its socket fills, then the send queue of this side.
    stuck.child.kill(SIGSTOP);
    constexpr auto kSlack = 3s;
    constexpr int kMaxCalls = 1024;  // 64 MiB: far more than any queue may hold
    struct Outcome {
        binder_status_t status = STATUS_OK;
        int calls = 0;
        Clock::duration failedAfter{};
        Clock::duration longestOk{};
    };
    auto sending = std::async(std::launch::async, [&] {
        Outcome o;
        const std::vector<uint8_t> data(64 * 1024, 0x77);
        for (; o.calls < kMaxCalls; ++o.calls) {
            const auto start = Clock::now();
            o.status = stuck.radar->sendRequest(o.calls, data).getStatus();
            const auto took = Clock::now() - start;
            if (o.status != STATUS_OK) {
                o.failedAfter = took;
                break;
            }
            o.longestOk = std::max(o.longestOk, took);
        }
        return o;
    });

    // Meanwhile this process goes on calling elsewhere.
    const auto start = Clock::now();
    Clock::duration longestElsewhere{};
    int callsElsewhere = 0;
    while (sending.wait_for(200ms) != std::future_status::ready &&
           Clock::now() - start < kSendStallTimeout + kSlack + 2s) {
        const auto callStart = Clock::now();
        EXPECT_EQ(STATUS_OK, e2e::pingWithin(other.binder, other.child, 10s));
        longestElsewhere = std::max(longestElsewhere, Clock::now() - callStart);
        ++callsElsewhere;
    }
    const bool returned = sending.wait_for(0s) == std::future_status::ready;
    if (!returned) {
        // Ends the blocked send the only way left: the connection dies with its peer.
        stuck.child.kill(SIGKILL);
        ASSERT_EQ(std::future_status::ready, sending.wait_for(20s));
    }
    const Outcome o = sending.get();
    ASSERT_TRUE(returned) << "a one-way call was still blocked " << seconds(Clock::now() - start)
                          << " s after the peer stopped, after " << o.calls << " calls";
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, o.status) << "after " << o.calls << " calls";
    EXPECT_LE(o.failedAfter, kSendStallTimeout + kSlack);
    EXPECT_LE(o.longestOk, kSendStallTimeout + kSlack);
    EXPECT_LE(longestElsewhere, 2s) << "calls on another connection were held up";
    EXPECT_GT(callsElsewhere, 0);
    std::printf("call %d failed with %d after %.2f s; other calls answered within %.2f s\n",
                o.calls, int(o.status), seconds(o.failedAfter), seconds(longestElsewhere));

    // The peer reads again before it would be given up as stuck: calls succeed again.
    ASSERT_LT(Clock::now() - start, kStuckPeerTimeout);
    stuck.child.kill(SIGCONT);
    binder_status_t later = STATUS_UNKNOWN_ERROR;
    EXPECT_TRUE(eventually(
        [&] {
            later = stuck.radar->sendRequest(-1, std::vector<uint8_t>(16, 1)).getStatus();
            return later == STATUS_OK;
        },
        10s))
        << "last status " << later;
    EXPECT_EQ(STATUS_OK, e2e::pingWithin(stuck.binder, stuck.child, 10s));
}

}  // namespace
