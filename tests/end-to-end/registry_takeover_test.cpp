// Several processes and one registry: a name registered by a second process replaces the
// first with a warning naming both, registrations at the same moment are never lost in
// silence, dead services' entries read as stale, and a silent service delays only the
// lookups of its own name.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include <future>
#include <map>
#include <set>

#include "../../examples/radar_demo_protocol.h"
#include "process_fixture.h"

namespace {

using e2e::Child;
using e2e::ChildOptions;
using e2e::examplePath;
using e2e::PrivateRegistry;
using namespace std::chrono_literals;

struct Entry {
    std::string instance;
    pid_t pid;
    int64_t registeredAtMs;
    bool alive;
};

std::vector<Entry> entries() {
    std::vector<Entry> all;
    EXPECT_EQ(STATUS_OK, AIBinderHost_Registry_forEachEntry(
                             [](const AIBinderHost_RegistryEntry* e, void* context) {
                                 static_cast<std::vector<Entry>*>(context)->push_back(
                                     {e->instance, e->pid, e->registeredAtMs, e->alive});
                             },
                             &all));
    return all;
}

// The pid the service behind `instance` reports in its dump, or -1.
int servingPid(const std::string& instance) {
    ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
    if (binder.get() == nullptr) return -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    const binder_status_t status = AIBinder_dump(binder.get(), pipeFds[1], nullptr, 0);
    close(pipeFds[1]);
    std::string text;
    char buf[4096];
    ssize_t r;
    while ((r = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(r));
    close(pipeFds[0]);
    const size_t at = text.find("pid: ");
    if (status != STATUS_OK || at == std::string::npos) return -1;
    return std::atoi(text.c_str() + text.find_first_not_of(' ', at + 5));
}

// The decimal number at `pos` of `text`, moving `pos` past it; -1 when there is none.
int numberAt(const std::string& text, size_t* pos) {
    const size_t end = text.find_first_not_of("0123456789", *pos);
    if (end == *pos) return -1;
    const int value = std::atoi(text.substr(*pos, end - *pos).c_str());
    *pos = end;
    return value;
}

// The takeover warnings in `output`: the pid replaced and the pid replacing it.
std::vector<std::pair<int, int>> takeovers(const std::string& output, const std::string& name,
                                           const std::string& dir) {
    std::vector<std::pair<int, int>> found;
    const std::string start = "warn registry: " + name + " in " + dir + " was served by pid ";
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at)) {
        size_t pos = at + start.size();
        const int replaced = numberAt(output, &pos);
        const bool middle = output.compare(pos, 6, "; pid ") == 0;
        pos += 6;
        const int replacing = middle ? numberAt(output, &pos) : -1;
        const std::string end = " takes it over (pid " + std::to_string(replaced) + " is not told)";
        EXPECT_EQ(0, output.compare(pos, end.size(), end)) << output.substr(at, 300);
        found.emplace_back(replaced, replacing);
        at = pos;
    }
    return found;
}

TEST(RegistryTakeover, ASecondProcessReplacesTheFirstWhichIsNotToldAndAWarningNamesBoth) {
    PrivateRegistry registry;
    const std::string name = radar_demo::kInstance;
    Child first(examplePath("radar_service"), {}, registry.path(), ChildOptions{true, {}});
    ASSERT_FALSE(first.waitForLine("serving").empty());
    Child second(examplePath("radar_service"), {}, registry.path(), ChildOptions{true, {}});
    ASSERT_FALSE(second.waitForLine("serving").empty());

    EXPECT_EQ((std::vector<std::pair<int, int>>{{first.pid(), second.pid()}}),
              takeovers(second.output(), name, registry.path()))
        << second.output();
    EXPECT_EQ(servingPid(name), second.pid());
    const std::vector<Entry> now = entries();
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(second.pid(), now[0].pid);
    EXPECT_TRUE(now[0].alive);

    // The first is told nothing and keeps running.
    EXPECT_EQ(std::string::npos, first.output().find("registry")) << first.output();
    EXPECT_EQ(0, kill(first.pid(), 0));

    // Each leaves only what is its own: the second's files go with it, the first removes
    // nothing of the second's, and the name is then free.
    second.kill(SIGTERM);
    EXPECT_EQ(0, second.wait());
    EXPECT_TRUE(registry.entries().empty());
    EXPECT_EQ(nullptr, AServiceManager_checkService(name.c_str()));
    first.kill(SIGTERM);
    EXPECT_EQ(0, first.wait());
    EXPECT_TRUE(registry.entries().empty());
}

TEST(RegistryTakeover, AProcessWhoseNameWasTakenFindsTheNewServiceAndMayTakeItBack) {
    PrivateRegistry registry;
    const std::string name = "taken.and/back";
    ndk::SpAIBinder mine = e2e::newPlainBinder("binder_host.test.ITakeBack");
    ASSERT_EQ(EX_NONE, AServiceManager_addService(mine.get(), name.c_str()));

    Child other(examplePath("radar_service"), {"--instance", name}, registry.path(),
                ChildOptions{true, {}});
    ASSERT_FALSE(other.waitForLine("serving").empty());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{getpid(), other.pid()}}),
              takeovers(other.output(), name, registry.path()))
        << other.output();
    // This process too reaches the newer service now, not its own binder.
    ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
    ASSERT_NE(nullptr, found.get());
    EXPECT_TRUE(AIBinder_isRemote(found.get()));
    EXPECT_EQ(other.pid(), servingPid(name));

    // Registering again takes it back, and says so the same way.
    testing::internal::CaptureStderr();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(mine.get(), name.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<std::pair<int, int>>{{other.pid(), getpid()}}),
              takeovers(err, name, registry.path()))
        << err;
    found.set(AServiceManager_checkService(name.c_str()));
    EXPECT_EQ(mine.get(), found.get());
    const std::vector<Entry> now = entries();
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(getpid(), now[0].pid);
    EXPECT_EQ(1u, registry.sockets().size());
}

TEST(RegistryTakeover, RegistrationsAtTheSameMomentEachSeeTheOneBeforeAndNoneIsLostInSilence) {
    PrivateRegistry registry;
    const std::string name = "many.at.once/default";
    constexpr size_t kServices = 6;
    std::vector<std::unique_ptr<Child>> services;
    for (size_t i = 0; i < kServices; ++i) {
        services.push_back(std::make_unique<Child>(examplePath("radar_service"),
                                                   std::vector<std::string>{"--instance", name},
                                                   registry.path(), ChildOptions{true, {}}));
    }
    std::set<int> pids;
    std::vector<std::pair<int, int>> replaced;
    for (auto& service : services) {
        ASSERT_FALSE(service->waitForLine("serving").empty()) << service->output();
        pids.insert(service->pid());
        for (const auto& pair : takeovers(service->output(), name, registry.path())) {
            EXPECT_EQ(service->pid(), pair.second);
            replaced.push_back(pair);
        }
    }
    // Every registration but the first replaced exactly one predecessor, each a different
    // one: a chain through all of them, ending at the one that serves.
    ASSERT_EQ(kServices - 1, replaced.size());
    std::set<int> predecessors;
    for (const auto& pair : replaced) {
        EXPECT_EQ(1u, pids.count(pair.first));
        predecessors.insert(pair.first);
    }
    EXPECT_EQ(kServices - 1, predecessors.size());
    const std::vector<Entry> now = entries();
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(0u, predecessors.count(now[0].pid));
    EXPECT_EQ(1u, pids.count(now[0].pid));
    EXPECT_EQ(int(now[0].pid), servingPid(name));
}

TEST(RegistryTakeover, AKilledServiceReadsAsStaleUntilTheNextRegistrationRemovesIt) {
    PrivateRegistry registry;
    const auto before = std::chrono::system_clock::now();
    Child doomed(examplePath("radar_service"), {"--instance", "doomed.one"}, registry.path());
    ASSERT_FALSE(doomed.waitForLine("serving").empty());
    std::vector<Entry> now = entries();
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ("doomed.one", now[0].instance);
    EXPECT_EQ(doomed.pid(), now[0].pid);
    EXPECT_TRUE(now[0].alive);
    const int64_t beforeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    EXPECT_GE(now[0].registeredAtMs, beforeMs - 1000);
    EXPECT_LE(now[0].registeredAtMs, beforeMs + 60000);

    doomed.kill(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, doomed.wait());
    now = entries();
    ASSERT_EQ(1u, now.size()) << "listing does not remove a stale entry";
    EXPECT_FALSE(now[0].alive);
    EXPECT_EQ(doomed.pid(), now[0].pid);

    Child other(examplePath("radar_service"), {"--instance", "other.one"}, registry.path(),
                ChildOptions{true, {"BINDER_HOST_LOG=info"}});
    ASSERT_FALSE(other.waitForLine("serving").empty());
    EXPECT_NE(std::string::npos,
              other.output().find("info registry: removed the stale entry of doomed.one in " +
                                  registry.path() + ": its pid " + std::to_string(doomed.pid()) +
                                  " is gone"))
        << other.output();
    now = entries();
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ("other.one", now[0].instance);
    EXPECT_EQ(1u, registry.sockets().size());
}

TEST(RegistryTakeover, ASilentServiceDelaysNoLookupOfAnotherName) {
    PrivateRegistry registry;
    Child silent(examplePath("radar_service"), {"--instance", "silent.one"}, registry.path());
    Child lively(examplePath("radar_service"), {"--instance", "lively.one"}, registry.path());
    ASSERT_FALSE(silent.waitForLine("serving").empty());
    ASSERT_FALSE(lively.waitForLine("serving").empty());
    // Stopped, it still accepts connections (the kernel queues them) but never answers.
    silent.kill(SIGSTOP);
    auto stuck = std::async(std::launch::async, [] {
        return ndk::SpAIBinder(AServiceManager_checkService("silent.one"));
    });
    // Let the stuck lookup reach its handshake, which waits seconds for an answer.
    std::this_thread::sleep_for(300ms);
    ndk::SpAIBinder found(AServiceManager_checkService("lively.one"));
    const bool stuckStillWaiting = stuck.wait_for(0s) != std::future_status::ready;
    EXPECT_NE(nullptr, found.get());
    EXPECT_EQ(STATUS_OK, AIBinder_ping(found.get()));
    EXPECT_TRUE(stuckStillWaiting) << "the silent service answered nothing, so its lookup "
                                      "cannot have ended before the other";
    // It gives up by itself, after its handshake deadline.
    EXPECT_EQ(std::future_status::ready, stuck.wait_for(20s));
    EXPECT_EQ(nullptr, stuck.get().get());
    silent.kill(SIGCONT);
}

}  // namespace
