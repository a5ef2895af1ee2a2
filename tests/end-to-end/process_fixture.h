// What the multi-process tests share: a private registry directory per test, child
// processes started by fork/exec whose output is watched line by line, and a look at a
// child's descriptors and memory through /proc.
//
// A Child belongs to the test thread that started it; its output is collected by a thread of
// its own. Children still running when their Child is destroyed are killed and reaped.
#pragma once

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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

inline std::string examplePath(const char* name) {
    return std::string(RADAR_EXAMPLES_DIR) + "/" + name;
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

// How a child starts, beyond its program, arguments and registry.
struct ChildOptions {
    bool captureStderr = false;            // its stderr joins the collected output
    std::vector<std::string> environment;  // NAME=VALUE, added to what this process has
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
        auto overridden = [&](const char* e) {
            for (const std::string& set : envStore) {
                const size_t eq = set.find('=');
                if (std::strncmp(e, set.c_str(), eq + 1) == 0) return true;
            }
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e) {
            if (!overridden(*e)) envStore.push_back(*e);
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

    // Waits for the child to end: its exit code, or 128 + the signal that ended it; -1 when it
    // does not end within `timeout` (it is then killed).
    int wait(std::chrono::milliseconds timeout = 60s) {
        int status = 0;
        const bool ended =
            eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        reaped_ = true;
        if (!ended) return -1;
        // All that the child wrote is in output() before its status is reported.
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return ended_; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // All output once the child has closed it (waiting up to `timeout` for that).
    std::string finalOutput(std::chrono::milliseconds timeout = 20s) {
        {
            std::unique_lock<std::mutex> lk(mu_);
            cv_.wait_for(lk, timeout, [&] { return ended_; });
        }
        return output();
    }

    std::string output() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

  private:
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
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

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
