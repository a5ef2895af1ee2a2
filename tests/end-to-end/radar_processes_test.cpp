// The radar service and its clients as separate processes: the whole road of a call, clients
// and services that die mid-stream, many clients at once and the identity the service sees.
// The service is the example program; clients are this test process or the example client.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include <atomic>
#include <map>
#include <set>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using namespace aidl::vendor::tazvo::hardware::radio_radar;
using e2e::Child;
using e2e::eventually;
using e2e::examplePath;
using e2e::PrivateRegistry;
using e2e::procCount;
using namespace std::chrono_literals;

// Checks the radar service from outside by giving every request a number from which all its data
// can be worked out again. A test sends numbers through sendValue, the service calls back into
// Responses and Indications, and these file what arrives in an Inbox, where the test waits for it
// under the inbox's lock. A Session must have registered its callbacks before anything can come
// back. This cap goes into requestData both when sending and when checking, so the two uses must
// share one value or intact answers would count as corrupt.
constexpr size_t kMaxSize = 4096;

// What this process, as a client, receives through its two callback objects.
class Inbox {
  public:
    struct Response {
        int32_t value;
        bool ril;
    };

    // Rebuilds the request data from the echoed number, so nothing about sent requests has to be
    // remembered. A corrupt answer is counted but still stored: waits that count responses then
    // end normally and the corrupt_ check names the real problem instead of a timeout. The data is
    // rebuilt before the lock is taken, which keeps that work out of the critical section.
    void response(const RadioResponseInfo& info, const std::vector<uint8_t>& payload, bool ril) {
        const int32_t v = info.firstInt32;
        const std::vector<uint8_t> data = radar_demo::requestData(v, kMaxSize);
        std::lock_guard<std::mutex> lk(mu_);
        // Length, checksum, payload and the callback used must all fit. Number 7 is odd, so it has
        // to arrive with ril true; 8 has to arrive with ril false.
        if (info.secondInt32 != int32_t(data.size()) ||
            info.thirdInt32 != radar_demo::checksum(data) ||
            payload != radar_demo::responsePayload(v, data) || (v % 2 == 1) != ril) {
            ++corrupt_;
        }
        responses_.push_back({v, ril});
        cv_.notify_all();
    }
    void radarInd(RadioIndicationType type, const std::vector<uint8_t>& data) {
        int32_t v = -1;
        std::lock_guard<std::mutex> lk(mu_);
        // With a wrong type the bytes are not decoded at all and -1 is stored.
        if (type != RadioIndicationType::UNSOLICITED ||
            !radar_demo::valueOfIndicationBytes(data, &v)) {
            ++corrupt_;
        }
        radarInds_.push_back(v);
        cv_.notify_all();
    }
    void rilInd(RadioIndicationType type, const std::vector<int32_t>& data) {
        std::lock_guard<std::mutex> lk(mu_);
        // The size is tested before data[0] is read, and the next branch likewise rejects an empty
        // vector before using its first element. A summary has its own type and marker, so it
        // never lands among the ordinary indications. Unlike in the other two methods, a malformed
        // message is counted but not stored.
        if (type == RadioIndicationType::UNSOLICITED_ACK_EXP && data.size() == 2 &&
            data[0] == radar_demo::kSummaryMarker) {
            summaries_.push_back(data[1]);
        } else if (type != RadioIndicationType::UNSOLICITED || data.empty() ||
                   data != radar_demo::indicationInts(data[0])) {
            ++corrupt_;
        } else {
            rilInds_.push_back(data[0]);
        }
        cv_.notify_all();
    }

    // The predicate runs with mu_ held, so it may read the vectors directly but must not lock mu_
    // itself, which would deadlock. It is tested before the first sleep, so a condition already
    // met returns at once; false means it still did not hold at the timeout.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, timeout, done);
    }

    // Guards the vectors and the counter below. Tests read these fields directly, so they take
    // this lock themselves when outside a waitFor predicate.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Response> responses_;
    std::vector<int32_t> radarInds_;
    std::vector<int32_t> rilInds_;
    std::vector<int32_t> summaries_;
    int corrupt_ = 0;
};

// The callbacks share the inbox: calls may still arrive while a test is winding down.
class Responses : public BnRadioResponseRadar {
  public:
    explicit Responses(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    ndk::ScopedAStatus sendResponse(const RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        // The flag says which callback method was used; the inbox compares it with the number's
        // parity.
        inbox_->response(info, data, false);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        inbox_->response(info, data, true);
        return ndk::ScopedAStatus::ok();
    }

  private:
    const std::shared_ptr<Inbox> inbox_;
};

class Indications : public BnRadioIndicationRadar {
  public:
    explicit Indications(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    ndk::ScopedAStatus radarInd(RadioIndicationType type,
                                const std::vector<uint8_t>& data) override {
        inbox_->radarInd(type, data);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(RadioIndicationType type,
                                         const std::vector<int32_t>& data) override {
        inbox_->rilInd(type, data);
        return ndk::ScopedAStatus::ok();
    }

  private:
    const std::shared_ptr<Inbox> inbox_;
};

// Even numbers take one request method and odd numbers the other, so consecutive numbers exercise
// both. Inbox::response relies on the same split.
ndk::ScopedAStatus sendValue(const std::shared_ptr<IRadioRadar>& radar, int32_t v) {
    const std::vector<uint8_t> data = radar_demo::requestData(v, kMaxSize);
    return v % 2 == 0 ? radar->sendRequest(v, data) : radar->sendRilRequest(v, data);
}

// A service process and this process connected to it as a client with its callbacks.
struct Session {
    // A start that fails is not reported here: the binder stays null, fromBinder yields a null
    // radar, and the test has to check that.
    explicit Session(const PrivateRegistry& registry)
        : service(examplePath("radar_service"), {}, registry.path()) {
        // Only a service that came up is waited for, so a broken one fails the test at once.
        if (!service.waitForLine("serving").empty()) {
            // The returned strong reference passes to the SpAIBinder, which releases it.
            binder.set(AServiceManager_waitForService(radar_demo::kInstance));
        }
        radar = IRadioRadar::fromBinder(binder);
        responses = ndk::SharedRefBase::make<Responses>(inbox);
        indications = ndk::SharedRefBase::make<Indications>(inbox);
    }
    // Also waits until the service has printed this process's pid, so a test that goes on knows
    // the service has handled the registration and does not rely on the call's status alone. A
    // null radar gives false without any waiting.
    bool registerCallbacks() {
        return radar && radar->setResponseFunctions(responses, indications).isOk() &&
               !service.waitForLine("client pid " + std::to_string(getpid())).empty();
    }

    // Members are destroyed in reverse order, so the callbacks, the proxy and the binder are
    // released before the Child that runs the service.
    Child service;
    ndk::SpAIBinder binder;
    std::shared_ptr<IRadioRadar> radar;
    // Initialised before the constructor body runs, which hands it to both callback objects.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::shared_ptr<Responses> responses;
    std::shared_ptr<Indications> indications;
};

TEST(RadarProcesses, RequestsFromSeveralThreadsComeBackIntactAndInOrderAndCallbacksAreFreed) {
    PrivateRegistry registry;
    Session s(registry);
    ASSERT_TRUE(s.radar);
    // A local object would be called directly and the test would prove nothing about crossing
    // processes.
    EXPECT_TRUE(s.radar->isRemote());
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(s.radar->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(s.radar->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(2, version);
    EXPECT_EQ("e6d48a9ffea9f9e0ca835a1ad64e0343e752065b", hash);
    ASSERT_TRUE(s.registerCallbacks());

    // Thread t sends the values t, t + kThreads, ... in increasing order.
    constexpr int kThreads = 4;
    constexpr int32_t kRequests = 1000;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. With a stride
        // of 4, thread 1 sends 1, 5, 9 and so on, 250 numbers in all.
        senders.emplace_back([&, t] {
            for (int32_t v = t; v < kRequests; v += kThreads) {
                if (!sendValue(s.radar, v).isOk()) ++failures;
            }
        });
    }
    for (auto& th : senders) th.join();
    EXPECT_EQ(0, failures.load());
    // Sent after the joins, so all requests have been issued before it and the summary can be
    // expected to report the full 1000.
    ASSERT_TRUE(s.radar->responseAcknowledgement().isOk());

    // Rounds up because 0 is a multiple too. If kIndicationEvery were 16, the multiples 0 to 992
    // would number 63, and (1000 + 15) / 16 gives 63, while plain division would give 62.
    const size_t indicated =
        (kRequests + radar_demo::kIndicationEvery - 1) / radar_demo::kIndicationEvery;
    // Waits for all four kinds of result, since no order between them is assumed. The sizes are
    // compared with >=, so a surplus ends the wait and is then caught by the exact comparisons
    // below.
    ASSERT_TRUE(s.inbox->waitFor([&] {
        return s.inbox->responses_.size() >= size_t(kRequests) &&
               s.inbox->radarInds_.size() >= indicated && s.inbox->rilInds_.size() >= indicated &&
               !s.inbox->summaries_.empty();
    })) << "responses so far: "
        << s.inbox->responses_.size();
    {
        std::lock_guard<std::mutex> lk(s.inbox->mu_);
        EXPECT_EQ(0, s.inbox->corrupt_);
        EXPECT_EQ(size_t(kRequests), s.inbox->responses_.size());
        EXPECT_EQ((std::vector<int32_t>{kRequests}), s.inbox->summaries_);
        // Per sender, responses come in the order of its requests; all values exactly once.
        std::vector<int32_t> last(kThreads, -1);
        std::set<int32_t> seen;
        for (const Inbox::Response& r : s.inbox->responses_) {
            // These two stop the test on failure because the value becomes an index next: a
            // negative remainder cast to size_t would be far out of range.
            ASSERT_GE(r.value, 0);
            ASSERT_LT(r.value, kRequests);
            // The remainder identifies the sender: 6 % 4 is 2, so 6 came from thread 2 and must
            // follow 2. Numbers from different threads may interleave freely, so they are not
            // compared.
            EXPECT_GT(r.value, last[size_t(r.value % kThreads)]) << "responses reordered";
            last[size_t(r.value % kThreads)] = r.value;
            seen.insert(r.value);
        }
        // 1000 responses, 1000 distinct values and the range check together leave no room for a
        // loss or a duplicate.
        EXPECT_EQ(size_t(kRequests), seen.size());
        for (const std::vector<int32_t>* inds : {&s.inbox->radarInds_, &s.inbox->rilInds_}) {
            EXPECT_EQ(indicated, inds->size());
            std::vector<int32_t> lastInd(kThreads, -1);
            for (int32_t v : *inds) {
                EXPECT_EQ(0, v % radar_demo::kIndicationEvery);
                EXPECT_GT(v, lastInd[size_t(v % kThreads)]) << "indications reordered";
                lastInd[size_t(v % kThreads)] = v;
            }
        }
    }

    // Once the service lets go of the callbacks and this process drops its own references,
    // the callback objects are destroyed.
    std::weak_ptr<Responses> responsesLeft = s.responses;
    std::weak_ptr<Indications> indicationsLeft = s.indications;
    ASSERT_TRUE(s.radar->setResponseFunctions(nullptr, nullptr).isOk());
    EXPECT_FALSE(s.service.waitForLine("cleared its callbacks").empty());
    s.responses.reset();
    s.indications.reset();
    // Polled, because the other process's references are given up asynchronously.
    EXPECT_TRUE(eventually([&] { return responsesLeft.expired() && indicationsLeft.expired(); }));

    s.service.kill(SIGTERM);
    // Waiting for the exit comes first, so that the shutdown is over when the output and the
    // registry directory are examined.
    EXPECT_EQ(0, s.service.wait()) << s.service.output();
    EXPECT_NE(std::string::npos, s.service.output().find("answered 1000 requests"));
    EXPECT_TRUE(registry.entries().empty()) << "a clean stop leaves no socket file";
}

// Counts death notices. The platform calls a plain function with a cookie, so the object behind
// the cookie must outlive the link.
struct DeathWatch {
    static void died(void* cookie) {
        auto* w = static_cast<DeathWatch*>(cookie);
        std::lock_guard<std::mutex> lk(w->mu);
        ++w->count;
        w->cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

TEST(RadarProcesses, ServiceKilledMidStreamIsReportedOnceAndARestartedOneServesAgain) {
    PrivateRegistry registry;
    // Declared outside the inner block, so it outlives the session whose binder points at it and
    // can still catch a late second notice.
    DeathWatch watch;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(&DeathWatch::died);
    {
        Session s(registry);
        ASSERT_TRUE(s.registerCallbacks());
        ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(s.binder.get(), recipient, &watch));
        // Taken while connected, so closing the connection must bring the count to exactly one
        // less.
        const int socketsConnected = e2e::socketCount(getpid());

        std::atomic<bool> stop{false};
        std::atomic<binder_status_t> lastStatus{STATUS_OK};
        // Zero means no failure so far. The status is stored before the time, so whoever sees a
        // nonzero time also sees the status that belongs to it.
        std::atomic<int64_t> failedAtNs{0};
        std::thread sender([&] {
            for (int32_t v = 0; !stop; v = (v + 1) % 100000) {
                ndk::ScopedAStatus st = sendValue(s.radar, v);
                if (!st.isOk()) {
                    lastStatus = st.getStatus();
                    failedAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
                    return;
                }
                if (v % 16 == 15) std::this_thread::yield();
            }
        });
        // Answers already flowing back show that the kill hits a working stream and not a
        // connection still starting up.
        ASSERT_TRUE(s.inbox->waitFor([&] { return s.inbox->responses_.size() >= 200; }));

        const auto killedAt = std::chrono::steady_clock::now();
        s.service.kill(SIGKILL);
        {
            std::unique_lock<std::mutex> lk(watch.mu);
            // The predicate also covers a notice that arrived before this wait began.
            EXPECT_TRUE(watch.cv.wait_for(lk, 1s, [&] { return watch.count > 0; }))
                << "no death notice within a second";
        }
        // The streaming caller is stopped by the death, not by us: within a second.
        EXPECT_TRUE(eventually([&] { return failedAtNs.load() != 0; }, 1s));
        // Needed if no send ever failed: the sender would otherwise loop forever and the join
        // would hang.
        stop = true;
        sender.join();
        EXPECT_EQ(STATUS_DEAD_OBJECT, lastStatus.load());
        // A zero time would make the difference hugely negative and pass the comparison. The limit
        // is one second when steady_clock counts nanoseconds, as it does in libc++ and libstdc++.
        if (failedAtNs != 0) {
            EXPECT_LT(failedAtNs - killedAt.time_since_epoch().count(), int64_t(1000000000));
        }
        // Later calls must fail in the same way, not just the one caught by the death.
        EXPECT_EQ(STATUS_DEAD_OBJECT, sendValue(s.radar, 1).getStatus());
        EXPECT_FALSE(AIBinder_isAlive(s.binder.get()));
        EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(s.binder.get()));
        // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
        EXPECT_EQ(128 + SIGKILL, s.service.wait());
        // The connection's socket is closed, though its binders are still held here.
        EXPECT_TRUE(eventually([&] { return e2e::socketCount(getpid()) == socketsConnected - 1; }))
            << e2e::socketCount(getpid()) << " sockets open, " << socketsConnected << " before";
    }

    // The killed service left its socket file behind; a new one replaces it.
    Session again(registry);
    ASSERT_TRUE(again.radar);
    EXPECT_TRUE(AIBinder_isAlive(again.binder.get()));
    int32_t version = 0;
    ASSERT_TRUE(again.radar->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(2, version);
    ASSERT_TRUE(again.registerCallbacks());
    for (int32_t v = 0; v < 50; ++v) ASSERT_TRUE(sendValue(again.radar, v).isOk());
    // The new session has its own inbox, so the responses from before the kill do not count
    // towards the 50.
    EXPECT_TRUE(again.inbox->waitFor([&] { return again.inbox->responses_.size() == 50; }));

    std::lock_guard<std::mutex> lk(watch.mu);
    // Checked at the very end, so a repeat during the release of the old binder or the restart
    // would be counted as well.
    EXPECT_EQ(1, watch.count) << "the death notice ran more than once";
    AIBinder_DeathRecipient_delete(recipient);
}

TEST(RadarProcesses, ClientKilledMidStreamIsForgottenWhileOthersAreStillServedAndNothingLeaks) {
    PrivateRegistry registry;
    Session s(registry);
    ASSERT_TRUE(s.registerCallbacks());
    for (int32_t v = 0; v < 20; ++v) ASSERT_TRUE(sendValue(s.radar, v).isOk());
    ASSERT_TRUE(s.inbox->waitFor([&] { return s.inbox->responses_.size() == 20; }));
    const pid_t servicePid = s.service.pid();
    // Measured after 20 answered requests, so the baseline already includes this client's
    // connection and a service at work.
    const int fdsBefore = procCount(servicePid, "fd");
    ASSERT_GT(fdsBefore, 0);

    // Far more requests than it can finish before the kill, so the client cannot leave on its own
    // first.
    Child doomed(examplePath("radar_client"), {"--requests", "100000000", "--timeout", "60"},
                 registry.path());
    // Once registered, the client streams requests until it is killed.
    ASSERT_FALSE(
        s.service.waitForLine("client pid " + std::to_string(doomed.pid()) + " uid").empty());
    // Shows that a connected client really raises the count; without that, the return to the
    // baseline at the end would prove nothing.
    EXPECT_GT(procCount(servicePid, "fd"), fdsBefore);
    doomed.kill(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, doomed.wait());
    // The one client left in that line is this process, so the service dropped the dead client's
    // callbacks and kept these.
    EXPECT_FALSE(s.service
                     .waitForLine("client pid " + std::to_string(doomed.pid()) +
                                  " is gone; dropped its callbacks (clients: 1)")
                     .empty());

    // The service keeps serving this client.
    for (int32_t v = 20; v < 120; ++v) ASSERT_TRUE(sendValue(s.radar, v).isOk());
    // The inbox still holds the first 20 responses, so 100 more make 120.
    EXPECT_TRUE(s.inbox->waitFor([&] { return s.inbox->responses_.size() == 120; }));
    std::lock_guard<std::mutex> lk(s.inbox->mu_);
    EXPECT_EQ(0, s.inbox->corrupt_);
    // The dead client's socket, and anything else it cost, is given back.
    EXPECT_TRUE(eventually([&] { return procCount(servicePid, "fd") == fdsBefore; }))
        << procCount(servicePid, "fd") << " descriptors open, " << fdsBefore << " before";
}

TEST(RadarProcesses, ThirtyTwoClientsAtOnceAreEachAnsweredAndSeenWithTheirOwnUidAndPid) {
    PrivateRegistry registry;
    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    // Taken with no client connected, so all 32 connections must be closed before the count can
    // match again.
    const int fdsBefore = procCount(service.pid(), "fd");

    constexpr int kClients = 32;
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Child>(
            examplePath("radar_client"),
            std::vector<std::string>{"--requests", "300", "--max-size", "2048"}, registry.path()));
    }
    // The children inherit this process's uid, so the pid is what tells them apart.
    for (auto& c : clients) {
        // The service names the uid and pid the platform reports for the caller.
        EXPECT_FALSE(service
                         .waitForLine("client pid " + std::to_string(c->pid()) + " uid " +
                                      std::to_string(getuid()) + " registered")
                         .empty())
            << "client " << c->pid() << "; the service said:\n"
            << service.output();
    }
    for (auto& c : clients) {
        EXPECT_EQ(0, c->wait()) << c->output();
        // Matches the client's report word for word, spacing included, so a change to that format
        // has to be made here too.
        EXPECT_NE(std::string::npos, c->output().find("responses received:    300, verified 300"));
        EXPECT_NE(std::string::npos, c->output().find("result:                OK"));
    }
    EXPECT_TRUE(eventually([&] { return procCount(service.pid(), "fd") == fdsBefore; }))
        << procCount(service.pid(), "fd") << " descriptors open, " << fdsBefore << " before";
    service.kill(SIGTERM);
    EXPECT_EQ(0, service.wait()) << service.output();
    // The service's own total must equal the sum over the clients, 32 * 300 = 9600, so requests
    // lost or run twice would show here.
    EXPECT_NE(std::string::npos,
              service.output().find("answered " + std::to_string(kClients * 300) + " requests"))
        << service.output();
}

}  // namespace
