/*
 * Starts this program again as a child process with a pipe in each direction, and reads what a
 * process uses from /proc. The Child constructor prepares arguments, environment and pipes, then
 * forks and calls execve; the destructor closes the pipes, kills the child and reaps it. In
 * between, tell and await work on the parent's pipe ends, while nextCommand and answer are their
 * counterparts on the child's stdin and stdout. The measuring functions are independent of Child
 * and take a pid, except the one that asks getrusage about the calling process.
 */
#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {
namespace {

// The '=' is part of the constant, so it serves both as the start of a new entry and as a prefix
// that matches this exact variable, not one whose name merely begins the same way.
constexpr const char* kRegistryVariable = "BINDER_REGISTRY_DIR=";

// Descriptors above every one a child is given, so that moving them into place never
// overwrites one still to be moved.
constexpr int kScratchFdBase = 256;

std::string procPath(pid_t pid, const char* what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

// The number after `key` in /proc/<pid>/status, or -1.
long statusField(pid_t pid, const char* key) {
    // If the file cannot be opened, the first getline fails and the result is -1.
    std::ifstream status(procPath(pid, "status"));
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0) {
            // strtol skips the blanks after the key and stops at the unit: "VmRSS:    5120 kB"
            // gives 5120.
            return std::strtol(line.c_str() + keyLength, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

// If a pipe or the fork fails, pid_ stays at or below 0 and started() is false. A failed execve
// shows only later: the child exits with 127, and await returns false at the end of its output.
Child::Child(const std::string& role, const std::vector<std::string>& args,
             const std::vector<int>& fds, const std::string& registryDir) {
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> argStore{"radar_bench", kRoleFlag + role};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings inside argStore, so argStore must not change from here
    // until execve. The same holds for envStore and envp.
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // Inherited entries of the same name are dropped below, so the child sees one value. With an
    // empty registryDir the environment passes through whole.
    if (!registryDir.empty()) envStore.push_back(kRegistryVariable + registryDir);
    for (char** e = environ; *e != nullptr; ++e) {
        if (registryDir.empty() ||
            std::strncmp(*e, kRegistryVariable, std::strlen(kRegistryVariable)) != 0) {
            envStore.push_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Sized before the fork, because the child must not allocate.
    std::vector<int> scratch(fds.size());

    int in[2], out[2];
    // Close-on-exec removes the original pipe ends at execve, also in children started later,
    // which would otherwise hold this child's pipe open and hide its end of file. The dup2 copies
    // do not inherit the flag, so stdin and stdout survive.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Dies with the thread that started it, so that no child outlives a crashed run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal will come; the changed parent pid
        // reveals it.
        if (getppid() != parent) _exit(1);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Two passes are needed because sources and targets can overlap: with fds {4, 3}, copying
        // 4 straight onto 3 would lose the old 3 before it reached 4.
        for (size_t i = 0; i < fds.size(); ++i) {
            scratch[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, kScratchFdBase);
        }
        for (size_t i = 0; i < fds.size(); ++i) dup2(scratch[i], 3 + int(i));
        execve("/proc/self/exe", argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held out[1] open, reading fromChild_ would
    // never report end of file.
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    toChild_ = in[1];
    fromChild_ = out[0];
}

Child::~Child() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    // The check matters because kill with pid -1 would signal every process this user may signal.
    // waitpid is repeated after an interruption so that no zombie remains.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Child::tell(char command) {
    for (;;) {
        const ssize_t r = write(toChild_, &command, 1);
        if (r == 1) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

// The deadline is fixed once, so interruptions do not lengthen the wait. One byte is consumed
// whether or not it matches, and end of file counts as a mismatch.
bool Child::await(char expected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fromChild_, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte = 0;
        const ssize_t r = read(fromChild_, &byte, 1);
        if (r < 0 && errno == EINTR) continue;
        return r == 1 && byte == expected;
    }
}

// End of file and read errors give 0, which equals none of the command bytes, so a loop that waits
// for a command ends.
char nextCommand() {
    for (;;) {
        char byte = 0;
        const ssize_t r = read(STDIN_FILENO, &byte, 1);
        if (r == 1) return byte;
        if (r < 0 && errno == EINTR) continue;
        return 0;
    }
}

void answer(char byte) {
    while (write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

int threadCount(pid_t pid) { return int(statusField(pid, "Threads:")); }

long residentKiB(pid_t pid) { return statusField(pid, "VmRSS:"); }

// Entries beginning with '.' are the directory's own links, not descriptors. Asked about the
// calling process, the count includes the descriptor opendir holds.
int fdCount(pid_t pid) {
    DIR* d = opendir(procPath(pid, "fd").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

Usage usageOfThisProcess() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    Usage usage;
    // Seconds and microseconds are summed apart and then joined: 1 s and 250000 us give 1.25.
    usage.cpuSeconds = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    usage.minorFaults = double(u.ru_minflt);
    usage.contextSwitches = double(u.ru_nvcsw + u.ru_nivcsw);
    return usage;
}

// Figures whose files cannot be read stay at 0 or lack that part; nothing is reported as an error.
Usage usageOf(pid_t pid) {
    Usage usage;
    // Field 10 of stat is minflt; the command name (field 2) may hold spaces, so count from
    // the closing parenthesis.
    std::ifstream statFile(procPath(pid, "stat"));
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The last parenthesis is taken because the name may contain one itself. Skipping ") " makes
    // the state letter the first field read, hence the loop starts at 3.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 10 && fields >> field; ++i) {
            if (i == 10) usage.minorFaults = std::strtod(field.c_str(), nullptr);
        }
    }
    // Per thread: schedstat's first number is the nanoseconds run; status has the switches.
    const std::string tasks = procPath(pid, "task");
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + e->d_name;
            std::ifstream schedstat(task + "/schedstat");
            double ranNs = 0;
            // A thread that ended after readdir listed it leaves the streams unopened and adds
            // nothing.
            if (schedstat >> ranNs) usage.cpuSeconds += ranNs / 1e9;
            std::ifstream status(task + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                    usage.contextSwitches +=
                        std::strtod(line.c_str() + line.find(':') + 1, nullptr);
                }
            }
        }
        closedir(d);
    }
    return usage;
}

}  // namespace bench
