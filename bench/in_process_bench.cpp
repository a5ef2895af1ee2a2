// Calls within one process: the project's in-process figures (a proxy on a local binder,
// against bare parcel operations and memcpy), and the details of the parcel, dispatcher and
// loopback paths.
#include <android/binder_ibinder.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <benchmark/benchmark.h>
#include <binder_host/loopback.h>

#include "alloc_counter.h"
#include "figures.h"
#include "limits.h"
#include "measure.h"
#include "project.h"
#include "radar_roles.h"

namespace bench {
namespace {

struct CallCosts {
    double ns = 0;
    double allocations = 0;
    double faults = 0;
};

// sendRequest through a proxy on a local binder, timed. IRadioRadar::fromBinder would hand
// back the local object itself and no transaction would run; a BpRadioRadar made on the
// local binder sends each call through AIBinder_transact, which runs the dispatcher and the
// method on this thread, as a call on a local binder does.
bool timeLocalCalls(benchmark::State& state, size_t bytes, CallCosts* costs) {
    auto service = ndk::SharedRefBase::make<BenchService>();
    auto proxy = ndk::SharedRefBase::make<rr::BpRadioRadar>(service->asBinder());
    const std::vector<uint8_t> data = payload(bytes);
    for (int i = 0; i < 100; ++i) proxy->sendRequest(1, data);
    const uint64_t requestsBefore = service->requests();
    const uint64_t allocationsBefore = benchAllocationsOfThisThread();
    const Usage usageBefore = usageOfThisProcess();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!proxy->sendRequest(1, data).isOk()) {
            fail(state, "call failed");
            return false;
        }
    }
    const double calls = double(state.iterations());
    costs->ns = secondsSince(start) * 1e9 / calls;
    costs->allocations = double(benchAllocationsOfThisThread() - allocationsBefore) / calls;
    costs->faults = (usageOfThisProcess().minorFaults - usageBefore.minorFaults) / calls;
    if (service->requests() - requestsBefore != uint64_t(state.iterations())) {
        fail(state, "calls lost");
        return false;
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["faults_per_call"] = costs->faults;
    if (benchAllocationsCounted()) state.counters["allocations_per_call"] = costs->allocations;
    return true;
}

void localProxyCall(benchmark::State& state, size_t bytes) {
    CallCosts costs;
    if (!timeLocalCalls(state, bytes, &costs)) return;
    const std::string size = std::to_string(bytes) + " B";
    compare(state, "in-process proxy call on a local binder, " + size, costs.ns, Unit::kNanoseconds,
            parcelOpsKey(bytes), Better::kLower, 2.0);
    if (benchAllocationsCounted()) {
        inform(state, "heap allocations per in-process call, " + size, costs.allocations,
               Unit::kCount, parcelOpsKey(bytes) + "/allocations");
    }
}

void localLargeCall(benchmark::State& state) {
    CallCosts costs;
    if (!timeLocalCalls(state, kLargePayload, &costs)) return;
    compare(state,
            std::to_string(kLargePayload / 1024) + " KiB through proxy + dispatch, in process",
            double(kLargePayload) / (costs.ns / 1e9), Unit::kBytesPerSecond,
            memcpyKey(kLargePayload), Better::kHigher, 0.4);
    inform(state,
           "page faults per in-process " + std::to_string(kLargePayload / 1024) + " KiB call",
           costs.faults, Unit::kCount, {});
}

// ---- Details: the parcel path alone, the dispatcher alone, and the loopback connection.

// A fresh parcel per write, as every transaction gets one.
void parcelWriteByteArray(benchmark::State& state) {
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    for (auto _ : state) {
        AParcel* parcel = AParcel_create();
        binder_status_t s = AParcel_writeByteArray(
            parcel, reinterpret_cast<const int8_t*>(data.data()), int32_t(data.size()));
        if (s != STATUS_OK) fail(state, "write failed");
        benchmark::DoNotOptimize(parcel);
        AParcel_delete(parcel);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Into a fresh vector per read, as a dispatcher reads each argument.
void parcelReadByteArray(benchmark::State& state) {
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    AParcel* parcel = AParcel_create();
    if (AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                               int32_t(data.size())) != STATUS_OK) {
        fail(state, "write failed");
    }
    for (auto _ : state) {
        AParcel_setDataPosition(parcel, 0);
        std::vector<uint8_t> out;
        if (AParcel_readByteArray(parcel, &out, ndk::AParcel_stdVectorAllocator<int8_t>) !=
            STATUS_OK) {
            fail(state, "read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    AParcel_delete(parcel);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The transaction runs on the caller's thread on a local binder: what remains is the header
// check, the dispatcher's reads and the call, without the proxy.
void dispatcherOnLocalBinder(benchmark::State& state) {
    auto service = ndk::SharedRefBase::make<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    // The transaction code of sendRequest, the second method.
    constexpr transaction_code_t kSendRequest = FIRST_CALL_TRANSACTION + 1;
    for (auto _ : state) {
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        if (AIBinder_prepareTransaction(binder.get(), &in) != STATUS_OK ||
            AParcel_writeInt32(in, 1) != STATUS_OK ||
            AParcel_writeByteArray(in, reinterpret_cast<const int8_t*>(data.data()),
                                   int32_t(data.size())) != STATUS_OK) {
            AParcel_delete(in);
            fail(state, "prepare failed");
            break;
        }
        binder_status_t s = AIBinder_transact(binder.get(), kSendRequest, &in, &out,
                                              FLAG_ONEWAY | FLAG_PRIVATE_VENDOR);
        AParcel_delete(in);
        AParcel_delete(out);
        if (s != STATUS_OK) {
            fail(state, "transaction failed");
            break;
        }
    }
    if (service->requests() != uint64_t(state.iterations())) fail(state, "calls lost");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A service behind a loopback connection, with the far side's remote binder.
class Looped {
  public:
    Looped() : service_(ndk::SharedRefBase::make<BenchService>()) {
        AIBinder* remote = nullptr;
        loopback_ = AIBinderHost_Loopback_new(service_->asBinder().get(), &remote);
        remote_.set(remote);
    }
    ~Looped() {
        remote_.set(nullptr);
        AIBinderHost_Loopback_delete(loopback_);
    }
    bool ok() const { return loopback_ != nullptr && remote_.get() != nullptr; }
    const ndk::SpAIBinder& remote() const { return remote_; }
    BenchService& service() { return *service_; }

  private:
    std::shared_ptr<BenchService> service_;
    AIBinderHost_Loopback* loopback_ = nullptr;
    ndk::SpAIBinder remote_;
};

// Each iteration sends a batch of one-way requests and waits until the service has taken all
// of them, so the time covers delivery and dispatch, not only the queueing.
void loopbackOneWay(benchmark::State& state) {
    constexpr int kBatch = 200;
    Looped looped;
    if (!looped.ok()) {
        fail(state, "no loopback");
        return;
    }
    std::shared_ptr<rr::IRadioRadar> proxy = rr::IRadioRadar::fromBinder(looped.remote());
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    uint64_t sent = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!proxy->sendRequest(i, data).isOk()) fail(state, "send failed");
        }
        sent += kBatch;
        if (!looped.service().waitForRequests(sent)) {
            fail(state, "requests lost");
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(int64_t(sent));
    state.SetBytesProcessed(int64_t(sent) * state.range(0));
}

// A fresh proxy has no cached version, so every iteration is a full round trip.
void loopbackFreshProxyVersion(benchmark::State& state) {
    Looped looped;
    if (!looped.ok()) {
        fail(state, "no loopback");
        return;
    }
    for (auto _ : state) {
        std::shared_ptr<rr::IRadioRadar> proxy = rr::IRadioRadar::fromBinder(looped.remote());
        int32_t version = 0;
        if (!proxy->getInterfaceVersion(&version).isOk() || version != 2) {
            fail(state, "bad version reply");
            break;
        }
    }
}

}  // namespace

void registerLocalCall(size_t bytes) {
    benchmark::RegisterBenchmark(("project/local_proxy_call/" + std::to_string(bytes)).c_str(),
                                 localProxyCall, bytes);
}

void registerLargeLocalCall() {
    benchmark::RegisterBenchmark(
        ("project/local_proxy_call/" + std::to_string(kLargePayload)).c_str(), localLargeCall);
}

void registerDetails() {
    benchmark::RegisterBenchmark("detail/parcel_write_byte_array", parcelWriteByteArray)
        ->Arg(16)
        ->Arg(256)
        ->Arg(4096)
        ->Arg(65536)
        ->Arg(1 << 20);
    benchmark::RegisterBenchmark("detail/parcel_read_byte_array", parcelReadByteArray)
        ->Arg(16)
        ->Arg(256)
        ->Arg(4096)
        ->Arg(65536)
        ->Arg(1 << 20);
    benchmark::RegisterBenchmark("detail/dispatcher_on_local_binder", dispatcherOnLocalBinder)
        ->Arg(0)
        ->Arg(1024)
        ->Arg(65536);
    benchmark::RegisterBenchmark("detail/loopback_one_way_send_request", loopbackOneWay)
        ->Arg(0)
        ->Arg(1024)
        ->Arg(65536)
        ->UseManualTime();
    benchmark::RegisterBenchmark("detail/loopback_fresh_proxy_version", loopbackFreshProxyVersion);
}

}  // namespace bench
