// Cutting a loopback connection: dead status, woken callers, death notifications exactly
// once on a binder thread with no platform lock held, and nothing left behind.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;
using radar_test::ScriptedRemote;

constexpr const char* kScripted = "host.test.ICut";

TEST(LoopbackCut, EveryCallOnACutBinderFailsWithDeadObject) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    ASSERT_EQ(call(remote.get(), 1, nullptr), STATUS_OK);
    scripted.cut();
    // A second cut must return without harm and without delivering anything again.
    scripted.cut();  // idempotent
    EXPECT_FALSE(AIBinder_isAlive(remote.get()));
    EXPECT_EQ(call(remote.get(), 1, nullptr), STATUS_DEAD_OBJECT);
    EXPECT_EQ(call(remote.get(), 1, nullptr, nullptr, FLAG_ONEWAY), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(remote.get()), STATUS_DEAD_OBJECT);
    // A real pipe, so that the dump can't be refused for a bad descriptor and the status comes
    // from the dead connection.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(AIBinder_dump(remote.get(), fds[1], nullptr, 0), STATUS_DEAD_OBJECT);
    close(fds[0]);
    close(fds[1]);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {});
    EXPECT_EQ(AIBinder_linkToDeath(remote.get(), recipient, nullptr), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
    // Only the call made before the cut reached the far hook. The later ones, the oneway call
    // included, failed on the near side.
    EXPECT_EQ(scripted.count(), 1u);
}

TEST(LoopbackCut, WaitingCallersWakeWithDeadObjectWhileTheFarHookStillRuns) {
    Gate entered;
    Gate release;
    ScriptedRemote scripted(kScripted, [&](transaction_code_t, const AParcel*, AParcel*) {
        // Tells the test that a call is inside the far hook, which then stays there until the test
        // opens release.
        entered.open();
        release.wait();
        return STATUS_OK;
    });
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    constexpr int kCallers = 3;
    std::vector<std::future<binder_status_t>> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(
            std::async(std::launch::async, [&] { return call(remote.get(), 1, nullptr); }));
    }
    // At least one caller is now in the hook. The others may still be on their way, but the cut
    // gives them the same status.
    ASSERT_TRUE(entered.wait());
    // cut() returns only once the hooks are done, so it runs beside the test.
    std::future<void> cutting = std::async(std::launch::async, [&] { scripted.cut(); });
    for (auto& caller : callers) {
        // Waits with a limit, so that a caller which is never woken fails the test instead of
        // hanging it.
        ASSERT_EQ(caller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(caller.get(), STATUS_DEAD_OBJECT);
    }
    // Nobody has let the hook go yet, so the callers were woken by the cut and not by a reply.
    EXPECT_FALSE(release.isOpen());
    release.open();
    ASSERT_EQ(cutting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Records the deaths it is told about, and checks the conditions they arrive under.
struct DeathLog {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<int> cookies;
    std::vector<std::thread::id> threads;
    // No reference is held, so the test must keep the binder alive. It must also be set before the
    // cut, since the callback reads it without a lock.
    AIBinder* binder = nullptr;  // checked from inside the callback
    // The callback only counts what went wrong, and the test thread checks both counters once the
    // cut is over.
    std::atomic<int> callbackSawAlive{0};
    std::atomic<int> callbackCouldRelink{0};

    // The callback receives just its cookie, which these tests use for the number of the link, so
    // the log is reached through this pointer.
    static DeathLog* current;
    static void onDied(void* cookie) {
        DeathLog* log = current;
        // No platform lock may be held here: these calls take the locks again.
        if (AIBinder_isAlive(log->binder)) ++log->callbackSawAlive;
        // A fresh recipient tries to link to the dying binder. Only STATUS_DEAD_OBJECT is right: a
        // link accepted now would wait for a death that has already happened.
        AIBinder_DeathRecipient* probe = AIBinder_DeathRecipient_new(onDied);
        if (AIBinder_linkToDeath(log->binder, probe, nullptr) != STATUS_DEAD_OBJECT) {
            ++log->callbackCouldRelink;
        }
        AIBinder_DeathRecipient_delete(probe);
        // Taken only after the platform calls, so that mu is never held while a platform lock is
        // wanted.
        std::lock_guard<std::mutex> lock(log->mu);
        log->cookies.push_back(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
        log->threads.push_back(std::this_thread::get_id());
        log->changed.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return cookies.size() >= n; });
    }
};
DeathLog* DeathLog::current = nullptr;

// Goes through intptr_t to reach the width of a pointer first. The callback reverses both casts to
// get the number back.
void* cookie(int value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

TEST(LoopbackCut, EachLinkedRecipientRunsExactlyOnceOnABinderThread) {
    DeathLog log;
    DeathLog::current = &log;
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    log.binder = remote.get();
    AIBinder_DeathRecipient* first = AIBinder_DeathRecipient_new(DeathLog::onDied);
    AIBinder_DeathRecipient* second = AIBinder_DeathRecipient_new(DeathLog::onDied);
    AIBinder_DeathRecipient* unlinked = AIBinder_DeathRecipient_new(DeathLog::onDied);
    AIBinder_DeathRecipient* deleted = AIBinder_DeathRecipient_new(DeathLog::onDied);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), first, cookie(1)), STATUS_OK);
    // The same recipient with another cookie is a link of its own, so this recipient has to run
    // twice.
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), first, cookie(2)), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), second, cookie(3)), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), unlinked, cookie(4)), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), deleted, cookie(5)), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), unlinked, cookie(4)), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), unlinked, cookie(4)), STATUS_NAME_NOT_FOUND);
    // A link is found by recipient and cookie together. This recipient is linked with 3, and
    // cookie 1 belongs to another one, so nothing matches.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), second, cookie(1)), STATUS_NAME_NOT_FOUND);
    // Ends link 5 without a notice. With link 4 removed above, only 1, 2 and 3 are left for the
    // cut.
    AIBinder_DeathRecipient_delete(deleted);
    // Linking a local binder is refused.
    ndk::SpAIBinder local = makeHooked(nullptr);
    EXPECT_EQ(AIBinder_linkToDeath(local.get(), first, cookie(9)), STATUS_INVALID_OPERATION);

    scripted.cut();  // returns once the recipients have run
    scripted.cut();
    {
        std::lock_guard<std::mutex> lock(log.mu);
        std::vector<int> cookies = log.cookies;
        // Sorted because the test promises nothing about the order of the notices, only that each
        // comes once. A repeated notice would still show as an extra entry.
        std::sort(cookies.begin(), cookies.end());
        EXPECT_EQ(cookies, (std::vector<int>{1, 2, 3}));
        for (std::thread::id thread : log.threads) EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_EQ(log.callbackSawAlive.load(), 0);
    EXPECT_EQ(log.callbackCouldRelink.load(), 0);
    // Fired links are gone.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), first, cookie(1)), STATUS_NAME_NOT_FOUND);
    AIBinder_DeathRecipient_delete(first);
    AIBinder_DeathRecipient_delete(second);
    AIBinder_DeathRecipient_delete(unlinked);
    // The log is on the stack, so the pointer is cleared before it goes out of scope, when no
    // recipient is left to use it.
    DeathLog::current = nullptr;
}

// A recipient deleted while its callback runs on a binder thread: delete returns only once
// that callback has returned, and a notice of another recipient collected with it but not
// yet begun is dropped when that recipient is deleted first.
TEST(LoopbackCut, DeletingARecipientWaitsForItsRunningCallbackAndDropsNoticesNotYetBegun) {
    struct Watch {
        Gate entered;
        Gate release;
        std::atomic<bool> finished{false};
        std::atomic<int> lateRuns{0};
    };
    // Static because the callbacks are lambdas without captures: they can use a static variable
    // but not the local w.
    static Watch* watch = nullptr;
    Watch w;
    watch = &w;
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    AIBinder_DeathRecipient* blocking = AIBinder_DeathRecipient_new([](void*) {
        watch->entered.open();
        watch->release.wait();
        watch->finished = true;
    });
    AIBinder_DeathRecipient* late = AIBinder_DeathRecipient_new([](void*) { ++watch->lateRuns; });
    // Linked before the other one, so that its callback is the one that blocks while the second
    // notice still waits behind it.
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), blocking, nullptr), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), late, nullptr), STATUS_OK);

    // Runs on a thread of its own because the cut can't return until the blocked callback does.
    std::future<void> cutting = std::async(std::launch::async, [&] { scripted.cut(); });
    ASSERT_TRUE(w.entered.wait());
    std::future<void> deleting =
        std::async(std::launch::async, [blocking] { AIBinder_DeathRecipient_delete(blocking); });
    // Here the timeout is the wanted result: the callback can't finish before release opens, so a
    // delete that waits for it can't be ready yet.
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "delete returned while the recipient's callback still ran";
    AIBinder_DeathRecipient_delete(late);  // not running: returns at once
    w.release.open();
    ASSERT_EQ(deleting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The callback sets finished as its last step, so a delete that has returned must find it
    // true.
    EXPECT_TRUE(w.finished.load());
    ASSERT_EQ(cutting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Read after the cut has returned, when no notice can still be on its way.
    EXPECT_EQ(w.lateRuns.load(), 0);
    watch = nullptr;
}

TEST(LoopbackCut, ARecipientMayBeDeletedFromInsideItsOwnCallback) {
    // Passed as the cookie, so this callback needs no static pointer. The recipient is stored in
    // it before the link is made, and so before the callback can run.
    struct Own {
        AIBinder_DeathRecipient* recipient = nullptr;
        Gate deleted;
    } own;
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    own.recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* self = static_cast<Own*>(cookie);
        // Deleting normally waits for a running callback. Here that would be the callback itself,
        // so waiting would never end.
        AIBinder_DeathRecipient_delete(self->recipient);
        self->deleted.open();
    });
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), own.recipient, &own), STATUS_OK);
    scripted.cut();
    EXPECT_TRUE(own.deleted.wait());
}

TEST(LoopbackCut, RecipientOfAReleasedBinderNeverRuns) {
    DeathLog log;
    DeathLog::current = &log;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(DeathLog::onDied);
    ndk::SpAIBinder local = makeHooked(nullptr);
    AIBinder* remote = nullptr;
    AIBinderHost_Loopback* loopback = AIBinderHost_Loopback_new(local.get(), &remote);
    ASSERT_NE(loopback, nullptr);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, cookie(7)), STATUS_OK);
    AIBinder_decStrong(remote);  // the last reference: its links go with it
    AIBinderHost_Loopback_delete(loopback);
    {
        // Deleting the loopback ended the connection too, and even that brought no notice, because
        // the link had gone with the binder.
        std::lock_guard<std::mutex> lock(log.mu);
        EXPECT_TRUE(log.cookies.empty());
    }
    AIBinder_DeathRecipient_delete(recipient);
    DeathLog::current = nullptr;
}

// Counts the entries that don't begin with a dot, which leaves out "." and "..". A directory that
// can't be opened counts as 0. For /proc/self/fd the descriptor opened for the reading is counted
// too, equally in both measurements.
size_t countEntries(const char* path) {
    size_t n = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

TEST(LoopbackCut, CutReleasesEveryBinderTheConnectionHeldAndLeavesNothingBehind) {
    // Warm the binder threads up, so that their number is steady.
    {
        ScriptedRemote warm(kScripted);
        ndk::SpAIBinder remote = warm.remote();
        ASSERT_TRUE(attach(remote.get(), kScripted));
        ASSERT_EQ(call(remote.get(), 1, nullptr), STATUS_OK);
    }
    // Both baselines are taken after the warm-up block has ended, so its binders and descriptors
    // don't count.
    const int64_t binders = AIBinderHost_liveBinderCount();
    const size_t fds = countEntries("/proc/self/fd");

    // Declared before the binders that report to it, so that it outlives them. The same goes for
    // mu and kept, which the service's hook uses.
    DestroyCounter destroyed;
    std::mutex mu;
    std::vector<ndk::SpAIBinder> kept;
    ndk::SpAIBinder service = makeHooked(
        [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
            ndk::SpAIBinder received = readBinder(in);
            std::lock_guard<std::mutex> lock(mu);
            kept.push_back(received);
            // Hand out a binder of the far side too, which our side then holds.
            return AParcel_writeStrongBinder(out, makeHooked(nullptr, &destroyed).get());
        },
        &destroyed);
    AIBinder* remote = nullptr;
    AIBinderHost_Loopback* loopback = AIBinderHost_Loopback_new(service.get(), &remote);
    ASSERT_NE(loopback, nullptr);
    // Gives up the test's own reference, so that from here on only the connection keeps the
    // service alive.
    service = ndk::SpAIBinder();
    ASSERT_TRUE(attach(remote));
    ndk::SpAIBinder callback = makeHooked(nullptr, &destroyed);
    std::vector<ndk::SpAIBinder> farChildren;
    for (int i = 0; i < 3; ++i) {
        ndk::ScopedAParcel reply;
        // The same callback goes out in all three calls, while each reply brings a new child. That
        // makes one callback but three children.
        ASSERT_EQ(call(remote, 1, writeBinder(callback.get()), &reply), STATUS_OK);
        farChildren.push_back(readBinder(reply.get()));
    }
    callback = ndk::SpAIBinder();
    EXPECT_EQ(AIBinderHost_Loopback_exportedCount(loopback), 4u);  // the service, 3 children

    AIBinderHost_Loopback_cut(loopback);
    EXPECT_EQ(AIBinderHost_Loopback_exportedCount(loopback), 0u);
    // Every local binder was held only by a connection: the far children and the service by
    // the serving side, the callback by the calling side. All went with the cut.
    EXPECT_EQ(destroyed.count(), 5);
    {
        // Declared before the lock, so it is destroyed after it: the binders are released once mu
        // is free again.
        std::vector<ndk::SpAIBinder> dropped;
        std::lock_guard<std::mutex> lock(mu);
        dropped.swap(kept);  // dead remote binders of the callback
    }
    farChildren.clear();
    AIBinder_decStrong(remote);  // dead, but an object until released
    AIBinderHost_Loopback_delete(loopback);
    // Releasing the dead remote binders must not destroy any local binder a second time.
    EXPECT_EQ(destroyed.count(), 5);
    EXPECT_EQ(AIBinderHost_liveBinderCount(), binders);
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
}

TEST(LoopbackCut, CallsRacingACutAllReturn) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        // Threads 0 and 2 make calls that wait for a reply, 1 and 3 make oneway calls.
        callers.emplace_back([&, t] {
            while (!stop) {
                binder_status_t status =
                    call(remote.get(), 1, writeInt(t), nullptr, t % 2 ? FLAG_ONEWAY : 0);
                if (status != STATUS_OK && status != STATUS_DEAD_OBJECT) ++unexpected;
                // calls is the total of all threads. A thread stops at the first dead status after
                // 200 calls, so if the cut comes at call 60, they go on calling the dead binder
                // for a while before they leave.
                if (++calls > 200 && status == STATUS_DEAD_OBJECT) return;
            }
        });
    }
    // Cut once the calls are flowing.
    ASSERT_TRUE(scripted.waitForCount(50));
    scripted.cut();
    // The real test: a caller left waiting by the cut would never come back, and the join would
    // hang.
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(call(remote.get(), 1, nullptr), STATUS_DEAD_OBJECT);
}

}  // namespace
