// Transaction tracing: at BINDER_HOST_LOG=trace, one line per transaction a connection sends
// or receives, e.g.
//   binder[4242] trace transaction: sent to pid 4250 handle 0 IRadioRadar.sendRequest (code 2)
//   flags 0x10000001 data 128 B -> STATUS_OK in 13 us
// The method is "<interface>.<method>": the interface is the last dot-separated part of the
// class's descriptor, the method comes from the class's code-to-name map (or names the two
// meta codes); without one the code stands alone. Off, tracing costs one relaxed load and a
// branch per transaction. Any thread.
#pragma once

#include <android/binder_ibinder.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "process/log.h"

namespace binder_host {

inline bool tracing() { return logEnabled(LogLevel::kTrace); }

// A transaction's trace, begun when it starts; the line is written when it ends.
class TransactionTrace {
  public:
    // `sent`: this process sends it (else it receives it). Costs nothing when not tracing.
    TransactionTrace(bool sent, const AIBinder_Class* clazz, transaction_code_t code,
                     binder_flags_t flags, size_t dataSize)
        : on_(tracing()) {
        if (!on_) return;
        sent_ = sent;
        clazz_ = clazz;
        code_ = code;
        flags_ = flags;
        dataSize_ = dataSize;
        start_ = std::chrono::steady_clock::now();
    }
    // Writes the line: the peer, the handle the binder has on the connection, and the outcome.
    void end(int32_t peerPid, uint32_t handle, binder_status_t status) const {
        if (on_) write(peerPid, handle, status);
    }

  private:
    void write(int32_t peerPid, uint32_t handle, binder_status_t status) const;

    bool on_;
    bool sent_ = false;
    const AIBinder_Class* clazz_ = nullptr;
    transaction_code_t code_ = 0;
    binder_flags_t flags_ = 0;
    size_t dataSize_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace binder_host
