// IRadioIndicationRadar: dispatcher, class registration, proxy, local-object base, default
// implementation and static members.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>

#include "binding_support.h"

namespace aidl::vendor::tazvo::hardware::radio_radar {
namespace {

// Ordinary methods, numbered in declaration order.
enum : transaction_code_t {
    // FIRST_CALL_TRANSACTION is 1, so radarInd travels as code 1 and rilUnsolChrMsgInd as code 2.
    // Both processes have to agree on these numbers: a method inserted ahead of another shifts the
    // codes after it, so new methods belong at the end.
    kRadarInd = FIRST_CALL_TRANSACTION,
    kRilUnsolChrMsgInd,
};

binder_status_t _aidl_vendor_tazvo_hardware_radio_radar_IRadioIndicationRadar_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    // The method pointers come without their codes, so a method is picked by position: the first
    // answers kRadarInd, the second kRilUnsolChrMsgInd. Their order here and in methodNames has to
    // follow the enum.
    return binding::dispatch<IRadioIndicationRadar, BnRadioIndicationRadar>(
        binder, code, in, out, &IRadioIndicationRadar::radarInd,
        &IRadioIndicationRadar::rilUnsolChrMsgInd);
}

// The names of the ordinary methods, by code.
const char* methodNames[] = {"radarInd", "rilUnsolChrMsgInd"};

// Registered while the library loads. The descriptor is constant-initialised, so it is
// ready before this runs.
AIBinder_Class* const interfaceClass = binding::defineInterfaceClass(
    IRadioIndicationRadar::descriptor,
    _aidl_vendor_tazvo_hardware_radio_radar_IRadioIndicationRadar_onTransact, methodNames);

}  // namespace

// Names the interface to the binder runtime and to peers, so changing a character would stop
// existing peers from recognising it.
const char* IRadioIndicationRadar::descriptor =
    "vendor.tazvo.hardware.radio_radar.IRadioIndicationRadar";
std::shared_ptr<IRadioIndicationRadar> IRadioIndicationRadar::default_impl;

IRadioIndicationRadar::IRadioIndicationRadar() = default;
IRadioIndicationRadar::~IRadioIndicationRadar() = default;

// The caller gets the interface type; BpRadioIndicationRadar is supplied as the proxy class for
// when one is needed. isRemote() tells a caller which kind it holds.
std::shared_ptr<IRadioIndicationRadar> IRadioIndicationRadar::fromBinder(
    const ndk::SpAIBinder& binder) {
    return binding::interfaceFromBinder<IRadioIndicationRadar, BpRadioIndicationRadar>(
        interfaceClass, binder);
}
binder_status_t IRadioIndicationRadar::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IRadioIndicationRadar>& instance) {
    return binding::writeInterface(parcel, instance);
}
binder_status_t IRadioIndicationRadar::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IRadioIndicationRadar>* instance) {
    return binding::readInterface(parcel, instance);
}
bool IRadioIndicationRadar::setDefaultImpl(const std::shared_ptr<IRadioIndicationRadar>& impl) {
    return binding::installDefault(&default_impl, impl);
}
// Returns a reference to the static itself, not a copy: a default installed later shows through
// it, so copy the shared_ptr to keep the present one.
const std::shared_ptr<IRadioIndicationRadar>& IRadioIndicationRadar::getDefaultImpl() {
    return default_impl;
}

// ---- Proxy

BpRadioIndicationRadar::BpRadioIndicationRadar(const ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpRadioIndicationRadar::~BpRadioIndicationRadar() = default;

ndk::ScopedAStatus BpRadioIndicationRadar::radarInd(RadioIndicationType type,
                                                    const std::vector<uint8_t>& data) {
    // The code and the method pointer are separate arguments and have to name the same method. The
    // status is all the caller gets back; the interface declares no other result.
    return binding::callOneWay(*this, kRadarInd, &IRadioIndicationRadar::radarInd, type, data);
}
ndk::ScopedAStatus BpRadioIndicationRadar::rilUnsolChrMsgInd(RadioIndicationType type,
                                                             const std::vector<int32_t>& data) {
    return binding::callOneWay(*this, kRilUnsolChrMsgInd, &IRadioIndicationRadar::rilUnsolChrMsgInd,
                               type, data);
}
ndk::ScopedAStatus BpRadioIndicationRadar::getInterfaceVersion(int32_t* out) {
    return binding::queryVersion<IRadioIndicationRadar>(*this, &cachedVersion, out);
}
// The cache belongs to this proxy. The hash is a string, which can't be read while another thread
// assigns it, so its mutex is passed along with it.
ndk::ScopedAStatus BpRadioIndicationRadar::getInterfaceHash(std::string* out) {
    return binding::queryHash<IRadioIndicationRadar>(*this, &cachedHash, &cachedHashMutex, out);
}

// ---- Local-object base

BnRadioIndicationRadar::BnRadioIndicationRadar() = default;
BnRadioIndicationRadar::~BnRadioIndicationRadar() = default;

ndk::ScopedAStatus BnRadioIndicationRadar::getInterfaceVersion(int32_t* out) {
    *out = IRadioIndicationRadar::version;
    return ndk::ScopedAStatus::ok();
}
ndk::ScopedAStatus BnRadioIndicationRadar::getInterfaceHash(std::string* out) {
    *out = IRadioIndicationRadar::hash;
    return ndk::ScopedAStatus::ok();
}
// Uses the same interfaceClass as fromBinder(), so this object is tied to the descriptor and
// dispatcher registered above.
ndk::SpAIBinder BnRadioIndicationRadar::createBinder() {
    return binding::makeLocalBinder(interfaceClass, this);
}

// ---- Default implementation

ndk::SpAIBinder IRadioIndicationRadarDefault::asBinder() { return ndk::SpAIBinder(); }
bool IRadioIndicationRadarDefault::isRemote() { return false; }
// Answers as a binder object does for a code it doesn't know, so a caller can treat the default
// like a peer without this method.
ndk::ScopedAStatus IRadioIndicationRadarDefault::radarInd(RadioIndicationType,
                                                          const std::vector<uint8_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioIndicationRadarDefault::rilUnsolChrMsgInd(RadioIndicationType,
                                                                   const std::vector<int32_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioIndicationRadarDefault::getInterfaceVersion(int32_t* out) {
    *out = 0;
    return ndk::ScopedAStatus::ok();
}
// Succeeds with an empty string, dropping whatever `out` held.
ndk::ScopedAStatus IRadioIndicationRadarDefault::getInterfaceHash(std::string* out) {
    out->clear();
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
