// What the three interface units and the two parcelable units share: the encodings of the
// package's value kinds, the size-framed parcelable body, interface references in parcels,
// the proxy's call and query sequences with their caches, and the dispatcher's skeleton.
//
// Private to the library. Everything here works on the parcel, binder and containers it is
// given and takes no lock of its own, except the hash query, which holds the proxy's hash
// mutex for the whole call. Failures are the first failing platform code, returned at once.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace aidl::vendor::tazvo::hardware::radio_radar::binding {

// The meta-transactions that every interface of the package serves.
constexpr transaction_code_t kGetInterfaceHashCode = 0x00fffffe;
constexpr transaction_code_t kGetInterfaceVersionCode = 0x00ffffff;
constexpr binder_flags_t kOneWayFlags = FLAG_PRIVATE_VENDOR | FLAG_ONEWAY;
constexpr binder_flags_t kTwoWayFlags = FLAG_PRIVATE_VENDOR;

// The proxies' version cache stands where a plain int32 would, and must be indivisible
// without a lock.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  alignof(std::atomic<int32_t>) == alignof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free,
              "the version cache must be a plain lock-free 32-bit word");

// ---- Value kinds -----------------------------------------------------------------------

// Counts and lengths travel as int32. A container that does not fit is refused before any
// of it is written, rather than sent with a truncated count.
inline bool fitsWireCount(size_t count) {
    return count <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

inline binder_status_t writeValue(AParcel* parcel, int32_t value) {
    return AParcel_writeInt32(parcel, value);
}
inline binder_status_t readValue(const AParcel* parcel, int32_t* value) {
    return AParcel_readInt32(parcel, value);
}

// Enumerations travel as their int32 value, without any range test.
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
binder_status_t writeValue(AParcel* parcel, E value) {
    static_assert(std::is_same_v<std::underlying_type_t<E>, int32_t>);
    return AParcel_writeInt32(parcel, static_cast<int32_t>(value));
}
template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
binder_status_t readValue(const AParcel* parcel, E* value) {
    int32_t raw = 0;
    binder_status_t status = AParcel_readInt32(parcel, &raw);
    if (status == STATUS_OK) *value = static_cast<E>(raw);
    return status;
}

inline binder_status_t writeValue(AParcel* parcel, const std::vector<uint8_t>& bytes) {
    if (!fitsWireCount(bytes.size())) return STATUS_BAD_VALUE;
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()));
}
inline binder_status_t readValue(const AParcel* parcel, std::vector<uint8_t>* bytes) {
    return AParcel_readByteArray(parcel, bytes, ndk::AParcel_stdVectorAllocator<int8_t>);
}

inline binder_status_t writeValue(AParcel* parcel, const std::vector<int32_t>& values) {
    if (!fitsWireCount(values.size())) return STATUS_BAD_VALUE;
    return AParcel_writeInt32Array(parcel, values.data(), static_cast<int32_t>(values.size()));
}
inline binder_status_t readValue(const AParcel* parcel, std::vector<int32_t>* values) {
    return AParcel_readInt32Array(parcel, values, ndk::AParcel_stdVectorAllocator<int32_t>);
}

// data() of a std::string is never null and always followed by a zero byte, so an empty
// string goes out as an empty string, never as a null one.
inline binder_status_t writeValue(AParcel* parcel, const std::string& text) {
    if (!fitsWireCount(text.size())) return STATUS_BAD_VALUE;
    return AParcel_writeString(parcel, text.data(), static_cast<int32_t>(text.size()));
}
inline binder_status_t readValue(const AParcel* parcel, std::string* text) {
    return AParcel_readString(parcel, text, ndk::AParcel_stdStringAllocator);
}

inline binder_status_t writeValue(AParcel* parcel, const std::vector<std::string>& texts) {
    if (!fitsWireCount(texts.size())) return STATUS_BAD_VALUE;
    for (const std::string& text : texts) {
        if (!fitsWireCount(text.size())) return STATUS_BAD_VALUE;
    }
    return AParcel_writeStringArray(parcel, &texts, static_cast<int32_t>(texts.size()),
                                    ndk::AParcel_stdVectorStringElementGetter);
}
inline binder_status_t readValue(const AParcel* parcel, std::vector<std::string>* texts) {
    return AParcel_readStringArray(parcel, texts,
                                   ndk::AParcel_stdVectorExternalAllocator<std::string>,
                                   ndk::AParcel_stdVectorStringElementAllocator);
}

// A parcelable as a method argument: the presence marker 1, then its body. A reader
// refuses marker 0 (the package has no nullable parcelable) and takes any other as present.
template <typename P>
auto writeValue(AParcel* parcel, const P& parcelable)
    -> decltype(parcelable.writeToParcel(parcel)) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK) return status;
    return parcelable.writeToParcel(parcel);
}
template <typename P>
auto readValue(const AParcel* parcel, P* parcelable)
    -> decltype(parcelable->readFromParcel(parcel)) {
    int32_t present = 0;
    binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK) return status;
    if (present == 0) return STATUS_UNEXPECTED_NULL;
    return parcelable->readFromParcel(parcel);
}

// An interface reference: one strong-binder entry, through the interface's own operations.
template <typename I>
auto writeValue(AParcel* parcel, const std::shared_ptr<I>& instance)
    -> decltype(I::writeToParcel(parcel, instance)) {
    return I::writeToParcel(parcel, instance);
}
template <typename I>
auto readValue(const AParcel* parcel, std::shared_ptr<I>* instance)
    -> decltype(I::readFromParcel(parcel, instance)) {
    return I::readFromParcel(parcel, instance);
}

// Writes the values in order; the first failure ends the writing.
template <typename... Values>
binder_status_t writeValues([[maybe_unused]] AParcel* parcel, const Values&... values) {
    binder_status_t status = STATUS_OK;
    (void)(((status = writeValue(parcel, values)) == STATUS_OK) && ...);
    return status;
}

// ---- Parcelable bodies -----------------------------------------------------------------

// The size field counts itself and the fields; it is written as 0 and patched once the
// fields are in, so a failed field write leaves a body whose size field says 0.
template <typename... Fields>
binder_status_t writeBody(AParcel* parcel, const Fields&... fields) {
    const int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t status = AParcel_writeInt32(parcel, 0);
    if (status != STATUS_OK) return status;
    status = writeValues(parcel, fields...);
    if (status != STATUS_OK) return status;
    const int32_t end = AParcel_getDataPosition(parcel);
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, end - start);
    AParcel_setDataPosition(parcel, end);
    return STATUS_OK;
}

// Reads the fields that begin inside the declared size, straight into the object; a field
// that begins inside is read whole. The position then moves to the body's end, whatever
// the fields took, so that longer bodies of later versions are skipped.
template <typename... Fields>
binder_status_t readBody(const AParcel* parcel, Fields*... fields) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < 4) return STATUS_BAD_VALUE;
    if (start > std::numeric_limits<int32_t>::max() - size) return STATUS_BAD_VALUE;
    const auto readInside = [&](auto* field) {
        if (AParcel_getDataPosition(parcel) - start >= size) return false;
        status = readValue(parcel, field);
        return status == STATUS_OK;
    };
    (void)(readInside(fields) && ...);
    if (status != STATUS_OK) return status;
    AParcel_setDataPosition(parcel, start + size);
    return STATUS_OK;
}

// ---- Binders and interface references --------------------------------------------------

// Registers an interface's binder class with the object layer's hooks, and the names of the
// ordinary methods (in code order, for the platform's diagnostics); a refused class stays null.
template <size_t N>
AIBinder_Class* defineInterfaceClass(const char* descriptor, AIBinder_Class_onTransact onTransact,
                                     const char* (&methodNames)[N]) {
    AIBinder_Class* clazz = ndk::ICInterface::defineClass(descriptor, onTransact);
    if (clazz != nullptr) AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, methodNames, N);
    return clazz;
}

// A new binder owning a reference to `object` through its user data, marked VINTF-stable
// before anyone else sees it. Null (and nothing marked) when the class is missing or the
// platform makes no binder.
inline ndk::SpAIBinder makeLocalBinder(const AIBinder_Class* clazz, ndk::ICInterface* object) {
    AIBinder* binder = AIBinder_new(clazz, object);
    if (binder != nullptr) AIBinder_markVintfStability(binder);
    return ndk::SpAIBinder(binder);
}

// The reference through which a local binder keeps its object alive, or null for a remote
// binder (which has no user data). It lives as long as the binder.
inline const std::shared_ptr<ndk::ICInterface>* localReference(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    auto* data = static_cast<ndk::ICInterface::ICInterfaceData*>(AIBinder_getUserData(binder));
    return data == nullptr ? nullptr : &data->interface;
}

// No descriptor comparison of our own: the platform's association is the only test.
template <typename I, typename Proxy>
std::shared_ptr<I> interfaceFromBinder(const AIBinder_Class* clazz, const ndk::SpAIBinder& binder) {
    if (!AIBinder_associateClass(binder.get(), clazz)) return nullptr;
    if (std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::asInterface(binder.get())) {
        return std::static_pointer_cast<I>(std::move(local));
    }
    return ndk::SharedRefBase::make<Proxy>(binder);
}

// A null reference and an object without a binder (a default implementation) both write
// the null entry; a local object without a binder gets one now.
template <typename I>
binder_status_t writeInterface(AParcel* parcel, const std::shared_ptr<I>& instance) {
    if (instance == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
    ndk::SpAIBinder binder = instance->asBinder();
    return AParcel_writeStrongBinder(parcel, binder.get());
}

// A null entry and a binder of another interface both give a null reference; the target
// is touched only on success.
template <typename I>
binder_status_t readInterface(const AParcel* parcel, std::shared_ptr<I>* target) {
    ndk::SpAIBinder binder;
    binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
    if (status != STATUS_OK) return status;
    *target = I::fromBinder(binder);
    return STATUS_OK;
}

// No lock: the default is installed before proxies of the interface are in use.
template <typename I>
bool installDefault(std::shared_ptr<I>* slot, const std::shared_ptr<I>& impl) {
    if (impl == nullptr) return false;
    *slot = impl;
    return true;
}

// ---- Proxy side ------------------------------------------------------------------------

// Prepares a parcel on the proxy's binder, fills it with `write` and sends it. Each platform
// call gets its own temporary reference to the binder. `*sent` tells whether the transport
// ran, so that only its -74 leads to the default implementation.
template <typename Write>
binder_status_t transact(ndk::ICInterface& proxy, transaction_code_t code, binder_flags_t flags,
                         Write&& write, ndk::ScopedAParcel* reply, bool* sent) {
    ndk::ScopedAParcel in;
    *sent = false;
    binder_status_t status = AIBinder_prepareTransaction(proxy.asBinder().get(), in.getR());
    if (status != STATUS_OK) return status;
    status = write(in.get());
    if (status != STATUS_OK) return status;
    *sent = true;
    return AIBinder_transact(proxy.asBinder().get(), code, in.getR(), reply->getR(), flags);
}

// An ordinary method: a one-way transaction with the arguments in order. When the peer does
// not serve the code, the same method of the installed default answers with the very
// arguments. An ok result says only that the platform took the transaction.
template <typename I, typename... Params, typename... Args>
ndk::ScopedAStatus callOneWay(ndk::ICInterface& proxy, transaction_code_t code,
                              ndk::ScopedAStatus (I::*method)(Params...), const Args&... args) {
    ndk::ScopedAParcel reply;
    bool sent = false;
    const binder_status_t status = transact(
        proxy, code, kOneWayFlags, [&](AParcel* in) { return writeValues(in, args...); }, &reply,
        &sent);
    if (sent && status == STATUS_UNKNOWN_TRANSACTION && I::default_impl != nullptr) {
        return (I::default_impl.get()->*method)(args...);
    }
    return ndk::ScopedAStatus::fromStatus(status);
}

// A meta-query: a two-way transaction without arguments, a status header, and on an ok
// header the value read straight into *out. `*answered` is set only when the remote
// object's value was read, which is when the caller's cache may learn it.
template <typename I, typename T>
ndk::ScopedAStatus query(ndk::ICInterface& proxy, transaction_code_t code,
                         ndk::ScopedAStatus (I::*method)(T*), T* out, bool* answered) {
    *answered = false;
    ndk::ScopedAParcel reply;
    bool sent = false;
    binder_status_t status = transact(
        proxy, code, kTwoWayFlags, [](AParcel*) { return STATUS_OK; }, &reply, &sent);
    if (sent && status == STATUS_UNKNOWN_TRANSACTION && I::default_impl != nullptr) {
        return (I::default_impl.get()->*method)(out);
    }
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
    AStatus* header = nullptr;
    status = AParcel_readStatusHeader(reply.get(), &header);
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
    ndk::ScopedAStatus remote(header);
    if (!remote.isOk()) return remote;
    status = readValue(reply.get(), out);
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
    *answered = true;
    return ndk::ScopedAStatus::fromStatus(STATUS_OK);
}

// The version: answered from the cache once known. Two threads that both find it unknown
// both ask and both store what they read; -1 read from the peer leaves it unknown.
template <typename I>
ndk::ScopedAStatus queryVersion(ndk::ICInterface& proxy, std::atomic<int32_t>* cache,
                                int32_t* out) {
    const int32_t known = cache->load(std::memory_order_relaxed);
    if (known != -1) {
        *out = known;
        return ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    bool answered = false;
    ndk::ScopedAStatus status =
        query<I>(proxy, kGetInterfaceVersionCode, &I::getInterfaceVersion, out, &answered);
    if (answered) cache->store(*out, std::memory_order_relaxed);
    return status;
}

// The hash: the whole call runs under the proxy's mutex, so concurrent callers of a fresh
// proxy send one transaction when it succeeds. "-1" read from the peer leaves it unknown.
template <typename I>
ndk::ScopedAStatus queryHash(ndk::ICInterface& proxy, std::string* cache, std::mutex* mutex,
                             std::string* out) {
    std::lock_guard<std::mutex> lock(*mutex);
    if (*cache != "-1") {
        *out = *cache;
        return ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    bool answered = false;
    ndk::ScopedAStatus status =
        query<I>(proxy, kGetInterfaceHashCode, &I::getInterfaceHash, out, &answered);
    if (answered) *cache = *out;
    return status;
}

// ---- Dispatcher side -------------------------------------------------------------------

// Reads a method's arguments in order into fresh default values and, when every read
// succeeded, calls the method through its virtual slot. The method's status stays here: a
// one-way caller never sees it, and nothing is written into the reply.
template <typename Object, typename I, typename... Params>
binder_status_t serveCall(Object& object, const AParcel* in,
                          ndk::ScopedAStatus (I::*method)(Params...)) {
    std::tuple<std::decay_t<Params>...> args{};
    binder_status_t status = STATUS_OK;
    std::apply([&](auto&... arg) { (void)(((status = readValue(in, &arg)) == STATUS_OK) && ...); },
               args);
    if (status != STATUS_OK) return status;
    std::apply([&](auto&... arg) { (void)(object.*method)(arg...); }, args);
    return STATUS_OK;
}

inline binder_status_t answerVersion(AParcel* out, int32_t version) {
    const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
    binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, version);
}

inline binder_status_t answerHash(AParcel* out, const std::string& hash) {
    const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
    binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
    if (status != STATUS_OK) return status;
    return AParcel_writeString(out, hash.data(), static_cast<int32_t>(hash.size()));
}

// The dispatcher of an interface whose ordinary methods, in declaration order, are
// `methods` (codes FIRST_CALL_TRANSACTION upward). The meta codes are answered from the
// interface's constants without the object; any other code is -74. An ordinary code on a
// binder without a local object (which binders made by the local-object base never are)
// calls nothing and gives STATUS_UNEXPECTED_NULL.
template <typename I, typename Local, typename... Methods>
binder_status_t dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out,
                         Methods... methods) {
    // The binder lives through its own transaction and keeps its object alive meanwhile, so
    // a plain pointer serves: no reference counting on the hot path.
    const std::shared_ptr<ndk::ICInterface>* reference = localReference(binder);
    Local* const object = reference == nullptr ? nullptr : static_cast<Local*>(reference->get());
    if (code == kGetInterfaceVersionCode) return answerVersion(out, I::version);
    if (code == kGetInterfaceHashCode) return answerHash(out, I::hash);
    if (code < FIRST_CALL_TRANSACTION || code - FIRST_CALL_TRANSACTION >= sizeof...(Methods)) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    if (object == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_status_t result = STATUS_UNKNOWN_TRANSACTION;
    transaction_code_t next = FIRST_CALL_TRANSACTION;
    (void)((next++ == code ? (result = serveCall(*object, in, methods), true) : false) || ...);
    return result;
}

}  // namespace aidl::vendor::tazvo::hardware::radio_radar::binding
