// A client for the multi-process tests of the thread model: it gives the platform no thread at
// first, makes a two-way call (which still gets its answer: the caller reads it itself),
// registers its callbacks and sends --count requests, whose responses come back as one-way
// callbacks. Those wait: it reports how many arrived after a pause. Then it gives a thread:
// with --poll the main thread polls (ABinderProcess_setupPolling and
// ABinderProcess_handlePolledCommands) and serves the callbacks itself; otherwise it starts
// the thread pool.
//
// Usage: poolless_client [--instance NAME] --count N [--poll]
// Output, one line each: "version N", "before a thread: K responses, pool started: no",
// "after a thread: K responses, all on the main thread: yes|no, pool started: yes|no", or a
// line saying what failed (exit code 1).
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace rr = aidl::vendor::tazvo::hardware::radio_radar;

namespace {

std::atomic<int> gResponses{0};
std::atomic<int> gOffMainThread{0};
std::thread::id gMainThread;

class Response : public rr::BnRadioResponseRadar {
  public:
    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo&,
                                    const std::vector<uint8_t>&) override {
        if (std::this_thread::get_id() != gMainThread) ++gOffMainThread;
        ++gResponses;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        return sendResponse(info, data);
    }
};

class Indication : public rr::BnRadioIndicationRadar {
  public:
    ndk::ScopedAStatus radarInd(rr::RadioIndicationType, const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(rr::RadioIndicationType,
                                         const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "vendor.tazvo.hardware.radio_radar.IRadioRadar/default";
    int count = -1;
    bool poll = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--instance" && i + 1 < argc) {
            instance = argv[++i];
        } else if (arg == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (arg == "--poll") {
            poll = true;
        } else {
            count = -1;
            break;
        }
    }
    if (count < 0) {
        std::fprintf(stderr, "usage: %s [--instance NAME] --count N [--poll]\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    gMainThread = std::this_thread::get_id();

    ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
    std::shared_ptr<rr::IRadioRadar> radar = rr::IRadioRadar::fromBinder(binder);
    int32_t version = 0;
    if (!radar || !radar->getInterfaceVersion(&version).isOk()) {
        std::printf("no answer to the two-way call\n");
        return 1;
    }
    std::printf("version %d\n", int(version));
    auto response = ndk::SharedRefBase::make<Response>();
    auto indication = ndk::SharedRefBase::make<Indication>();
    if (!radar->setResponseFunctions(response, indication).isOk()) {
        std::printf("cannot register the callbacks\n");
        return 1;
    }
    for (int v = 0; v < count; ++v) {
        if (!radar->sendRequest(v, std::vector<uint8_t>(16, 0x2a)).isOk()) {
            std::printf("request %d failed\n", v);
            return 1;
        }
    }
    // A two-way call after the requests: the service has answered them all by its reply.
    if (AIBinder_ping(binder.get()) != STATUS_OK) {
        std::printf("no answer to the ping\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf("before a thread: %d responses, pool started: %s\n", gResponses.load(),
                ABinderProcess_isThreadPoolStarted() ? "yes" : "no");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (poll) {
        int fd = -1;
        if (ABinderProcess_setupPolling(&fd) != STATUS_OK) {
            std::printf("cannot set up polling\n");
            return 1;
        }
        while (gResponses < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ABinderProcess_handlePolledCommands() != STATUS_OK) {
                std::printf("handling the polled commands failed\n");
                return 1;
            }
        }
    } else {
        ABinderProcess_startThreadPool();
        while (gResponses < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::printf("after a thread: %d responses, all on the main thread: %s, pool started: %s\n",
                gResponses.load(), gOffMainThread == 0 ? "yes" : "no",
                ABinderProcess_isThreadPoolStarted() ? "yes" : "no");
    return 0;
}
