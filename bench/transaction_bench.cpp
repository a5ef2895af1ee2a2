// Cost of the binding's calls: one-way sendRequest throughput through a loopback connection,
// the two-way getInterfaceVersion round trip of a fresh proxy, and the dispatcher alone on a
// local binder.

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <benchmark/benchmark.h>
#include <binder_host/loopback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

namespace rr = ::aidl::vendor::tazvo::hardware::radio_radar;

// Counts the requests it gets; the benchmark thread waits for a count.
class CountingService : public rr::BnRadioRadar {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus sendRequest(int32_t, const std::vector<uint8_t>&) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<rr::IRadioResponseRadar>&,
        const std::shared_ptr<rr::IRadioIndicationRadar>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return sendRequest(value, data);
    }

    bool waitForCount(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= n; });
    }
    uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
};

// A service behind a loopback connection, with the far side's remote binder. The service is
// served by the process's binder threads, which the process gives the platform first.
class Served {
  public:
    Served() : service_(ndk::SharedRefBase::make<CountingService>()) {
        ABinderProcess_startThreadPool();
        AIBinder* remote = nullptr;
        loopback_ = AIBinderHost_Loopback_new(service_->asBinder().get(), &remote);
        remote_.set(remote);
    }
    ~Served() {
        remote_.set(nullptr);
        AIBinderHost_Loopback_delete(loopback_);
    }
    bool ok() const { return loopback_ != nullptr && remote_.get() != nullptr; }
    const ndk::SpAIBinder& remote() const { return remote_; }
    CountingService& service() { return *service_; }

  private:
    std::shared_ptr<CountingService> service_;
    AIBinderHost_Loopback* loopback_ = nullptr;
    ndk::SpAIBinder remote_;
};

std::vector<uint8_t> payload(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    return data;
}

// Each iteration sends a batch of one-way requests and waits until the service has taken all
// of them, so the time covers delivery and dispatch, not only the queueing.
void BM_OneWaySendRequestThroughLoopback(benchmark::State& state) {
    constexpr int kBatch = 200;
    Served served;
    if (!served.ok()) {
        state.SkipWithError("no loopback");
        return;
    }
    std::shared_ptr<rr::IRadioRadar> proxy = rr::IRadioRadar::fromBinder(served.remote());
    const std::vector<uint8_t> data = payload(static_cast<size_t>(state.range(0)));
    uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!proxy->sendRequest(i, data).isOk()) state.SkipWithError("send failed");
        }
        sent += kBatch;
        if (!served.service().waitForCount(sent)) {
            state.SkipWithError("requests lost");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent) * state.range(0));
}

// A fresh proxy has no cached version, so every iteration is a full round trip.
void BM_TwoWayGetInterfaceVersionFreshProxy(benchmark::State& state) {
    Served served;
    if (!served.ok()) {
        state.SkipWithError("no loopback");
        return;
    }
    for (auto _ : state) {
        std::shared_ptr<rr::IRadioRadar> proxy = rr::IRadioRadar::fromBinder(served.remote());
        int32_t version = 0;
        if (!proxy->getInterfaceVersion(&version).isOk() || version != 2) {
            state.SkipWithError("bad version reply");
            break;
        }
    }
}

// The transaction runs on the caller's thread on a local binder: what remains is the header
// check, the dispatcher's reads and the call.
void BM_DispatcherOnLocalBinder(benchmark::State& state) {
    auto service = ndk::SharedRefBase::make<CountingService>();
    ndk::SpAIBinder binder = service->asBinder();
    const std::vector<uint8_t> data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        if (AIBinder_prepareTransaction(binder.get(), &in) != STATUS_OK ||
            AParcel_writeInt32(in, 1) != STATUS_OK ||
            AParcel_writeByteArray(in, reinterpret_cast<const int8_t*>(data.data()),
                                   static_cast<int32_t>(data.size())) != STATUS_OK) {
            AParcel_delete(in);
            state.SkipWithError("prepare failed");
            break;
        }
        binder_status_t s =
            AIBinder_transact(binder.get(), 2, &in, &out, FLAG_ONEWAY | FLAG_PRIVATE_VENDOR);
        AParcel_delete(in);
        AParcel_delete(out);
        if (s != STATUS_OK) {
            state.SkipWithError("transaction failed");
            break;
        }
    }
    if (service->count() != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("calls lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_OneWaySendRequestThroughLoopback)->Arg(0)->Arg(1024)->Arg(65536)->UseManualTime();
BENCHMARK(BM_TwoWayGetInterfaceVersionFreshProxy);
BENCHMARK(BM_DispatcherOnLocalBinder)->Arg(0)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
