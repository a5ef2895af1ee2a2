// Fixtures for the library's tests: a description of each interface family for typed tests,
// recording implementations of the three interfaces, an independent encoder of the expected
// wire bytes, and helpers that send hand-made transactions and read parcels as bytes.
//
// Ownership and threads: a CallLog is filled on the binder threads that dispatch to the
// recording objects and read on the test's thread; every member takes the log's own mutex.
// Everything else here is meant for the test's own thread.
#pragma once

#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioIndicationType.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/RadioResponseInfo.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace radar_test {

namespace rr = ::aidl::vendor::tazvo::hardware::radio_radar;

inline constexpr char kPackageHash[] = "e6d48a9ffea9f9e0ca835a1ad64e0343e752065b";
inline constexpr int32_t kPackageVersion = 2;
inline constexpr transaction_code_t kHashCode = 16777214;
inline constexpr transaction_code_t kVersionCode = 16777215;
inline constexpr binder_flags_t kTwoWayFlags = 0x10000000;
inline constexpr binder_flags_t kOneWayFlags = 0x10000001;
inline constexpr int32_t kStabilityVintf = 0x3f;
inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr std::chrono::seconds kWait{10};

// ---------------------------------------------------------------------------------------------
// Bytes on the wire.

// Builds the bytes that the platform's parcel layout gives each value, written out by hand so
// that the expectation does not come from the code under test.
class Wire {
  public:
    Wire& i32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<uint8_t>(u >> shift));
        return *this;
    }
    // ASCII text as the platform writes a string: UTF-16 length, the units, a zero unit, padding.
    Wire& str(const std::string& ascii) {
        i32(static_cast<int32_t>(ascii.size()));
        for (char c : ascii) {
            bytes_.push_back(static_cast<uint8_t>(c));
            bytes_.push_back(0);
        }
        bytes_.push_back(0);
        bytes_.push_back(0);
        return pad();
    }
    Wire& byteArray(const std::vector<uint8_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return pad();
    }
    Wire& int32Array(const std::vector<int32_t>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (int32_t e : v) i32(e);
        return *this;
    }
    Wire& binderEntry(int32_t kind, int32_t stability) {
        return i32(kind).i32(stability).i32(0).i32(0);
    }
    Wire& nullBinder() { return binderEntry(0, 0); }
    Wire& vintfBinder() { return binderEntry(1, kStabilityVintf); }
    // A present RadioResponseInfo: presence marker, body size, the three fields.
    Wire& info(int32_t a, int32_t b, int32_t c) { return i32(1).i32(16).i32(a).i32(b).i32(c); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    Wire& pad() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// What AIBinder_prepareTransaction puts in front of the arguments.
inline std::vector<uint8_t> transactionHeader(const char* descriptor) {
    return Wire().i32(0).i32(-1).i32(0x564E4452).str(descriptor).bytes();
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

inline rr::RadioResponseInfo info(int32_t a, int32_t b, int32_t c) {
    rr::RadioResponseInfo i;
    i.firstInt32 = a;
    i.secondInt32 = b;
    i.thirdInt32 = c;
    return i;
}

inline rr::RadioIndicationType type(int32_t v) { return static_cast<rr::RadioIndicationType>(v); }

// The whole data of a parcel that holds no binder entries. A null parcel reads as empty.
inline std::vector<uint8_t> parcelBytes(const AParcel* parcel) {
    if (parcel == nullptr) return {};
    const int32_t size = AParcel_getDataSize(parcel);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0) {
        EXPECT_EQ(STATUS_OK, AParcel_marshal(parcel, bytes.data(), 0, bytes.size()));
    }
    return bytes;
}

inline int32_t parcelSize(const AParcel* parcel) {
    return parcel == nullptr ? 0 : AParcel_getDataSize(parcel);
}

// A parcel filled by `fill`, positioned at its start again.
inline ndk::ScopedAParcel makeParcel(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel(AParcel_create());
    fill(parcel.get());
    EXPECT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    return parcel;
}

// What the platform's own read of a byte array gives for the data `fill` writes; the expected
// result of a dispatcher that meets the same bytes.
inline binder_status_t byteArrayReadStatus(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel = makeParcel(fill);
    std::vector<int8_t> sink;
    return AParcel_readByteArray(parcel.get(), &sink, ndk::AParcel_stdVectorAllocator<int8_t>);
}

inline binder_status_t int32ArrayReadStatus(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel = makeParcel(fill);
    std::vector<int32_t> sink;
    return AParcel_readInt32Array(parcel.get(), &sink, ndk::AParcel_stdVectorAllocator<int32_t>);
}

inline binder_status_t int32ReadStatus(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel = makeParcel(fill);
    int32_t sink = 0;
    return AParcel_readInt32(parcel.get(), &sink);
}

inline binder_status_t binderReadStatus(const std::function<void(AParcel*)>& fill) {
    ndk::ScopedAParcel parcel = makeParcel(fill);
    ndk::SpAIBinder sink;
    return AParcel_readStrongBinder(parcel.get(), sink.getR());
}

inline void writeInt32s(AParcel* parcel, const std::vector<int32_t>& words) {
    for (int32_t word : words) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel, word));
}

// Writes values one after the other; the first failure is kept and later writes are skipped,
// so a sequence of writes reads as one expression.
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

// Result of one transaction sent with a parcel the test fills itself.
struct Outcome {
    binder_status_t status = STATUS_OK;
    ndk::ScopedAParcel reply;  // null when no reply parcel came back
};

// Sends `code` on `binder` (which must have a class) with the arguments `writeArgs` puts
// behind the transaction header. With kTwoWayFlags, which carry the vendor flag, the
// dispatcher's own result comes back as the status.
inline Outcome transactRaw(AIBinder* binder, transaction_code_t code, binder_flags_t flags,
                           const std::function<void(AParcel*)>& writeArgs) {
    Outcome outcome;
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder, &in));
    if (in == nullptr) {
        outcome.status = STATUS_UNKNOWN_ERROR;
        return outcome;
    }
    if (writeArgs) writeArgs(in);
    AParcel* out = nullptr;
    outcome.status = AIBinder_transact(binder, code, &in, &out, flags);
    outcome.reply.set(out);
    return outcome;
}

// A binder on which no transaction can be prepared, with the status the preparation gives and
// a name for the trace.
struct Unpreparable {
    const char* name;
    ndk::SpAIBinder binder;
    binder_status_t prepareStatus;
};

// No binder at all, and `unrelated`: a remote binder that was never given a class.
inline std::vector<Unpreparable> unpreparableBinders(const ndk::SpAIBinder& unrelated) {
    std::vector<Unpreparable> binders;
    for (const ndk::SpAIBinder& binder : {ndk::SpAIBinder(), unrelated}) {
        AParcel* probe = nullptr;
        const binder_status_t status = AIBinder_prepareTransaction(binder.get(), &probe);
        AParcel_delete(probe);
        binders.push_back(
            {binder.get() == nullptr ? "null binder" : "binder without a class", binder, status});
    }
    return binders;
}

// ---------------------------------------------------------------------------------------------
// Replies a scripted far end sends.

inline binder_status_t writeOkHeader(AParcel* out) {
    AStatus* ok = AStatus_newOk();
    const binder_status_t status = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return status;
}

inline binder_status_t writeVersionReply(AParcel* out, int32_t version) {
    const binder_status_t status = writeOkHeader(out);
    return status != STATUS_OK ? status : AParcel_writeInt32(out, version);
}

inline binder_status_t writeHashReply(AParcel* out, const std::string& hash) {
    const binder_status_t status = writeOkHeader(out);
    return status != STATUS_OK
               ? status
               : AParcel_writeString(out, hash.data(), static_cast<int32_t>(hash.size()));
}

// ---------------------------------------------------------------------------------------------
// Recording implementations.

// One call as an implementation saw it. `value` is the int32 argument or the indication type;
// `info` holds the three RadioResponseInfo fields; `args` the arguments of a dump or shell
// command.
struct Call {
    std::string method;
    int32_t value = 0;
    std::vector<int32_t> info;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ints;
    std::vector<std::string> args;
    // setResponseFunctions only: whether each reference arrived non-null.
    bool hasResponse = false;
    bool hasIndication = false;

    bool operator==(const Call& o) const {
        return method == o.method && value == o.value && info == o.info && bytes == o.bytes &&
               ints == o.ints && args == o.args && hasResponse == o.hasResponse &&
               hasIndication == o.hasIndication;
    }
};

inline void PrintTo(const Call& c, std::ostream* os) {
    *os << c.method << "(value=" << c.value << " info=[";
    for (int32_t v : c.info) *os << v << ' ';
    *os << "] bytes[" << c.bytes.size() << "]={";
    for (size_t i = 0; i < c.bytes.size() && i < 16; ++i) *os << int(c.bytes[i]) << ' ';
    *os << (c.bytes.size() > 16 ? "...}" : "}") << " ints={";
    for (size_t i = 0; i < c.ints.size() && i < 16; ++i) *os << c.ints[i] << ' ';
    *os << (c.ints.size() > 16 ? "...}" : "}") << " args={";
    for (const std::string& a : c.args) *os << '"' << a << "\" ";
    *os << "} response=" << c.hasResponse << " indication=" << c.hasIndication << ")";
}

inline Call call(std::string method, int32_t value, std::vector<uint8_t> bytes) {
    Call c;
    c.method = std::move(method);
    c.value = value;
    c.bytes = std::move(bytes);
    return c;
}
inline Call responseCall(std::string method, std::vector<int32_t> fields,
                         std::vector<uint8_t> bytes) {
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
// A dump ("dump") or shell command ("shell") with its arguments.
inline Call hookCall(std::string hook, std::vector<std::string> args) {
    Call c;
    c.method = std::move(hook);
    c.args = std::move(args);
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
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    // The status every method returns from now on (ok unless set). Set it while no call runs.
    void answerWith(std::function<ndk::ScopedAStatus()> answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    // Shorthand for answering every later call with the exception `code`.
    void failWith(binder_exception_t code) {
        answerWith([code] { return ndk::ScopedAStatus::fromExceptionCode(code); });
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
        const std::shared_ptr<rr::IRadioResponseRadar>& response,
        const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override {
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
    std::pair<std::shared_ptr<rr::IRadioResponseRadar>, std::shared_ptr<rr::IRadioIndicationRadar>>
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
    std::shared_ptr<rr::IRadioResponseRadar> response_;
    std::shared_ptr<rr::IRadioIndicationRadar> indication_;
};

inline std::vector<int32_t> fields(const rr::RadioResponseInfo& i) {
    return {i.firstInt32, i.secondInt32, i.thirdInt32};
}

template <typename Base>
class ResponseRecorder : public Base {
  public:
    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo& i,
                                    const std::vector<uint8_t>& data) override {
        log.add(responseCall("sendResponse", fields(i), data));
        return log.answer();
    }
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& i,
                                       const std::vector<uint8_t>& data) override {
        log.add(responseCall("sendRilResponse", fields(i), data));
        return log.answer();
    }
    CallLog log;
};

template <typename Base>
class IndicationRecorder : public Base {
  public:
    ndk::ScopedAStatus radarInd(rr::RadioIndicationType t,
                                const std::vector<uint8_t>& data) override {
        log.add(call("radarInd", static_cast<int32_t>(t), data));
        return log.answer();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(rr::RadioIndicationType t,
                                         const std::vector<int32_t>& data) override {
        log.add(intsCall("rilUnsolChrMsgInd", static_cast<int32_t>(t), data));
        return log.answer();
    }
    CallLog log;
};

using RecordingRadar = RadarRecorder<rr::BnRadioRadar>;
using RecordingResponse = ResponseRecorder<rr::BnRadioResponseRadar>;
using RecordingIndication = IndicationRecorder<rr::BnRadioIndicationRadar>;

// A recording object whose dump and shell-command overrides log their arguments and write
// them, as one line, to the descriptor they are given, to see whether a request reached it.
template <typename Base>
class HookedLocal : public Base {
  public:
    binder_status_t dump(int fd, const char** args, uint32_t count) override {
        return record("dump", fd, args, count);
    }
    binder_status_t handleShellCommand(int, int out, int, const char** args,
                                       uint32_t count) override {
        return record("shell", out, args, count);
    }

  private:
    binder_status_t record(const char* hook, int fd, const char** args, uint32_t count) {
        std::string line = hook;
        std::vector<std::string> words;
        for (uint32_t i = 0; i < count; ++i) {
            words.emplace_back(args[i]);
            line += " " + words.back();
        }
        this->log.add(hookCall(hook, std::move(words)));
        line += "\n";
        return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
    }
};

// ---------------------------------------------------------------------------------------------
// The three families, for typed tests.

// Each family names its classes, the recording local object, the interface of another family
// (for "wrong interface" cases), the first code it does not serve, and one ordinary call made
// both through the C++ method and as hand-written arguments, with the call it records.
struct RadarFamily {
    using IX = rr::IRadioRadar;
    using BnX = rr::BnRadioRadar;
    using BpX = rr::BpRadioRadar;
    using Default = rr::IRadioRadarDefault;
    using Local = RecordingRadar;
    using RecordingDefault = RadarRecorder<rr::IRadioRadarDefault>;
    using OtherLocal = RecordingResponse;
    static constexpr const char* kDescriptor = "vendor.tazvo.hardware.radio_radar.IRadioRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 5;
    static std::vector<std::string> methodNames() {
        return {"responseAcknowledgement", "sendRequest", "setResponseFunctions", "sendRilRequest"};
    }

    static constexpr transaction_code_t kCallCode = 2;
    static ndk::ScopedAStatus call(IX& x) { return x.sendRequest(-7, {0x00, 0x7f, 0x80, 0xff}); }
    static void writeCallArgs(AParcel* in) {
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, -7));
        const int8_t data[] = {0x00, 0x7f, -128, -1};
        ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(in, data, 4));
    }
    static Call expectedCall() {
        return radar_test::call("sendRequest", -7, {0x00, 0x7f, 0x80, 0xff});
    }
};

struct ResponseFamily {
    using IX = rr::IRadioResponseRadar;
    using BnX = rr::BnRadioResponseRadar;
    using BpX = rr::BpRadioResponseRadar;
    using Default = rr::IRadioResponseRadarDefault;
    using Local = RecordingResponse;
    using RecordingDefault = ResponseRecorder<rr::IRadioResponseRadarDefault>;
    using OtherLocal = RecordingIndication;
    static constexpr const char* kDescriptor =
        "vendor.tazvo.hardware.radio_radar.IRadioResponseRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 3;
    static std::vector<std::string> methodNames() { return {"sendResponse", "sendRilResponse"}; }

    static constexpr transaction_code_t kCallCode = 1;
    static ndk::ScopedAStatus call(IX& x) {
        rr::RadioResponseInfo info;
        info.firstInt32 = 1;
        info.secondInt32 = -2;
        info.thirdInt32 = 3;
        return x.sendResponse(info, {0x42});
    }
    static void writeCallArgs(AParcel* in) {
        for (int32_t word : {1, 16, 1, -2, 3}) ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, word));
        const int8_t data[] = {0x42};
        ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(in, data, 1));
    }
    static Call expectedCall() { return responseCall("sendResponse", {1, -2, 3}, {0x42}); }
};

struct IndicationFamily {
    using IX = rr::IRadioIndicationRadar;
    using BnX = rr::BnRadioIndicationRadar;
    using BpX = rr::BpRadioIndicationRadar;
    using Default = rr::IRadioIndicationRadarDefault;
    using Local = RecordingIndication;
    using RecordingDefault = IndicationRecorder<rr::IRadioIndicationRadarDefault>;
    using OtherLocal = RecordingRadar;
    static constexpr const char* kDescriptor =
        "vendor.tazvo.hardware.radio_radar.IRadioIndicationRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 3;
    static std::vector<std::string> methodNames() { return {"radarInd", "rilUnsolChrMsgInd"}; }

    static constexpr transaction_code_t kCallCode = 2;
    static ndk::ScopedAStatus call(IX& x) {
        return x.rilUnsolChrMsgInd(static_cast<rr::RadioIndicationType>(9), {INT32_MIN, 0, 5});
    }
    static void writeCallArgs(AParcel* in) {
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 9));
        const int32_t data[] = {INT32_MIN, 0, 5};
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(in, data, 3));
    }
    static Call expectedCall() { return intsCall("rilUnsolChrMsgInd", 9, {kMin, 0, 5}); }
};

using AllFamilies = ::testing::Types<RadarFamily, ResponseFamily, IndicationFamily>;

struct FamilyNames {
    template <typename F>
    static std::string GetName(int) {
        if (std::is_same<F, RadarFamily>::value) return "IRadioRadar";
        if (std::is_same<F, ResponseFamily>::value) return "IRadioResponseRadar";
        return "IRadioIndicationRadar";
    }
};

// ---------------------------------------------------------------------------------------------
// Far ends and statuses.

// A local binder with the interface's descriptor but a hook of the test's own that answers
// every code with one status, set at construction and changeable with answer(), and remembers
// each code. A one-way call on a remote binder never learns what the far end answered, so this
// is how an ordinary method meets -74: a proxy built directly on a local binder gets the hook's
// result as its transport status.
template <typename F>
class FixedAnswerBinder {
  public:
    explicit FixedAnswerBinder(binder_status_t answer) : state_(answer) {
        static AIBinder_Class* const clazz = AIBinder_Class_define(
            F::kDescriptor, [](void* args) { return args; }, [](void*) {},
            [](AIBinder* binder, transaction_code_t code, const AParcel*, AParcel*) {
                auto* state = static_cast<State*>(AIBinder_getUserData(binder));
                std::lock_guard<std::mutex> lock(state->mutex);
                state->codes.push_back(code);
                return state->answer;
            });
        binder_.set(AIBinder_new(clazz, &state_));
    }
    const ndk::SpAIBinder& binder() const { return binder_; }
    void answer(binder_status_t answer) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.answer = answer;
    }
    std::vector<transaction_code_t> codes() {
        std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.codes;
    }

  private:
    struct State {
        explicit State(binder_status_t a) : answer(a) {}
        std::mutex mutex;
        binder_status_t answer;
        std::vector<transaction_code_t> codes;
    };
    State state_;
    ndk::SpAIBinder binder_;  // released before state_
};

// What a proxy returns when its transaction failed with `code`.
inline void expectTransportStatus(binder_status_t code, const ndk::ScopedAStatus& status) {
    EXPECT_EQ(EX_TRANSACTION_FAILED, status.getExceptionCode());
    EXPECT_EQ(code, status.getStatus());
}

// ---------------------------------------------------------------------------------------------
// Descriptors.

// A pipe whose read end never blocks, for seeing what a hook wrote to a descriptor.
class Pipe {
  public:
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(0, ::pipe(fds));
        read_ = fds[0];
        write_ = fds[1];
        EXPECT_EQ(0, ::fcntl(read_, F_SETFL, O_NONBLOCK));
    }
    ~Pipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writeEnd() const { return write_; }
    // Everything written so far.
    std::string drain() const {
        std::string text;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace radar_test
