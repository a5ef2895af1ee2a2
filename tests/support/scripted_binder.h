// Test fixtures that put binders behind in-process loopback connections, so that every call
// crosses the whole marshalling path.
//
// Ownership: each fixture owns its connection and the binders it made; destroying it cuts the
// connection and releases them. Every member may be called from any thread.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_host/loopback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace radar_test {

struct RecordedTransaction {
    transaction_code_t code;
    binder_flags_t flags;
    std::vector<uint8_t> data;  // the whole transaction data, header included
    // The bytes behind the transaction header (empty when the header is malformed).
    std::vector<uint8_t> body() const;
};

// A binder of a class with any descriptor, put behind a loopback connection. Every
// transaction that arrives is recorded (through the loopback observer), then handed to
// the handler (default: return STATUS_OK, write nothing).
class ScriptedRemote {
  public:
    using Handler =
        std::function<binder_status_t(transaction_code_t code, const AParcel* in, AParcel* out)>;
    explicit ScriptedRemote(std::string descriptor, Handler handler = {});
    ~ScriptedRemote();  // cuts and releases everything
    ScriptedRemote(const ScriptedRemote&) = delete;
    ScriptedRemote& operator=(const ScriptedRemote&) = delete;

    ndk::SpAIBinder remote() const;  // the remote binder (new reference each call)
    std::vector<RecordedTransaction> transactions() const;  // snapshot, thread-safe
    size_t count() const;
    // Waits until at least n transactions arrived (one-way calls land asynchronously);
    // false after `timeout`.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void setHandler(Handler handler);
    void cut();  // makes the remote binder dead
    AIBinderHost_Loopback* loopback() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
    AIBinder* local_ = nullptr;
    AIBinder* remote_ = nullptr;
    AIBinderHost_Loopback* loopback_ = nullptr;
};

// Puts any local binder behind a new loopback; the returned object owns the connection
// and the remote binder.
class Loopback {
  public:
    explicit Loopback(AIBinder* local);
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    ndk::SpAIBinder remote() const;
    void cut();
    size_t exportedCount() const;
    AIBinderHost_Loopback* get() const;

  private:
    AIBinderHost_Loopback* loopback_ = nullptr;
    AIBinder* remote_ = nullptr;
};

}  // namespace radar_test
