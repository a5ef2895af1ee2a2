// The service registry: a directory of listening Unix sockets, one per registered instance,
// that needs no daemon (registry_files.h describes the directory's files).
//
// A socket's file name is a digest of the instance name, so that no name can reach outside
// the directory and names of any allowed length fit the socket path limit. Because two names
// could share a digest, a client opens every connection with a handshake that names the
// instance it wants, and the service accepts only its own name.
//
// Locks: `Registry::mu` guards this process's tables and is never held across a wait for a
// peer or for the directory lock. Lookups of one name share one connection attempt at a
// time (a ClientSlot); lookups of different names never wait for each other.
#include <android/binder_manager.h>
#include <binder_host/registry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "carriers/socket_carrier.h"
#include "connection/connection.h"
#include "process/log.h"
#include "process/registry_files.h"
#include "process/registry_listener.h"

namespace binder_host {
namespace {

constexpr const char* kTag = "registry";
// AServiceManager_getService gives up after this, as the device's does after a few seconds.
constexpr std::chrono::seconds kGetServiceTimeout{5};
// A waiting waitForService says so at info this often, and once at warn after
// kWaitWarnAfter: a client pointed at the wrong directory otherwise waits in silence.
constexpr std::chrono::seconds kWaitNoteEvery{1};
constexpr std::chrono::seconds kWaitWarnAfter{5};

struct Registration {
    std::string instance;
    std::string dir;
    std::string path;
    int listenFd = -1;
    FileIdentity socket;  // our socket file, so that exit removes only ours
    int entryFd = -1;     // holds the entry's liveness lock while the process lives
    FileIdentity entry;
    AIBinder* binder = nullptr;  // strong reference; replaced by a later addService
};

// This process's connection to one instance, reused while it is alive and still grants its
// root. At most one thread connects at a time; lookups of the same name wait for it (on
// Registry::connected, without holding a lock), so connections are not doubled.
struct ClientSlot {
    std::weak_ptr<Connection> connection;
    bool connecting = false;
};

// Never destroyed: listeners and connections may still run while the process exits.
struct Registry {
    std::mutex mu;
    std::condition_variable connected;  // some ClientSlot stopped connecting
    // Registrations that serve now, and those this process replaced after another process
    // had taken their name over: their listeners serve for the life of the process and ask
    // them for the root, so they are never destroyed.
    std::map<std::string, Registration*> served;
    std::vector<Registration*> retired;
    std::map<std::string, ClientSlot> clients;
    bool cleanupInstalled = false;
    std::mutex addMu;  // one registration at a time, so an instance is not listened on twice
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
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

// The client's side of the name handshake (registry_listener.h has the service's).
bool clientHandshake(int fd, const std::string& instance) {
    uint8_t hello[1 + kMaxInstanceLength];
    hello[0] = uint8_t(instance.size());
    std::memcpy(hello + 1, instance.data(), instance.size());
    uint8_t answer = kHandshakeRefused;
    return sendFull(fd, hello, 1 + instance.size()) &&
           readFull(fd, &answer, 1, std::chrono::steady_clock::now() + kHandshakeTimeout) &&
           answer == kHandshakeAccepted;
}

// Removes the files this process still owns, so a clean exit leaves no stale entry. Under
// each directory's lock, so that a file another process renames into place meanwhile stays.
void removeOwnFiles() {
    Registry& r = registry();
    std::vector<Registration*> regs;
    {
        std::lock_guard<std::mutex> lk(r.mu);
        for (const auto& entry : r.served) regs.push_back(entry.second);
    }
    for (const Registration* reg : regs) {
        const std::string entryPath = slotPath(reg->dir, slotOf(reg->instance), kEntrySuffix);
        if (!reg->entry.isAt(entryPath) && !reg->socket.isAt(reg->path)) continue;  // none is ours
        DirectoryLock lock(reg->dir);
        if (!lock.held()) continue;
        if (reg->entry.isAt(entryPath)) unlink(entryPath.c_str());
        if (reg->socket.isAt(reg->path)) unlink(reg->path.c_str());
    }
}

// A listening socket bound under a temporary name and then renamed over the instance's
// file: clients never see the name missing, and a stale file of a dead process is replaced.
bool listenAt(Registration* reg) {
    const std::string tmp = reg->path + "." + std::to_string(getpid()) + ".new";
    sockaddr_un addr;
    if (!makeAddress(tmp, &addr)) {
        BINDER_LOG(kWarn, kTag, "cannot listen at %s: the path is too long for a socket address",
                   tmp.c_str());
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    unlink(tmp.c_str());
    struct stat st;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
        lstat(tmp.c_str(), &st) != 0 || rename(tmp.c_str(), reg->path.c_str()) != 0) {
        BINDER_LOG(kWarn, kTag, "cannot listen at %s: %s", reg->path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        close(fd);
        return false;
    }
    reg->listenFd = fd;
    reg->socket = FileIdentity{st.st_dev, st.st_ino};
    return true;
}

// The registration of `instance` in this process whose socket is still the one clients
// reach, or null.
Registration* servingLocked(Registry& r, const std::string& instance) {
    auto it = r.served.find(instance);
    if (it == r.served.end()) return nullptr;
    Registration* reg = it->second;
    return reg->socket.isAt(reg->path) ? reg : nullptr;
}

// Under the directory lock: whether `instance` may be registered in `slot`, warning when a
// live service of another process is replaced.
bool mayTakeSlot(const std::string& dir, const std::string& slot, const std::string& instance) {
    RegistryEntry held;
    std::string why;
    if (readEntry(dir, slot, &held, &why) != EntryRead::kOk || !held.alive) return true;
    if (held.instance != instance) {
        BINDER_LOG(kWarn, kTag,
                   "cannot register %s in %s: its registry file belongs to %s, served by pid %d",
                   instance.c_str(), dir.c_str(), held.instance.c_str(), int(held.pid));
        return false;
    }
    if (held.pid != getpid()) {
        BINDER_LOG(kWarn, kTag,
                   "%s in %s was served by pid %d; pid %d takes it over (pid %d is not told)",
                   instance.c_str(), dir.c_str(), int(held.pid), int(getpid()), int(held.pid));
    }
    return true;
}

binder_exception_t addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || !validInstance(instance)) return EX_ILLEGAL_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> adding(r.addMu);
    {
        // Registered again by this process: the same socket now serves the new binder.
        std::lock_guard<std::mutex> lk(r.mu);
        if (Registration* reg = servingLocked(r, instance)) {
            AIBinder_incStrong(binder);
            AIBinder* old = reg->binder;
            reg->binder = binder;
            AIBinder_decStrong(old);
            return EX_NONE;
        }
    }
    const std::string dir = openDirectory();
    if (dir.empty()) return EX_ILLEGAL_STATE;
    // Held until the socket and the entry are both in place: the next registration of the
    // name, in any process, sees this one.
    DirectoryLock lock(dir);
    if (!lock.held()) return EX_ILLEGAL_STATE;
    removeStaleSlots(dir);
    auto reg = std::make_unique<Registration>();
    reg->instance = instance;
    reg->dir = dir;
    const std::string slot = slotOf(reg->instance);
    reg->path = slotPath(dir, slot, kSocketSuffix);
    if (!mayTakeSlot(dir, slot, reg->instance) || !listenAt(reg.get())) return EX_ILLEGAL_STATE;
    reg->entryFd = writeEntry(dir, slot, reg->instance, &reg->entry);
    if (reg->entryFd < 0) {
        unlink(reg->path.c_str());
        close(reg->listenFd);
        return EX_ILLEGAL_STATE;
    }
    AIBinder_incStrong(binder);
    reg->binder = binder;
    Registration* raw = reg.release();
    bool installCleanup;
    {
        std::lock_guard<std::mutex> lk(r.mu);
        Registration*& slotted = r.served[raw->instance];
        if (slotted != nullptr) r.retired.push_back(slotted);
        slotted = raw;
        installCleanup = !std::exchange(r.cleanupInstalled, true);
    }
    if (installCleanup) std::atexit(removeOwnFiles);
    BINDER_LOG(kDebug, kTag, "registered %s in %s", raw->instance.c_str(), dir.c_str());
    // Served for the life of the process, like the registration itself.
    const bool served = serveListener(raw->listenFd, raw->instance, [raw] {
        std::lock_guard<std::mutex> lk(registry().mu);
        AIBinder_incStrong(raw->binder);
        return raw->binder;
    });
    if (!served) {
        BINDER_LOG(kWarn, kTag, "cannot serve %s: its socket cannot be watched",
                   raw->instance.c_str());
    }
    return EX_NONE;
}

// The address of `name`'s socket in `dir`; false (after a message) when it does not fit.
bool addressOf(const std::string& dir, const std::string& name, sockaddr_un* addr) {
    const std::string path = slotPath(dir, slotOf(name), kSocketSuffix);
    if (makeAddress(path, addr)) return true;
    BINDER_LOG(kWarn, kTag, "cannot reach %s: the path is too long for a socket address",
               path.c_str());
    return false;
}

// A new connection to the service of `name`, or null: not registered, its process is gone
// (its stale files are then removed), or it did not answer the handshake in time.
std::shared_ptr<Connection> connectTo(const std::string& name, const std::string& dir,
                                      const sockaddr_un& addr) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Non-blocking, so that a service whose backlog is full delays this lookup only until the
    // deadline instead of indefinitely.
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
    int r;
    while ((r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 &&
           (errno == EINTR || (errno == EAGAIN && std::chrono::steady_clock::now() < deadline))) {
        if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r != 0) {
        // A file nobody listens on: its process died without removing it.
        const bool stale = errno == ECONNREFUSED;
        close(fd);
        if (stale) {
            DirectoryLock lock(dir);
            if (lock.held()) removeIfStale(dir, slotOf(name), name);
        }
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !clientHandshake(fd, name)) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SocketCarrier> carrier = SocketCarrier::create(fd);
    if (!carrier) return nullptr;
    return Connection::create(std::move(carrier), nullptr);
}

// checkService once the name is known good and the directory checked.
AIBinder* checkServiceIn(const std::string& name, const std::string& dir, const sockaddr_un& addr) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lk(r.mu);
    // A service of this process is its local binder, as on the device; once another process
    // has taken the name over, it is that one's.
    if (Registration* reg = servingLocked(r, name)) {
        AIBinder_incStrong(reg->binder);
        return reg->binder;
    }
    ClientSlot& slot = r.clients[name];
    for (;;) {
        r.connected.wait(lk, [&] { return !slot.connecting; });
        std::shared_ptr<Connection> known = slot.connection.lock();
        if (!known || !known->isAlive()) break;
        lk.unlock();
        // Its HELLO came before it was stored, so this does not wait for the peer.
        if (AIBinder* root = known->remoteRoot()) return root;
        // Its root was released: the peer grants it no more, so a new connection is made,
        // unless another thread has made one meanwhile.
        lk.lock();
        if (slot.connection.lock() == known) break;
    }
    slot.connecting = true;
    lk.unlock();
    std::shared_ptr<Connection> connection = connectTo(name, dir, addr);
    AIBinder* root = connection ? connection->remoteRoot() : nullptr;
    lk.lock();
    if (connection) slot.connection = connection;
    slot.connecting = false;
    r.connected.notify_all();
    lk.unlock();
    return root;
}

// checkService until the service comes or `deadline` passes, saying so while it waits.
AIBinder* waitForServiceUntil(const char* instance,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!validInstance(instance)) return nullptr;
    const std::string dir = openDirectory();
    sockaddr_un addr;
    if (dir.empty() || !addressOf(dir, instance, &addr)) return nullptr;
    // Watch first, then look, so that a registration between the two is not missed. Without
    // inotify (or once the directory is replaced) the timeout turns this into a slow poll.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextNote = start + kWaitNoteEvery;
    bool warned = false;
    AIBinder* binder;
    while ((binder = checkServiceIn(instance, dir, addr)) == nullptr) {
        Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline) break;
        if (now >= nextNote) {
            const long waited =
                long(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
            if (!warned && now - start >= kWaitWarnAfter) {
                warned = true;
                BINDER_LOG(kWarn, kTag,
                           "still waiting for %s in %s after %ld s: is its service running, "
                           "and with this registry directory?",
                           instance, dir.c_str(), waited);
            } else {
                BINDER_LOG(kInfo, kTag, "still waiting for %s in %s (%ld s)", instance, dir.c_str(),
                           waited);
            }
            while (nextNote <= now) nextNote += kWaitNoteEvery;
        }
        Clock::time_point wake =
            std::min(nextNote, now + std::chrono::milliseconds(watch >= 0 ? 1000 : 50));
        if (deadline) wake = std::min(wake, *deadline);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        pollfd p{watch, POLLIN, 0};
        poll(&p, watch >= 0 ? 1 : 0, int(std::max<long long>(left, 0)));
        char events[4096];
        while (watch >= 0 && read(watch, events, sizeof events) > 0) {
        }
    }
    if (watch >= 0) close(watch);
    return binder;
}

// Whether `instance` is registered now: by this process, or by a live one in `dir`.
bool isRegistered(const std::string& dir, const std::string& instance) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        if (r.served.count(instance) != 0) return true;
    }
    RegistryEntry entry;
    std::string why;
    return readEntry(dir, slotOf(instance), &entry, &why) == EntryRead::kOk && entry.alive &&
           entry.instance == instance;
}

// The declared full instance names: the manifest's, or with none every live registration.
std::vector<std::string> declaredOrRegistered(const std::string& dir) {
    std::vector<std::string> names;
    if (declaredInstances(dir, &names)) return names;
    for (const RegistryEntry& entry : listEntries(dir)) {
        if (entry.alive) names.push_back(entry.instance);
    }
    return names;
}

}  // namespace
}  // namespace binder_host

using namespace binder_host;

void AIBinderHost_Registry_setDirectory(const char* path) { setDirectoryOverride(path); }

size_t AIBinderHost_Registry_getDirectory(char* buffer, size_t size) {
    const std::string dir = directoryName();
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(size - 1, dir.size());
        std::memcpy(buffer, dir.data(), n);
        buffer[n] = '\0';
    }
    return dir.size();
}

binder_status_t AIBinderHost_Registry_forEachEntry(AIBinderHost_Registry_onEntry onEntry,
                                                   void* context) {
    if (onEntry == nullptr) return STATUS_UNEXPECTED_NULL;
    const std::string dir = openDirectory();
    if (dir.empty()) return STATUS_NO_INIT;
    for (const RegistryEntry& entry : listEntries(dir)) {
        const AIBinderHost_RegistryEntry view{entry.instance.c_str(), entry.pid, entry.registeredMs,
                                              entry.alive};
        onEntry(&view, context);
    }
    return STATUS_OK;
}

AIBinder* AIBinderHost_Registry_waitForService(const char* instance, int32_t timeoutMs) {
    if (timeoutMs < 0) return waitForServiceUntil(instance, std::nullopt);
    return waitForServiceUntil(
        instance, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    return addService(binder, instance);
}

binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag) {
    return addService(binder, instance);
}

binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance) {
    switch (addService(binder, instance)) {
        case EX_NONE:
            return STATUS_OK;
        case EX_ILLEGAL_ARGUMENT:
            return STATUS_BAD_VALUE;
        default:
            return STATUS_UNKNOWN_ERROR;
    }
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (!validInstance(instance)) return nullptr;
    const std::string dir = openDirectory();
    sockaddr_un addr;
    return dir.empty() || !addressOf(dir, instance, &addr) ? nullptr
                                                           : checkServiceIn(instance, dir, addr);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return waitForServiceUntil(instance, std::nullopt);
}

AIBinder* AServiceManager_getService(const char* instance) {
    return waitForServiceUntil(instance, std::chrono::steady_clock::now() + kGetServiceTimeout);
}

bool AServiceManager_isDeclared(const char* instance) {
    if (!validInstance(instance)) return false;
    const std::string dir = openDirectory();
    if (dir.empty()) return false;
    std::vector<std::string> declared;
    if (declaredInstances(dir, &declared)) {
        return std::binary_search(declared.begin(), declared.end(), std::string(instance));
    }
    return isRegistered(dir, instance);
}

void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char*, void*)) {
    if (interface == nullptr || callback == nullptr) return;
    const std::string dir = openDirectory();
    if (dir.empty()) return;
    const std::string prefix = std::string(interface) + "/";
    for (const std::string& name : declaredOrRegistered(dir)) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            callback(name.c_str() + prefix.size(), context);
        }
    }
}

bool AServiceManager_isUpdatableViaApex(const char*) { return false; }

void AServiceManager_forceLazyServicesPersist(bool) {}

void AServiceManager_setActiveServicesCallback(bool (*)(bool, void*), void*) {}

bool AServiceManager_tryUnregister(void) { return false; }

void AServiceManager_reRegister(void) {}
