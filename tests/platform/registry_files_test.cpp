// The registry directory's files: entries read back as written and live exactly while their
// writer holds them, files a reader must not trust are refused with the reason, stale slots
// are removed and live ones kept, the manifest, and the directory lock.
#include "process/registry_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process/log.h"

namespace {

using namespace binder_host;
using namespace std::chrono_literals;

// The temporary stream is destroyed at the end of its statement, so the text is on file before
// chmod runs. Setting the mode by chmod rather than at creation keeps the umask out of it: a case
// that asks for 0620 gets exactly 0620.
void writeFile(const std::string& file, const std::string& text, mode_t mode = 0600) {
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(0, chmod(file.c_str(), mode));
}

// Gives each test a fresh directory of its own, so listings and stale-slot sweeps meet only what
// that test put there. The log level and the environment are process-wide, which is why they are
// handled here too.
class RegistryFiles : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/binder-files-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir_ = name;
        savedLevel_ = logLevel();
        // declaredInstances prefers this variable to the manifest file, so a value inherited from
        // the caller's shell would hide the file under test.
        unsetenv("BINDER_HOST_DECLARED");
    }
    void TearDown() override {
        setLogLevel(savedLevel_);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The entry and the socket of one instance share a slot and differ only in suffix. Building
    // both paths from slotOf puts hand-made files exactly where readEntry and removeStaleSlots
    // look.
    std::string entryPath(const std::string& instance) const {
        return slotPath(dir_, slotOf(instance), kEntrySuffix);
    }
    std::string socketPath(const std::string& instance) const {
        return slotPath(dir_, slotOf(instance), kSocketSuffix);
    }
    // A socket file at `file`, listening while the returned descriptor is open.
    int listenAt(const std::string& file) {
        // The copy includes the terminating NUL and has no length check, so `file` must be shorter
        // than sun_path; the short directory name under /tmp leaves room.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, file.c_str(), file.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind creates the socket file, and closing the descriptor later does not remove it. The
        // tests use that to leave a dead socket behind. EXPECT is used because ASSERT cannot
        // return from a function with a result.
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(fd, 4));
        return fd;
    }

    std::string dir_;
    LogLevel savedLevel_ = LogLevel::kWarn;
};

// The numbers are passed as strings so that a case can plant a malformed one: entryText("x",
// "12a") yields the line "pid 12a" with everything else well formed.
std::string entryText(const std::string& instance, const std::string& pid = "4242",
                      const std::string& registered = "1700000000000") {
    return "binder-host registry entry 1\ninstance " + instance + "\npid " + pid + "\nregistered " +
           registered + "\n";
}

int64_t nowMs() { return int64_t(std::time(nullptr)) * 1000; }

TEST_F(RegistryFiles, AWrittenEntryReadsBackAndIsAliveExactlyWhileItsWriterHoldsIt) {
    const std::string instance = "some.pkg.IThing/default";
    FileIdentity identity;
    // The returned descriptor is the hold itself: the entry counts as alive until it is closed.
    const int held = writeEntry(dir_, slotOf(instance), instance, &identity);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(identity.isAt(entryPath(instance)));

    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check.
    struct stat st;
    ASSERT_EQ(0, lstat(entryPath(instance).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    RegistryEntry entry;
    std::string why;
    ASSERT_EQ(EntryRead::kOk, readEntry(dir_, slotOf(instance), &entry, &why)) << why;
    EXPECT_EQ(instance, entry.instance);
    EXPECT_EQ(getpid(), entry.pid);
    // Sixty seconds of slack covers nowMs, which is cut to whole seconds, and a slow machine.
    EXPECT_NEAR(double(nowMs()), double(entry.registeredMs), 60e3);
    EXPECT_TRUE(entry.alive);

    // Reading it again in the writer's own process must not lose the writer's hold.
    ASSERT_EQ(EntryRead::kOk, readEntry(dir_, slotOf(instance), &entry, &why));
    // With classic POSIX record locks, closing any descriptor of a file drops the process's locks
    // on it, so a read that opened and closed the entry would end the hold and this would be
    // false.
    EXPECT_TRUE(entry.alive);

    close(held);
    // Letting go changes only `alive`. The file stays and still reads as kOk, whereas a name never
    // written gives kAbsent.
    ASSERT_EQ(EntryRead::kOk, readEntry(dir_, slotOf(instance), &entry, &why));
    EXPECT_FALSE(entry.alive);
    EXPECT_EQ(EntryRead::kAbsent, readEntry(dir_, slotOf("not.there"), &entry, &why));

    // No temporary file is left behind.
    std::vector<RegistryEntry> all = listEntries(dir_);
    // The writer has already let go, so this also shows that the list keeps dead entries.
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(instance, all[0].instance);
}

TEST_F(RegistryFiles, AnEntryNotToBeTrustedIsRefusedWithItsReasonAndSkippedInTheList) {
    // `make` plants one bad file at the path it is given; `reason` is a fragment expected both in
    // readEntry's `why` and in the line listEntries logs.
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
        const char* reason;
    };
    const std::string good = entryText("x");
    const std::vector<Case> cases = {
        {"a symbolic link to a good entry",
         [&](const std::string& file) {
             // The target is valid and private, so the link alone can cause the refusal.
             writeFile(file + ".target", good);
             ASSERT_EQ(0, symlink((file + ".target").c_str(), file.c_str()));
         },
         "symbolic link"},
        {"readable by others", [&](const std::string& file) { writeFile(file, good, 0644); },
         "open to group or others"},
        {"writable by the group", [&](const std::string& file) { writeFile(file, good, 0620); },
         "open to group or others"},
        {"a FIFO, which must not block the reader",
         [](const std::string& file) { ASSERT_EQ(0, mkfifo(file.c_str(), 0600)); },
         "not a regular file"},
        {"a directory", [](const std::string& file) { ASSERT_EQ(0, mkdir(file.c_str(), 0700)); },
         "not a regular file"},
        {"larger than any entry",
         [&](const std::string& file) { writeFile(file, good + std::string(600, '#')); },
         "too large"},
        {"another format",
         [&](const std::string& file) {
             // Only the format number differs; the remaining lines would pass under format 1.
             writeFile(file, "binder-host registry entry 2\ninstance x\npid 1\nregistered 1\n");
         },
         "not a registry entry"},
        {"a line missing",
         [&](const std::string& file) {
             writeFile(file, "binder-host registry entry 1\ninstance x\npid 1\n");
         },
         "not a registry entry"},
        {"a line too many", [&](const std::string& file) { writeFile(file, good + "more 1\n"); },
         "not a registry entry"},
        {"no final newline",
         [&](const std::string& file) { writeFile(file, good.substr(0, good.size() - 1)); },
         "not a registry entry"},
        {"a pid that is not a number",
         [&](const std::string& file) { writeFile(file, entryText("x", "12a")); },
         "not a registry entry"},
        {"pid 0", [&](const std::string& file) { writeFile(file, entryText("x", "0")); },
         "not a registry entry"},
        {"a pid beyond any pid",
         [&](const std::string& file) { writeFile(file, entryText("x", "99999999999")); },
         "not a registry entry"},
        {"a negative time",
         [&](const std::string& file) { writeFile(file, entryText("x", "1", "-5")); },
         "not a registry entry"},
        {"an instance name outside the rule",
         [&](const std::string& file) { writeFile(file, entryText("x y")); },
         "not a registry entry"},
    };
    setLogLevel(LogLevel::kWarn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sits in the slot of "x", so that only the file itself is wrong.
        const std::string file = entryPath("x");
        // An ASSERT failing inside `make` leaves only the lambda, and the checks below still run.
        c.make(file);
        RegistryEntry entry;
        std::string why;
        EXPECT_EQ(EntryRead::kRefused, readEntry(dir_, slotOf("x"), &entry, &why));
        EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
        testing::internal::CaptureStderr();
        // In the link case the directory also holds the ".target" file, which must not be listed
        // either.
        EXPECT_TRUE(listEntries(dir_).empty());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(file)) << err;
        EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
        // Neither is it judged stale and removed: it is not ours to judge.
        EXPECT_FALSE(removeIfStale(dir_, slotOf("x"), "x"));
        // The next case reuses this path, and symlink, mkfifo and mkdir fail if it exists. rmdir
        // clears the directory case and unlink the others; the call that does not fit fails
        // without effect, so results are ignored.
        rmdir(file.c_str());
        unlink(file.c_str());
        unlink((file + ".target").c_str());
    }
}

TEST_F(RegistryFiles, AnEntryInTheSlotOfAnotherNameIsRefused) {
    // Well formed and private, but it claims an instance whose digest is another file's: a
    // reader would otherwise list one name for the socket of another.
    writeFile(entryPath("victim"), entryText("claimed.name"));
    RegistryEntry entry;
    std::string why;
    EXPECT_EQ(EntryRead::kRefused, readEntry(dir_, slotOf("victim"), &entry, &why));
    EXPECT_NE(std::string::npos, why.find("does not belong to its file")) << why;
}

TEST_F(RegistryFiles, StaleSlotsAreRemovedWithAnInfoLineAndLiveOnesAreKept) {
    // The removal lines are logged at info level and would not appear under kWarn.
    setLogLevel(LogLevel::kInfo);
    // A service that died: its entry is no longer held, nobody listens on its socket.
    FileIdentity identity;
    // Closing the descriptor at once leaves an entry file that nobody holds, as after a writer's
    // death.
    close(writeEntry(dir_, slotOf("dead.one"), "dead.one", &identity));
    close(listenAt(socketPath("dead.one")));
    // One that died while registering: a socket without an entry.
    close(listenAt(socketPath("half.made")));
    // A live one: entry held, socket listening.
    const int liveEntry = writeEntry(dir_, slotOf("live.one"), "live.one", &identity);
    const int liveSocket = listenAt(socketPath("live.one"));
    // A socket without an entry whose listener is still there (it is registering now).
    const int registering = listenAt(socketPath("registering.now"));

    testing::internal::CaptureStderr();
    // One sweep has to tell all four slots apart, by the entry's hold and by whether the socket
    // has a listener.
    removeStaleSlots(dir_);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_NE(0, access(entryPath("dead.one").c_str(), F_OK));
    EXPECT_NE(0, access(socketPath("dead.one").c_str(), F_OK));
    EXPECT_NE(0, access(socketPath("half.made").c_str(), F_OK));
    EXPECT_EQ(0, access(entryPath("live.one").c_str(), F_OK));
    EXPECT_EQ(0, access(socketPath("live.one").c_str(), F_OK));
    EXPECT_EQ(0, access(socketPath("registering.now").c_str(), F_OK));
    // The pid in the message is this test's own, which is still running: staleness follows from
    // the lost hold, not from looking up the pid.
    EXPECT_NE(std::string::npos,
              err.find("info registry: removed the stale entry of dead.one in " + dir_ +
                       ": its pid " + std::to_string(getpid()) + " is gone"))
        << err;
    EXPECT_NE(std::string::npos, err.find("removed the stale socket " + socketPath("half.made")))
        << err;
    EXPECT_EQ(std::string::npos, err.find("live.one")) << err;
    close(liveEntry);
    close(liveSocket);
    close(registering);
}

TEST_F(RegistryFiles, TheManifestComesFromTheEnvironmentElseTheDirectoryElseThereIsNone) {
    std::vector<std::string> names;
    // False means there is no manifest at all, which differs from true with an empty list.
    EXPECT_FALSE(declaredInstances(dir_, &names));
    EXPECT_TRUE(names.empty());

    // Mode 0644 is accepted here, though the same mode gets an entry refused.
    writeFile(path("manifest"),
              "# declared here\n"
              "b.pkg.IThing/default\n"
              "  a.pkg.IThing/one  \n"
              "\n"
              "not a name\n"
              "b.pkg.IThing/default\n",
              0644);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(declaredInstances(dir_, &names));
    const std::string err = testing::internal::GetCapturedStderr();
    // Six lines come down to two names: the comment, the blank line and the invalid name drop out,
    // the spaces are trimmed, the duplicate merges and the result is sorted.
    EXPECT_EQ((std::vector<std::string>{"a.pkg.IThing/one", "b.pkg.IThing/default"}), names);
    EXPECT_NE(std::string::npos, err.find("ignoring \"not a name\"")) << err;

    // The environment wins, even when it declares nothing.
    setenv("BINDER_HOST_DECLARED", "z.pkg.I/x, y.pkg.I/y\tz.pkg.I/x", 1);
    ASSERT_TRUE(declaredInstances(dir_, &names));
    // Comma, space and tab all separate names. `names` still held the manifest's two, so the call
    // replaces the contents rather than appending.
    EXPECT_EQ((std::vector<std::string>{"y.pkg.I/y", "z.pkg.I/x"}), names);
    // Set but empty is not the same as unset: the manifest file still exists, yet no names come
    // back.
    setenv("BINDER_HOST_DECLARED", "", 1);
    ASSERT_TRUE(declaredInstances(dir_, &names));
    EXPECT_TRUE(names.empty());
    unsetenv("BINDER_HOST_DECLARED");

    // One that others may write declares nothing, and says why.
    ASSERT_EQ(0, chmod(path("manifest").c_str(), 0666));
    testing::internal::CaptureStderr();
    // A refused manifest still returns true, so it counts as declaring nothing rather than as
    // absent.
    ASSERT_TRUE(declaredInstances(dir_, &names));
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(names.empty());
    EXPECT_NE(std::string::npos, refused.find("refusing the manifest " + path("manifest")))
        << refused;
}

TEST_F(RegistryFiles, TheDirectoryLockExcludesEveryOtherHolderEvenInOneProcess) {
    std::atomic<bool> released{false};
    std::atomic<bool> secondSawRelease{false};
    // Held through a pointer so that reset can release the lock at a chosen moment.
    auto first = std::make_unique<DirectoryLock>(dir_);
    ASSERT_TRUE(first->held());
    // The constructor has to wait for the first holder. If it did not, the thread would normally
    // read `released` as false during the sleep below.
    std::thread second([&] {
        DirectoryLock lock(dir_);
        secondSawRelease = lock.held() && released.load();
    });
    // Gives the second thread time to reach the lock. If it starts later than this, the test
    // proves less but does not fail wrongly.
    std::this_thread::sleep_for(200ms);
    // Must come before the reset; otherwise the second thread could take the lock and still read
    // false.
    released = true;
    first.reset();
    second.join();
    EXPECT_TRUE(secondSawRelease);
}

}  // namespace
