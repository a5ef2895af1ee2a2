// Fixtures for the library's tests: a description of each interface family for typed tests,
// minimal local objects that record every call that reaches them, and helpers that build and
// read parcels as bytes.
//
// The recording objects are called on binder threads; their logs are safe to read from the
// test's thread. Everything else here is meant for the test's own thread.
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
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace radar_test {

namespace rr = ::aidl::vendor::tazvo::hardware::radio_radar;

inline constexpr char kPackageHash[] = "e6d48a9ffea9f9e0ca835a1ad64e0343e752065b";
inline constexpr int32_t kPackageVersion = 2;
inline constexpr transaction_code_t kHashCode = 16777214;
inline constexpr transaction_code_t kVersionCode = 16777215;
inline constexpr binder_flags_t kTwoWayFlags = 0x10000000;
inline constexpr binder_flags_t kOneWayFlags = 0x10000001;

// ---------------------------------------------------------------------------------------------
// Bytes on the wire.

// Builds the little-endian words the platform puts into a parcel, for comparing whole parcels.
class Wire {
  public:
    Wire& i32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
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
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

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

// Result of one transaction sent with a parcel the test fills itself.
struct Outcome {
    binder_status_t status = STATUS_OK;
    ndk::ScopedAParcel reply;
};

// Sends `code` on `binder` (which must have a class) with the arguments `writeArgs` puts
// behind the transaction header.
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
// Recording local objects.

// Calls seen by one local object, in arrival order. Written on binder threads.
class CallLog {
  public:
    void add(std::string entry) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

inline std::string describeBytes(const std::vector<uint8_t>& data) {
    std::string text = "[";
    char digits[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += (i == 0 ? "" : " ");
        text += digits;
    }
    return text + "]";
}

inline std::string describeInts(const std::vector<int32_t>& data) {
    std::string text = "[";
    for (size_t i = 0; i < data.size(); ++i) text += (i == 0 ? "" : " ") + std::to_string(data[i]);
    return text + "]";
}

inline std::string describeInfo(const rr::RadioResponseInfo& info) {
    return "{" + std::to_string(info.firstInt32) + "," + std::to_string(info.secondInt32) + "," +
           std::to_string(info.thirdInt32) + "}";
}

template <typename Interface>
std::string describeRef(const std::shared_ptr<Interface>& ref) {
    if (!ref) return "null";
    return ref->isRemote() ? "remote" : "local";
}

// What every recording object shares: the log, the status its methods return, and dump and
// shell-command hooks that leave a trace in the log and on the descriptor they are given.
class Recorder {
  public:
    CallLog log;

    // Makes every later method call return an error status instead of ok.
    void failMethods() { fail_ = true; }

  protected:
    ndk::ScopedAStatus record(std::string entry) {
        log.add(std::move(entry));
        return fail_ ? ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE)
                     : ndk::ScopedAStatus::ok();
    }
    binder_status_t recordHook(const char* hook, int fd, const char** args, uint32_t count) {
        std::string entry = hook;
        for (uint32_t i = 0; i < count; ++i) entry += std::string(" ") + args[i];
        log.add(entry);
        const std::string line = entry + "\n";
        return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
    }

  private:
    std::atomic<bool> fail_{false};
};

// Implementations of the interfaces' own methods that record each call. `Base` is the
// family's local-object base for a local object, or its default implementation for a default
// that records what a proxy falls back with.
template <typename Base>
class RadioRadarRecorder : public Base, public Recorder {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override {
        return record("responseAcknowledgement()");
    }
    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return record("sendRequest(" + std::to_string(value) + "," + describeBytes(data) + ")");
    }
    ndk::ScopedAStatus setResponseFunctions(
            const std::shared_ptr<rr::IRadioResponseRadar>& response,
            const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override {
        return record("setResponseFunctions(" + describeRef(response) + "," +
                      describeRef(indication) + ")");
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        return record("sendRilRequest(" + std::to_string(value) + "," + describeBytes(data) + ")");
    }
};

template <typename Base>
class RadioResponseRadarRecorder : public Base, public Recorder {
  public:
    ndk::ScopedAStatus sendResponse(const rr::RadioResponseInfo& info,
                                    const std::vector<uint8_t>& data) override {
        return record("sendResponse(" + describeInfo(info) + "," + describeBytes(data) + ")");
    }
    ndk::ScopedAStatus sendRilResponse(const rr::RadioResponseInfo& info,
                                       const std::vector<uint8_t>& data) override {
        return record("sendRilResponse(" + describeInfo(info) + "," + describeBytes(data) + ")");
    }
};

template <typename Base>
class RadioIndicationRadarRecorder : public Base, public Recorder {
  public:
    ndk::ScopedAStatus radarInd(rr::RadioIndicationType type,
                                const std::vector<uint8_t>& data) override {
        return record("radarInd(" + std::to_string(static_cast<int32_t>(type)) + "," +
                      describeBytes(data) + ")");
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(rr::RadioIndicationType type,
                                         const std::vector<int32_t>& data) override {
        return record("rilUnsolChrMsgInd(" + std::to_string(static_cast<int32_t>(type)) + "," +
                      describeInts(data) + ")");
    }
};

using RecordingRadioRadar = RadioRadarRecorder<rr::BnRadioRadar>;
using RecordingRadioResponseRadar = RadioResponseRadarRecorder<rr::BnRadioResponseRadar>;
using RecordingRadioIndicationRadar = RadioIndicationRadarRecorder<rr::BnRadioIndicationRadar>;

// The same objects with dump and shell-command overrides that write their arguments to the
// descriptor and log them, to see whether a request reached the object.
template <typename Base>
class HookedLocal : public Base {
  public:
    binder_status_t dump(int fd, const char** args, uint32_t count) override {
        return this->recordHook("dump", fd, args, count);
    }
    binder_status_t handleShellCommand(int, int out, int, const char** args,
                                       uint32_t count) override {
        return this->recordHook("shell", out, args, count);
    }
};

// ---------------------------------------------------------------------------------------------
// The three families, for typed tests.

// Each family names its classes, the recording local object, the interface of another family
// (for "wrong interface" cases), the first code it does not serve, and one ordinary call made
// both through the C++ method and as hand-written arguments, with the log entry it leaves.
struct RadarFamily {
    using IX = rr::IRadioRadar;
    using BnX = rr::BnRadioRadar;
    using BpX = rr::BpRadioRadar;
    using Default = rr::IRadioRadarDefault;
    using Local = RecordingRadioRadar;
    using RecordingDefault = RadioRadarRecorder<rr::IRadioRadarDefault>;
    using OtherLocal = RecordingRadioResponseRadar;
    static constexpr const char* kDescriptor = "vendor.tazvo.hardware.radio_radar.IRadioRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 5;

    static constexpr transaction_code_t kCallCode = 2;
    static ndk::ScopedAStatus call(IX& x) { return x.sendRequest(-7, {0x00, 0x7f, 0x80, 0xff}); }
    static void writeCallArgs(AParcel* in) {
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, -7));
        const int8_t data[] = {0x00, 0x7f, -128, -1};
        ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(in, data, 4));
    }
    static constexpr const char* kCallEntry = "sendRequest(-7,[00 7f 80 ff])";
};

struct ResponseFamily {
    using IX = rr::IRadioResponseRadar;
    using BnX = rr::BnRadioResponseRadar;
    using BpX = rr::BpRadioResponseRadar;
    using Default = rr::IRadioResponseRadarDefault;
    using Local = RecordingRadioResponseRadar;
    using RecordingDefault = RadioResponseRadarRecorder<rr::IRadioResponseRadarDefault>;
    using OtherLocal = RecordingRadioIndicationRadar;
    static constexpr const char* kDescriptor =
            "vendor.tazvo.hardware.radio_radar.IRadioResponseRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 3;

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
    static constexpr const char* kCallEntry = "sendResponse({1,-2,3},[42])";
};

struct IndicationFamily {
    using IX = rr::IRadioIndicationRadar;
    using BnX = rr::BnRadioIndicationRadar;
    using BpX = rr::BpRadioIndicationRadar;
    using Default = rr::IRadioIndicationRadarDefault;
    using Local = RecordingRadioIndicationRadar;
    using RecordingDefault = RadioIndicationRadarRecorder<rr::IRadioIndicationRadarDefault>;
    using OtherLocal = RecordingRadioRadar;
    static constexpr const char* kDescriptor =
            "vendor.tazvo.hardware.radio_radar.IRadioIndicationRadar";
    static constexpr transaction_code_t kFirstUnservedCode = 3;

    static constexpr transaction_code_t kCallCode = 2;
    static ndk::ScopedAStatus call(IX& x) {
        return x.rilUnsolChrMsgInd(static_cast<rr::RadioIndicationType>(9), {INT32_MIN, 0, 5});
    }
    static void writeCallArgs(AParcel* in) {
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, 9));
        const int32_t data[] = {INT32_MIN, 0, 5};
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32Array(in, data, 3));
    }
    static constexpr const char* kCallEntry = "rilUnsolChrMsgInd(9,[-2147483648 0 5])";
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
