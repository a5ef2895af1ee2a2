// What the multi-process tests share: a private registry directory per test, child
// processes started by fork/exec whose output is watched line by line, and a look at a
// child's descriptors, threads and memory through /proc.
//
// A Child belongs to the test thread that started it; its output is collected by a thread of
// its own. Children still running when their Child is destroyed are killed and reaped.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_host/registry.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

// ThreadSanitizer's shadow memory makes resident sizes meaningless: tests that bound a
// process's memory skip under it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Built with UndefinedBehaviorSanitizer (the build says so: compilers do not).
#if defined(RADAR_WITH_UBSAN)
inline constexpr bool kUndefinedSanitizer = true;
#else
inline constexpr bool kUndefinedSanitizer = false;
#endif

inline std::string examplePath(const char* name) {
    return std::string(RADAR_EXAMPLES_DIR) + "/" + name;
}

// The test-only programs of end-to-end/programs/.
inline std::string testProgramPath(const char* name) {
    return std::string(RADAR_TEST_PROGRAMS_DIR) + "/" + name;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A new local binder whose class, `descriptor`, answers every call with nothing and keeps no
// user data. Each descriptor's class is defined once per process.
inline ndk::SpAIBinder newPlainBinder(const char* descriptor) {
    static std::mutex mu;
    static std::map<std::string, AIBinder_Class*> classes;
    AIBinder_Class* clazz;
    {
        std::lock_guard<std::mutex> lock(mu);
        AIBinder_Class*& defined = classes[descriptor];
        if (defined == nullptr) {
            defined = AIBinder_Class_define(
                descriptor, [](void* args) { return args; }, [](void*) {},
                [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                    return STATUS_OK;
                });
        }
        clazz = defined;
    }
    return ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

// A fresh registry directory (mode 0700) that this process uses, and that children started
// with it are told about through BINDER_REGISTRY_DIR.
class PrivateRegistry {
  public:
    PrivateRegistry() {
        char name[] = "/tmp/binder-e2e-XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(nullptr, made) << std::strerror(errno);
        path_ = made != nullptr ? made : "";
        AIBinderHost_Registry_setDirectory(path_.c_str());
    }
    ~PrivateRegistry() {
        AIBinderHost_Registry_setDirectory(nullptr);
        for (const std::string& entry : entries()) unlink((path_ + "/" + entry).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    names.push_back(e->d_name);
                }
            }
            closedir(d);
        }
        return names;
    }

    // The listening sockets among the entries: one per registered instance.
    std::vector<std::string> sockets() const {
        std::vector<std::string> names;
        for (const std::string& entry : entries()) {
            struct stat st;
            if (lstat((path_ + "/" + entry).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                names.push_back(entry);
            }
        }
        return names;
    }

  private:
    std::string path_;
};

// Polls `condition` until it holds or `timeout` passes: for states of another process,
// which cannot be waited on directly.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Entries of /proc/<pid>/<what> ("fd" or "task"), or -1 when the process is gone.
inline int procCount(pid_t pid, const char* what) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Sockets among the descriptors of a process.
inline int socketCount(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    char target[64];
    while (dirent* e = readdir(d)) {
        const ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        n += len > 0 && std::string(target, size_t(len)).rfind("socket:", 0) == 0;
    }
    closedir(d);
    return n;
}

// Resident memory of a process in KiB, or -1.
inline long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The value of environment variable `name` in this process with `options` appended, as a
// NAME=value entry for a child (options are separated by ':', as the sanitizers read them).
inline std::string withOptions(const char* name, const std::string& options) {
    const char* inherited = std::getenv(name);
    std::string value = inherited != nullptr && *inherited != '\0' ? inherited : "";
    if (!value.empty()) value += ":";
    return std::string(name) + "=" + value + options;
}

// For a child whose resident memory a test bounds: AddressSanitizer keeps freed memory in a
// quarantine (256 MiB by default) that would hide what the program itself holds; this keeps
// the quarantine small. Other builds ignore the variable.
inline std::vector<std::string> residentSizeEnvironment() {
    return {withOptions("ASAN_OPTIONS", "quarantine_size_mb=4:thread_local_quarantine_size_kb=64")};
}

// How a child starts, beyond its program, arguments and registry.
struct ChildOptions {
    bool captureStderr = false;            // its stderr joins the collected output
    std::vector<std::string> environment;  // NAME=value, replacing or adding to what it inherits
};

class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::string& registryDir, const ChildOptions& options = {}) {
        // Everything the child needs is built before fork: after it only exec runs.
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore{"BINDER_REGISTRY_DIR=" + registryDir};
        envStore.insert(envStore.end(), options.environment.begin(), options.environment.end());
        const size_t given = envStore.size();
        for (char** e = environ; *e != nullptr; ++e) {
            bool replaced = false;
            for (size_t i = 0; i < given; ++i) {
                const size_t nameEnd = envStore[i].find('=') + 1;
                replaced = replaced || std::strncmp(*e, envStore[i].c_str(), nameEnd) == 0;
            }
            if (!replaced) envStore.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (options.captureStderr) dup2(out[1], STDERR_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid_, 0);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { collect(fd); });
    }

    ~Child() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        reader_.join();
    }

    pid_t pid() const { return pid_; }

    // The first line of output containing `text`, waiting for it; empty on timeout or once the
    // child's output ended without it.
    std::string waitForLine(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lk(mu_);
        std::string found;
        cv_.wait_for(lk, timeout, [&] {
            for (const std::string& l : lines_) {
                if (l.find(text) != std::string::npos) {
                    found = l;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

    void kill(int signal) { ::kill(pid_, signal); }

    // True while the child has not ended (an ended child is reaped here, and wait() then
    // reports how it ended).
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        reaped_ = true;
        endedStatus_ = codeOf(status);
        return false;
    }

    // Waits for the child to end: its exit code, or 128 + the signal that ended it; -1 when it
    // does not end within `timeout` (it is then killed).
    int wait(std::chrono::milliseconds timeout = 60s) {
        if (!reaped_) {
            int status = 0;
            const bool ended =
                eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
            if (!ended) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            reaped_ = true;
            endedStatus_ = ended ? codeOf(status) : -1;
        }
        if (endedStatus_ == -1) return -1;
        // All that the child wrote is in output() before its status is reported, also when
        // running() collected it.
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return ended_; });
        return endedStatus_;
    }

    // All output once the child has closed it (waiting up to `timeout` for that).
    std::string finalOutput(std::chrono::milliseconds timeout = 20s) {
        {
            std::unique_lock<std::mutex> lk(mu_);
            cv_.wait_for(lk, timeout, [&] { return ended_; });
        }
        return output();
    }

    // Lines of output so far: a test that waits for progress sees whether any came.
    size_t lineCount() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_.size();
    }

    std::string output() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

  private:
    static int codeOf(int status) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void collect(int fd) {
        std::string partial;
        char buf[4096];
        ssize_t r;
        while ((r = read(fd, buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR)) {
            if (r < 0) continue;
            partial.append(buf, size_t(r));
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lk(mu_);
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
                cv_.notify_all();
            }
        }
        close(fd);
        std::lock_guard<std::mutex> lk(mu_);
        if (!partial.empty()) lines_.push_back(partial);
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int endedStatus_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// A ping of `binder`, a service of `owner`, that ends within `within`: its status, or
// STATUS_TIMED_OUT once `owner` has been killed, the only way to end a two-way call that gets
// no answer, so that the call cannot outlive the test.
inline binder_status_t pingWithin(const ndk::SpAIBinder& binder, Child& owner,
                                  std::chrono::milliseconds within) {
    std::future<binder_status_t> ping =
        std::async(std::launch::async, [binder] { return AIBinder_ping(binder.get()); });
    if (ping.wait_for(within) == std::future_status::ready) return ping.get();
    owner.kill(SIGKILL);
    ping.wait();
    return STATUS_TIMED_OUT;
}

// A program run to its end: its exit status (as Child::wait gives it) and everything it wrote
// to stdout and stderr.
struct Finished {
    int status;
    std::string output;
};

inline Finished runToEnd(const std::string& program, const std::vector<std::string>& args,
                         const std::string& registryDir, ChildOptions options = {},
                         std::chrono::milliseconds timeout = 60s) {
    options.captureStderr = true;
    Child child(program, args, registryDir, options);
    const int status = child.wait(timeout);
    return {status, child.finalOutput()};
}

}  // namespace e2e
