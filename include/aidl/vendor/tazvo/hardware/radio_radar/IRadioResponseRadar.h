// IRadioResponseRadar: the callback through which the radio service delivers responses.
//
// Ownership: every object of these classes is made by ndk::SharedRefBase::make and owned
// through std::shared_ptr. A local object's binder owns the object; the object keeps only a
// weak reference to its binder. A proxy owns one strong reference to its binder.
// Threads: a proxy may be used from many threads at once. The platform runs the local
// object's methods on its binder threads, several at a time. setDefaultImpl is a start-up
// step: call it before any thread uses proxies of this interface.
// Results: a proxy's ordinary method reports only what happened before the transaction
// left (a refused container too large for an int32 count gives STATUS_BAD_VALUE and
// sends nothing); the remote method's own status never comes back.
#pragma once

#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aidl::vendor::tazvo::hardware::radio_radar {

class IRadioResponseRadar : public ndk::ICInterface {
  public:
    static const char* descriptor;
    static inline const std::string hash = "e6d48a9ffea9f9e0ca835a1ad64e0343e752065b";
    static constexpr int32_t version = 2;
    // Read by every proxy of this interface when its peer does not serve a transaction.
    static std::shared_ptr<IRadioResponseRadar> default_impl;

    IRadioResponseRadar();
    ~IRadioResponseRadar() override;

    // The local object behind `binder`, a new proxy for a remote one, or null for a null
    // binder or one of another interface.
    static std::shared_ptr<IRadioResponseRadar> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IRadioResponseRadar>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IRadioResponseRadar>* instance);
    // False, changing nothing, for a null impl.
    static bool setDefaultImpl(const std::shared_ptr<IRadioResponseRadar>& impl);
    static const std::shared_ptr<IRadioResponseRadar>& getDefaultImpl();

    virtual ndk::ScopedAStatus sendResponse(const RadioResponseInfo& info,
                                            const std::vector<uint8_t>& data) = 0;
    virtual ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& info,
                                               const std::vector<uint8_t>& data) = 0;
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* out) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* out) = 0;
};

// Answers every call itself: the methods with STATUS_UNKNOWN_TRANSACTION, the version
// with 0 and the hash with the empty string. It has no binder.
class IRadioResponseRadarDefault : public IRadioResponseRadar {
  public:
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
    ndk::ScopedAStatus sendResponse(const RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* out) override;
};

// Base of a client's callback object; the two methods stay for the derived class.
class BnRadioResponseRadar : public ndk::BnCInterface<IRadioResponseRadar> {
  public:
    BnRadioResponseRadar();
    ~BnRadioResponseRadar() override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* out) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* out) final;

  protected:
    // A new binder for this object, marked VINTF-stable; null when the class could not be
    // registered. Runs under the base's binder lock: it must not call asBinder.
    ndk::SpAIBinder createBinder() override;
};

// Proxy: every method is a one-way transaction on the remote object's binder; version and
// hash are asked once and then answered from the caches.
class BpRadioResponseRadar : public ndk::BpCInterface<IRadioResponseRadar> {
  public:
    explicit BpRadioResponseRadar(const ndk::SpAIBinder& binder);
    ~BpRadioResponseRadar() override;

    ndk::ScopedAStatus sendResponse(const RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* out) override;

    // -1: not yet known. Loaded and stored with relaxed ordering, no lock; it has the size
    // and alignment of an int32_t and is lock-free (checked where the proxy is built).
    std::atomic<int32_t> cachedVersion{-1};
    // "-1": not yet known. Guarded by cachedHashMutex, held for all of getInterfaceHash.
    std::string cachedHash{"-1"};
    std::mutex cachedHashMutex;
};

}  // namespace aidl::vendor::tazvo::hardware::radio_radar
