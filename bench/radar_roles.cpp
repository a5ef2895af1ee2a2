/*
 * Implements both ends of the radar benchmarks and the child roles that run them. RadarClient
 * numbers its requests and sets flags in the same integer; BenchService counts each request and
 * answers the flagged ones through the callback stored for the calling process. ResponseCatcher
 * receives that answer on a binder thread and wakes the client thread waiting for its value. The
 * roles wrap these in a process that reports its state to the parent through answer.
 */
#include "radar_roles.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/registry.h>
#include <sys/resource.h>

#include <cstdlib>

#include "processes.h"

namespace bench {

std::vector<uint8_t> payload(size_t size) {
    std::vector<uint8_t> data(size);
    // The cast keeps the low eight bits: index 0 gives 7, index 1 gives 38, and index 9 gives 286
    // - 256 = 30.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

ndk::ScopedAStatus BenchService::responseAcknowledgement() { return ndk::ScopedAStatus::ok(); }

// The callback is copied under the lock and called after its release, so a slow answer does not
// block other requests or registrations. A flagged request from a process without a callback is
// only counted.
ndk::ScopedAStatus BenchService::sendRequest(int32_t value, const std::vector<uint8_t>& data) {
    std::shared_ptr<rr::IRadioResponseRadar> callback;
    if ((value & kAnswer) != 0) {
        std::lock_guard<std::mutex> lock(callbacksMu_);
        const auto found = callbacks_.find(AIBinder_getCallingPid());
        if (found != callbacks_.end()) callback = found->second;
    }
    // The count must rise before waiting_ is read. waitForRequests sets waiting_ before it reads
    // the count, so at least one side sees the other and no wake-up is lost.
    requests_.fetch_add(1);
    if (waiting_.load()) {
        // Taking the mutex makes this thread wait until the waiter is really asleep; a
        // notification between its check and its sleep would be missed.
        std::lock_guard<std::mutex> lock(waitMu_);
        changed_.notify_all();
    }
    if (callback) {
        rr::RadioResponseInfo info;
        info.firstInt32 = value;
        info.secondInt32 = static_cast<int32_t>(data.size());
        static const std::vector<uint8_t> kNothing;
        callback->sendResponse(info, (value & kEcho) != 0 ? data : kNothing);
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchService::setResponseFunctions(
    const std::shared_ptr<rr::IRadioResponseRadar>& response,
    const std::shared_ptr<rr::IRadioIndicationRadar>&) {
    std::lock_guard<std::mutex> lock(callbacksMu_);
    // One callback is kept per process; a later registration replaces the earlier one.
    callbacks_[AIBinder_getCallingPid()] = response;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchService::sendRilRequest(int32_t value, const std::vector<uint8_t>& data) {
    return sendRequest(value, data);
}

// The count is the total since the service was made, not a number of further requests. Returns
// false when kPatience runs out.
bool BenchService::waitForRequests(uint64_t count) {
    std::unique_lock<std::mutex> lock(waitMu_);
    waiting_.store(true);
    const bool reached =
        changed_.wait_for(lock, kPatience, [&] { return requests_.load() >= count; });
    waiting_.store(false);
    return reached;
}

ndk::ScopedAStatus ResponseCatcher::sendResponse(const rr::RadioResponseInfo& info,
                                                 const std::vector<uint8_t>&) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        last_ = info.firstInt32;
        ++answers_;
    }
    // Notified after the lock is released, so the woken thread need not wait for it.
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus ResponseCatcher::sendRilResponse(const rr::RadioResponseInfo& info,
                                                    const std::vector<uint8_t>& data) {
    return sendResponse(info, data);
}

uint64_t ResponseCatcher::answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
}

// Only the latest answer is kept, so the caller should have a single answered request outstanding.
// The initial 0 cannot match a client's value, which has kAnswer set.
bool ResponseCatcher::waitFor(int32_t value) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return last_ == value; });
}

// Any failed step leaves ok_ false. The callback is registered before the first round trip, since
// the service needs it to answer; that trip then proves both directions work.
RadarClient::RadarClient(const std::string& instance) {
    // The service said it is registered before anyone looks it up; the wait covers a
    // registry entry that appears a moment later.
    binder_.set(AIBinderHost_Registry_waitForService(instance.c_str(), 10000));
    if (binder_.get() == nullptr) return;
    radar_ = rr::IRadioRadar::fromBinder(binder_);
    if (!radar_) return;
    responses_ = ndk::SharedRefBase::make<ResponseCatcher>();
    if (!radar_->setResponseFunctions(responses_, nullptr).isOk()) return;
    ok_ = roundTrip(payload(0));
}

// A count of 3 sends two plain requests and one flagged; a count of 1 sends only the flagged one.
bool RadarClient::runBatch(const std::vector<uint8_t>& data, int count) {
    for (int i = 1; i < count; ++i) {
        if (!radar_->sendRequest(nextSerial(), data).isOk()) return false;
    }
    // The serial fills the low 28 bits and so never touches the flags: serial 5 becomes 5 + 2^30 =
    // 1073741829.
    const int32_t last = nextSerial() | kAnswer;
    return radar_->sendRequest(last, data).isOk() && responses_->waitFor(last);
}

bool RadarClient::roundTrip(const std::vector<uint8_t>& data) {
    const int32_t value = nextSerial() | kAnswer | kEcho;
    return radar_->sendRequest(value, data).isOk() && responses_->waitFor(value);
}

namespace {

// A service with a thousand clients needs a descriptor for each.
void raiseDescriptorLimit() {
    rlimit limit{};
    // Raising the soft limit up to the hard one needs no privilege.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int serviceRole(const std::vector<std::string>& args) {
    // Wrong arguments end the process without a byte, which the parent's await sees as end of
    // file.
    if (args.size() != 1) return 2;
    raiseDescriptorLimit();
    ABinderProcess_setThreadPoolMaxThreadCount(kServiceThreads);
    ABinderProcess_startThreadPool();
    auto service = ndk::SharedRefBase::make<BenchService>();
    if (AServiceManager_addService(service->asBinder().get(), args[0].c_str()) != EX_NONE) {
        answer(kFailed);
        return 1;
    }
    // Sent only after registration succeeded, so a parent that waits for it can start clients that
    // will find the service.
    answer(kReady);
    // The main thread serves too, and since this frame is never left, the local service pointer
    // stays alive.
    ABinderProcess_joinThreadPool();
    return 0;  // joinThreadPool does not return
}

int clientRole(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    ABinderProcess_setThreadPoolMaxThreadCount(kClientThreads);
    ABinderProcess_startThreadPool();
    RadarClient client(args[0]);
    // Built once and reused, so filling it adds nothing to a batch's time.
    const std::vector<uint8_t> data = payload(std::strtoul(args[1].c_str(), nullptr, 10));
    const int batch = std::atoi(args[2].c_str());
    if (!client.ok() || batch < 1) {
        answer(kFailed);
        return 1;
    }
    answer(kReady);
    while (nextCommand() == kGo) answer(client.runBatch(data, batch) ? kDone : kFailed);
    // Reached on any byte other than kGo, including the 0 that stands for a closed pipe.
    return 0;
}

}  // namespace bench
