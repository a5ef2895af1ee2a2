// A client of the consumer's own: finds the service, asks its version, sends one request and
// waits for the answer through its response callback. Exits 0 only when the answer is right.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace radar = aidl::vendor::tazvo::hardware::radio_radar;

// Hands the answer from the binder thread that delivers it to the main thread that waits for it;
// mutex_ guards the flag and both stored values.
class Responses : public radar::BnRadioResponseRadar {
  public:
    ndk::ScopedAStatus sendResponse(const radar::RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        info_ = info;
        data_ = data;
        // Stays set once an answer is in, so one that arrives before wait() is called is still
        // found by its predicate.
        answered_ = true;
        done_.notify_all();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const radar::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        return sendResponse(info, data);
    }

    bool wait(radar::RadioResponseInfo* info, std::vector<uint8_t>* data) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is rechecked on each wake-up, so a spurious one does not end the wait; on
        // timeout the caller's outputs stay untouched.
        if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return answered_; })) {
            return false;
        }
        *info = info_;
        *data = data_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    radar::RadioResponseInfo info_;
    std::vector<uint8_t> data_;
};

int main() {
    // The answer comes in as a transaction on the callback's binder, so pool threads must be
    // running while main blocks in wait().
    ABinderProcess_startThreadPool();
    const std::string instance = std::string(radar::IRadioRadar::descriptor) + "/default";
    std::shared_ptr<radar::IRadioRadar> service = radar::IRadioRadar::fromBinder(
        ndk::SpAIBinder(AServiceManager_waitForService(instance.c_str())));
    int32_t version = 0;
    if (!service || !service->getInterfaceVersion(&version).isOk() || version != 2) {
        std::fprintf(stderr, "consumer client: no version 2 service at %s\n", instance.c_str());
        return 1;
    }
    auto responses = ndk::SharedRefBase::make<Responses>();
    const std::vector<uint8_t> request{1, 2, 3, 250};
    // The callback goes first because a request that finds none gets no answer; an ok status says
    // only that the platform took the one-way call, hence the wait below.
    if (!service->setResponseFunctions(responses, nullptr).isOk() ||
        !service->sendRequest(7, request).isOk()) {
        std::fprintf(stderr, "consumer client: the request was not sent\n");
        return 1;
    }
    radar::RadioResponseInfo info;
    std::vector<uint8_t> data;
    if (!responses->wait(&info, &data)) {
        std::fprintf(stderr, "consumer client: no answer within 30 s\n");
        return 1;
    }
    // Four bytes with the sum 1 + 2 + 3 + 250 = 256, a total too large for one byte, and the data
    // must come back as 250, 3, 2, 1.
    const bool right = info.firstInt32 == 7 && info.secondInt32 == 4 && info.thirdInt32 == 256 &&
                       data == std::vector<uint8_t>(request.rbegin(), request.rend());
    std::printf("consumer client: answered (%d, %d, %d) with %zu bytes: %s\n", info.firstInt32,
                info.secondInt32, info.thirdInt32, data.size(), right ? "right" : "WRONG");
    return right ? 0 : 1;
}
