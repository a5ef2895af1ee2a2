// The demo's options, through demo.sh and the two example programs: help exits 0 and
// explains, a bad value exits 2 naming the option and its range, another instance name
// reaches both programs, and a client whose service never comes gives up at its timeout
// saying what it waited for and where.
#include "process_fixture.h"

namespace {

using e2e::ChildOptions;
using e2e::contains;
using e2e::examplePath;
using e2e::Finished;
using e2e::PrivateRegistry;
using e2e::runToEnd;

// Starts demo.sh, radar_client and radar_service as child processes and checks how they treat
// their options. The script's path and the programs' directory come from the compile-time macros
// RADAR_SOURCE_DIR and RADAR_EXAMPLES_DIR, so both must exist when the tests run. Most cases go
// through demo(), which also shows that the script passes options on; the others start one program
// directly. Status 2 stands for bad options and 1 for a run that failed.
const std::string kDemo = std::string(RADAR_SOURCE_DIR) + "/demo.sh";

// demo.sh with the programs of this build, so that it builds nothing.
Finished demo(const PrivateRegistry& registry, const std::vector<std::string>& args) {
    return runToEnd(kDemo, args, registry.path(),
                    ChildOptions{true, {std::string("RADAR_DEMO_BIN=") + RADAR_EXAMPLES_DIR}});
}

TEST(DemoOptions, HelpExitsZeroAndExplainsEveryOptionWithItsDefault) {
    PrivateRegistry registry;
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {kDemo,
         {"--help"},
         {"usage: ./demo.sh", "--instance NAME", "--requests N", "(default: 1000)",
          "--timeout SECONDS", "(default: 30)", "Exit status"}},
        {examplePath("radar_client"),
         {"--help"},
         {"--max-size BYTES", "0 to 65536 (default: 512)", "--window N",
          "1 to 4096 (default: 16)"}},
        {examplePath("radar_service"),
         {"--help"},
         {"--instance NAME", "--threads N", "1 to 64 (default: 4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Calls runToEnd() directly because the program differs from case to case; all three get
        // the same environment.
        const Finished result =
            runToEnd(c.program, c.args, registry.path(),
                     ChildOptions{true, {std::string("RADAR_DEMO_BIN=") + RADAR_EXAMPLES_DIR}});
        EXPECT_EQ(0, result.status) << result.output;
        for (const std::string& part : c.parts) {
            EXPECT_TRUE(contains(result.output, part)) << part << "\n" << result.output;
        }
        // Asking for help must not count as a failed demo run.
        EXPECT_FALSE(contains(result.output, "FAILED")) << result.output;
    }
}

TEST(DemoOptions, ABadValueExitsTwoNamingTheOptionAndItsRange) {
    PrivateRegistry registry;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The values fail in different ways: not a number, above the range, just below it (0 where 1
    // is the least), and a number with a unit. 99999999999999999999 has twenty digits and exceeds
    // even an unsigned 64-bit integer, so it must be refused rather than wrapped into the range.
    // The prefix shows which program objected: the service for the instance name, the client for
    // most of the rest.
    const std::vector<Case> cases = {
        {{"--requests", "abc"},
         "radar client: --requests must be a whole number from 0 to 100000000, not 'abc'"},
        {{"--max-size", "100000"},
         "radar client: --max-size must be a whole number from 0 to 65536, not '100000'"},
        {{"--window", "0"},
         "radar client: --window must be a whole number from 1 to 4096, not '0'"},
        {{"--timeout", "5s"},
         "radar client: --timeout must be a whole number from 1 to 3600, not '5s'"},
        {{"--requests", "99999999999999999999"}, "--requests must be a whole number"},
        {{"--instance", "not a name"}, "radar service: --instance 'not a name' is not an instance"},
        {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Finished result = demo(registry, c.args);
        EXPECT_EQ(2, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        // The script adds its own line after the program's message and passes on status 2.
        EXPECT_TRUE(contains(result.output, "demo: bad options")) << result.output;
    }
    // The service checks its own.
    const Finished threads =
        runToEnd(examplePath("radar_service"), {"--threads", "65"}, registry.path());
    // 65 is one above the largest value allowed. The service runs without the script here, so no
    // "demo:" line is expected.
    EXPECT_EQ(2, threads.status);
    EXPECT_TRUE(contains(threads.output,
                         "radar service: --threads must be a whole number from 1 to 64, not '65'"))
        << threads.output;
}

TEST(DemoOptions, AnotherInstanceNameReachesTheServiceAndTheClient) {
    PrivateRegistry registry;
    // 40 requests instead of the default 1000 keep the run short.
    const Finished result = demo(registry, {"--instance", "foo", "--requests", "40"});
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "radar service: serving foo (pid")) << result.output;
    // The service registered only as foo in this private registry, so an OK result means the
    // client looked for foo as well.
    EXPECT_TRUE(contains(result.output, "result:                OK")) << result.output;
    EXPECT_TRUE(contains(result.output, "demo: OK")) << result.output;
}

TEST(DemoOptions, AClientWhoseServiceNeverComesGivesUpAtItsTimeoutAndSaysWhere) {
    PrivateRegistry registry;
    const Finished result =
        runToEnd(examplePath("radar_client"), {"--instance", "absent.one", "--timeout", "1"},
                 registry.path());
    // The options were valid, so giving up is a failed run with status 1, not 2. No service is
    // started in this test, and 1 s is the shortest timeout the client accepts.
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.output, "radar client: absent.one did not appear in the registry " +
                                            registry.path() + " within 1 s"))
        << result.output;
}

}  // namespace
