// Transaction tracing: at the trace level each transaction across a connection is one line on
// the sending side and one on the receiving side, naming its method from the class's map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process/log.h"
#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using binder_host::LogLevel;
using namespace remote_test;

constexpr const char* kTraced = "host.test.ITraced";

// The class's code-to-name map: code 1 is "first", code 2 "second".
const char* gNames[] = {"first", "second"};

ndk::SpAIBinder makeTraced(Hook hook) {
    static const AIBinder_Class* clazz = [] {
        AIBinder_Class* c =
            AIBinder_Class_define(kTraced, hookedCreate, hookedDestroy, hookedTransact);
        AIBinder_Class_setTransactionCodeToFunctionNameMap(c, gNames, 2);
        return c;
    }();
    return ndk::SpAIBinder(AIBinder_new(clazz, new HookedData{std::move(hook), nullptr}));
}

bool attachTraced(AIBinder* binder) {
    return AIBinder_associateClass(binder, AIBinder_getClass(makeTraced(nullptr).get()));
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs `calls` on a remote of a traced binder at `level`, and gives what reached stderr.
std::string traceOf(LogLevel level, const std::function<void(AIBinder*)>& calls) {
    Gate oneway;
    ndk::SpAIBinder local = makeTraced(
        [&](AIBinder*, transaction_code_t code, const AParcel*, AParcel*) -> binder_status_t {
            if (code == 2) oneway.open();
            return code == 7 ? STATUS_BAD_VALUE : STATUS_OK;
        });
    radar_test::Loopback loopback(local.get());
    ndk::SpAIBinder remote = loopback.remote();
    EXPECT_TRUE(attachTraced(remote.get()));
    const LogLevel saved = binder_host::logLevel();
    binder_host::setLogLevel(level);
    testing::internal::CaptureStderr();
    calls(remote.get());
    EXPECT_TRUE(oneway.wait());
    loopback.cut();  // the receiving side's lines are written before its work counts as done
    const std::string text = testing::internal::GetCapturedStderr();
    binder_host::setLogLevel(saved);
    return text;
}

void makeCalls(AIBinder* remote) {
    EXPECT_EQ(call(remote, 1, writeInt(5)), STATUS_OK);
    EXPECT_EQ(call(remote, 0x00ffffff, nullptr), STATUS_OK);
    EXPECT_EQ(call(remote, 7, nullptr), STATUS_BAD_VALUE);
    EXPECT_EQ(call(remote, 2, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
}

TEST(TransactionTrace, EachTransactionIsOneLineOnEitherSideNamingItsMethodAndOutcome) {
    const std::string text = traceOf(LogLevel::kTrace, makeCalls);
    // The transaction header of this class is 4 words and the descriptor string.
    const std::string header = std::to_string(12 + 4 + ((strlen(kTraced) + 1) * 2 + 3) / 4 * 4);
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* what;
        std::string line;
    } expected[] = {
        {"a named two-way call", " handle 0 ITraced.first (code 1) flags 0x0 data " +
                                     std::to_string(std::stoul(header) + 4) +
                                     " B -> STATUS_OK in "},
        {"a meta code", " handle 0 ITraced.getInterfaceVersion (code 16777215) flags 0x0 data " +
                            header + " B -> STATUS_OK in "},
        {"a code the map does not name",
         " handle 0 ITraced (code 7) flags 0x0 data " + header + " B -> STATUS_BAD_VALUE in "},
        {"a named one-way call",
         " handle 0 ITraced.second (code 2) flags 0x1 data " + header + " B -> STATUS_OK in "},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(1u, count(text, "trace transaction: sent to pid " + pid + e.line)) << text;
        EXPECT_EQ(1u, count(text, "trace transaction: received from pid " + pid + e.line)) << text;
    }
    // The descriptor query made by attaching a class is no transaction: nothing else traced.
    EXPECT_EQ(8u, count(text, "trace transaction: ")) << text;
}

TEST(TransactionTrace, BelowTheTraceLevelNothingIsWritten) {
    EXPECT_EQ(0u, count(traceOf(LogLevel::kDebug, makeCalls), "transaction"));
}

}  // namespace
