// A service of the consumer's own: answers each sendRequest(value, data) through the caller's
// response callback with RadioResponseInfo{value, size of data, sum of data} and the data
// reversed. Runs until it is killed.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace radar = aidl::vendor::tazvo::hardware::radio_radar;

// Keeps one callback for all clients, so the latest setResponseFunctions call decides where later
// answers go, and a null one stops them.
class EchoRadar : public radar::BnRadioRadar {
  public:
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<radar::IRadioResponseRadar>& response,
        const std::shared_ptr<radar::IRadioIndicationRadar>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        response_ = response;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override {
        // The copy is taken under the lock but called outside it: a slow callback does not block
        // setResponseFunctions, and one replaced meanwhile stays alive until the call ends.
        std::shared_ptr<radar::IRadioResponseRadar> response;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            response = response_;
        }
        // A remote caller never sees this status, since the dispatcher drops what a one-way method
        // returns; it simply gets no answer.
        if (!response) return ndk::ScopedAStatus::fromStatus(STATUS_INVALID_OPERATION);
        radar::RadioResponseInfo info;
        info.firstInt32 = value;
        info.secondInt32 = int32_t(data.size());
        // The int start value makes the sum an int: 1, 2, 3, 250 gives 256, where a byte would
        // wrap to 0.
        info.thirdInt32 = std::accumulate(data.begin(), data.end(), 0);
        return response->sendResponse(info, std::vector<uint8_t>(data.rbegin(), data.rend()));
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return sendRequest(value, data);
    }
    ndk::ScopedAStatus responseAcknowledgement() override { return ndk::ScopedAStatus::ok(); }

  private:
    std::mutex mutex_;
    std::shared_ptr<radar::IRadioResponseRadar> response_;
};

int main() {
    const std::string instance = std::string(radar::IRadioRadar::descriptor) + "/default";
    auto service = ndk::SharedRefBase::make<EchoRadar>();
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) {
        std::fprintf(stderr, "consumer service: cannot register %s\n", instance.c_str());
        return 1;
    }
    std::printf("consumer service: serving %s\n", instance.c_str());
    // Joining the pool does not normally return, so a line left in a buffered stdout, as when it
    // is piped, would not appear.
    std::fflush(stdout);
    ABinderProcess_joinThreadPool();
    return 0;
}
