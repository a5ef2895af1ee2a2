// Local binders with a transaction hook given as a std::function, and small helpers to call
// them, for the tests of remote binders and loopback connections. Hooks run on binder
// threads; everything else here is for the test's thread.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <binder_host/inspect.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace remote_test {

using Hook = std::function<binder_status_t(AIBinder* self, transaction_code_t code,
                                           const AParcel* in, AParcel* out)>;

// Counts destructions of hooked binders and lets a test wait for them.
class DestroyCounter {
  public:
    void destroyed() {
        std::lock_guard<std::mutex> lock(mu_);
        ++count_;
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mu_);
        return count_;
    }
    // True once at least `n` destructions happened, false after ten seconds.
    bool waitFor(int n) const {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int count_ = 0;
};

struct HookedData {
    Hook hook;
    DestroyCounter* counter;
};

inline binder_status_t hookedTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                      AParcel* out) {
    auto* data = static_cast<HookedData*>(AIBinder_getUserData(binder));
    return data->hook ? data->hook(binder, code, in, out) : STATUS_OK;
}

inline void* hookedCreate(void* args) { return args; }

inline void hookedDestroy(void* userData) {
    auto* data = static_cast<HookedData*>(userData);
    DestroyCounter* counter = data->counter;
    delete data;
    if (counter != nullptr) counter->destroyed();
}

// One class per descriptor, for the whole process.
inline const AIBinder_Class* hookedClass(const std::string& descriptor) {
    static std::mutex mu;
    static std::map<std::string, const AIBinder_Class*> classes;
    std::lock_guard<std::mutex> lock(mu);
    const AIBinder_Class*& clazz = classes[descriptor];
    if (clazz == nullptr) {
        clazz =
            AIBinder_Class_define(descriptor.c_str(), hookedCreate, hookedDestroy, hookedTransact);
    }
    return clazz;
}

constexpr const char* kDescriptor = "host.test.IHooked";

inline ndk::SpAIBinder makeHooked(Hook hook, DestroyCounter* counter = nullptr,
                                  const std::string& descriptor = kDescriptor) {
    return ndk::SpAIBinder(
        AIBinder_new(hookedClass(descriptor), new HookedData{std::move(hook), counter}));
}

// Attaches the hooked class to a remote binder, so that transactions can be prepared.
inline bool attach(AIBinder* binder, const std::string& descriptor = kDescriptor) {
    return AIBinder_associateClass(binder, hookedClass(descriptor));
}

using Writer = std::function<binder_status_t(AParcel*)>;

// Prepares, fills and sends one transaction; the reply (if any) lands in *reply.
inline binder_status_t call(AIBinder* binder, transaction_code_t code, const Writer& write,
                            ndk::ScopedAParcel* reply = nullptr, binder_flags_t flags = 0) {
    AParcel* in = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(binder, &in);
    if (status != STATUS_OK) return status;
    if (write) {
        status = write(in);
        if (status != STATUS_OK) {
            AParcel_delete(in);
            return status;
        }
    }
    AParcel* out = nullptr;
    status = AIBinder_transact(binder, code, &in, &out, flags);
    if (reply != nullptr) {
        *reply = ndk::ScopedAParcel(out);
    } else {
        AParcel_delete(out);
    }
    return status;
}

inline Writer writeInt(int32_t value) {
    return [value](AParcel* in) { return AParcel_writeInt32(in, value); };
}

inline Writer writeBinder(AIBinder* binder) {
    return [binder](AParcel* in) { return AParcel_writeStrongBinder(in, binder); };
}

inline int32_t readInt(const AParcel* parcel) {
    int32_t value = 0;
    EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_OK);
    return value;
}

inline ndk::SpAIBinder readBinder(const AParcel* parcel) {
    AIBinder* binder = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(parcel, &binder), STATUS_OK);
    return ndk::SpAIBinder(binder);
}

// A one-shot gate that binder threads wait on; waits give up after ten seconds so that a
// broken platform fails the test instead of hanging it.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(mu_);
        return open_;
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace remote_test
