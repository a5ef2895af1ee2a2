// The whole road of a call in one process: a service object behind a loopback connection, a
// client that hands it two callback objects, requests from several client threads, responses
// and indications coming back through the callbacks, and a clean teardown in which every
// binder and object goes away.

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioIndicationType.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <binder_host/inspect.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_binder.h"

namespace {

namespace rr = ::aidl::vendor::tazvo::hardware::radio_radar;

constexpr int kClientThreads = 4;
constexpr int kRequestsPerThread = 250;
constexpr int kRequests = kClientThreads * kRequestsPerThread;
constexpr int kIndicationsPerKind = 150;
constexpr auto kPatience = std::chrono::seconds(120);

// Request sizes from empty to close to the largest transaction the platform carries.
size_t requestSize(int thread, int seq) {
    if (seq % 125 == 124) return 1000000;
    if (seq % 10 == 9) return 65536 + static_cast<size_t>(thread * 1000 + seq);
    if (seq % 50 == 0) return 0;
    return static_cast<size_t>(seq * 37 + thread * 101) % 2048;
}

std::vector<uint8_t> requestPayload(int thread, int seq) {
    std::vector<uint8_t> data(requestSize(thread, seq));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(thread * 131 + seq * 7 + i * 13 + (i >> 9));
    return data;
}

int32_t requestValue(int thread, int seq) { return thread * 65536 + seq; }

std::vector<uint8_t> indicationBytes(int k) {
    std::vector<uint8_t> data(static_cast<size_t>(k * 53) % 700);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k + i * 3);
    return data;
}

std::vector<int32_t> indicationInts(int k) {
    std::vector<int32_t> data(static_cast<size_t>(k * 17) % 300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int32_t>(0x9e3779b9u * static_cast<uint32_t>(k + 1) +
                                       static_cast<uint32_t>(i));
    return data;
}

rr::RadioIndicationType byteIndicationType(int k) {
    return static_cast<rr::RadioIndicationType>(k);
}
// Most of these name no enumerator: the value must still arrive as sent.
rr::RadioIndicationType intIndicationType(int k) {
    return static_cast<rr::RadioIndicationType>(std::numeric_limits<int32_t>::min() + k);
}

// Counts down to zero; waiters wake when it gets there.
class Latch {
  public:
    explicit Latch(int count) : count_(count) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--count_ == 0) zero_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return zero_.wait_for(lock, kPatience, [&] { return count_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int count_;
};

// Problems found on binder threads, reported by the test thread.
class Problems {
  public:
    void add(std::string p) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (list_.size() < 20) list_.push_back(std::move(p));
        ++count_;
    }
    void expectNone(const char* where) {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(count_, 0u) << where;
        for (const std::string& p : list_) ADD_FAILURE() << where << ": " << p;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> list_;
    size_t count_ = 0;
};

// The service: answers every request through the response callback it was given, and sends
// indications when asked to by its own side.
class RoadService : public rr::BnRadioRadar {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++acks_;
        }
        changed_.notify_all();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return answer(value, data, false);
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return answer(value, data, true);
    }
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<rr::IRadioResponseRadar>& response,
        const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            response_ = response;
            indication_ = indication;
            ++callbackSets_;
        }
        changed_.notify_all();
        return ndk::ScopedAStatus::ok();
    }

    bool waitForCallbacks() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return response_ && indication_; });
    }
    bool callbacksAreProxies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return response_ && response_->isRemote() && indication_ && indication_->isRemote();
    }

    // Runs on a thread of the service's own: the indications are unsolicited.
    void sendIndications() {
        std::shared_ptr<rr::IRadioIndicationRadar> indication;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            indication = indication_;
        }
        for (int k = 0; k < kIndicationsPerKind; ++k) {
            ndk::ScopedAStatus a = indication->radarInd(byteIndicationType(k), indicationBytes(k));
            if (!a.isOk())
                problems.add("radarInd " + std::to_string(k) + ": " + a.getDescription());
            ndk::ScopedAStatus b =
                indication->rilUnsolChrMsgInd(intIndicationType(k), indicationInts(k));
            if (!b.isOk())
                problems.add("rilUnsolChrMsgInd " + std::to_string(k) + ": " + b.getDescription());
        }
    }

    void dropCallbacks() {
        std::lock_guard<std::mutex> lock(mutex_);
        response_.reset();
        indication_.reset();
    }

    bool waitForAcks(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return acks_ >= n; });
    }
    int callbackSets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbackSets_;
    }

    Problems problems;

  private:
    ndk::ScopedAStatus answer(int32_t value, const std::vector<uint8_t>& data, bool ril) {
        const int thread = value / 65536;
        const int seq = value % 65536;
        std::shared_ptr<rr::IRadioResponseRadar> response;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            response = response_;
            if (thread < 0 || thread >= kClientThreads || nextSeq_[thread] != seq) {
                problems.add("request " + std::to_string(value) + " out of order");
            } else {
                ++nextSeq_[thread];
            }
        }
        if (ril != (seq % 2 == 1))
            problems.add("request " + std::to_string(value) + " came by the wrong method");
        if (data != requestPayload(thread, seq))
            problems.add("request " + std::to_string(value) + " payload damaged");
        if (!response) {
            problems.add("request " + std::to_string(value) + " before setResponseFunctions");
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        }
        rr::RadioResponseInfo info;
        info.firstInt32 = value;
        info.secondInt32 = static_cast<int32_t>(data.size());
        info.thirdInt32 = ~value;
        ndk::ScopedAStatus s =
            ril ? response->sendRilResponse(info, data) : response->sendResponse(info, data);
        if (!s.isOk())
            problems.add("response " + std::to_string(value) + ": " + s.getDescription());
        return ndk::ScopedAStatus::ok();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<rr::IRadioResponseRadar> response_;
    std::shared_ptr<rr::IRadioIndicationRadar> indication_;
    int nextSeq_[kClientThreads] = {};
    int acks_ = 0;
    int callbackSets_ = 0;
};

// The client's callback objects check every delivery against what was sent, in order, and
// tell the test when they are destroyed.
class ClientResponse : public rr::BnRadioResponseRadar {
  public:
    ClientResponse(std::shared_ptr<Latch> arrived, std::shared_ptr<Latch> destroyed)
        : arrived_(std::move(arrived)), destroyed_(std::move(destroyed)) {}
    ~ClientResponse() override { destroyed_->countDown(); }

    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        check(info, data, false);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        check(info, data, true);
        return ndk::ScopedAStatus::ok();
    }

    int received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    Problems problems;

  private:
    void check(const rr::RadioResponseInfo& info, const std::vector<uint8_t>& data, bool ril) {
        const int32_t value = info.firstInt32;
        const int thread = value / 65536;
        const int seq = value % 65536;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++received_;
            if (thread < 0 || thread >= kClientThreads || nextSeq_[thread] != seq) {
                problems.add("response " + std::to_string(value) + " out of order");
            } else {
                ++nextSeq_[thread];
            }
        }
        if (ril != (seq % 2 == 1))
            problems.add("response " + std::to_string(value) + " by the wrong method");
        if (info.secondInt32 != static_cast<int32_t>(requestSize(thread, seq)) ||
            info.thirdInt32 != ~value)
            problems.add("response " + std::to_string(value) + " info damaged");
        if (data != requestPayload(thread, seq))
            problems.add("response " + std::to_string(value) + " payload damaged");
        arrived_->countDown();
    }

    std::shared_ptr<Latch> arrived_;
    std::shared_ptr<Latch> destroyed_;
    std::mutex mutex_;
    int nextSeq_[kClientThreads] = {};
    int received_ = 0;
};

class ClientIndication : public rr::BnRadioIndicationRadar {
  public:
    ClientIndication(std::shared_ptr<Latch> arrived, std::shared_ptr<Latch> destroyed)
        : arrived_(std::move(arrived)), destroyed_(std::move(destroyed)) {}
    ~ClientIndication() override { destroyed_->countDown(); }

    // The service sends the two kinds alternately to this one binder, so they must arrive
    // alternately: radarInd k, rilUnsolChrMsgInd k, radarInd k + 1, ...
    ndk::ScopedAStatus radarInd(rr::RadioIndicationType type,
                                const std::vector<uint8_t>& data) override {
        const int n = next();
        const int k = n / 2;
        if (n % 2 != 0 || type != byteIndicationType(k) || data != indicationBytes(k))
            problems.add("indication " + std::to_string(n) + ": unexpected radarInd");
        arrived_->countDown();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(rr::RadioIndicationType type,
                                         const std::vector<int32_t>& data) override {
        const int n = next();
        const int k = n / 2;
        if (n % 2 != 1 || type != intIndicationType(k) || data != indicationInts(k))
            problems.add("indication " + std::to_string(n) + ": unexpected rilUnsolChrMsgInd");
        arrived_->countDown();
        return ndk::ScopedAStatus::ok();
    }
    Problems problems;

  private:
    int next() {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_++;
    }

    std::shared_ptr<Latch> arrived_;
    std::shared_ptr<Latch> destroyed_;
    std::mutex mutex_;
    int next_ = 0;
};

TEST(Road, RequestsFromManyThreadsComeBackAsResponsesAndIndicationsAndEverythingIsReleased) {
    const int64_t bindersBefore = AIBinderHost_liveBinderCount();
    auto arrived = std::make_shared<Latch>(kRequests + 2 * kIndicationsPerKind);
    auto destroyed = std::make_shared<Latch>(2);
    {
        auto service = ndk::SharedRefBase::make<RoadService>();
        radar_test::Loopback connection(service->asBinder().get());

        {
            // The client's side: everything it owns lives in this scope.
            std::shared_ptr<rr::IRadioRadar> client =
                rr::IRadioRadar::fromBinder(connection.remote());
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(client->isRemote());
            auto response = ndk::SharedRefBase::make<ClientResponse>(arrived, destroyed);
            auto indication = ndk::SharedRefBase::make<ClientIndication>(arrived, destroyed);

            ASSERT_TRUE(client->setResponseFunctions(response, indication).isOk());
            ASSERT_TRUE(service->waitForCallbacks());
            EXPECT_TRUE(service->callbacksAreProxies());

            std::thread indications([&] { service->sendIndications(); });
            std::vector<std::thread> senders;
            std::vector<int> failures(kClientThreads, 0);
            for (int t = 0; t < kClientThreads; ++t) {
                senders.emplace_back([&, t] {
                    for (int seq = 0; seq < kRequestsPerThread; ++seq) {
                        const std::vector<uint8_t> data = requestPayload(t, seq);
                        const int32_t value = requestValue(t, seq);
                        ndk::ScopedAStatus s = seq % 2 == 1 ? client->sendRilRequest(value, data)
                                                            : client->sendRequest(value, data);
                        if (!s.isOk()) ++failures[t];
                    }
                    if (!client->responseAcknowledgement().isOk()) ++failures[t];
                });
            }
            for (std::thread& s : senders) s.join();
            indications.join();
            for (int t = 0; t < kClientThreads; ++t)
                EXPECT_EQ(failures[t], 0) << "client thread " << t;

            ASSERT_TRUE(arrived->wait()) << "responses received: " << response->received();
            // Each thread's acknowledgement follows its last request on the same binder.
            EXPECT_TRUE(service->waitForAcks(kClientThreads));
            EXPECT_EQ(response->received(), kRequests);
            response->problems.expectNone("client responses");
            indication->problems.expectNone("client indications");
            service->problems.expectNone("service");
            EXPECT_EQ(service->callbackSets(), 1);
            // A thousand calls each way made no binder of their own: what exists is the
            // service's binder and its remote binder on the client's side, and the two
            // callback binders and their remote binders on the service's side.
            EXPECT_EQ(AIBinderHost_liveBinderCount(), bindersBefore + 6);

            // The service lets go of the callbacks it kept; the client drops its own
            // references when this scope ends.
            service->dropCallbacks();
        }

        // The client's callback objects go once the service's releases reach their side:
        // while the connection still stands, so nothing but those releases freed them.
        ASSERT_TRUE(destroyed->wait()) << "the client's callback objects were not destroyed";
    }
    // With the connection gone (its cut returns once its work is done) nothing of the road
    // remains: no binder of either side, local or remote.
    EXPECT_EQ(AIBinderHost_liveBinderCount(), bindersBefore);
}

}  // namespace
