/*
 * Keeps a per-user directory in which processes publish named services and find each other's. An
 * instance name hashes to a slot, and a slot owns up to two files: a socket and a short text
 * entry. An entry counts as alive while its writer keeps a lock on the open file, so the kernel
 * ends a registration when the process dies, whatever the text says. openDirectory chooses and
 * checks the directory, writeEntry publishes into it, and the reading functions judge each file
 * before using it. None of them takes DirectoryLock, so a caller whose check and change must be
 * one step has to hold it.
 */
#include "process/registry_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "process/log.h"

namespace binder_host {
namespace {

constexpr const char* kTag = "registry";
// parseEntry compares this whole line, so changing it makes entries already on disk unreadable to
// the new code, and new ones to the old.
constexpr const char* kEntryMagic = "binder-host registry entry 1";
constexpr const char* kManifestName = "manifest";
constexpr const char* kDeclaredVariable = "BINDER_HOST_DECLARED";
// An entry is four short lines; anything longer is not one of ours.
constexpr size_t kMaxEntrySize = 512;
// A manifest lists instance names, one per line: room for a few hundred.
constexpr size_t kMaxManifestSize = 64 * 1024;
// A slot is a 64-bit hash in hexadecimal, which is 16 digits; slotOf and isSlotFile both depend on
// this length.
constexpr size_t kSlotLength = 16;

// The mutex guards all the other fields. hasOverride is separate from the string because an empty
// override still counts as one.
struct DirectoryState {
    std::mutex mu;
    bool hasOverride = false;
    std::string overrideDir;
    std::string announced;  // the directory last named in the info line
};

// Never destroyed: registry calls may run while the process exits.
DirectoryState& state() {
    static DirectoryState* s = new DirectoryState;
    return *s;
}

// The directory and what chose it, for the info line.
std::string chooseDirectory(const char** source) {
    {
        DirectoryState& s = state();
        std::lock_guard<std::mutex> lk(s.mu);
        if (s.hasOverride) {
            *source = "set by this process";
            // The copy is made before the lock is released, so a concurrent setDirectoryOverride
            // cannot change it halfway.
            return s.overrideDir;
        }
    }
    // An empty variable counts as unset and falls through to the next choice.
    if (const char* d = std::getenv("BINDER_REGISTRY_DIR"); d != nullptr && *d != '\0') {
        *source = "from BINDER_REGISTRY_DIR";
        return d;
    }
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != '\0') {
        *source = "under XDG_RUNTIME_DIR";
        // XDG_RUNTIME_DIR is shared with other programs, hence the subdirectory: /run/user/1000
        // gives /run/user/1000/binder-registry.
        return std::string(x) + "/binder-registry";
    }
    *source = "the default for this user";
    // /tmp is shared by all users, so the uid keeps their directories apart, e.g.
    // /tmp/binder-registry-1000.
    return "/tmp/binder-registry-" + std::to_string(geteuid());
}

// Speaks only when the directory differs from the last one named, so repeated openDirectory calls
// do not repeat the line. The lock is dropped before logging.
void announce(const std::string& dir, const char* source) {
    DirectoryState& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mu);
        if (s.announced == dir) return;
        s.announced = dir;
    }
    BINDER_LOG(kInfo, kTag, "using registry directory %s (%s)", dir.c_str(), source);
}

// Why a file of the directory cannot be trusted, or null when it can: it must be a regular
// file of this user that nobody else may write (`closedMask` names the mode bits that must
// be clear) and at most `maxSize` bytes.
const char* untrusted(const struct stat& st, mode_t closedMask, size_t maxSize) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != geteuid()) return "it is owned by another user";
    // With mask 077 a 0644 file is refused; with 022 it passes, while 0664 is refused.
    if ((st.st_mode & closedMask) != 0) return "it is open to group or others";
    if (size_t(st.st_size) > maxSize) return "it is too large";
    return nullptr;
}

// Opens `path` for reading without following a symbolic link or blocking on a FIFO, checks it
// as untrusted() does and reads it whole. kAbsent when there is no such file.
EntryRead readTrusted(const std::string& path, mode_t closedMask, size_t maxSize,
                      std::string* content, std::string* why, int* keepFd = nullptr) {
    // The checks below use this descriptor, not the path, so the file examined is the file read
    // even if the path is replaced meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return EntryRead::kAbsent;
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return EntryRead::kRefused;
    }
    struct stat st;
    const char* problem =
        fstat(fd, &st) != 0 ? "it cannot be examined" : untrusted(st, closedMask, maxSize);
    if (problem == nullptr) {
        // One byte more than allowed: a file that grew since fstat is caught too.
        std::string buffer(maxSize + 1, '\0');
        size_t got = 0;
        ssize_t r = 0;
        // Ends at end of file, on an error other than EINTR, or with the buffer full. For a
        // 512-byte limit the buffer holds 513, and filling it means the file is too large.
        while (got < buffer.size() && ((r = read(fd, &buffer[got], buffer.size() - got)) > 0 ||
                                       (r < 0 && errno == EINTR))) {
            if (r > 0) got += size_t(r);
        }
        if (r < 0) {
            problem = "it cannot be read";
        } else if (got > maxSize) {
            problem = "it is too large";
        } else {
            buffer.resize(got);
            *content = std::move(buffer);
        }
    }
    if (problem != nullptr) {
        *why = problem;
        close(fd);
        return EntryRead::kRefused;
    }
    // With keepFd the caller owns the open descriptor, but only on kOk; otherwise it is closed
    // here.
    if (keepFd != nullptr) {
        *keepFd = fd;
    } else {
        close(fd);
    }
    return EntryRead::kOk;
}

// Takes digits only: no sign, no space, no empty text, though leading zeros pass. With max
// INT32_MAX, "2147483647" is accepted and "2147483648" is not. *value is written only on success.
bool parseDecimal(const std::string& text, int64_t max, int64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > max) return false;
    }
    *value = v;
    return true;
}

// Parses an entry's text; false when it is not exactly the four lines writeEntry makes.
bool parseEntry(const std::string& text, RegistryEntry* entry) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    // `start` reaches the end of the text only when the last line ends in a newline, so an entry
    // cut off mid-line is refused.
    if (start != text.size() || lines.size() != 4 || lines[0] != kEntryMagic) return false;
    // Requires the key and one space, then takes the rest as it stands: "pid 42" yields "42".
    // Since each key is tied to a line number, the order of lines is fixed.
    auto valueOf = [&](size_t line, const char* key, std::string* value) {
        const std::string prefix = std::string(key) + " ";
        if (lines[line].compare(0, prefix.size(), prefix) != 0) return false;
        *value = lines[line].substr(prefix.size());
        return true;
    };
    std::string instance, pid, registered;
    int64_t pidValue = 0, registeredMs = 0;
    if (!valueOf(1, "instance", &instance) || !validInstance(instance.c_str()) ||
        !valueOf(2, "pid", &pid) || !parseDecimal(pid, INT32_MAX, &pidValue) || pidValue == 0 ||
        !valueOf(3, "registered", &registered) ||
        !parseDecimal(registered, INT64_MAX / 10, &registeredMs)) {
        return false;
    }
    // `alive` is not part of the text; readEntry fills it in from the lock.
    entry->instance = std::move(instance);
    entry->pid = pid_t(pidValue);
    entry->registeredMs = registeredMs;
    return true;
}

// Whether some process holds the liveness lock of the entry open on `fd`.
bool entryHeld(int fd) {
    // Asks whether a write lock on the whole file would conflict, without taking one; the read
    // lock from writeEntry does conflict. Zeroing matters: start and length 0 cover the whole
    // file, and the F_OFD commands require l_pid to be 0.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // A lock we cannot ask about is taken for a live one: an entry is never removed in doubt.
    return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// Wall-clock time, which may jump; it is recorded in the entry but plays no part in deciding
// whether the entry is alive.
int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Carries on after a short write or EINTR. A write that returns 0 counts as failure, or the loop
// could spin forever.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t r = write(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// Whether a socket file has a listener: a refused connection means its process is gone. A
// non-blocking connect never waits for the service; a full backlog still answers "alive".
bool socketListens(const std::string& path) {
    sockaddr_un addr;
    if (!makeAddress(path, &addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Without a socket nothing can be learned, so the answer is "alive" and the caller leaves the
    // file in place.
    if (fd < 0) return true;
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // errno is read before close() can overwrite it. ENOENT means that the file vanished in the
    // meantime; other errors, such as EAGAIN for a full backlog, count as listening.
    const bool refused = r != 0 && (errno == ECONNREFUSED || errno == ENOENT);
    close(fd);
    return !refused;
}

// Matches 16 lowercase hex digits followed by exactly one of the two suffixes. The manifest and
// the temporary files of writeEntry, whose names go on after the suffix, therefore never count as
// slots.
bool isSlotFile(const char* name, std::string* slot) {
    const size_t length = std::strlen(name);
    if (length <= kSlotLength) return false;
    for (size_t i = 0; i < kSlotLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const char* suffix = name + kSlotLength;
    if (std::strcmp(suffix, kSocketSuffix) != 0 && std::strcmp(suffix, kEntrySuffix) != 0) {
        return false;
    }
    slot->assign(name, kSlotLength);
    return true;
}

// Slots with at least one file in `dir`, sorted and without repeats.
std::vector<std::string> slotsIn(const std::string& dir) {
    // Names are gathered before any is acted on, so removeStaleSlots does not unlink files while
    // the directory is being read. A directory that cannot be opened gives an empty list.
    std::vector<std::string> slots;
    if (DIR* d = opendir(dir.c_str())) {
        std::string slot;
        while (dirent* e = readdir(d)) {
            if (isSlotFile(e->d_name, &slot)) slots.push_back(slot);
        }
        closedir(d);
    }
    // A slot with both a socket and an entry was added twice; sorting puts the two side by side
    // for unique().
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    return slots;
}

// Splits, trims and appends the valid names. A '#' hides one word up to the next separator: a
// whole line in the manifest, but in the variable, where spaces separate too, "#a b" still
// declares b.
void addDeclared(const std::string& text, const char* separators, const char* source,
                 std::vector<std::string>* names) {
    size_t pos = 0;
    while (pos < text.size()) {
        // With no separator left, find_first_of gives npos and min() turns it into the end of the
        // text; pos then passes the end and stops the loop.
        const size_t end = std::min(text.find_first_of(separators, pos), text.size());
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = word.find_first_not_of(" \t\r");
        if (first == std::string::npos || word[first] == '#') continue;
        // For " ab " first is 1 and the last kept index is 2, so the length is 2 + 1 - 1 = 2.
        word = word.substr(first, word.find_last_not_of(" \t\r") + 1 - first);
        if (validInstance(word.c_str())) {
            names->push_back(std::move(word));
        } else {
            BINDER_LOG(kWarn, kTag, "%s: ignoring \"%.*s\": not an instance name", source,
                       int(std::min<size_t>(word.size(), 200)), word.c_str());
        }
    }
}

}  // namespace

// Line breaks and spaces must stay excluded: an entry is parsed line by line, and declared names
// are split at separators. A '/' is allowed because file names are built from the slot, not from
// the instance.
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

// 64-bit FNV-1a, with multiplication wrapping modulo 2^64. Processes find each other's files by
// this value, so it must come out the same in all of them; changing it orphans existing entries.
// Zero padding keeps the length that isSlotFile expects.
std::string slotOf(const std::string& instance) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : instance) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[kSlotLength + 1];
    std::snprintf(name, sizeof name, "%016" PRIx64, h);
    return name;
}

bool makeAddress(const std::string& path, sockaddr_un* addr) {
    *addr = {};
    addr->sun_family = AF_UNIX;
    // The terminator must fit too: with Linux's 108-byte sun_path the longest path is 107
    // characters.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string slotPath(const std::string& dir, const std::string& slot, const char* suffix) {
    return dir + "/" + slot + suffix;
}

// Null removes the override and returns the choice to the environment. Only later lookups are
// affected; locks and entries already held stay where they are.
void setDirectoryOverride(const char* path) {
    DirectoryState& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    s.hasOverride = path != nullptr;
    s.overrideDir = path != nullptr ? path : "";
}

// Only names the directory; unlike openDirectory it neither creates nor checks it.
std::string directoryName() {
    const char* source;
    return chooseDirectory(&source);
}

// Returns the directory, created if need be, or an empty string after a warning when it cannot be
// used.
std::string openDirectory() {
    const char* source;
    const std::string dir = chooseDirectory(&source);
    struct stat st;
    // lstat, not stat, so that a symbolic link shows up as one and is refused below.
    if (lstat(dir.c_str(), &st) != 0) {
        // EEXIST means that another process created it between the two calls; the second lstat
        // then examines whatever is there. mkdir makes the last component only, so a missing
        // parent ends in the warning.
        if (errno != ENOENT || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
            lstat(dir.c_str(), &st) != 0) {
            BINDER_LOG(kWarn, kTag, "cannot use %s: %s", dir.c_str(), std::strerror(errno));
            return {};
        }
    }
    char why[128];
    if (S_ISLNK(st.st_mode)) {
        std::snprintf(why, sizeof why, "it is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        std::snprintf(why, sizeof why, "it is not a directory");
    } else if (st.st_uid != geteuid()) {
        std::snprintf(why, sizeof why, "it is owned by uid %u, not by this user (uid %u)",
                      unsigned(st.st_uid), unsigned(geteuid()));
    } else if ((st.st_mode & 077) != 0) {
        std::snprintf(why, sizeof why, "it is open to group or others (mode %03o, needs 0700)",
                      unsigned(st.st_mode & 0777));
    } else {
        // Announced only after passing every check, so the info line never names a refused
        // directory.
        announce(dir, source);
        return dir;
    }
    BINDER_LOG(kWarn, kTag, "refusing %s: %s", dir.c_str(), why);
    return {};
}

// Locks the directory itself, so no lock file is needed. Failure does not throw: fd_ is simply not
// set, and the caller has to check that the lock was obtained.
DirectoryLock::DirectoryLock(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        BINDER_LOG(kWarn, kTag, "cannot lock %s: %s", dir.c_str(), std::strerror(errno));
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kRegistryLockTimeout;
    for (;;) {
        // flock has no timeout of its own, so it is polled every 5 ms without blocking until the
        // deadline; the steady clock keeps the wait unaffected by changes of the system time.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    BINDER_LOG(kWarn, kTag, "cannot lock %s: %s", dir.c_str(),
               errno == EWOULDBLOCK ? "another process has held its lock for too long"
                                    : std::strerror(errno));
    close(fd);
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) close(fd_);  // closing the only descriptor of the lock releases it
}

// Tells whether the path still names the file that writeEntry made or one that has since replaced
// it. While that file's descriptor is open, its inode number cannot be reused.
bool FileIdentity::isAt(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

EntryRead readEntry(const std::string& dir, const std::string& slot, RegistryEntry* entry,
                    std::string* why) {
    std::string text;
    int fd = -1;
    const EntryRead read =
        readTrusted(slotPath(dir, slot, kEntrySuffix), 077, kMaxEntrySize, &text, why, &fd);
    if (read != EntryRead::kOk) return read;
    RegistryEntry parsed;
    bool ok = parseEntry(text, &parsed);
    if (!ok) {
        *why = "it is not a registry entry";
    } else if (slotOf(parsed.instance) != slot) {
        // Catches an entry copied or renamed to another slot, which would otherwise answer for a
        // name that hashes elsewhere.
        ok = false;
        *why = "the instance it names does not belong to its file";
    } else {
        // Probes the descriptor the text came from, so text and liveness describe the same file
        // even if a new entry is renamed over the path now.
        parsed.alive = entryHeld(fd);
        *entry = std::move(parsed);
    }
    close(fd);
    return ok ? EntryRead::kOk : EntryRead::kRefused;
}

// Returns the descriptor that holds the liveness lock, or -1. The caller must keep it open as long
// as the service is registered: closing the last copy, including any a forked child has, makes the
// entry stale.
int writeEntry(const std::string& dir, const std::string& slot, const std::string& instance,
               FileIdentity* identity) {
    const std::string path = slotPath(dir, slot, kEntrySuffix);
    const std::string tmp = path + "." + std::to_string(getpid()) + ".new";
    const std::string text = std::string(kEntryMagic) + "\ninstance " + instance + "\npid " +
                             std::to_string(getpid()) + "\nregistered " + std::to_string(nowMs()) +
                             "\n";
    // A process that had the same pid may have died and left this file behind, which would make
    // O_EXCL fail.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct flock hold {};
    // A read lock is enough to conflict with the write lock that entryHeld asks about.
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    struct stat st;
    // The order matters: text and lock are complete before the rename, so a reader at the final
    // path never finds a half-written entry or one that looks dead. The rename keeps device and
    // inode, so st still identifies the file afterwards.
    const bool ok = fd >= 0 && writeAll(fd, text) && fcntl(fd, F_OFD_SETLK, &hold) == 0 &&
                    fstat(fd, &st) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // Logged before the cleanup, whose calls could overwrite the errno being reported.
        BINDER_LOG(kWarn, kTag, "cannot write the entry %s for %s: %s", path.c_str(),
                   instance.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        if (fd >= 0) close(fd);
        return -1;
    }
    identity->dev = st.st_dev;
    identity->ino = st.st_ino;
    return fd;
}

// Reading and unlinking are separate steps, so the caller needs to hold the directory's lock;
// otherwise a fresh registration could arrive in between and be the one removed.
bool removeIfStale(const std::string& dir, const std::string& slot,
                   const std::string& instanceHint) {
    RegistryEntry entry;
    std::string why;
    const std::string socketPath = slotPath(dir, slot, kSocketSuffix);
    switch (readEntry(dir, slot, &entry, &why)) {
        case EntryRead::kRefused:
            return false;  // not ours to judge; listEntries names it
        case EntryRead::kOk:
            if (entry.alive) return false;
            // If the process stops between the two unlinks, the dead entry remains and the next
            // call finishes the work.
            unlink(socketPath.c_str());
            unlink(slotPath(dir, slot, kEntrySuffix).c_str());
            BINDER_LOG(kInfo, kTag, "removed the stale entry of %s in %s: its pid %d is gone",
                       entry.instance.c_str(), dir.c_str(), int(entry.pid));
            return true;
        case EntryRead::kAbsent:
            // A socket without an entry: its process died while registering.
            struct stat st;
            // Anything at this path other than a socket is left alone, as is a socket that still
            // answers.
            if (lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
                socketListens(socketPath)) {
                return false;
            }
            unlink(socketPath.c_str());
            BINDER_LOG(kInfo, kTag, "removed the stale socket %s%s%s: nobody listens on it",
                       socketPath.c_str(), instanceHint.empty() ? "" : " of ",
                       instanceHint.c_str());
            return true;
    }
    return false;
}

void removeStaleSlots(const std::string& dir) {
    // No hint can be given here, because a slot's hash does not lead back to its name.
    for (const std::string& slot : slotsIn(dir)) removeIfStale(dir, slot, {});
}

// Dead entries are returned as well, with `alive` false, so callers must look at that field.
std::vector<RegistryEntry> listEntries(const std::string& dir) {
    std::vector<RegistryEntry> entries;
    for (const std::string& slot : slotsIn(dir)) {
        RegistryEntry entry;
        std::string why;
        switch (readEntry(dir, slot, &entry, &why)) {
            case EntryRead::kOk:
                entries.push_back(std::move(entry));
                break;
            case EntryRead::kRefused:
                BINDER_LOG(kWarn, kTag, "ignoring %s: %s",
                           slotPath(dir, slot, kEntrySuffix).c_str(), why.c_str());
                break;
            // The slot has only a socket, or its entry went away after slotsIn read the directory.
            case EntryRead::kAbsent:
                break;
        }
    }
    // The slots came in hash order, which means nothing to a reader.
    std::sort(entries.begin(), entries.end(), [](const RegistryEntry& a, const RegistryEntry& b) {
        return a.instance < b.instance;
    });
    return entries;
}

// False means that there is neither a variable nor a manifest; true with no names means that
// nothing is declared. A variable that is set but empty gives the latter, and the manifest is not
// consulted.
bool declaredInstances(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    if (const char* listed = std::getenv(kDeclaredVariable); listed != nullptr) {
        addDeclared(listed, " \t\r\n,", kDeclaredVariable, names);
    } else {
        const std::string path = dir + "/" + kManifestName;
        std::string text, why;
        // A manifest is written by hand, so the usual 0644 is fine: only writing is closed.
        switch (readTrusted(path, 022, kMaxManifestSize, &text, &why)) {
            case EntryRead::kAbsent:
                return false;
            case EntryRead::kRefused:
                BINDER_LOG(kWarn, kTag, "refusing the manifest %s: %s; nothing is declared",
                           path.c_str(), why.c_str());
                return true;
            case EntryRead::kOk:
                addDeclared(text, "\n", path.c_str(), names);
                break;
        }
    }
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    return true;
}

}  // namespace binder_host
