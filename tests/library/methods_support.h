// Helpers shared by the method tests of the three interfaces: an independent encoder of the
// expected wire bytes, recording implementations of the three local-object bases, and a
// helper that sends hand-made transactions.
//
// Ownership and threads: a CallLog is filled on the binder threads that dispatch to the
// recording objects and read on the test thread; every member takes the log's own mutex.
// The encoder and the transaction helper are used by one thread at a time.
#pragma once

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioIndicationType.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace methods_test {

namespace radar = ::aidl::vendor::tazvo::hardware::radio_radar;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr binder_flags_t kOneWayFlags = 0x10000001;
constexpr int32_t kStabilityVintf = 0x3f;
constexpr std::chrono::seconds kWait{10};

// Builds the bytes that the platform's parcel layout gives each value, written out by hand so
// that the expectation does not come from the code under test.
class Bytes {
  public:
    Bytes& i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) data_.push_back(uint8_t(u >> shift));
        return *this;
    }
    Bytes& byteArray(const std::vector<uint8_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        data_.insert(data_.end(), v.begin(), v.end());
        return pad();
    }
    Bytes& int32Array(const std::vector<int32_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (int32_t e : v) i32(e);
        return *this;
    }
    // ASCII text only: each character is one UTF-16 unit.
    Bytes& string16(const std::string& ascii) {
        i32(static_cast<int32_t>(ascii.size()));
        for (char c : ascii) {
            data_.push_back(static_cast<uint8_t>(c));
            data_.push_back(0);
        }
        data_.push_back(0);
        data_.push_back(0);
        return pad();
    }
    Bytes& binderEntry(int32_t kind, int32_t stability) { return i32(kind).i32(stability).i32(0).i32(0); }
    Bytes& nullBinder() { return binderEntry(0, 0); }
    Bytes& vintfBinder() { return binderEntry(1, kStabilityVintf); }
    Bytes& info(int32_t a, int32_t b, int32_t c) { return i32(1).i32(16).i32(a).i32(b).i32(c); }
    const std::vector<uint8_t>& data() const { return data_; }

  private:
    Bytes& pad() {
        while (data_.size() % 4 != 0) data_.push_back(0);
        return *this;
    }
    std::vector<uint8_t> data_;
};

// What AIBinder_prepareTransaction puts in front of the arguments.
inline std::vector<uint8_t> transactionHeader(const char* descriptor) {
    return Bytes().i32(0).i32(-1).i32(0x564E4452).string16(descriptor).data();
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<uint8_t> allByteValues() {
    std::vector<uint8_t> v(256);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

inline radar::RadioResponseInfo info(int32_t a, int32_t b, int32_t c) {
    radar::RadioResponseInfo i;
    i.firstInt32 = a;
    i.secondInt32 = b;
    i.thirdInt32 = c;
    return i;
}

inline radar::RadioIndicationType type(int32_t v) { return static_cast<radar::RadioIndicationType>(v); }

// One call as an implementation saw it. `value` is the int32 argument or the indication type;
// `info` holds the three RadioResponseInfo fields.
struct Call {
    std::string method;
    int32_t value = 0;
    std::vector<int32_t> info;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ints;
    // setResponseFunctions only: whether each reference arrived non-null.
    bool hasResponse = false;
    bool hasIndication = false;

    bool operator==(const Call& o) const {
        return method == o.method && value == o.value && info == o.info && bytes == o.bytes &&
               ints == o.ints && hasResponse == o.hasResponse && hasIndication == o.hasIndication;
    }
};

inline void PrintTo(const Call& c, std::ostream* os) {
    *os << c.method << "(value=" << c.value << " info=[";
    for (int32_t v : c.info) *os << v << ' ';
    *os << "] bytes[" << c.bytes.size() << "]={";
    for (size_t i = 0; i < c.bytes.size() && i < 16; ++i) *os << int(c.bytes[i]) << ' ';
    *os << (c.bytes.size() > 16 ? "...}" : "}") << " ints={";
    for (size_t i = 0; i < c.ints.size() && i < 16; ++i) *os << c.ints[i] << ' ';
    *os << (c.ints.size() > 16 ? "...}" : "}") << " response=" << c.hasResponse
        << " indication=" << c.hasIndication << ")";
}

inline Call call(std::string method, int32_t value, std::vector<uint8_t> bytes) {
    Call c;
    c.method = std::move(method);
    c.value = value;
    c.bytes = std::move(bytes);
    return c;
}
inline Call responseCall(std::string method, std::vector<int32_t> fields, std::vector<uint8_t> bytes) {
    Call c;
    c.method = std::move(method);
    c.info = std::move(fields);
    c.bytes = std::move(bytes);
    return c;
}
inline Call intsCall(std::string method, int32_t value, std::vector<int32_t> ints) {
    Call c;
    c.method = std::move(method);
    c.value = value;
    c.ints = std::move(ints);
    return c;
}
inline Call named(std::string method) {
    Call c;
    c.method = std::move(method);
    return c;
}
inline Call referencesCall(bool hasResponse, bool hasIndication) {
    Call c;
    c.method = "setResponseFunctions";
    c.hasResponse = hasResponse;
    c.hasIndication = hasIndication;
    return c;
}

// Calls seen by one recording object, in arrival order, and what each method answers.
class CallLog {
  public:
    void add(Call c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(c));
        }
        changed_.notify_all();
    }
    bool waitForCount(size_t n) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return calls_.size() >= n; });
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The status every method returns from now on (ok unless set). Set it while no call runs.
    void answerWith(std::function<ndk::ScopedAStatus()> answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    ndk::ScopedAStatus answer() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return answer_ ? answer_() : ndk::ScopedAStatus::ok();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::function<ndk::ScopedAStatus()> answer_;
};

// The recorders derive from a local-object base to serve calls, or from a default
// implementation to see what a proxy falls back with.
template <typename Base>
class RadarRecorder : public Base {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override {
        log.add(named("responseAcknowledgement"));
        return log.answer();
    }
    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override {
        log.add(call("sendRequest", value, data));
        return log.answer();
    }
    ndk::ScopedAStatus setResponseFunctions(
            const std::shared_ptr<radar::IRadioResponseRadar>& response,
            const std::shared_ptr<radar::IRadioIndicationRadar>& indication) override {
        {
            std::lock_guard<std::mutex> lock(refsMutex_);
            response_ = response;
            indication_ = indication;
        }
        log.add(referencesCall(response != nullptr, indication != nullptr));
        return log.answer();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        log.add(call("sendRilRequest", value, data));
        return log.answer();
    }

    // The references of the last setResponseFunctions, kept as a service would keep them.
    std::pair<std::shared_ptr<radar::IRadioResponseRadar>, std::shared_ptr<radar::IRadioIndicationRadar>>
    keptReferences() {
        std::lock_guard<std::mutex> lock(refsMutex_);
        return {response_, indication_};
    }
    void dropReferences() {
        std::lock_guard<std::mutex> lock(refsMutex_);
        response_.reset();
        indication_.reset();
    }

    CallLog log;

  private:
    std::mutex refsMutex_;
    std::shared_ptr<radar::IRadioResponseRadar> response_;
    std::shared_ptr<radar::IRadioIndicationRadar> indication_;
};

inline std::vector<int32_t> fields(const radar::RadioResponseInfo& i) {
    return {i.firstInt32, i.secondInt32, i.thirdInt32};
}

template <typename Base>
class ResponseRecorder : public Base {
  public:
    ndk::ScopedAStatus sendResponse(const radar::RadioResponseInfo& i,
                                    const std::vector<uint8_t>& data) override {
        log.add(responseCall("sendResponse", fields(i), data));
        return log.answer();
    }
    ndk::ScopedAStatus sendRilResponse(const radar::RadioResponseInfo& i,
                                       const std::vector<uint8_t>& data) override {
        log.add(responseCall("sendRilResponse", fields(i), data));
        return log.answer();
    }
    CallLog log;
};

template <typename Base>
class IndicationRecorder : public Base {
  public:
    ndk::ScopedAStatus radarInd(radar::RadioIndicationType t, const std::vector<uint8_t>& data) override {
        log.add(call("radarInd", static_cast<int32_t>(t), data));
        return log.answer();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(radar::RadioIndicationType t,
                                         const std::vector<int32_t>& data) override {
        log.add(intsCall("rilUnsolChrMsgInd", static_cast<int32_t>(t), data));
        return log.answer();
    }
    CallLog log;
};

using RecordingRadar = RadarRecorder<radar::BnRadioRadar>;
using RecordingResponse = ResponseRecorder<radar::BnRadioResponseRadar>;
using RecordingIndication = IndicationRecorder<radar::BnRadioIndicationRadar>;

// Result of a hand-made two-way transaction.
struct RawResult {
    binder_status_t prepare = STATUS_OK;
    binder_status_t write = STATUS_OK;
    binder_status_t transport = STATUS_OK;
    int32_t replySize = -1;  // -1: no reply parcel came back
};

// Prepares a transaction on `binder`, lets `fill` write the arguments, and sends it two-way
// with the vendor flag, so that the dispatcher's result comes back as the transport status.
// `fill` returns the first failing write's status.
inline RawResult transactRaw(AIBinder* binder, transaction_code_t code,
                             const std::function<binder_status_t(AParcel*)>& fill) {
    RawResult r;
    AParcel* in = nullptr;
    r.prepare = AIBinder_prepareTransaction(binder, &in);
    if (r.prepare != STATUS_OK) {
        AParcel_delete(in);
        return r;
    }
    r.write = fill ? fill(in) : STATUS_OK;
    if (r.write != STATUS_OK) {
        AParcel_delete(in);
        return r;
    }
    AParcel* out = nullptr;
    r.transport = AIBinder_transact(binder, code, &in, &out, FLAG_PRIVATE_VENDOR);
    AParcel_delete(in);
    if (out != nullptr) r.replySize = AParcel_getDataSize(out);
    AParcel_delete(out);
    return r;
}

// Writes int32 words one after the other; the first failure is kept and later writes are
// skipped, so a sequence of writes reads as one expression.
class Words {
  public:
    explicit Words(AParcel* p) : p_(p) {}
    Words& i32(int32_t v) {
        if (status_ == STATUS_OK) status_ = AParcel_writeInt32(p_, v);
        return *this;
    }
    Words& bytes(const std::vector<uint8_t>& v) {
        if (status_ == STATUS_OK)
            status_ = AParcel_writeByteArray(p_, reinterpret_cast<const int8_t*>(v.data()),
                                             static_cast<int32_t>(v.size()));
        return *this;
    }
    Words& ints(const std::vector<int32_t>& v) {
        if (status_ == STATUS_OK)
            status_ = AParcel_writeInt32Array(p_, v.data(), static_cast<int32_t>(v.size()));
        return *this;
    }
    Words& binder(AIBinder* b) {
        if (status_ == STATUS_OK) status_ = AParcel_writeStrongBinder(p_, b);
        return *this;
    }
    binder_status_t status() const { return status_; }

  private:
    AParcel* p_;
    binder_status_t status_ = STATUS_OK;
};

}  // namespace methods_test
