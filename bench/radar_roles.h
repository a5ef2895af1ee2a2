// The radar service and client the benchmarks run, written as device code would be: the
// service registers under an instance name and serves from the threads it gives the platform;
// a client looks it up, hands it a response callback and waits for answers there.
//
// A request's value carries a serial number and what the service should do with it: requests
// flagged kAnswer are answered through the response callback of the calling process, with the
// request's own bytes when flagged kEcho too, else with none. Since one-way calls to one
// binder run in sending order, the answer to the last request of a batch proves that the
// service has run the whole batch.
#pragma once

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

namespace rr = ::aidl::vendor::tazvo::hardware::radio_radar;

constexpr int32_t kAnswer = 1 << 30;
constexpr int32_t kEcho = 1 << 29;
constexpr int32_t kSerialMask = (1 << 28) - 1;

// Threads each kind of process gives the platform's pool.
constexpr uint32_t kServiceThreads = 8;
constexpr uint32_t kClientThreads = 4;

// How long any single wait of a benchmark lasts before it counts as a failure.
constexpr std::chrono::seconds kPatience{30};

std::vector<uint8_t> payload(size_t size);

// Counts its requests (any thread may wait for a count) and answers flagged ones.
class BenchService : public rr::BnRadioRadar {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override;
    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<rr::IRadioResponseRadar>& response,
        const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override;
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override;

    uint64_t requests() const { return requests_.load(); }
    bool waitForRequests(uint64_t count);

  private:
    // A counting call takes no lock unless someone waits.
    std::atomic<uint64_t> requests_{0};
    std::atomic<bool> waiting_{false};
    std::mutex waitMu_;
    std::condition_variable changed_;

    std::mutex callbacksMu_;
    std::map<pid_t, std::shared_ptr<rr::IRadioResponseRadar>> callbacks_;
};

// A client's response callback: the latest answer, waited for by value.
class ResponseCatcher : public rr::BnRadioResponseRadar {
  public:
    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override;

    uint64_t answers();
    bool waitFor(int32_t value);

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    int32_t last_ = 0;
    uint64_t answers_ = 0;
};

// A client of the service registered as `instance` in this process's registry: set up once
// (callback registered, first round trip done), then used from one thread.
class RadarClient {
  public:
    explicit RadarClient(const std::string& instance);
    bool ok() const { return ok_; }

    const ndk::SpAIBinder& binder() const { return binder_; }

    // `count` requests of `data`, the last one answered (without bytes); waits for the answer.
    bool runBatch(const std::vector<uint8_t>& data, int count);
    // One request answered with its own bytes; waits for the answer.
    bool roundTrip(const std::vector<uint8_t>& data);

  private:
    int32_t nextSerial() { return ++serial_ & kSerialMask; }

    bool ok_ = false;
    int32_t serial_ = 0;
    ndk::SpAIBinder binder_;
    std::shared_ptr<rr::IRadioRadar> radar_;
    std::shared_ptr<ResponseCatcher> responses_;
};

// The child roles. service: <instance>; registers, says kReady, serves until killed.
// client: <instance> <payload bytes> <batch>; says kReady, then runs a batch per kGo.
int serviceRole(const std::vector<std::string>& args);
int clientRole(const std::vector<std::string>& args);

}  // namespace bench
