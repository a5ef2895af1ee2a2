// radar_bench: the project's speed as ratios against the machine's own limits, measured side
// by side in one run (Google Benchmark; the usual --benchmark_* flags, JSON included). At the
// end it prints a table of every figure against its limit and goal; the same numbers are in
// each benchmark's counters. Run with the flag of a role, the program is one of the child
// processes a benchmark starts.
#include <android/binder_process.h>
#include <benchmark/benchmark.h>
#include <binder_host/registry.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "figures.h"
#include "limits.h"
#include "measure.h"
#include "processes.h"
#include "project.h"
#include "radar_roles.h"
#include "wire.h"

namespace {

int runRole(const std::string& role, const std::vector<std::string>& args) {
    if (role == "service") return bench::serviceRole(args);
    if (role == "client") return bench::clientRole(args);
    if (role == "raw-echo") return bench::rawEchoRole(args);
    if (role == "raw-sink") return bench::rawSinkRole(args);
    if (role == "raw-fanin") return bench::rawFanInRole(args);
    if (role == "raw-sender") return bench::rawSenderRole(args);
    std::fprintf(stderr, "radar_bench: unknown role %s\n", role.c_str());
    return 2;
}

// This run's directory: the registry of this process and its children, removed at the end
// with everything the services left in it.
class RunDirectory {
  public:
    RunDirectory() {
        char name[] = "/tmp/radar-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~RunDirectory() {
        if (!path_.empty()) removeTree(path_);
    }
    const std::string& path() const { return path_; }

  private:
    static void removeTree(const std::string& dir) {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
                    continue;
                }
                const std::string entry = dir + "/" + e->d_name;
                if (e->d_type == DT_DIR) {
                    removeTree(entry);
                } else {
                    unlink(entry.c_str());
                }
            }
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    std::string path_;
};

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Each limit right before the project figures measured against it, so that both see the
// machine in the same state.
void registerAll(const bench::FrameSizes& sizes, const std::string& runDirectory) {
    using namespace bench;
    for (size_t bytes : {size_t(64), size_t(4096), size_t(65536)}) registerMemcpyLimit(bytes);
    for (size_t bytes : {size_t(0), kSmallPayload}) {
        registerParcelOpsLimit(bytes);
        registerLocalCall(bytes);
    }
    registerMemcpyLimit(kLargePayload);
    registerLargeLocalCall();

    registerPingPongLimit("ping", sizes.ping, sizes.pingReply);
    registerTwoWayPing(sizes);
    registerPingPongLimit("version_query", sizes.versionQuery, sizes.versionReply);
    registerFreshProxyVersion(sizes);
    registerPingPongLimit("request_callback", sizes.request.at(kSmallPayload),
                          sizes.response.at(kSmallPayload));
    registerRequestCallback(sizes);
    for (size_t bytes : kStreamPayloads) {
        registerStreamLimit(bytes, sizes.request.at(bytes));
        registerOneWayRate(bytes, sizes.request.at(bytes));
    }
    registerFanInLimit(kSmallPayload, sizes.request.at(kSmallPayload));
    registerManyClients(sizes.request.at(kSmallPayload));
    registerIdleConnections(runDirectory);

    registerDetails();
}

// Where the table goes: stdout unless Google Benchmark writes JSON or CSV there.
bool stdoutIsMachineFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--benchmark_format=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 &&
            std::strcmp(argv[i] + std::strlen(flag), "console") != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t roleFlag = std::strlen(bench::kRoleFlag);
    if (argc >= 2 && std::strncmp(argv[1], bench::kRoleFlag, roleFlag) == 0) {
        return runRole(argv[1] + roleFlag, std::vector<std::string>(argv + 2, argv + argc));
    }
    // A child that dies leaves a broken pipe, which a benchmark reports as a failure.
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    RunDirectory run;
    if (run.path().empty()) {
        std::perror("radar_bench: no run directory");
        return 1;
    }
    // Children inherit it; nothing of this run reaches another run's registry.
    setenv("BINDER_REGISTRY_DIR", run.path().c_str(), 1);
    AIBinderHost_Registry_setDirectory(run.path().c_str());
    ABinderProcess_setThreadPoolMaxThreadCount(bench::kClientThreads);
    ABinderProcess_startThreadPool();

    bench::FrameSizes sizes;
    std::string error;
    if (!bench::measureFrameSizes(bench::kStreamPayloads, &sizes, &error)) {
        std::fprintf(stderr, "radar_bench: cannot weigh the frames: %s\n", error.c_str());
        return 1;
    }
    benchmark::AddCustomContext("load_average_at_start", loadAverage());
    benchmark::AddCustomContext("frame_bytes_ping_and_reply",
                                std::to_string(sizes.ping) + " " + std::to_string(sizes.pingReply));
    benchmark::AddCustomContext(
        "frame_bytes_version_query_and_reply",
        std::to_string(sizes.versionQuery) + " " + std::to_string(sizes.versionReply));
    for (size_t bytes : bench::kStreamPayloads) {
        benchmark::AddCustomContext("frame_bytes_request_and_response_" + std::to_string(bytes),
                                    std::to_string(sizes.request.at(bytes)) + " " +
                                        std::to_string(sizes.response.at(bytes)));
    }
    benchmark::AddCustomContext("allocations_counted",
                                benchAllocationsCounted()
                                    ? "malloc, calloc and realloc calls of the calling thread"
                                    : "no (sanitizer build)");
    benchmark::AddCustomContext("binder_threads_given",
                                "service " + std::to_string(bench::kServiceThreads) +
                                    " + joined, client " + std::to_string(bench::kClientThreads));

    registerAll(sizes, run.path());

    const bool tableToStderr = stdoutIsMachineFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::FILE* out = tableToStderr ? stderr : stdout;
    bench::printTable(out);
    std::fprintf(out, "\nLoad average (1, 5, 15 min) at the end: %s\n", loadAverage().c_str());
    benchmark::Shutdown();
    return bench::failures() == 0 ? 0 : 1;
}
