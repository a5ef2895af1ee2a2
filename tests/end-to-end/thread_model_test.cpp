// The thread model across processes: a client that gives the platform no thread still gets
// the answers to its two-way calls, but its one-way callbacks wait (a warning says so, once)
// until it gives one, by starting its pool or by polling on its own main thread.
#include <gtest/gtest.h>

#include <string>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using e2e::Child;
using e2e::ChildOptions;
using e2e::examplePath;
using e2e::occurrences;
using e2e::PrivateRegistry;
using e2e::testProgramPath;

struct GivenThread {
    const char* name;
    bool poll;
    const char* after;  // the client's last line
};

class ThreadModel : public ::testing::TestWithParam<GivenThread> {};

TEST_P(ThreadModel, CallbacksWaitUntilTheClientGivesAThreadAndTheWaitIsReportedOnce) {
    const GivenThread& given = GetParam();
    PrivateRegistry registry;
    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    constexpr int kRequests = 20;
    std::vector<std::string> args{"--instance", radar_demo::kInstance, "--count",
                                  std::to_string(kRequests)};
    if (given.poll) args.push_back("--poll");
    Child client(testProgramPath("poolless_client"), args, registry.path(), ChildOptions{true, {}});
    ASSERT_EQ(0, client.wait()) << client.output();
    const std::string output = client.finalOutput();
    EXPECT_NE(std::string::npos, output.find("version 2\n")) << output;
    EXPECT_NE(std::string::npos, output.find("before a thread: 0 responses, pool started: no\n"))
        << output;
    EXPECT_EQ(1u, occurrences(output, "has given the platform no thread")) << output;
    EXPECT_NE(std::string::npos, output.find(given.after)) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Given, ThreadModel,
    ::testing::Values(
        GivenThread{
            "StartedPool", false,
            "after a thread: 20 responses, all on the main thread: no, pool started: yes\n"},
        GivenThread{
            "PollingMainThread", true,
            "after a thread: 20 responses, all on the main thread: yes, pool started: no\n"}),
    [](const ::testing::TestParamInfo<GivenThread>& info) { return std::string(info.param.name); });

}  // namespace
