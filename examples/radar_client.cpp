// The radar client: waits for the radar service, checks its version and hash, hands it the
// two callback objects, sends requests and checks every response and indication that comes
// back. Prints a progress line and a summary; exits 0 only when everything was verified.
//
// Usage: radar_client [--instance NAME] [--requests N] [--max-size BYTES] [--window N]
//                     [--timeout SECONDS]   (--help explains them)
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <getopt.h>
#include <unistd.h>
// On the host the registry is a directory, and a client that waits in vain says which one it
// looked in; a device's registry needs no such words.
#if __has_include(<binder_host/registry.h>)
#include <binder_host/registry.h>
// registryName() tests this macro to choose its wording, so the host-only registry call compiles
// only where the header exists.
#define RADAR_HOST_REGISTRY 1
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "example_options.h"
#include "radar_demo_protocol.h"

using aidl::vendor::tazvo::hardware::radio_radar::BnRadioIndicationRadar;
using aidl::vendor::tazvo::hardware::radio_radar::BnRadioResponseRadar;
using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType;
using aidl::vendor::tazvo::hardware::radio_radar::RadioResponseInfo;
using Clock = std::chrono::steady_clock;

namespace {

// Everything the callbacks learn, and what main waits for.
class Tally {
  public:
    // The three per-request tables get their full size here and are never resized, because atomics
    // cannot be moved. expectedIndications_ gets two for each multiple of kIndicationEvery below
    // `requests`, plus the summary: 1000 requests have 125 such values (0, 8, ... 992), so 251
    // indications; 0 requests still expect 1.
    Tally(int32_t requests, size_t maxSize)
        : requests_(requests),
          maxSize_(maxSize),
          sentAt_(size_t(requests)),
          answered_(size_t(requests)),
          indicated_(size_t(requests)) {
        for (int32_t v = 0; v < requests; v += radar_demo::kIndicationEvery) {
            expectedIndications_ += 2;
        }
        expectedIndications_ += 1;  // the summary after responseAcknowledgement
    }

    // Must run before the request goes out: its response can arrive on a binder thread before the
    // send call has returned, and response() then reads sentAt_ and lowers outstanding_.
    void sent(int32_t value) {
        sentAt_[size_t(value)] = Clock::now().time_since_epoch().count();
        std::lock_guard<std::mutex> lk(mu_);
        ++outstanding_;
    }

    void response(const RadioResponseInfo& info, const std::vector<uint8_t>& payload, bool ril) {
        const int32_t v = info.firstInt32;
        // The range test comes first because v arrives from the other process and later indexes
        // the tables. Even values must come back through sendResponse and odd ones through
        // sendRilResponse.
        bool ok = v >= 0 && v < requests_ && (v % 2 == 1) == ril;
        if (ok) {
            // Nothing sent is stored. The request bytes are rebuilt from the value and maxSize_,
            // so main must send exactly requestData(v, maxSize). With the default 512, value 5
            // gives 655 % 513 = 142 bytes.
            const std::vector<uint8_t> data = radar_demo::requestData(v, maxSize_);
            // The exchange stands last in the chain, so only an otherwise correct answer marks the
            // value as answered. A second correct answer finds 1 there and counts as an error.
            ok = info.secondInt32 == int32_t(data.size()) &&
                 info.thirdInt32 == radar_demo::checksum(data) &&
                 payload == radar_demo::responsePayload(v, data) &&
                 answered_[size_t(v)].exchange(1) == 0;
        }
        // Taken before the lock, so waiting for mu_ does not lengthen the round trip. A refused
        // answer gets no time, since its v may lie outside the table.
        const int64_t rtt = ok ? Clock::now().time_since_epoch().count() - sentAt_[size_t(v)] : 0;
        std::lock_guard<std::mutex> lk(mu_);
        ++responses_;
        if (ok) {
            ++responsesVerified_;
            --outstanding_;
            rtts_.push_back(rtt);
        } else {
            noteError("response for value " + std::to_string(v) + " does not match its request");
        }
        cv_.notify_all();
    }

    // Each value at a multiple of kIndicationEvery gets one radarInd and one rilUnsolChrMsgInd, in
    // either order. They share a byte in indicated_: fetch_or returns the old bits, so a repeated
    // radarInd finds bit 0 already set and fails.
    void radarInd(RadioIndicationType type, const std::vector<uint8_t>& data) {
        int32_t v = 0;
        const bool ok = type == RadioIndicationType::UNSOLICITED &&
                        radar_demo::valueOfIndicationBytes(data, &v) && v >= 0 && v < requests_ &&
                        v % radar_demo::kIndicationEvery == 0 &&
                        (indicated_[size_t(v)].fetch_or(1) & 1) == 0;
        countIndication(ok, "radarInd");
    }

    void rilUnsolChrMsgInd(RadioIndicationType type, const std::vector<int32_t>& data) {
        bool ok;
        // The acknowledgement type marks the final summary, which must carry the marker and the
        // full number of requests. summarySeen_ is set only by a correct summary, and a second one
        // is refused.
        if (type == RadioIndicationType::UNSOLICITED_ACK_EXP) {
            ok = data.size() == 2 && data[0] == radar_demo::kSummaryMarker &&
                 data[1] == requests_ && !summarySeen_.exchange(true);
        } else {
            // An empty vector becomes -1, which the range test below refuses before data is
            // compared. For value 8 the expected integers are {8, 24, -9}.
            const int32_t v = data.empty() ? -1 : data[0];
            ok = type == RadioIndicationType::UNSOLICITED && v >= 0 && v < requests_ &&
                 v % radar_demo::kIndicationEvery == 0 && data == radar_demo::indicationInts(v) &&
                 (indicated_[size_t(v)].fetch_or(2) & 2) == 0;
        }
        countIndication(ok, "rilUnsolChrMsgInd");
    }

    // Wakes both waits, since no further answers can be expected to end them.
    void serviceDied() {
        std::lock_guard<std::mutex> lk(mu_);
        serviceDied_ = true;
        cv_.notify_all();
    }

    // Blocks while `window` requests are unanswered; false once the service died.
    bool waitForWindow(int32_t window) {
        std::unique_lock<std::mutex> lk(mu_);
        // Tested before each send, so with a window of 16 the sender goes on at 15 unanswered, and
        // sent() then makes it 16. A dead service ends the wait whatever the count is.
        cv_.wait(lk, [&] { return outstanding_ < window || serviceDied_; });
        return !serviceDied_;
    }

    // Counts what was received, not what was verified, so a wrong answer does not hold the wait
    // until the deadline; summary() judges correctness. The result is false on a timeout, and also
    // when the service died after everything had arrived. serviceDied_ is still read under the
    // lock there.
    bool waitForAll(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_until(lk, deadline, [&] {
            return serviceDied_ ||
                   (responses_ >= requests_ && indications_ >= expectedIndications_);
        }) && !serviceDied_;
    }

    void progress(int32_t sent) {
        // The lock is kept while printing so that the two verified counts belong to the same
        // moment.
        std::lock_guard<std::mutex> lk(mu_);
        std::printf(
            "radar client: progress: %d/%d requests sent, %d responses and %d indications "
            "verified\n",
            sent, requests_, responsesVerified_, indicationsVerified_);
    }

    // Prints the summary; true when everything expected came back intact.
    bool summary(int32_t sent) {
        std::lock_guard<std::mutex> lk(mu_);
        // usAt() below reads quantiles by index, so the times have to be sorted first.
        std::sort(rtts_.begin(), rtts_.end());
        // Picks the entry at q times the count, rounded down and held to the last index. Of 1000
        // times, the median is entry 500 and p99 entry 990; with a single time all three figures
        // are that one. No times at all give 0.0.
        auto usAt = [&](double q) {
            if (rtts_.empty()) return 0.0;
            const size_t i = std::min(rtts_.size() - 1, size_t(q * double(rtts_.size())));
            // The multiplication starts in double, so the clock's period is applied without
            // integer truncation: at a nanosecond period, 250000 ticks become 250 us.
            return double(rtts_[i]) * 1e6 * Clock::period::num / Clock::period::den;
        };
        std::printf("radar client: summary\n");
        std::printf("  requests sent:         %d\n", sent);
        std::printf("  responses received:    %d, verified %d\n", responses_, responsesVerified_);
        std::printf("  indications received:  %d, verified %d (expected %d)\n", indications_,
                    indicationsVerified_, expectedIndications_);
        std::printf("  round trip (us):       min %.1f  median %.1f  p99 %.1f\n", usAt(0.0),
                    usAt(0.5), usAt(0.99));
        // Indications must match the expected number both as received and as verified, and errors_
        // must be zero, so surplus or repeated messages fail the run just as missing ones do.
        const bool ok =
            !serviceDied_ && errors_ == 0 && sent == requests_ && responsesVerified_ == requests_ &&
            indicationsVerified_ == expectedIndications_ && indications_ == expectedIndications_;
        std::printf("  result:                %s\n", ok ? "OK" : "FAILED");
        return ok;
    }

  private:
    // Takes mu_ itself, so the callers must not hold it. A wrong indication still counts as
    // received, which lets waitForAll() finish.
    void countIndication(bool ok, const char* what) {
        std::lock_guard<std::mutex> lk(mu_);
        ++indications_;
        if (ok) {
            ++indicationsVerified_;
        } else {
            noteError(std::string(what) + " that matches no request");
        }
        cv_.notify_all();
    }

    // Caller holds mu_. The first few errors are printed, all are counted.
    void noteError(const std::string& what) {
        // The old count is compared, so errors one to ten are printed and the eleventh is only
        // counted.
        if (errors_++ < 10) std::fprintf(stderr, "radar client: error: %s\n", what.c_str());
    }

    const int32_t requests_;
    const size_t maxSize_;
    // Written by the sending thread and read by binder threads without mu_, hence atomic. Entries
    // are clock ticks, indexed by request value.
    std::vector<std::atomic<int64_t>> sentAt_;
    std::vector<std::atomic<uint8_t>> answered_;
    std::vector<std::atomic<uint8_t>> indicated_;  // bit 0: radarInd, bit 1: rilUnsolChrMsgInd
    std::atomic<bool> summarySeen_{false};

    // Guards the plain counters, serviceDied_ and rtts_ below. expectedIndications_ is set in the
    // constructor and only read afterwards.
    std::mutex mu_;
    std::condition_variable cv_;
    int32_t expectedIndications_ = 0;
    int32_t outstanding_ = 0;
    int32_t responses_ = 0;
    int32_t responsesVerified_ = 0;
    int32_t indications_ = 0;
    int32_t indicationsVerified_ = 0;
    int32_t errors_ = 0;
    bool serviceDied_ = false;
    // Round trips of verified responses only, in clock ticks and in order of arrival until
    // summary() sorts them.
    std::vector<int64_t> rtts_;
};

// Receives the service's answers on binder threads and passes them to the Tally, which must
// outlive this object. The flag tells which method was used, so that an answer on the wrong one is
// caught. The status is ok even for a wrong answer: the verdict stays in the Tally.
class Responses : public BnRadioResponseRadar {
  public:
    explicit Responses(Tally* tally) : tally_(tally) {}
    ndk::ScopedAStatus sendResponse(const RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        tally_->response(info, data, /*ril=*/false);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        tally_->response(info, data, /*ril=*/true);
        return ndk::ScopedAStatus::ok();
    }

  private:
    Tally* const tally_;
};

// The counterpart for unsolicited messages, with the same borrowed Tally and the same rule that a
// mismatch is recorded there and not returned to the service.
class Indications : public BnRadioIndicationRadar {
  public:
    explicit Indications(Tally* tally) : tally_(tally) {}
    ndk::ScopedAStatus radarInd(RadioIndicationType type,
                                const std::vector<uint8_t>& data) override {
        tally_->radarInd(type, data);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(RadioIndicationType type,
                                         const std::vector<int32_t>& data) override {
        tally_->rilUnsolChrMsgInd(type, data);
        return ndk::ScopedAStatus::ok();
    }

  private:
    Tally* const tally_;
};

// The cookie is the Tally address that main passes to AIBinder_linkToDeath.
void onServiceDied(void* cookie) { static_cast<Tally*>(cookie)->serviceDied(); }

// Where the service is looked for, in words.
std::string registryName() {
#ifdef RADAR_HOST_REGISTRY
    // The first call, without a buffer, gives the length; the second fills the string. The size
    // passed there is one larger to count the terminator, which falls on the string's own closing
    // null.
    std::string dir(AIBinderHost_Registry_getDirectory(nullptr, 0), '\0');
    AIBinderHost_Registry_getDirectory(dir.data(), dir.size() + 1);
    return "the registry " + dir;
#else
    return "the service manager";
#endif
}

// The service once it is registered, or null when it is not within `timeout`.
ndk::SpAIBinder waitForService(const std::string& instance, std::chrono::seconds timeout) {
    // Polls every 50 ms. The lookup comes before the deadline test, so there is at least one
    // attempt, and the wait can overrun by about one pause.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
        if (binder.get() != nullptr || Clock::now() >= deadline) return binder;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

constexpr const char* kUsage =
    "usage: radar_client [--instance NAME] [--requests N] [--max-size BYTES] [--window N]\n"
    "                    [--timeout SECONDS]\n";

// Ranges and defaults are repeated here by hand from main; change both together.
constexpr const char* kHelp =
    "Sends requests to the radar service and checks every response and indication.\n"
    "\n"
    "  --instance NAME    the service's instance name (default:\n"
    "                     vendor.tazvo.hardware.radio_radar.IRadioRadar/default)\n"
    "  --requests N       requests to send, 0 to 100000000 (default: 1000)\n"
    "  --max-size BYTES   largest request payload, 0 to 65536 (default: 512)\n"
    "  --window N         requests unanswered at a time, 1 to 4096 (default: 16)\n"
    "  --timeout SECONDS  how long to wait for the service to be registered, and again for\n"
    "                     the answers after the last request, 1 to 3600 (default: 30)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 everything verified; 1 the service did not come, or not everything came\n"
    "back intact; 2 bad options.\n";

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "radar client";
    // Only long options exist. The letter in each row is just the value the switch in main
    // receives, as the short option string is empty.
    static const option kOptions[] = {
        {"instance", required_argument, nullptr, 'i'},
        {"requests", required_argument, nullptr, 'r'},
        {"max-size", required_argument, nullptr, 's'},
        {"window", required_argument, nullptr, 'w'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string instance = radar_demo::kInstance;
    // These are long long because parseNumber writes that type. The accepted ranges fit the
    // narrower types used later, and at 100000000 requests the tripled value in indicationInts
    // still fits in int32_t.
    long long requests = 1000;
    long long maxSize = 512;
    long long window = 16;
    long long timeoutSeconds = 30;
    int opt;
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
            case 'i':
                instance = optarg;
                break;
            case 'r':
                ok = radar_demo::parseNumber(kProgram, "--requests", optarg, 0, 100000000,
                                             &requests);
                break;
            case 's':
                ok = radar_demo::parseNumber(kProgram, "--max-size", optarg, 0, 65536, &maxSize);
                break;
            case 'w':
                ok = radar_demo::parseNumber(kProgram, "--window", optarg, 1, 4096, &window);
                break;
            case 't':
                ok = radar_demo::parseNumber(kProgram, "--timeout", optarg, 1, 3600,
                                             &timeoutSeconds);
                break;
            case 'h':
                std::printf("%s\n%s", kUsage, kHelp);
                return 0;
            default:
                radar_demo::badUsage(argv[0], kUsage);
                return radar_demo::kExitUsage;
        }
        // parseNumber has already printed the reason.
        if (!ok) return radar_demo::kExitUsage;
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", kProgram, argv[optind]);
        radar_demo::badUsage(argv[0], kUsage);
        return radar_demo::kExitUsage;
    }

    // One line at a time, also into a pipe: whoever watches sees each as it happens.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Callbacks are delivered on these threads while main sends or sleeps in one of the Tally's
    // waits. The pool has to run before the service is given anything to call.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const std::chrono::seconds timeout(timeoutSeconds);
    std::printf("radar client: waiting up to %lld s for %s in %s\n", timeoutSeconds,
                instance.c_str(), registryName().c_str());
    ndk::SpAIBinder binder = waitForService(instance, timeout);
    if (binder.get() == nullptr) {
        std::fprintf(stderr,
                     "radar client: %s did not appear in %s within %lld s; is the service "
                     "running, and with the same registry?\n",
                     instance.c_str(), registryName().c_str(), timeoutSeconds);
        return 1;
    }
    std::shared_ptr<IRadioRadar> radar = IRadioRadar::fromBinder(binder);
    if (!radar) {
        std::fprintf(stderr, "radar client: %s is not an IRadioRadar\n", instance.c_str());
        return 1;
    }
    int32_t version = 0;
    std::string hash;
    if (!radar->getInterfaceVersion(&version).isOk() || !radar->getInterfaceHash(&hash).isOk()) {
        std::fprintf(stderr, "radar client: the service does not answer its version and hash\n");
        return 1;
    }
    std::printf("radar client: service version %d, hash %s\n", version, hash.c_str());
    // Both must equal what this client was built with, otherwise the checks below would be made
    // against a different interface.
    if (version != IRadioRadar::version || hash != IRadioRadar::hash) {
        std::fprintf(stderr, "radar client: expected version %d and hash %s\n",
                     IRadioRadar::version, IRadioRadar::hash.c_str());
        return 1;
    }

    Tally tally(static_cast<int32_t>(requests), static_cast<size_t>(maxSize));
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onServiceDied);
    // Linked before the first request, so that a service dying during the run wakes the waits. The
    // same recipient and cookie are needed to unlink at the end.
    AIBinder_linkToDeath(binder.get(), recipient, &tally);

    auto responses = ndk::SharedRefBase::make<Responses>(&tally);
    auto indications = ndk::SharedRefBase::make<Indications>(&tally);
    // Has to succeed before any request: the service answers only processes whose callbacks it
    // holds. On failure the loop is skipped, and the summary still prints.
    bool ok = radar->setResponseFunctions(responses, indications).isOk();

    // About ten progress lines per run. Below 10 requests the division gives 0, and the lower
    // bound of 1 keeps the remainder in the loop from dividing by zero.
    const int32_t progressEvery = std::max(1, int32_t(requests) / 10);
    int32_t sent = 0;
    for (int32_t v = 0; ok && v < requests; ++v) {
        // A dead service leaves `ok` untouched here; summary() fails the run because of
        // serviceDied_.
        if (!tally.waitForWindow(int32_t(window))) break;
        const std::vector<uint8_t> data = radar_demo::requestData(v, maxSize);
        tally.sent(v);
        ndk::ScopedAStatus status =
            v % 2 == 0 ? radar->sendRequest(v, data) : radar->sendRilRequest(v, data);
        if (!status.isOk()) {
            std::fprintf(stderr, "radar client: request %d failed: %s\n", v,
                         status.getDescription().c_str());
            ok = false;
            break;
        }
        ++sent;
        if (sent % progressEvery == 0) tally.progress(sent);
    }
    // Asks for the summary indication, the last of the expected ones, and only after every send
    // succeeded.
    ok = ok && radar->responseAcknowledgement().isOk();
    // The timeout starts anew here, so the time spent sending does not count against it. Running
    // out only prints a message; the missing counts make summary() return false.
    if (ok && !tally.waitForAll(Clock::now() + timeout)) {
        std::fprintf(stderr, "radar client: not everything came back in time\n");
    }
    // summary() stands on the left so that it runs and prints even when `ok` is already false.
    ok = tally.summary(sent) && ok;

    // Hands the service empty callbacks so that it lets go of ours.
    radar->setResponseFunctions(nullptr, nullptr);
    // Unlinked before the recipient is deleted and before the Tally, its cookie, goes out of
    // scope.
    AIBinder_unlinkToDeath(binder.get(), recipient, &tally);
    AIBinder_DeathRecipient_delete(recipient);
    return ok ? 0 : 1;
}
