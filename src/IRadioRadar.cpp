// IRadioRadar: dispatcher, class registration, proxy, local-object base, default
// implementation and static members.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>

#include "binding_support.h"

namespace aidl::vendor::tazvo::hardware::radio_radar {
namespace {

// Ordinary methods, numbered in declaration order.
enum : transaction_code_t {
    // With FIRST_CALL_TRANSACTION equal to 1 the codes run 1, 2, 3, 4, so sendRilRequest is 4.
    // Removing setResponseFunctions would turn it into 3, and a peer built with the old numbering
    // would no longer reach it.
    kResponseAcknowledgement = FIRST_CALL_TRANSACTION,
    kSendRequest,
    kSetResponseFunctions,
    kSendRilRequest,
};

binder_status_t _aidl_vendor_tazvo_hardware_radio_radar_IRadioRadar_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    // Position selects the method: code 3 is the third pointer, setResponseFunctions. sendRequest
    // and sendRilRequest have the same signature, so swapping them here would compile and deliver
    // each request to the other method.
    return binding::dispatch<IRadioRadar, BnRadioRadar>(
        binder, code, in, out, &IRadioRadar::responseAcknowledgement, &IRadioRadar::sendRequest,
        &IRadioRadar::setResponseFunctions, &IRadioRadar::sendRilRequest);
}

// The names of the ordinary methods, by code.
const char* methodNames[] = {"responseAcknowledgement", "sendRequest", "setResponseFunctions",
                             "sendRilRequest"};

// Registered while the library loads. The descriptor is constant-initialised, so it is
// ready before this runs.
AIBinder_Class* const interfaceClass = binding::defineInterfaceClass(
    IRadioRadar::descriptor, _aidl_vendor_tazvo_hardware_radio_radar_IRadioRadar_onTransact,
    methodNames);

}  // namespace

const char* IRadioRadar::descriptor = "vendor.tazvo.hardware.radio_radar.IRadioRadar";
// Starts out null; setDefaultImpl() hands on its address so that the pointer itself can be
// replaced.
std::shared_ptr<IRadioRadar> IRadioRadar::default_impl;

IRadioRadar::IRadioRadar() = default;
// Defined here, not inline, so code that includes the header links to this library for it.
IRadioRadar::~IRadioRadar() = default;

std::shared_ptr<IRadioRadar> IRadioRadar::fromBinder(const ndk::SpAIBinder& binder) {
    return binding::interfaceFromBinder<IRadioRadar, BpRadioRadar>(interfaceClass, binder);
}
binder_status_t IRadioRadar::writeToParcel(AParcel* parcel,
                                           const std::shared_ptr<IRadioRadar>& instance) {
    return binding::writeInterface(parcel, instance);
}
binder_status_t IRadioRadar::readFromParcel(const AParcel* parcel,
                                            std::shared_ptr<IRadioRadar>* instance) {
    return binding::readInterface(parcel, instance);
}
bool IRadioRadar::setDefaultImpl(const std::shared_ptr<IRadioRadar>& impl) {
    return binding::installDefault(&default_impl, impl);
}
const std::shared_ptr<IRadioRadar>& IRadioRadar::getDefaultImpl() { return default_impl; }

// ---- Proxy

BpRadioRadar::BpRadioRadar(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpRadioRadar::~BpRadioRadar() = default;

ndk::ScopedAStatus BpRadioRadar::responseAcknowledgement() {
    return binding::callOneWay(*this, kResponseAcknowledgement,
                               &IRadioRadar::responseAcknowledgement);
}
ndk::ScopedAStatus BpRadioRadar::sendRequest(int32_t value, const std::vector<uint8_t>& data) {
    // Nothing ties kSendRequest to the pointer beside it. Pairing it with
    // &IRadioRadar::sendRilRequest would still compile, since both take an int32_t and a byte
    // vector.
    return binding::callOneWay(*this, kSendRequest, &IRadioRadar::sendRequest, value, data);
}
// Sends two interfaces rather than plain data, so the receiver can call back into whoever
// implements them. Their types differ, so passing them in the wrong order fails to compile.
ndk::ScopedAStatus BpRadioRadar::setResponseFunctions(
    const std::shared_ptr<IRadioResponseRadar>& response,
    const std::shared_ptr<IRadioIndicationRadar>& indication) {
    return binding::callOneWay(*this, kSetResponseFunctions, &IRadioRadar::setResponseFunctions,
                               response, indication);
}
ndk::ScopedAStatus BpRadioRadar::sendRilRequest(int32_t value, const std::vector<uint8_t>& data) {
    return binding::callOneWay(*this, kSendRilRequest, &IRadioRadar::sendRilRequest, value, data);
}
// The address of this proxy's own cachedVersion goes along, so a remembered version belongs to one
// proxy and not to the interface as a whole.
ndk::ScopedAStatus BpRadioRadar::getInterfaceVersion(int32_t* out) {
    return binding::queryVersion<IRadioRadar>(*this, &cachedVersion, out);
}
ndk::ScopedAStatus BpRadioRadar::getInterfaceHash(std::string* out) {
    return binding::queryHash<IRadioRadar>(*this, &cachedHash, &cachedHashMutex, out);
}

// ---- Local-object base

BnRadioRadar::BnRadioRadar() = default;
BnRadioRadar::~BnRadioRadar() = default;

// A local object reports the version constant it was built with. There is no failure path, so
// `out` has to point to an int32_t.
ndk::ScopedAStatus BnRadioRadar::getInterfaceVersion(int32_t* out) {
    *out = IRadioRadar::version;
    return ndk::ScopedAStatus::ok();
}
ndk::ScopedAStatus BnRadioRadar::getInterfaceHash(std::string* out) {
    *out = IRadioRadar::hash;
    return ndk::ScopedAStatus::ok();
}
// Registers under the class that fromBinder() also passes; using another one would separate the
// object from this interface's dispatcher.
ndk::SpAIBinder BnRadioRadar::createBinder() {
    return binding::makeLocalBinder(interfaceClass, this);
}

// ---- Default implementation

ndk::SpAIBinder IRadioRadarDefault::asBinder() { return ndk::SpAIBinder(); }
// There is no peer behind the default: asBinder() above gives an empty binder, and calls run
// directly in this process.
bool IRadioRadarDefault::isRemote() { return false; }
ndk::ScopedAStatus IRadioRadarDefault::responseAcknowledgement() {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioRadarDefault::sendRequest(int32_t, const std::vector<uint8_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
// Drops both arguments without keeping a reference, so the default doesn't keep the caller's
// objects alive.
ndk::ScopedAStatus IRadioRadarDefault::setResponseFunctions(
    const std::shared_ptr<IRadioResponseRadar>&, const std::shared_ptr<IRadioIndicationRadar>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
ndk::ScopedAStatus IRadioRadarDefault::sendRilRequest(int32_t, const std::vector<uint8_t>&) {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
// Unlike the ordinary methods this one succeeds, so a caller has to look at the value 0, not at
// the status, to notice the default.
ndk::ScopedAStatus IRadioRadarDefault::getInterfaceVersion(int32_t* out) {
    *out = 0;
    return ndk::ScopedAStatus::ok();
}
ndk::ScopedAStatus IRadioRadarDefault::getInterfaceHash(std::string* out) {
    out->clear();
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
