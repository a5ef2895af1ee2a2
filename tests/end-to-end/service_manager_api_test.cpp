// The rest of the registry's C API: getService and the timed wait, declared instances with and
// without a manifest, registration with flags and lazy registration, the host-only entry
// listing, directory and descriptor calls.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include <fstream>
#include <future>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;
using e2e::Child;
using e2e::examplePath;
using e2e::PrivateRegistry;
using namespace std::chrono_literals;

// newLocalBinder gives this descriptor to its binders, and the descriptor test reads it back from
// one of them.
constexpr const char* kPlainDescriptor = "binder_host.test.IPlainApi";

ndk::SpAIBinder newLocalBinder() { return e2e::newPlainBinder(kPlainDescriptor); }

// The manifest's variable is read at every call; each test starts without it.
class ServiceManagerApi : public testing::Test {
  protected:
    // Cleared on both sides of a test: here against a value inherited from the shell, and in
    // TearDown, which runs even after a failed ASSERT, so that the manifest test's setenv cannot
    // reach the next test.
    void SetUp() override { unsetenv("BINDER_HOST_DECLARED"); }
    void TearDown() override { unsetenv("BINDER_HOST_DECLARED"); }
    // Built anew for each test, since the framework makes a fresh fixture object every time.
    // Children get its path so that they register where this process looks.
    PrivateRegistry registry;
};

// Collects the names in the order they are delivered, so comparing the result with a vector checks
// the order as well as the contents.
std::vector<std::string> declaredOf(const char* interface) {
    std::vector<std::string> names;
    // A C callback cannot carry captures, so the vector travels through the context pointer. Each
    // name is copied into a string before the callback returns.
    AServiceManager_forEachDeclaredInstance(interface, &names, [](const char* name, void* c) {
        static_cast<std::vector<std::string>*>(c)->push_back(name);
    });
    return names;
}

TEST_F(ServiceManagerApi, GetServiceFindsARegisteredServiceAndGivesUpOnAMissingOne) {
    Child service(examplePath("radar_service"), {}, registry.path());
    // The lookup must not race the child's registration, so the test first waits for the line that
    // says it is serving.
    ASSERT_FALSE(service.waitForLine("serving").empty());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ndk::SpAIBinder found(AServiceManager_getService(radar_demo::kInstance));
    // The lookup blocks, so it runs on its own thread and its duration can be bounded below. The
    // future's destructor waits for the task, so the lookup ends before the fixture goes away.
    auto missing = std::async(std::launch::async, [] {
        return ndk::SpAIBinder(AServiceManager_getService("never.registered"));
    });
#pragma GCC diagnostic pop
    ASSERT_NE(nullptr, found.get());
    EXPECT_EQ(STATUS_OK, AIBinder_ping(found.get()));
    // It waits a few seconds, then returns nothing.
    ASSERT_EQ(std::future_status::ready, missing.wait_for(30s));
    EXPECT_EQ(nullptr, missing.get().get());
}

TEST_F(ServiceManagerApi, TheTimedWaitGivesUpOrReturnsTheServiceOnceItComes) {
    EXPECT_EQ(nullptr, AIBinderHost_Registry_waitForService("not.yet", 0));
    EXPECT_EQ(nullptr, AIBinderHost_Registry_waitForService("not.yet", 300));
    // A name with a space is not accepted, so even with -1 as the timeout this call has to return
    // null.
    EXPECT_EQ(nullptr, AIBinderHost_Registry_waitForService("not allowed", -1));
    // Started before the service exists, to let the wait begin while the name is still missing.
    // The result is wrapped at once because the caller owns the returned reference.
    auto waiter = std::async(std::launch::async, [] {
        return ndk::SpAIBinder(AIBinderHost_Registry_waitForService("not.yet", 30000));
    });
    // No wait for the "serving" line here: the timed wait under test is what has to notice the
    // registration.
    Child service(examplePath("radar_service"), {"--instance", "not.yet"}, registry.path());
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(30s));
    ndk::SpAIBinder binder = waiter.get();
    ASSERT_NE(nullptr, binder.get());
    EXPECT_EQ(STATUS_OK, AIBinder_ping(binder.get()));
}

TEST_F(ServiceManagerApi, WithoutAManifestEveryRegisteredInstanceIsDeclared) {
    Child service(examplePath("radar_service"), {"--instance", "some.pkg.IThing/remote"},
                  registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    ndk::SpAIBinder local = newLocalBinder();
    // One instance lives in the child and one in this process, so the listing has to bring both
    // together. The same binder also serves under a second interface name.
    ASSERT_EQ(EX_NONE, AServiceManager_addService(local.get(), "some.pkg.IThing/local"));
    ASSERT_EQ(EX_NONE, AServiceManager_addService(local.get(), "other.pkg.IOther/x"));

    EXPECT_TRUE(AServiceManager_isDeclared("some.pkg.IThing/remote"));
    EXPECT_TRUE(AServiceManager_isDeclared("some.pkg.IThing/local"));
    EXPECT_FALSE(AServiceManager_isDeclared("some.pkg.IThing/absent"));
    EXPECT_FALSE(AServiceManager_isDeclared("not allowed"));
    EXPECT_FALSE(AServiceManager_isDeclared(nullptr));
    // "remote" was registered first, yet "local" is expected first: the order is that of the
    // names, not of registration.
    EXPECT_EQ((std::vector<std::string>{"local", "remote"}), declaredOf("some.pkg.IThing"));
    EXPECT_EQ((std::vector<std::string>{"x"}), declaredOf("other.pkg.IOther"));
    EXPECT_TRUE(declaredOf("some.pkg").empty()) << "only whole interface names match";

    // A service that is gone is no longer declared.
    service.kill(SIGKILL);
    // kill only sends the signal. The child must have ended before the checks below, or they could
    // still find it alive.
    service.wait();
    EXPECT_FALSE(AServiceManager_isDeclared("some.pkg.IThing/remote"));
    EXPECT_EQ((std::vector<std::string>{"local"}), declaredOf("some.pkg.IThing"));
}

TEST_F(ServiceManagerApi, AManifestDeclaresWhatItListsWhetherRegisteredOrNot) {
    ndk::SpAIBinder local = newLocalBinder();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(local.get(), "some.pkg.IThing/unlisted"));
    // The temporary stream closes at the end of this statement, so the whole manifest is on disk
    // before the next call reads it. It lists b before a, while the listing below is expected
    // sorted.
    std::ofstream(registry.path() + "/manifest") << "# the host's manifest\n"
                                                    "some.pkg.IThing/b\n"
                                                    "some.pkg.IThing/a\n"
                                                    "other.pkg.IOther/c\n";
    EXPECT_TRUE(AServiceManager_isDeclared("some.pkg.IThing/a"));
    // This instance is registered, but once a manifest exists registration alone no longer
    // declares it.
    EXPECT_FALSE(AServiceManager_isDeclared("some.pkg.IThing/unlisted"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), declaredOf("some.pkg.IThing"));

    // The environment replaces the file.
    setenv("BINDER_HOST_DECLARED", "some.pkg.IThing/env,other.pkg.IOther/c", 1);
    // The file still lists this instance, so a false answer shows that the two sources are not
    // merged.
    EXPECT_FALSE(AServiceManager_isDeclared("some.pkg.IThing/a"));
    EXPECT_TRUE(AServiceManager_isDeclared("some.pkg.IThing/env"));
    EXPECT_EQ((std::vector<std::string>{"env"}), declaredOf("some.pkg.IThing"));
    EXPECT_EQ((std::vector<std::string>{"c"}), declaredOf("other.pkg.IOther"));
    unlink((registry.path() + "/manifest").c_str());
}

TEST_F(ServiceManagerApi, RegistrationWithFlagsAndLazyRegistrationBehaveAsAddService) {
    ndk::SpAIBinder flagged = newLocalBinder();
    ndk::SpAIBinder lazy = newLocalBinder();
    // Combining two enumerators with | gives an integer, which C++ does not convert back to the
    // enum without a cast.
    const auto flags = AServiceManager_AddServiceFlag(ADD_SERVICE_ALLOW_ISOLATED |
                                                      ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH);
    EXPECT_EQ(EX_NONE, AServiceManager_addServiceWithFlags(flagged.get(), "with.flags", flags));
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT,
              AServiceManager_addServiceWithFlags(flagged.get(), "bad name", flags));
    // Lazy registration reports a binder status, while the add calls report an exception code. A
    // bad name is therefore STATUS_BAD_VALUE here and EX_ILLEGAL_ARGUMENT above.
    EXPECT_EQ(STATUS_OK, AServiceManager_registerLazyService(lazy.get(), "a.lazy.one"));
    EXPECT_EQ(STATUS_BAD_VALUE, AServiceManager_registerLazyService(nullptr, "a.lazy.one"));
    EXPECT_EQ(STATUS_BAD_VALUE, AServiceManager_registerLazyService(lazy.get(), "bad name"));

    ndk::SpAIBinder foundFlagged(AServiceManager_checkService("with.flags"));
    ndk::SpAIBinder foundLazy(AServiceManager_checkService("a.lazy.one"));
    // Looked up in the process that registered it, a service comes back as the very same binder,
    // not as a proxy.
    EXPECT_EQ(flagged.get(), foundFlagged.get());
    EXPECT_EQ(lazy.get(), foundLazy.get());

    // The host never ends a lazy service: nothing is unregistered and no callback runs.
    static std::atomic<int> callbacks{0};
    // The lambda must capture nothing to become a C function pointer. It can still reach the
    // counter because that is static.
    AServiceManager_setActiveServicesCallback(
        [](bool, void*) {
            ++callbacks;
            return true;
        },
        nullptr);
    AServiceManager_forceLazyServicesPersist(false);
    EXPECT_FALSE(AServiceManager_tryUnregister());
    AServiceManager_reRegister();
    // Looked up again after the attempts to unregister and re-register, to show that the
    // registration outlived them. set releases the reference held from the first lookup.
    foundLazy.set(AServiceManager_checkService("a.lazy.one"));
    EXPECT_EQ(lazy.get(), foundLazy.get());
    EXPECT_EQ(0, callbacks.load());
    EXPECT_FALSE(AServiceManager_isUpdatableViaApex("a.lazy.one"));
}

TEST_F(ServiceManagerApi, TheEntryListingShowsThisProcessAndRefusesWhatItCannotUse) {
    ndk::SpAIBinder local = newLocalBinder();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(local.get(), "listed.here"));
    struct Seen {
        std::string instance;
        pid_t pid;
        bool alive;
    };
    std::vector<Seen> seen;
    ASSERT_EQ(
        STATUS_OK,
        AIBinderHost_Registry_forEachEntry(
            [](const AIBinderHost_RegistryEntry* e, void* c) {
                static_cast<std::vector<Seen>*>(c)->push_back({e->instance, e->pid, e->alive});
            },
            &seen));
    // Exactly one entry is expected because the registry belongs to this test alone.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("listed.here", seen[0].instance);
    EXPECT_EQ(getpid(), seen[0].pid);
    EXPECT_TRUE(seen[0].alive);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinderHost_Registry_forEachEntry(nullptr, nullptr));

    const std::string open = registry.path() + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    // The umask can trim the mode given to mkdir but not the one given to chmod. This makes the
    // directory 0755 under any umask, open to group and others, which the registry refuses.
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    AIBinderHost_Registry_setDirectory(open.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(STATUS_NO_INIT, AIBinderHost_Registry_forEachEntry(
                                  [](const AIBinderHost_RegistryEntry*, void*) {}, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("refusing " + open)) << err;
    // Points the process back at the fixture's registry before the refused directory is removed.
    AIBinderHost_Registry_setDirectory(registry.path().c_str());
    rmdir(open.c_str());
}

TEST_F(ServiceManagerApi, TheDirectoryIsToldWholeOrCutAsSnprintfWould) {
    const std::string& dir = registry.path();
    // With no buffer the call only tells the length, without the terminating zero, hence the + 1
    // below.
    EXPECT_EQ(dir.size(), AIBinderHost_Registry_getDirectory(nullptr, 0));
    // Filled with 'x' so that the terminator has to come from the call and not from a zeroed
    // buffer.
    std::vector<char> whole(dir.size() + 1, 'x');
    EXPECT_EQ(dir.size(), AIBinderHost_Registry_getDirectory(whole.data(), whole.size()));
    EXPECT_EQ(dir, std::string(whole.data()));
    // Five bytes hold four characters and the terminator. A directory "/tmp/abc" would be cut to
    // "/tmp", while the returned length would still be 8.
    char cut[5];
    EXPECT_EQ(dir.size(), AIBinderHost_Registry_getDirectory(cut, sizeof cut));
    EXPECT_EQ(dir.substr(0, 4), std::string(cut));
}

TEST_F(ServiceManagerApi, ABindersDescriptorIsToldForLocalAndRemoteBindersOfAnyClass) {
    ndk::SpAIBinder local = newLocalBinder();
    char* descriptor = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinderHost_getInterfaceDescriptor(local.get(), &descriptor));
    EXPECT_STREQ(kPlainDescriptor, descriptor);
    // The string was allocated for the caller, who must release it with free after each successful
    // call.
    free(descriptor);

    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    ndk::SpAIBinder remote(AServiceManager_checkService(radar_demo::kInstance));
    ASSERT_NE(nullptr, remote.get());
    // No class was associated: the descriptor comes from the service itself.
    EXPECT_EQ(nullptr, AIBinder_getClass(remote.get()));
    // The old string is already freed, so the pointer is cleared before it is used for the next
    // answer.
    descriptor = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinderHost_getInterfaceDescriptor(remote.get(), &descriptor));
    EXPECT_STREQ(IRadioRadar::descriptor, descriptor);
    free(descriptor);

    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinderHost_getInterfaceDescriptor(nullptr, &descriptor));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinderHost_getInterfaceDescriptor(local.get(), nullptr));
}

}  // namespace
