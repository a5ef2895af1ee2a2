// The service registry: a directory of listening Unix sockets, one per registered instance,
// that needs no daemon.
//
// A socket's file name is a digest of the instance name, so that no name can reach outside
// the directory and names of any allowed length fit the socket path limit. Because two names
// could share a digest, a client opens every connection with a handshake that names the
// instance it wants, and the service accepts only its own name.
#include <android/binder_manager.h>
#include <binder_host/registry.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "carriers/socket_carrier.h"
#include "connection/connection.h"

namespace binder_host {
namespace {

// The device's rule for service names.
constexpr size_t kMaxInstanceLength = 127;
constexpr uint8_t kHandshakeAccepted = 1;
constexpr uint8_t kHandshakeRefused = 0;

bool validInstance(const char* instance) {
    if (instance == nullptr) return false;
    const size_t length = std::strlen(instance);
    if (length == 0 || length > kMaxInstanceLength) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = instance[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// 64-bit FNV-1a: only spreads names over file names; the handshake settles identity.
std::string socketFileName(const std::string& instance) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : instance) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.sock", static_cast<unsigned long long>(h));
    return name;
}

struct Registration {
    std::string instance;
    std::string path;
    int listenFd = -1;
    dev_t fileDev = 0;  // identify our socket file, so that exit removes only ours
    ino_t fileIno = 0;
    AIBinder* binder = nullptr;  // strong reference; replaced by a later addService
};

// Never destroyed: accept threads and connections may still run while the process exits.
struct Registry {
    std::mutex mu;
    bool hasOverride = false;
    std::string overrideDir;
    std::map<std::string, Registration*> served;
    // One connection per instance, reused while it is alive and still grants its root.
    std::map<std::string, std::weak_ptr<Connection>> clients;
    std::mutex connectMu;  // one client handshake at a time, so connections are not doubled
    std::mutex addMu;      // one registration at a time, so an instance is not listened on twice
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void complain(const std::string& what, const char* why) {
    std::fprintf(stderr, "binder registry: %s: %s\n", what.c_str(), why);
}

std::string directoryName() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lk(r.mu);
        if (r.hasOverride) return r.overrideDir;
    }
    if (const char* d = std::getenv("BINDER_REGISTRY_DIR"); d != nullptr && *d != '\0') return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != '\0') {
        return std::string(x) + "/binder-registry";
    }
    return "/tmp/binder-registry-" + std::to_string(geteuid());
}

// The registry directory, created if missing, or an empty string (after a message) when it
// is not safe to use: not ours, open to others, or not a plain directory.
std::string openDirectory() {
    const std::string dir = directoryName();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
            lstat(dir.c_str(), &st) != 0) {
            complain("cannot use " + dir, std::strerror(errno));
            return {};
        }
    }
    char why[128];
    if (S_ISLNK(st.st_mode)) {
        complain("refusing " + dir, "it is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        complain("refusing " + dir, "it is not a directory");
    } else if (st.st_uid != geteuid()) {
        std::snprintf(why, sizeof why, "it is owned by uid %u, not by this user (uid %u)",
                      unsigned(st.st_uid), unsigned(geteuid()));
        complain("refusing " + dir, why);
    } else if ((st.st_mode & 077) != 0) {
        std::snprintf(why, sizeof why, "it is open to group or others (mode %03o, needs 0700)",
                      unsigned(st.st_mode & 0777));
        complain("refusing " + dir, why);
    } else {
        return dir;
    }
    return {};
}

bool makeAddress(const std::string& path, sockaddr_un* addr) {
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events`; false on timeout or error.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool readFull(int fd, uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        if (!waitReady(fd, POLLIN, deadline)) return false;
        const ssize_t r = recv(fd, data + got, size - got, MSG_DONTWAIT);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

bool sendFull(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t r = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += size_t(r);
    }
    return true;
}

// Handshake, client first: one byte of length and the instance name; the service answers
// one byte, kHandshakeAccepted when the name is its own.
bool serviceHandshake(int fd, const std::string& instance) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
    uint8_t length = 0;
    uint8_t name[kMaxInstanceLength];
    if (!readFull(fd, &length, 1, deadline) || length == 0 || length > kMaxInstanceLength ||
        !readFull(fd, name, length, deadline)) {
        return false;
    }
    const bool mine = std::string(reinterpret_cast<char*>(name), length) == instance;
    const uint8_t answer = mine ? kHandshakeAccepted : kHandshakeRefused;
    return sendFull(fd, &answer, 1) && mine;
}

bool clientHandshake(int fd, const std::string& instance) {
    uint8_t hello[1 + kMaxInstanceLength];
    hello[0] = uint8_t(instance.size());
    std::memcpy(hello + 1, instance.data(), instance.size());
    uint8_t answer = kHandshakeRefused;
    return sendFull(fd, hello, 1 + instance.size()) &&
           readFull(fd, &answer, 1, std::chrono::steady_clock::now() + kHandshakeTimeout) &&
           answer == kHandshakeAccepted;
}

void acceptLoop(Registration* reg) {
    Registry& r = registry();
    for (;;) {
        const int fd = accept4(reg->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: back off instead of spinning, then try again.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!serviceHandshake(fd, reg->instance)) {
            close(fd);
            continue;
        }
        std::unique_ptr<SocketCarrier> carrier = SocketCarrier::create(fd);
        if (!carrier) continue;
        AIBinder* binder;
        {
            std::lock_guard<std::mutex> lk(r.mu);
            binder = reg->binder;
            AIBinder_incStrong(binder);
        }
        // The connection keeps itself alive until the client goes or breaks the protocol.
        Connection::create(std::move(carrier), binder);
        AIBinder_decStrong(binder);
    }
}

// Removes the socket files this process still owns, so a clean exit leaves no stale entry.
void removeSocketFiles() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    for (const auto& entry : r.served) {
        const Registration* reg = entry.second;
        struct stat st;
        if (lstat(reg->path.c_str(), &st) == 0 && st.st_dev == reg->fileDev &&
            st.st_ino == reg->fileIno) {
            unlink(reg->path.c_str());
        }
    }
}

// A listening socket bound under a temporary name and then renamed over the instance's
// file: clients never see the name missing, and a stale file of a dead process is replaced.
bool listenAt(Registration* reg) {
    const std::string tmp = reg->path + "." + std::to_string(getpid()) + ".new";
    sockaddr_un addr;
    if (!makeAddress(tmp, &addr)) {
        complain("cannot listen at " + tmp, "the path is too long for a socket address");
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    unlink(tmp.c_str());
    struct stat st;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
        lstat(tmp.c_str(), &st) != 0 || rename(tmp.c_str(), reg->path.c_str()) != 0) {
        complain("cannot listen at " + reg->path, std::strerror(errno));
        unlink(tmp.c_str());
        close(fd);
        return false;
    }
    reg->listenFd = fd;
    reg->fileDev = st.st_dev;
    reg->fileIno = st.st_ino;
    return true;
}

}  // namespace
}  // namespace binder_host

using namespace binder_host;

void AIBinderHost_Registry_setDirectory(const char* path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.hasOverride = path != nullptr;
    r.overrideDir = path != nullptr ? path : "";
}

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || !validInstance(instance)) return EX_ILLEGAL_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> adding(r.addMu);
    {
        // Registered again by this process: the same socket now serves the new binder.
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.served.find(instance);
        if (it != r.served.end()) {
            AIBinder_incStrong(binder);
            AIBinder* old = it->second->binder;
            it->second->binder = binder;
            AIBinder_decStrong(old);
            return EX_NONE;
        }
    }
    const std::string dir = openDirectory();
    if (dir.empty()) return EX_ILLEGAL_STATE;
    auto reg = std::make_unique<Registration>();
    reg->instance = instance;
    reg->path = dir + "/" + socketFileName(reg->instance);
    if (!listenAt(reg.get())) return EX_ILLEGAL_STATE;
    AIBinder_incStrong(binder);
    reg->binder = binder;
    Registration* raw = reg.release();
    bool first;
    {
        std::lock_guard<std::mutex> lk(r.mu);
        first = r.served.empty();
        r.served[raw->instance] = raw;
    }
    if (first) std::atexit(removeSocketFiles);
    // Serves for the life of the process, like the registration itself.
    std::thread([raw] { acceptLoop(raw); }).detach();
    return EX_NONE;
}

namespace binder_host {
namespace {

// The address of `name`'s socket in `dir`; false (after a message) when it does not fit.
bool addressOf(const std::string& dir, const std::string& name, sockaddr_un* addr) {
    const std::string path = dir + "/" + socketFileName(name);
    if (makeAddress(path, addr)) return true;
    complain("cannot reach " + path, "the path is too long for a socket address");
    return false;
}

// checkService once the name is known good and the directory checked.
AIBinder* checkServiceIn(const std::string& name, const sockaddr_un& addr) {
    Registry& r = registry();
    {
        // A service of this process is its local binder, as on the device.
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.served.find(name);
        if (it != r.served.end()) {
            AIBinder_incStrong(it->second->binder);
            return it->second->binder;
        }
    }
    std::lock_guard<std::mutex> connecting(r.connectMu);
    std::shared_ptr<Connection> known;
    {
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.clients.find(name);
        if (it != r.clients.end()) known = it->second.lock();
    }
    if (known && known->isAlive()) {
        if (AIBinder* root = known->remoteRoot()) return root;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A missing file or one nobody listens on (its process died) both mean "not registered".
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        !clientHandshake(fd, name)) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SocketCarrier> carrier = SocketCarrier::create(fd);
    if (!carrier) return nullptr;
    std::shared_ptr<Connection> connection = Connection::create(std::move(carrier), nullptr);
    AIBinder* root = connection->remoteRoot();
    std::lock_guard<std::mutex> lk(r.mu);
    r.clients[name] = connection;
    return root;
}

}  // namespace
}  // namespace binder_host

AIBinder* AServiceManager_checkService(const char* instance) {
    if (!validInstance(instance)) return nullptr;
    const std::string dir = openDirectory();
    sockaddr_un addr;
    return dir.empty() || !addressOf(dir, instance, &addr) ? nullptr
                                                           : checkServiceIn(instance, addr);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    if (!validInstance(instance)) return nullptr;
    const std::string dir = openDirectory();
    sockaddr_un addr;
    if (dir.empty() || !addressOf(dir, instance, &addr)) return nullptr;
    // Watch first, then look, so that a registration between the two is not missed. Without
    // inotify (or once the directory is replaced) the timeout turns this into a slow poll.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    AIBinder* binder;
    while ((binder = checkServiceIn(instance, addr)) == nullptr) {
        pollfd p{watch, POLLIN, 0};
        poll(&p, watch >= 0 ? 1 : 0, watch >= 0 ? 1000 : 50);
        char events[4096];
        while (watch >= 0 && read(watch, events, sizeof events) > 0) {
        }
    }
    if (watch >= 0) close(watch);
    return binder;
}
