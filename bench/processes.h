// The other processes of a run: this program started again in one of its roles (a service,
// a client, the far end of a raw socket), and what /proc tells about them.
//
// A Child belongs to the thread that started it (the benchmark thread). It is killed and
// reaped when it is destroyed, whatever the benchmark did, and it is killed by the kernel if
// this process dies first. Parent and child speak over the child's stdin and stdout in single
// bytes (see the k* commands below).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The command line flag that names a child's role; main() hands such a run to runRole().
constexpr const char* kRoleFlag = "--bench-role=";

// Bytes of the control channel.
constexpr char kReady = 'r';   // child -> parent: set up, waiting for commands
constexpr char kGo = 'g';      // parent -> child: run one batch
constexpr char kDone = 'd';    // child -> parent: the batch is complete
constexpr char kFailed = 'x';  // child -> parent: something went wrong; the child then exits

class Child {
  public:
    // Starts this program as `role` with `args`. `fds` become the child's descriptors 3, 4, ...
    // in order (the caller keeps and closes its own). A non-empty `registryDir` is the
    // child's BINDER_REGISTRY_DIR.
    Child(const std::string& role, const std::vector<std::string>& args,
          const std::vector<int>& fds = {}, const std::string& registryDir = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool tell(char command);
    // True when the child's next byte is `expected` within `timeout`.
    bool await(char expected, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// The child's side of the control channel: the next command (0 once the parent is gone), and
// a byte back.
char nextCommand();
void answer(char byte);

// What /proc says about a process; -1 when it is gone.
int threadCount(pid_t pid);
int fdCount(pid_t pid);
long residentKiB(pid_t pid);

// Counts of a process that grow while it works; a difference of two divided by the calls
// between them gives a cost per call.
struct Usage {
    double cpuSeconds = 0;  // user and system, every thread
    double minorFaults = 0;
    double contextSwitches = 0;  // voluntary and involuntary, every thread
};
Usage usageOfThisProcess();
// Of another process of this user; threads that already ended are no longer counted.
Usage usageOf(pid_t pid);

}  // namespace bench
