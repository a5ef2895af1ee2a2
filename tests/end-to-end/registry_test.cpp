// The service registry: which directories it accepts, which instance names, and how it finds
// services of other processes, dead ones and ones that come later.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include <future>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using e2e::Child;
using e2e::examplePath;
using e2e::PrivateRegistry;
using namespace std::chrono_literals;

// Puts each test behind its own PrivateRegistry and drives the registry from two sides. This
// process calls the AServiceManager functions directly, while radar_service children register
// under the directory passed to them. Tests that look a child up with checkService first wait for
// its "serving" line, because before that the name may not be registered yet. Results are checked
// twice, through the binder that comes back and through the files in the directory. The
// PrivateRegistry is declared first and so is destroyed last, after the children and binders that
// use it.
ndk::SpAIBinder newLocalBinder() { return e2e::newPlainBinder("binder_host.test.IPlain"); }

// The service's version through a fresh proxy, or -1: proves a binder really serves.
int32_t versionOf(const ndk::SpAIBinder& binder) {
    std::shared_ptr<IRadioRadar> radar = IRadioRadar::fromBinder(binder);
    int32_t version = -1;
    // A binder that yields no proxy and a call that fails both end as -1, so callers can compare
    // with 2 without a null check of their own.
    if (!radar || !radar->getInterfaceVersion(&version).isOk()) return -1;
    return version;
}

// chmod after mkdir, so that the umask does not decide.
void makeDirectory(const std::string& path, mode_t mode) {
    // A failed ASSERT_ leaves only this helper; the calling test runs on.
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// Entries of a directory, for checks that nothing appears where it must not.
size_t entryCount(const std::string& path) {
    size_t n = 0;
    // A path that cannot be opened as a directory counts as 0, which covers a plain file and a
    // missing ".target". A symbolic link is followed, so its target's entries are counted.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A file of a registration: 16 hex digits of the name's digest, then ".sock" or ".entry".
bool isSlotFileName(const std::string& name) {
    const size_t dot = name.find('.');
    // Without a dot, find gives npos, which differs from 16, so substr is never reached with a
    // position past the end.
    if (dot != 16 || (name.substr(dot) != ".sock" && name.substr(dot) != ".entry")) return false;
    // For "0123456789abcdef.sock" the first character that is no hex digit is the dot at 16, equal
    // to dot. An uppercase digit would stop the search earlier and fail.
    return name.find_first_not_of("0123456789abcdef") == dot;
}

// One row of the table below: make builds the directory at the path it is given, and reason must
// then appear in the registry's message.
struct UnsafeDirectory {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;  // what the message on stderr says
    bool needsRoot;
};

TEST(Registry, RefusesADirectoryThatIsNotPrivateWithAClearMessage) {
    PrivateRegistry scratch;
    const std::vector<UnsafeDirectory> cases = {
        {"open to others", [](const std::string& p) { makeDirectory(p, 0755); },
         "open to group or others", false},
        {"open to the group", [](const std::string& p) { makeDirectory(p, 0770); },
         "open to group or others", false},
        {"searchable by others", [](const std::string& p) { makeDirectory(p, 0701); },
         "open to group or others", false},
        {"a symbolic link to a private directory",
         [&](const std::string& p) {
             // The target itself is private, so the link is the only ground for refusal.
             makeDirectory(p + ".target", 0700);
             ASSERT_EQ(0, symlink((p + ".target").c_str(), p.c_str()));
         },
         "symbolic link", false},
        {"a plain file",
         [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); },
         "not a directory", false},
        {"owned by someone else",
         [](const std::string& p) {
             // Mode 0700 leaves the owner as the only thing wrong.
             makeDirectory(p, 0700);
             ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
         },
         "owned by uid 65534", true},
    };
    ndk::SpAIBinder binder = newLocalBinder();
    int n = 0;
    for (const UnsafeDirectory& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;  // only root can hand a directory away
        const std::string path = scratch.path() + "/case" + std::to_string(n++);
        c.make(path);
        AIBinderHost_Registry_setDirectory(path.c_str());
        // The capture spans all three calls, so the path and the reason may come from any of them.
        testing::internal::CaptureStderr();
        EXPECT_EQ(EX_ILLEGAL_STATE, AServiceManager_addService(binder.get(), "refused.instance"));
        EXPECT_EQ(nullptr, AServiceManager_checkService("refused.instance"));
        // The refusal has to end this wait with null. Treated as a name that is merely not
        // registered yet, it would keep the test hanging here.
        EXPECT_EQ(nullptr, AServiceManager_waitForService("refused.instance"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(path)) << err;
        EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
        // Nothing was created in it.
        EXPECT_EQ(0u, entryCount(path));
        // In the symbolic link case a file written through the link would land here.
        EXPECT_EQ(0u, entryCount(path + ".target"));
        chmod(path.c_str(), 0700);
        // One of the next two calls fails in each case, and that is ignored: rmdir takes a real
        // directory, unlink takes the link or the plain file.
        rmdir(path.c_str());
        unlink(path.c_str());
        rmdir((path + ".target").c_str());
    }

    // A service pointed at such a directory does not start.
    const std::string open = scratch.path() + "/open";
    makeDirectory(open, 0755);
    Child service(examplePath("radar_service"), {}, open);
    EXPECT_EQ(1, service.wait());
    rmdir(open.c_str());
}

TEST(Registry, CreatesAMissingDirectoryPrivate) {
    PrivateRegistry scratch;
    const std::string path = scratch.path() + "/fresh";
    AIBinderHost_Registry_setDirectory(path.c_str());
    // A lookup alone has to create the directory; nothing is registered in this test.
    EXPECT_EQ(nullptr, AServiceManager_checkService("not.there"));
    struct stat st;
    // lstat does not follow links, so a link to a directory would fail the check below.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    rmdir(path.c_str());
}

TEST(Registry, RefusesInstanceNamesOutsideTheDeviceRule) {
    PrivateRegistry registry;
    ndk::SpAIBinder binder = newLocalBinder();
    // The 128 characters are one more than the 127 accepted in the next test, so the two tests
    // together pin the limit.
    const std::vector<std::string> refused = {
        "",
        std::string(128, 'a'),
        "has space",
        "semi;colon",
        "tab\tname",
        "\xc3\xbc"
        "mlaut",
        "star*",
        "new\nline",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(EX_ILLEGAL_ARGUMENT, AServiceManager_addService(binder.get(), name.c_str()));
        EXPECT_EQ(nullptr, AServiceManager_checkService(name.c_str()));
        EXPECT_EQ(nullptr, AServiceManager_waitForService(name.c_str()));
    }
    // The name is valid here, so only the null binder can cause the refusal.
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, AServiceManager_addService(nullptr, "a.null.binder"));
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, AServiceManager_addService(binder.get(), nullptr));
    EXPECT_EQ(nullptr, AServiceManager_checkService(nullptr));
    EXPECT_TRUE(registry.entries().empty());
}

TEST(Registry, NamesOfAnyAllowedLengthAndShapeWorkAcrossProcessesAndStayInside) {
    PrivateRegistry registry;
    // Taken as a path from a directory two levels deep, "../../escape/../../x" would climb to the
    // root and end at /x.
    const std::vector<std::string> names = {
        radar_demo::kInstance,  std::string(127, 'x'),  // longer than a socket path may be
        "../../escape/../../x", "/absolute/looking",   "-._/",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Child service(examplePath("radar_service"), {"--instance", name}, registry.path());
        ASSERT_FALSE(service.waitForLine("serving").empty());
        ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        ASSERT_NE(nullptr, binder.get());
        EXPECT_TRUE(AIBinder_isRemote(binder.get()));
        EXPECT_EQ(2, versionOf(binder));
        // Each registration is one socket file and one entry file of the directory itself,
        // named by a digest.
        EXPECT_EQ(1u, registry.sockets().size());
        for (const std::string& entry : registry.entries()) {
            EXPECT_EQ(std::string::npos, entry.find('/'));
            EXPECT_TRUE(isSlotFileName(entry)) << entry;
        }
        service.kill(SIGTERM);
        // Waiting for the exit keeps two services from running at once, which would give the next
        // round two sockets.
        EXPECT_EQ(0, service.wait());
    }
    // Had a name been used as a path, these would have been made.
    EXPECT_NE(0, access("/x", F_OK));
    EXPECT_NE(0, access((registry.path() + "/absolute").c_str(), F_OK));
}

TEST(Registry, AServiceThatDiedReadsAsAbsentUntilAnotherReplacesIt) {
    PrivateRegistry registry;
    {
        Child service(examplePath("radar_service"), {}, registry.path());
        ASSERT_FALSE(service.waitForLine("serving").empty());
        // SIGKILL cannot be caught, so the service gets no chance to remove its files.
        service.kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, service.wait());
    }
    ASSERT_EQ(1u, registry.sockets().size()) << "a killed service leaves its socket file";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, AServiceManager_checkService(radar_demo::kInstance));
    // The dead service must be noticed quickly, not after waiting for an answer that cannot come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    Child again(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(again.waitForLine("serving").empty());
    ndk::SpAIBinder binder(AServiceManager_checkService(radar_demo::kInstance));
    EXPECT_EQ(2, versionOf(binder));
    EXPECT_EQ(1u, registry.sockets().size());
    // One socket file and one entry file: the new registration took the place of the dead one
    // instead of adding a second pair.
    EXPECT_EQ(2u, registry.entries().size());
}

TEST(Registry, WaitForServiceReturnsOnceTheServiceComes) {
    PrivateRegistry registry;
    const std::string name = "comes.later";
    // std::launch::async starts the wait now. A deferred task would run only at get(), and
    // wait_for would never report ready.
    auto waiter = std::async(std::launch::async, [&] {
        return ndk::SpAIBinder(AServiceManager_waitForService(name.c_str()));
    });
    // No wait for "serving" here, since the waiter itself has to notice the registration.
    Child service(examplePath("radar_service"), {"--instance", name}, registry.path());
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(20s));
    ndk::SpAIBinder binder = waiter.get();
    EXPECT_EQ(2, versionOf(binder));
}

TEST(Registry, AServiceOfThisProcessIsItsLocalBinderAndRegisteringAgainReplacesIt) {
    PrivateRegistry registry;
    ndk::SpAIBinder first = newLocalBinder();
    ndk::SpAIBinder second = newLocalBinder();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(first.get(), "in.this.process"));
    ndk::SpAIBinder found(AServiceManager_checkService("in.this.process"));
    // In the same process the lookup gives back the very object that was registered, not a proxy,
    // so pointers can be compared.
    EXPECT_EQ(first.get(), found.get());
    EXPECT_FALSE(AIBinder_isRemote(found.get()));
    ASSERT_EQ(EX_NONE, AServiceManager_addService(second.get(), "in.this.process"));
    ndk::SpAIBinder replaced(AServiceManager_waitForService("in.this.process"));
    EXPECT_EQ(second.get(), replaced.get());
    // Registering the name twice still leaves one socket.
    EXPECT_EQ(1u, registry.sockets().size());
}

}  // namespace
