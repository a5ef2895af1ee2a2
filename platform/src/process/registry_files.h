// The registry directory and the files in it, apart from the sockets themselves (which
// service_manager.cpp makes and serves).
//
// Per registered instance the directory holds one slot: two files named after a digest of
// the instance name, so that no name is ever turned into a path:
//   <slot>.sock   the service's listening socket;
//   <slot>.entry  plain text naming the instance, the serving pid and the registration time.
// The serving process holds an open-file-description read lock on its entry for as long as it
// lives, so a reader tells a live entry from a stale one without talking to the service and
// without trusting the pid written inside. Entries are written to a temporary file and
// renamed into place: a reader sees the whole old entry or the whole new one. A reader
// accepts an entry only when it is a regular file of this user, closed to others, small, well
// formed, and names an instance whose digest is the entry's own slot.
//
// Registrations and the removal of stale slots are serialised across processes by a flock on
// the directory itself (DirectoryLock), so a registration always sees the one before it.
//
// An optional file "manifest" in the directory, or BINDER_HOST_DECLARED in the environment,
// lists the declared instances.
//
// Every function may be called from any thread; none holds a lock of this process on return.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_host {

// The device's rule for service names: 1 to 127 characters from [A-Za-z0-9._/-].
constexpr size_t kMaxInstanceLength = 127;
bool validInstance(const char* instance);

// The slot of an instance: 16 hex digits of a 64-bit FNV-1a digest. Only spreads names over
// file names; the socket handshake and the entry settle identity.
std::string slotOf(const std::string& instance);

// Later calls use `path` (null: the default again).
void setDirectoryOverride(const char* path);
// The directory later calls use, unchecked.
std::string directoryName();
// The directory in use, created (mode 0700) when missing, or an empty string, after a warning
// that says why, when it is not safe: not this user's, open to others, or not a plain
// directory. The first call for a directory, and each change, logs it at info.
std::string openDirectory();

// Nobody holds the directory lock for more than a few file operations; one held this long
// belongs to a process that stopped or hangs.
constexpr std::chrono::milliseconds kRegistryLockTimeout{5000};

// Holds the registry's cross-process lock on `dir`, taken in the constructor. A process that
// keeps it longer than kRegistryLockTimeout is taken for stuck: held() is then false (after a
// warning) and the caller must not touch the directory's slots.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& dir);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct RegistryEntry {
    std::string instance;
    pid_t pid = 0;
    int64_t registeredMs = 0;  // milliseconds since the Unix epoch
    bool alive = false;        // its process still holds the entry
};

enum class EntryRead { kAbsent, kRefused, kOk };

// Reads the entry of `slot` in `dir`. kRefused (with *why) for a file that is not to be
// trusted or not well formed.
EntryRead readEntry(const std::string& dir, const std::string& slot, RegistryEntry* entry,
                    std::string* why);

// The identity of a file this process made, so that it later removes only its own.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool isAt(const std::string& path) const;
};

// Writes this process's entry for `instance` into `slot` and takes its liveness lock: the
// descriptor returned holds it and must stay open while the process serves the instance.
// -1 after a warning.
int writeEntry(const std::string& dir, const std::string& slot, const std::string& instance,
               FileIdentity* identity);

// Path of a slot's file: kSocketSuffix or kEntrySuffix.
constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kEntrySuffix = ".entry";
std::string slotPath(const std::string& dir, const std::string& slot, const char* suffix);

// The address of the socket file at `path`; false when the path is too long for one.
bool makeAddress(const std::string& path, sockaddr_un* addr);

// Under the DirectoryLock: removes the files of `slot` when the process that served it is
// gone, with an info line. `instanceHint` names the slot in that line when its entry does not.
bool removeIfStale(const std::string& dir, const std::string& slot,
                   const std::string& instanceHint);
// Under the DirectoryLock: removeIfStale for every slot of the directory.
void removeStaleSlots(const std::string& dir);

// Every entry of the directory that can be trusted, sorted by instance name; each refused one
// is named in a warning.
std::vector<RegistryEntry> listEntries(const std::string& dir);

// The declared instances (full names), sorted: those BINDER_HOST_DECLARED lists (separated
// by white space or commas) when it is set, else those of `dir`/manifest (one per line, #
// starts a comment) when that file exists. False when neither exists: there is no manifest.
// A manifest that cannot be trusted declares nothing (after a warning).
bool declaredInstances(const std::string& dir, std::vector<std::string>* names);

}  // namespace binder_host
