// Cost of carrying byte arrays in parcels: the write a proxy does and the read a dispatcher
// does, for arrays from a few bytes to a megabyte.

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> payload(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31);
    return data;
}

// A fresh parcel per write, as every transaction gets one.
void BM_ParcelWriteByteArray(benchmark::State& state) {
    const std::vector<uint8_t> data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        AParcel* parcel = AParcel_create();
        binder_status_t s = AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                                                   static_cast<int32_t>(data.size()));
        if (s != STATUS_OK) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(parcel);
        AParcel_delete(parcel);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Into a fresh vector per read, as a dispatcher reads each argument.
void BM_ParcelReadByteArray(benchmark::State& state) {
    const std::vector<uint8_t> data = payload(static_cast<size_t>(state.range(0)));
    AParcel* parcel = AParcel_create();
    if (AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                               static_cast<int32_t>(data.size())) != STATUS_OK) {
        state.SkipWithError("write failed");
    }
    for (auto _ : state) {
        AParcel_setDataPosition(parcel, 0);
        std::vector<uint8_t> out;
        if (AParcel_readByteArray(parcel, &out, ndk::AParcel_stdVectorAllocator<int8_t>) != STATUS_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    AParcel_delete(parcel);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ParcelWriteByteArray)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ParcelReadByteArray)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
