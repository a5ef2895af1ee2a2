/*
 * Builds and logs the one line that closes a transaction's trace. write() takes the time since the
 * constructor set start_, has methodOf() turn class and code into a name, and passes it all to
 * logLine(). end() calls write() only if tracing was on at construction, so the fields are filled
 * in by then.
 */
#include "connection/trace.h"

#include <cstring>
#include <string>

#include "core/binder.h"
#include "core/status.h"

namespace binder_host {

namespace {

// The meta transactions every stable interface answers.
constexpr transaction_code_t kGetInterfaceVersion = 0x00ffffff;
constexpr transaction_code_t kGetInterfaceHash = 0x00fffffe;

std::string methodOf(const AIBinder_Class* clazz, transaction_code_t code) {
    std::string name;
    if (clazz != nullptr) {
        const std::string& descriptor = clazz->descriptor;
        const size_t dot = descriptor.rfind('.');
        name = dot == std::string::npos ? descriptor : descriptor.substr(dot + 1);
    }
    const char* method = nullptr;
    if (code == kGetInterfaceVersion) {
        method = "getInterfaceVersion";
    } else if (code == kGetInterfaceHash) {
        method = "getInterfaceHash";
    } else if (clazz != nullptr) {
        // The cast only satisfies the signature; the lookup does not change the class.
        method = AIBinder_Class_getFunctionName(const_cast<AIBinder_Class*>(clazz), code);
    }
    // Class "a.b.IFoo" with no name for the code gives "IFoo", a name without a class stands
    // alone, and "?" means neither is known.
    if (method == nullptr) return name.empty() ? std::string("?") : name;
    return name.empty() ? std::string(method) : name + "." + method;
}

}  // namespace

void TransactionTrace::write(int32_t peerPid, uint32_t handle, binder_status_t status) const {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
    const char* statusText = statusName(status);
    char unnamed[16];
    if (statusText == nullptr) {
        std::snprintf(unnamed, sizeof unnamed, "status %d", int(status));
        statusText = unnamed;
    }
    logLine(LogLevel::kTrace, "transaction",
            "%s pid %d handle %u %s (code %u) flags 0x%x data %zu B -> %s in %lld us",
            sent_ ? "sent to" : "received from", int(peerPid), handle,
            methodOf(clazz_, code_).c_str(), code_, flags_, dataSize_, statusText,
            static_cast<long long>(micros));
}

}  // namespace binder_host
