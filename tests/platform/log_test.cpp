// The platform's diagnostics: which level a BINDER_HOST_LOG value selects, which lines each
// level lets through, the shape of a line, and that a disabled line costs no argument
// evaluation.
#include "process/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using binder_host::LogLevel;

// Sets a level for one test and puts the process's own back afterwards.
class LogLevelScope {
  public:
    // The old level is read in the initializer, before the body replaces it. The level belongs to
    // the whole process, so without the destructor it would leak into later tests, also when an
    // ASSERT leaves the test early.
    explicit LogLevelScope(LogLevel level) : saved_(binder_host::logLevel()) {
        binder_host::setLogLevel(level);
    }
    ~LogLevelScope() { binder_host::setLogLevel(saved_); }

  private:
    const LogLevel saved_;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each line runs up to its newline, and the next starts one past it: "a\nb\n" gives "a" and
    // "b" and leaves start at 4, the size of the text. For "a\nb" start stops at 2 of 3, which the
    // check below reports.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the last line lacks its newline";
    return lines;
}

// Logs one line at every level and returns what reached stderr.
std::string logOneOfEach() {
    // The capture must be ended by GetCapturedStderr before another one starts, so each use here
    // is a closed pair.
    testing::internal::CaptureStderr();
    BINDER_LOG(kWarn, "t", "w");
    BINDER_LOG(kInfo, "t", "i");
    BINDER_LOG(kDebug, "t", "d");
    BINDER_LOG(kTrace, "t", "r");
    return testing::internal::GetCapturedStderr();
}

TEST(Log, EachVariableValueSelectsItsLevelAndAnythingElseIsRefused) {
    struct Case {
        const char* value;
        bool known;
        LogLevel level;
    };
    const Case cases[] = {
        {"warn", true, LogLevel::kWarn},   {"info", true, LogLevel::kInfo},
        {"debug", true, LogLevel::kDebug}, {"trace", true, LogLevel::kTrace},
        {"", false, LogLevel::kWarn},      {"INFO", false, LogLevel::kWarn},
        {"info ", false, LogLevel::kWarn}, {"verbose", false, LogLevel::kWarn},
        {nullptr, false, LogLevel::kWarn},
    };
    for (const Case& c : cases) {
        // A null value gets a label of its own, since it can't be printed as a string.
        SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
        // Set beforehand, so that a refused value can be seen to leave the output alone.
        LogLevel level = LogLevel::kWarn;
        EXPECT_EQ(c.known, binder_host::parseLogLevel(c.value, &level));
        EXPECT_EQ(c.level, level);
    }
}

TEST(Log, ALevelLetsThroughItselfAndEveryLevelAboveIt) {
    struct Case {
        LogLevel level;
        std::vector<std::string> bodies;
    };
    // Each list is in the order in which logOneOfEach() writes, and the comparison below checks
    // that order too.
    const Case cases[] = {
        {LogLevel::kWarn, {"w"}},
        {LogLevel::kInfo, {"w", "i"}},
        {LogLevel::kDebug, {"w", "i", "d"}},
        {LogLevel::kTrace, {"w", "i", "d", "r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        LogLevelScope scope(c.level);
        std::vector<std::string> bodies;
        for (const std::string& line : linesOf(logOneOfEach())) {
            // The body is what follows the last space: "binder[7] warn t: w" gives "w". This works
            // because the four bodies contain no space.
            bodies.push_back(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(c.bodies, bodies);
    }
}

TEST(Log, ALineNamesTheProcessTheLevelAndTheTag) {
    LogLevelScope scope(LogLevel::kTrace);
    testing::internal::CaptureStderr();
    BINDER_LOG(kWarn, "registry", "refusing %s: %s", "/tmp/x", "it is a symbolic link");
    BINDER_LOG(kTrace, "conn", "code %d", 7);
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("binder[" + pid + "] warn registry: refusing /tmp/x: it is a symbolic link",
              lines[0]);
    EXPECT_EQ("binder[" + pid + "] trace conn: code 7", lines[1]);
}

TEST(Log, ALineTooLongForOneWriteIsCutAndSaysSo) {
    LogLevelScope scope(LogLevel::kWarn);
    const std::string longText(5000, 'x');
    testing::internal::CaptureStderr();
    BINDER_LOG(kWarn, "t", "%s", longText.c_str());
    BINDER_LOG(kWarn, "t", "after");
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
    // The cut line must keep its newline. Without it, the line that follows would be joined to it
    // and only one line would be found.
    ASSERT_EQ(2u, lines.size());
    // The newline is already removed here, so with it the whole write is at most 1024 bytes,
    // although the text alone had 5000.
    EXPECT_LT(lines[0].size(), 1024u);
    EXPECT_EQ("...", lines[0].substr(lines[0].size() - 3));
    EXPECT_EQ("binder[" + std::to_string(getpid()) + "] warn t: after", lines[1]);
}

TEST(Log, ADisabledLineDoesNotEvaluateItsArgumentsAndAnEnabledOneDoesOnce) {
    int evaluated = 0;
    // Counts its own calls, so an argument evaluated for a disabled line, or twice for an enabled
    // one, shows up in evaluated.
    auto counted = [&evaluated] { return ++evaluated; };
    LogLevelScope scope(LogLevel::kInfo);
    testing::internal::CaptureStderr();
    BINDER_LOG(kDebug, "t", "%d", counted());
    BINDER_LOG(kTrace, "t", "%d", counted());
    // Checked before the enabled line, so that its one evaluation can't hide one from the disabled
    // lines.
    EXPECT_EQ(0, evaluated);
    BINDER_LOG(kInfo, "t", "%d", counted());
    EXPECT_EQ(1, evaluated);
    EXPECT_EQ(1u, linesOf(testing::internal::GetCapturedStderr()).size());
}

TEST(Log, ErrnoSurvivesALine) {
    LogLevelScope scope(LogLevel::kWarn);
    testing::internal::CaptureStderr();
    errno = EAGAIN;
    BINDER_LOG(kWarn, "t", "x");
    // Copied at once, because ending the capture makes system calls that may change errno
    // themselves.
    const int after = errno;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(EAGAIN, after);
}

}  // namespace
