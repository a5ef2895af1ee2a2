// The binder-host tool against the example service: list, wait, ping, dump and describe, each
// in a private registry; what it says and how it exits when a service is missing or the usage
// is wrong; and the platform's log lines it shows.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>

#include <cctype>
#include <sstream>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using e2e::Child;
using e2e::ChildOptions;
using e2e::contains;
using e2e::examplePath;
using e2e::Finished;
using e2e::occurrences;
using e2e::PrivateRegistry;
using e2e::runToEnd;
using namespace std::chrono_literals;

// Runs the binder-host program as a child process and checks its exit status and output, with
// radar_service processes as the services it talks to. Each test makes its own PrivateRegistry and
// hands its path to both sides, so nothing is shared between tests. tool() runs one command to its
// end; listRow() and hasTime() take the list's output apart. A test waits for a service's
// "serving" line before it runs a command, so that the two do not race, except where waiting
// itself is tested. The cases expect status 0 for success, 1 for a command that failed and 2 for
// bad usage.
const std::string kTool = std::string(RADAR_TOOLS_DIR) + "/binder-host";

// The extra variables are NAME=value strings such as BINDER_HOST_LOG=info, taken by value and
// moved into the child's options. The call returns only when the tool has ended, so a test that
// must act meanwhile starts a Child itself.
Finished tool(const PrivateRegistry& registry, const std::vector<std::string>& args,
              std::vector<std::string> environment = {}) {
    return runToEnd(kTool, args, registry.path(), ChildOptions{true, std::move(environment)});
}

// A row of the list: the instance's pid, its state and when it registered.
struct Row {
    // Kept as text, so the pid is compared with std::to_string of the child's pid.
    std::string pid, state, date, time;
    // Stays false in the empty row that listRow() returns when no line matches.
    bool found = false;
};

// Returns the first line with at least five words whose first word equals `instance` in full:
// "doomed" would not find the row of "doomed/one". Further words on the line are ignored.
Row listRow(const std::string& listing, const std::string& instance) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        Row row;
        // The chain turns false when a word is missing, so a short line is skipped before its name
        // is compared.
        if (words >> name >> row.pid >> row.state >> row.date >> row.time && name == instance) {
            row.found = true;
            return row;
        }
    }
    return {};
}

// Whether `row` was registered at a time printed as YYYY-MM-DD HH:MM:SS.
bool hasTime(const Row& row) {
    // In a shape, 9 stands for one digit and every other character for itself. "07:05:59" fits
    // "99:99:99", while "7:05:59" fails on its length, 7 against 8. Only the form is checked:
    // "77:88:99" would pass too.
    auto shaped = [](const std::string& text, const char* shape) {
        if (text.size() != std::strlen(shape)) return false;
        for (size_t i = 0; i < text.size(); ++i) {
            // isdigit is undefined for negative values, which a plain char can hold, hence the
            // cast.
            if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                                : text[i] != shape[i]) {
                return false;
            }
        }
        return true;
    };
    return shaped(row.date, "9999-99-99") && shaped(row.time, "99:99:99");
}

// Follows one entry from alive to stale to removed while the other service stays alive beside it.
// The steps depend on their order: the stale row must be listed before the ping, because that
// lookup removes it.
TEST(BinderHostTool, ListShowsRunningServicesAliveAndAKilledOneStale) {
    PrivateRegistry registry;
    Child kept(examplePath("radar_service"), {}, registry.path());
    // Its own instance name lets the second service share the registry without replacing the first
    // one's entry.
    Child doomed(examplePath("radar_service"), {"--instance", "doomed/one"}, registry.path());
    ASSERT_FALSE(kept.waitForLine("serving").empty());
    ASSERT_FALSE(doomed.waitForLine("serving").empty());

    Finished listed = tool(registry, {"list"});
    EXPECT_EQ(0, listed.status) << listed.output;
    Row keptRow = listRow(listed.output, radar_demo::kInstance);
    Row doomedRow = listRow(listed.output, "doomed/one");
    ASSERT_TRUE(keptRow.found && doomedRow.found) << listed.output;
    EXPECT_EQ(std::to_string(kept.pid()), keptRow.pid);
    EXPECT_EQ("alive", keptRow.state);
    EXPECT_TRUE(hasTime(keptRow)) << listed.output;
    EXPECT_EQ(std::to_string(doomed.pid()), doomedRow.pid);
    EXPECT_EQ("alive", doomedRow.state);

    // SIGKILL cannot be caught, so the service has no chance to withdraw its entry, which is what
    // leaves a stale one behind.
    doomed.kill(SIGKILL);
    // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137. Waiting
    // also makes sure the process has ended before the next list looks at it.
    EXPECT_EQ(128 + SIGKILL, doomed.wait());
    listed = tool(registry, {"list"});
    EXPECT_EQ(0, listed.status);
    doomedRow = listRow(listed.output, "doomed/one");
    // Listing does not remove the dead entry: the row still carries the old pid, and only its
    // state has changed.
    EXPECT_EQ(std::to_string(doomed.pid()), doomedRow.pid) << listed.output;
    EXPECT_EQ("stale", doomedRow.state) << listed.output;
    EXPECT_EQ("alive", listRow(listed.output, radar_demo::kInstance).state) << listed.output;

    // A lookup of the dead name removes its entry, and says so at info level.
    const Finished pinged = tool(registry, {"ping", "doomed/one"}, {"BINDER_HOST_LOG=info"});
    // The name was found in the registry but its process is gone, so the ping fails just as it
    // does for a name never registered.
    EXPECT_EQ(1, pinged.status);
    EXPECT_TRUE(contains(pinged.output, "info registry: removed the stale entry of doomed/one in " +
                                            registry.path() + ": its pid " +
                                            std::to_string(doomed.pid()) + " is gone"))
        << pinged.output;
    EXPECT_TRUE(
        contains(pinged.output, "binder-host: doomed/one is not registered in " + registry.path()))
        << pinged.output;
    listed = tool(registry, {"list"});
    EXPECT_FALSE(listRow(listed.output, "doomed/one").found) << listed.output;

    // Unlike SIGKILL, SIGTERM lets the service end in order: it exits 0 and its entry is gone
    // afterwards. An empty registry is no error for list, which says so and exits 0.
    kept.kill(SIGTERM);
    EXPECT_EQ(0, kept.wait());
    listed = tool(registry, {"list"});
    EXPECT_EQ(0, listed.status);
    EXPECT_TRUE(contains(listed.output, "no services registered in " + registry.path()))
        << listed.output;
}

TEST(BinderHostTool, PingDumpAndDescribeAnswerForTheExampleService) {
    PrivateRegistry registry;
    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    const std::string name = radar_demo::kInstance;

    const Finished pinged = tool(registry, {"ping", name});
    EXPECT_EQ(0, pinged.status) << pinged.output;
    // Compared as a whole, so any extra line in the output would fail the test.
    EXPECT_EQ(name + " answers\n", pinged.output);

    const Finished dumped = tool(registry, {"dump", name});
    EXPECT_EQ(0, dumped.status) << dumped.output;
    // The counts are still 0 although a ping came before: neither the ping nor the dump itself
    // counts as a client or a request. Only the label of the uptime is checked, since its value
    // varies.
    for (const std::string& part :
         {std::string("pid:                      ") + std::to_string(service.pid()),
          std::string("clients:                  0"), std::string("requests answered:        0"),
          std::string("queue depth:              0"), std::string("uptime:")}) {
        EXPECT_TRUE(contains(dumped.output, part)) << part << "\n" << dumped.output;
    }

    // The dump's arguments reach the service, which may refuse them.
    const Finished brief = tool(registry, {"dump", name, "--brief"});
    EXPECT_EQ(0, brief.status) << brief.output;
    // A position of 0 means the output starts with this text, which stops just before the uptime
    // because that changes from run to run.
    EXPECT_EQ(0u,
              brief.output.find(name + ": 0 clients, 0 requests answered, 0 being handled, up "))
        << brief.output;
    EXPECT_EQ(1u, occurrences(brief.output, "\n")) << brief.output;
    // The service refuses the argument, not the tool, so the status is 1 for a failed command and
    // not 2 for bad usage. The output holds both the service's reason and the tool's own summary.
    const Finished refused = tool(registry, {"dump", name, "--bogus"});
    EXPECT_EQ(1, refused.status);
    EXPECT_TRUE(contains(refused.output, "unknown dump argument '--bogus'")) << refused.output;
    EXPECT_TRUE(contains(refused.output, "binder-host: the dump of " + name + " failed"))
        << refused.output;

    const Finished described = tool(registry, {"describe", name});
    EXPECT_EQ(0, described.status) << described.output;
    // Version and hash come from the interface this test was compiled with, so the running service
    // has to implement the same one.
    EXPECT_EQ("instance:   " + name + "\ndescriptor: " + IRadioRadar::descriptor +
                  "\nversion:    " + std::to_string(IRadioRadar::version) +
                  "\nhash:       " + IRadioRadar::hash + "\n",
              described.output);
}

TEST(BinderHostTool, EveryCommandOnAMissingNameFailsAndSaysWhereItLooked) {
    PrivateRegistry registry;
    // wait is left out because it would not fail at once; the next tests cover it.
    for (const char* command : {"ping", "dump", "describe"}) {
        SCOPED_TRACE(command);
        const Finished result = tool(registry, {command, "nobody.here"});
        EXPECT_EQ(1, result.status);
        // The whole output is this one line, the same for all three commands.
        EXPECT_EQ("binder-host: nobody.here is not registered in " + registry.path() + "\n",
                  result.output);
    }
}

TEST(BinderHostTool, AWaitWithATimeoutNamesTheDirectoryAndWarnsOnceAfterAFewSeconds) {
    PrivateRegistry registry;
    // The timeout has to outlast the delay before the warning, so this test takes about six
    // seconds.
    const Finished result = tool(registry, {"wait", "nobody.here", "--timeout", "6"});
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.output, "binder-host: nobody.here did not appear in " +
                                            registry.path() + " within 6 s"))
        << result.output;
    // At the default level only the one warning shows, naming the name and the directory.
    EXPECT_EQ(1u, occurrences(result.output, "warn registry: still waiting for nobody.here in " +
                                                 registry.path() + " after "))
        << result.output;
    // The progress lines of each second are at info level, as the next test shows, and must stay
    // hidden here.
    EXPECT_FALSE(contains(result.output, "info ")) << result.output;
}

TEST(BinderHostTool, AWaitSaysOnceASecondThatItStillWaitsAndEndsWhenTheServiceComes) {
    PrivateRegistry registry;
    // Started as a Child because tool() would block until the wait ended, and the service has to
    // be started in the meantime. No timeout is given, so only the service's arrival can end it
    // with success.
    Child waiting(kTool, {"wait", "comes.later"}, registry.path(),
                  ChildOptions{true, {"BINDER_HOST_LOG=info"}});
    // Seeing the lines for 1 s and then 2 s before the service starts proves that the tool really
    // was waiting and that it repeats the message.
    EXPECT_FALSE(waiting
                     .waitForLine("info registry: still waiting for comes.later in " +
                                  registry.path() + " (1 s)")
                     .empty());
    EXPECT_FALSE(waiting
                     .waitForLine("info registry: still waiting for comes.later in " +
                                  registry.path() + " (2 s)")
                     .empty());
    Child service(examplePath("radar_service"), {"--instance", "comes.later"}, registry.path());
    // The output is checked only after the tool has exited, when it is complete.
    EXPECT_EQ(0, waiting.wait());
    EXPECT_TRUE(contains(waiting.finalOutput(), "comes.later is registered\n"));
}

TEST(BinderHostTool, TheRegistryOptionChoosesTheDirectoryForEveryCommand) {
    PrivateRegistry served;
    PrivateRegistry elsewhere;  // what the environment names
    // The service is only in `served`, while each command's environment names `elsewhere`. A
    // command can therefore succeed only if --registry wins over the environment.
    Child service(examplePath("radar_service"), {}, served.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    const std::string name = radar_demo::kInstance;
    // The option is tried both before and after the command word, which must make no difference.
    const std::vector<std::vector<std::string>> commands = {
        {"--registry", served.path(), "list"},
        {"list", "--registry", served.path()},
        {"--registry", served.path(), "ping", name},
        {"--registry", served.path(), "dump", name, "--brief"},
        {"--registry", served.path(), "describe", name},
        {"--registry", served.path(), "wait", name, "--timeout", "5"},
        {"wait", "--registry", served.path(), name},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Finished result = tool(elsewhere, args);
        EXPECT_EQ(0, result.status) << result.output;
        // One check fits all the commands, since each prints the instance name when it succeeds.
        EXPECT_TRUE(contains(result.output, name)) << result.output;
    }
    // Without it, the environment's directory is used: nothing there.
    const Finished result = tool(elsewhere, {"ping", name});
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.output, elsewhere.path())) << result.output;
}

TEST(BinderHostTool, HelpExitsZeroAndBadUsageExitsTwoWithAMessage) {
    PrivateRegistry registry;
    const Finished help = tool(registry, {"--help"});
    EXPECT_EQ(0, help.status);
    for (const char* part :
         {"usage: binder-host", "list", "wait NAME [--timeout S]", "ping NAME",
          "dump NAME [ARGS...]", "describe NAME", "--registry DIR", "exit status"}) {
        EXPECT_TRUE(contains(help.output, part)) << part;
    }
    struct Case {
        std::vector<std::string> args;
        // The text expected right after the "binder-host: " prefix.
        const char* message;
    };
    // No service runs here, so a usage error that slipped through to a lookup would end with 1
    // instead of 2. "-1" must be read as the value of --timeout and refused for its range, not
    // taken for another option, and --timeout is refused for ping even with a valid value.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"ping"}, "ping needs the NAME of a service"},
        {{"ping", "a", "b"}, "ping takes one NAME"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"wait", "a", "--timeout", "abc"},
         "--timeout must be a number of seconds from 0 to 86400, not 'abc'"},
        {{"wait", "a", "--timeout", "-1"},
         "--timeout must be a number of seconds from 0 to 86400, not '-1'"},
        {{"wait", "a", "--timeout"}, "--timeout needs a value"},
        {{"ping", "--timeout", "3", "a"}, "--timeout belongs to the wait command"},
        {{"--bogus", "list"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Finished result = tool(registry, c.args);
        EXPECT_EQ(2, result.status);
        EXPECT_TRUE(contains(result.output, std::string("binder-host: ") + c.message))
            << result.output;
        // Every usage error also points the user to the help.
        EXPECT_TRUE(contains(result.output, "binder-host --help")) << result.output;
    }
}

TEST(BinderHostTool, TheLogVariableSelectsTheLinesShownAndATypoIsSaid) {
    PrivateRegistry registry;
    // list succeeds on an empty registry, so the log lines are all that the variable changes
    // between these runs.
    Finished result = tool(registry, {"list"}, {"BINDER_HOST_LOG=info"});
    EXPECT_EQ(0, result.status);
    // The log line comes first in the output, ahead of what list itself prints.
    EXPECT_EQ(0u, result.output.find("binder[")) << result.output;
    EXPECT_TRUE(contains(result.output, "] info registry: using registry directory " +
                                            registry.path() + " (from BINDER_REGISTRY_DIR)"))
        << result.output;

    // The directory is the same as before; only the stated source differs, because the option now
    // sets it.
    result = tool(registry, {"--registry", registry.path(), "list"}, {"BINDER_HOST_LOG=info"});
    EXPECT_TRUE(contains(result.output,
                         "using registry directory " + registry.path() + " (set by this process)"))
        << result.output;

    // With no variable given, the info line is absent.
    result = tool(registry, {"list"});
    EXPECT_FALSE(contains(result.output, "using registry directory")) << result.output;

    // An unknown level does not stop the command: it warns, falls back to warn and still exits 0.
    result = tool(registry, {"list"}, {"BINDER_HOST_LOG=loud"});
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(contains(result.output,
                         "warn log: BINDER_HOST_LOG=loud is not one of warn, info, debug, trace; "
                         "using warn"))
        << result.output;
}

}  // namespace
