// Feeds arbitrary argument bytes to the dispatchers of the three interfaces, as a hostile peer
// would: every ordinary and meta code, behind a well-formed transaction header. Whatever the
// bytes, a dispatch must end with a status; the sanitizers catch the rest.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rr = aidl::vendor::tazvo::hardware::radio_radar;

namespace {

// Each method looks at what it was given, so that a value the reader left half-made shows.
size_t touch(const std::vector<uint8_t>& bytes) {
    size_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum;
}

class Radar : public rr::BnRadioRadar {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus sendRequest(int32_t, const std::vector<uint8_t>& data) override {
        seen += touch(data);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<rr::IRadioResponseRadar>& response,
        const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override {
        seen += (response != nullptr) + (indication != nullptr);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t, const std::vector<uint8_t>& data) override {
        seen += touch(data);
        return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    }
    size_t seen = 0;
};

class Response : public rr::BnRadioResponseRadar {
  public:
    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        seen += touch(data) + static_cast<size_t>(info.firstInt32);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        seen += touch(data) + static_cast<size_t>(info.thirdInt32);
        return ndk::ScopedAStatus::ok();
    }
    size_t seen = 0;
};

class Indication : public rr::BnRadioIndicationRadar {
  public:
    ndk::ScopedAStatus radarInd(rr::RadioIndicationType type,
                                const std::vector<uint8_t>& data) override {
        seen += touch(data) + static_cast<size_t>(type);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(rr::RadioIndicationType,
                                         const std::vector<int32_t>& data) override {
        seen += data.size();
        return ndk::ScopedAStatus::ok();
    }
    size_t seen = 0;
};

struct Targets {
    std::shared_ptr<Radar> radar = ndk::SharedRefBase::make<Radar>();
    std::shared_ptr<Response> response = ndk::SharedRefBase::make<Response>();
    std::shared_ptr<Indication> indication = ndk::SharedRefBase::make<Indication>();
    ndk::SpAIBinder binders[3] = {radar->asBinder(), response->asBinder(), indication->asBinder()};
};

// The codes worth reaching: 0, every ordinary code and one past, and the meta codes.
constexpr transaction_code_t kCodes[] = {0, 1, 2, 3, 4, 5, 0x00fffffe, 0x00ffffff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Targets* const targets = new Targets;  // lives for the whole run
    if (size < 1) return 0;
    AIBinder* binder = targets->binders[data[0] % 3].get();
    const transaction_code_t code = kCodes[(data[0] / 3) % (sizeof(kCodes) / sizeof(kCodes[0]))];

    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(binder, &in) != STATUS_OK) std::abort();
    // The prepared header, then the input's bytes, go back in as the parcel's whole data.
    std::vector<uint8_t> whole(static_cast<size_t>(AParcel_getDataSize(in)));
    if (AParcel_marshal(in, whole.data(), 0, whole.size()) != STATUS_OK) std::abort();
    whole.insert(whole.end(), data + 1, data + size);
    if (AParcel_unmarshal(in, whole.data(), whole.size()) != STATUS_OK) std::abort();
    AParcel* out = nullptr;
    AIBinder_transact(binder, code, &in, &out, 0);
    AParcel_delete(out);
    return 0;
}
