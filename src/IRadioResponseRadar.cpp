// IRadioResponseRadar: dispatcher, class registration, proxy, local-object base, default
// implementation and static members.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>

#include "binding_support.h"

namespace aidl::vendor::tazvo::hardware::radio_radar {
namespace {

// Ordinary methods, numbered in declaration order.
enum : transaction_code_t {
    // sendResponse is code 1 (FIRST_CALL_TRANSACTION) and sendRilResponse is code 2. The number
    // selects the method on the far side, not the name, so a peer doesn't notice a rename but
    // would misread a reordering.
    kSendResponse = FIRST_CALL_TRANSACTION,
    kSendRilResponse,
};

binder_status_t _aidl_vendor_tazvo_hardware_radio_radar_IRadioResponseRadar_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    // Code 1 takes the first pointer and code 2 the second. Both methods take a RadioResponseInfo
    // and a byte vector, so the compiler can't catch a swapped pair; an incoming sendResponse
    // would then run sendRilResponse.
    return binding::dispatch<IRadioResponseRadar, BnRadioResponseRadar>(
        binder, code, in, out, &IRadioResponseRadar::sendResponse,
        &IRadioResponseRadar::sendRilResponse);
}

// The names of the ordinary methods, by code.
const char* methodNames[] = {"sendResponse", "sendRilResponse"};

// Registered while the library loads. The descriptor is constant-initialised, so it is
// ready before this runs.
AIBinder_Class* const interfaceClass = binding::defineInterfaceClass(
    IRadioResponseRadar::descriptor,
    _aidl_vendor_tazvo_hardware_radio_radar_IRadioResponseRadar_onTransact, methodNames);

}  // namespace

// The process at the other end has to use exactly this text, package included, for the two to
// agree on the interface.
const char* IRadioResponseRadar::descriptor =
    "vendor.tazvo.hardware.radio_radar.IRadioResponseRadar";
std::shared_ptr<IRadioResponseRadar> IRadioResponseRadar::default_impl;

IRadioResponseRadar::IRadioResponseRadar() = default;
IRadioResponseRadar::~IRadioResponseRadar() = default;

// Takes any binder and gives back the interface type, so callers use a local object and a proxy in
// the same way.
std::shared_ptr<IRadioResponseRadar> IRadioResponseRadar::fromBinder(
    const ndk::SpAIBinder& binder) {
    return binding::interfaceFromBinder<IRadioResponseRadar, BpRadioResponseRadar>(interfaceClass,
                                                                                   binder);
}
binder_status_t IRadioResponseRadar::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IRadioResponseRadar>& instance) {
    return binding::writeInterface(parcel, instance);
}
// The status is the return value and the interface arrives through `instance`, so the status has
// to be checked before the pointer is used.
binder_status_t IRadioResponseRadar::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IRadioResponseRadar>* instance) {
    return binding::readInterface(parcel, instance);
}
bool IRadioResponseRadar::setDefaultImpl(const std::shared_ptr<IRadioResponseRadar>& impl) {
    return binding::installDefault(&default_impl, impl);
}
// The reference stays valid for as long as the static lives, but what it points to changes when a
// default is installed; take a copy to hold on to one object.
const std::shared_ptr<IRadioResponseRadar>& IRadioResponseRadar::getDefaultImpl() {
    return default_impl;
}

// ---- Proxy

BpRadioResponseRadar::BpRadioResponseRadar(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpRadioResponseRadar::~BpRadioResponseRadar() = default;

ndk::ScopedAStatus BpRadioResponseRadar::sendResponse(const RadioResponseInfo& info,
                                                      const std::vector<uint8_t>& data) {
    return binding::callOneWay(*this, kSendResponse, &IRadioResponseRadar::sendResponse, info,
                               data);
}
ndk::ScopedAStatus BpRadioResponseRadar::sendRilResponse(const RadioResponseInfo& info,
                                                         const std::vector<uint8_t>& data) {
    // kSendRilResponse and the pointer have to change together. With
    // &IRadioResponseRadar::sendResponse here the line would still compile, because the two
    // signatures are equal.
    return binding::callOneWay(*this, kSendRilResponse, &IRadioResponseRadar::sendRilResponse, info,
                               data);
}
ndk::ScopedAStatus BpRadioResponseRadar::getInterfaceVersion(int32_t* out) {
    return binding::queryVersion<IRadioResponseRadar>(*this, &cachedVersion, out);
}
// Calls on one proxy may come from several threads, so the cached string goes together with the
// mutex that guards it.
ndk::ScopedAStatus BpRadioResponseRadar::getInterfaceHash(std::string* out) {
    return binding::queryHash<IRadioResponseRadar>(*this, &cachedHash, &cachedHashMutex, out);
}

// ---- Local-object base

BnRadioResponseRadar::BnRadioResponseRadar() = default;
BnRadioResponseRadar::~BnRadioResponseRadar() = default;

ndk::ScopedAStatus BnRadioResponseRadar::getInterfaceVersion(int32_t* out) {
    *out = IRadioResponseRadar::version;
    return ndk::ScopedAStatus::ok();
}
// Copies the constant into the caller's string, so it needs neither the cache nor the lock that
// the proxy passes along.
ndk::ScopedAStatus BnRadioResponseRadar::getInterfaceHash(std::string* out) {
    *out = IRadioResponseRadar::hash;
    return ndk::ScopedAStatus::ok();
}
// Ties `this` to the class registered above, which is how incoming codes find their way to the
// dispatcher and on to this object.
ndk::SpAIBinder BnRadioResponseRadar::createBinder() {
    return binding::makeLocalBinder(interfaceClass, this);
}

// ---- Default implementation

ndk::SpAIBinder IRadioResponseRadarDefault::asBinder() { return ndk::SpAIBinder(); }
bool IRadioResponseRadarDefault::isRemote() { return false; }
// Ignores the response and reports an unknown transaction, the status a binder object gives for a
// code it doesn't handle. The caller therefore learns that nothing took the response.
ndk::ScopedAStatus IRadioResponseRadarDefault::sendResponse(const RadioResponseInfo&,
                                                            const std::vector<uint8_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioResponseRadarDefault::sendRilResponse(const RadioResponseInfo&,
                                                               const std::vector<uint8_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioResponseRadarDefault::getInterfaceVersion(int32_t* out) {
    *out = 0;
    return ndk::ScopedAStatus::ok();
}
// Returns ok with an empty string, so the status alone doesn't show that no real hash was
// available.
ndk::ScopedAStatus IRadioResponseRadarDefault::getInterfaceHash(std::string* out) {
    out->clear();
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
