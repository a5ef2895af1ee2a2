// The unlinked hook of death recipients: exactly once per linkToDeath call, successful or not,
// whichever way the link ends (death, unlink, recipient deleted, binder destroyed), and after
// the death notice when the binder dies.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;
using radar_test::ScriptedRemote;

constexpr const char* kScripted = "host.test.IUnlinked";

// Everything the hooks were told, in order, as "died:<cookie>" and "unlinked:<cookie>".
struct HookLog {
    // Guards both vectors below, because hooks can run on a binder thread or on a second test
    // thread while the test thread reads.
    std::mutex mu;
    std::vector<std::string> events;
    // Gets one id for each "unlinked" event, in the same order as those events. A "died" event
    // adds none, so indexes here don't match indexes in events.
    std::vector<std::thread::id> unlinkedThreads;

    // The hooks are plain function pointers that receive only a cookie, so they find the log
    // through this pointer. record() uses it unchecked, so it must be set for as long as a link
    // can still end.
    static HookLog* current;
    static void record(const char* what, void* cookie, bool unlinked) {
        std::lock_guard<std::mutex> lock(current->mu);
        // The cookie is printed as a number and never dereferenced: the "died" hook with cookie(2)
        // adds "died:2".
        current->events.push_back(std::string(what) + ":" +
                                  std::to_string(reinterpret_cast<intptr_t>(cookie)));
        if (unlinked) current->unlinkedThreads.push_back(std::this_thread::get_id());
    }
    static void onDied(void* cookie) { record("died", cookie, false); }
    static void onUnlinked(void* cookie) { record("unlinked", cookie, true); }

    // Returns a copy, so callers can search and compare it without holding the lock while hooks
    // may still be appending.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
    // How often each event was seen.
    std::map<std::string, int> tally() {
        // Goes through snapshot(), which takes mu, so calling this with mu already held would
        // deadlock.
        std::map<std::string, int> counts;
        for (const std::string& e : snapshot()) ++counts[e];
        return counts;
    }
};
HookLog* HookLog::current = nullptr;

void* cookie(intptr_t value) { return reinterpret_cast<void*>(value); }

class DeathUnlinked : public testing::Test {
  protected:
    // The fixture is built before the test body and destroyed after it, so remotes and binders
    // local to a test are released while current still points to a living log.
    DeathUnlinked() { HookLog::current = &log; }
    ~DeathUnlinked() override { HookLog::current = nullptr; }

    static AIBinder_DeathRecipient* newRecipient() {
        AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(HookLog::onDied);
        // The hook is set before the recipient is handed out, because a link uses the hook that
        // was set at the moment it was made.
        AIBinder_DeathRecipient_setOnUnlinked(recipient, HookLog::onUnlinked);
        return recipient;
    }

    HookLog log;
};

TEST_F(DeathUnlinked, DeathRunsEveryNoticeThenEveryUnlinkedHookOncePerLink) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    AIBinder_DeathRecipient* recipient = newRecipient();
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(1)));
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(2)));
    // The same cookie twice is two links, so two notices and two hooks.
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(2)));
    scripted.cut();  // returns once death delivery is done

    const std::vector<std::string> events = log.snapshot();
    ASSERT_EQ(6u, events.size());
    // rfind with position 0 can match only at the start, so this is a prefix test. With six events
    // and the tally below, three notices in front mean that the other three are all hooks: no hook
    // ran before the last notice.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(0u, events[i].rfind("died:", 0)) << events[i];
    EXPECT_EQ((std::map<std::string, int>{
                  {"died:1", 1}, {"died:2", 2}, {"unlinked:1", 1}, {"unlinked:2", 2}}),
              log.tally());
    // Nothing is left to unlink, so nothing runs again.
    EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(remote.get(), recipient, cookie(1)));
    AIBinder_DeathRecipient_delete(recipient);
    // Deleting a recipient whose links have all ended must not run their hooks a second time, so
    // the count stays at 3 links * 2 events.
    EXPECT_EQ(6u, log.snapshot().size());
}

TEST_F(DeathUnlinked, UnlinkDeleteAndTheBindersDestructionEachRunTheHookOnceOnTheirOwnThread) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    AIBinder_DeathRecipient* unlinked = newRecipient();
    AIBinder_DeathRecipient* deleted = newRecipient();
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), unlinked, cookie(1)));
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), deleted, cookie(2)));
    // A second link on the same recipient, so that one delete has to end two links.
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), deleted, cookie(3)));

    EXPECT_EQ(STATUS_OK, AIBinder_unlinkToDeath(remote.get(), unlinked, cookie(1)));
    // Read straight after the unlink: the hook has already run by the time the call returns, and
    // an unlink brings no "died" event.
    EXPECT_EQ((std::vector<std::string>{"unlinked:1"}), log.snapshot());
    EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(remote.get(), unlinked, cookie(1)));
    AIBinder_DeathRecipient_delete(deleted);
    EXPECT_EQ((std::map<std::string, int>{{"unlinked:1", 1}, {"unlinked:2", 1}, {"unlinked:3", 1}}),
              log.tally());

    // A binder destroyed while linked takes its links with it: its last reference goes here.
    ndk::SpAIBinder local = makeHooked(nullptr);
    // A raw pointer instead of an SpAIBinder, so that the decStrong below is the exact moment at
    // which the last reference goes.
    AIBinder* only = nullptr;
    AIBinderHost_Loopback* loopback = AIBinderHost_Loopback_new(local.get(), &only);
    ASSERT_NE(nullptr, loopback);
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(only, unlinked, cookie(4)));
    AIBinder_decStrong(only);
    // operator[] on the returned map gives 0 for an event that was not seen, so a missing hook
    // fails here as 0 and a repeated one as 2.
    EXPECT_EQ(1, log.tally()["unlinked:4"]);
    AIBinderHost_Loopback_delete(loopback);
    // Checked after the loopback is gone as well: a binder that was released before its connection
    // ended gets no death notice.
    EXPECT_EQ(0, log.tally()["died:4"]);
    {
        // unlinkedThreads has no snapshot of its own, so the lock is taken here. The block must
        // end before the next snapshot(), which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(log.mu);
        for (std::thread::id thread : log.unlinkedThreads) {
            EXPECT_EQ(std::this_thread::get_id(), thread);
        }
    }
    AIBinder_DeathRecipient_delete(unlinked);
    // Both links of this recipient, cookies 1 and 4, have ended already, so the total stays at one
    // event for each of the four links.
    EXPECT_EQ(4u, log.snapshot().size());
}

TEST_F(DeathUnlinked, AFailedLinkRunsTheHookBeforeReturning) {
    AIBinder_DeathRecipient* recipient = newRecipient();
    ndk::SpAIBinder local = makeHooked(nullptr);
    // A local binder cannot be linked at all, yet the refused call still owes its hook. That lets
    // a caller free the cookie in the hook alone, whatever the status was.
    EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_linkToDeath(local.get(), recipient, cookie(1)));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(nullptr, recipient, cookie(2)));
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    scripted.cut();
    EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_linkToDeath(remote.get(), recipient, cookie(3)));
    // The whole vector is compared, so this also shows that no failed link brought a "died" event,
    // not even the one on the dead binder.
    EXPECT_EQ((std::vector<std::string>{"unlinked:1", "unlinked:2", "unlinked:3"}), log.snapshot());
    // A null recipient has no hook to run.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(remote.get(), nullptr, cookie(4)));
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ(3u, log.snapshot().size());
}

TEST_F(DeathUnlinked, EachLinkKeepsTheHookSetWhenItWasMade) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(HookLog::onDied);
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(1)));  // no hook
    AIBinder_DeathRecipient_setOnUnlinked(recipient, HookLog::onUnlinked);
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(2)));
    AIBinder_DeathRecipient_setOnUnlinked(recipient, nullptr);
    ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(3)));
    // Ends all three links at once. Only cookie 2 was linked while a hook was set: setting one
    // later doesn't reach back to cookie 1, and clearing it doesn't take it from links already
    // made.
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ((std::vector<std::string>{"unlinked:2"}), log.snapshot());
    AIBinder_DeathRecipient_setOnUnlinked(nullptr, HookLog::onUnlinked);  // accepted, no effect
}

// Unlinks race the death: each link still ends exactly once, with the notice before the hook
// whenever the death won.
TEST_F(DeathUnlinked, UnlinkRacingDeathEndsEveryLinkExactlyOnce) {
    constexpr intptr_t kLinks = 200;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // The log is shared by all rounds and the cookies repeat, so without clearing, the
            // second round would count every hook twice. No link of an earlier round is left to
            // write here.
            std::lock_guard<std::mutex> lock(log.mu);
            log.events.clear();
        }
        ScriptedRemote scripted(kScripted);
        ndk::SpAIBinder remote = scripted.remote();
        AIBinder_DeathRecipient* recipient = newRecipient();
        for (intptr_t i = 0; i < kLinks; ++i) {
            ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(remote.get(), recipient, cookie(i)));
        }
        std::atomic<int> unlinkedOk{0};
        // Walks the cookies upwards while the cut below runs on the test thread, so each link is
        // contested: either this thread removes it or the death does.
        std::thread unlinker([&] {
            for (intptr_t i = 0; i < kLinks; ++i) {
                const binder_status_t s =
                    AIBinder_unlinkToDeath(remote.get(), recipient, cookie(i));
                // STATUS_NAME_NOT_FOUND means that the death took the link first. It is an
                // expected outcome of the race, not an error.
                EXPECT_TRUE(s == STATUS_OK || s == STATUS_NAME_NOT_FOUND) << s;
                if (s == STATUS_OK) ++unlinkedOk;
            }
        });
        scripted.cut();
        unlinker.join();
        // Comes after both the cut and the join, so neither racer can still be using the
        // recipient.
        AIBinder_DeathRecipient_delete(recipient);

        std::map<std::string, int> tally = log.tally();
        int died = 0;
        for (intptr_t i = 0; i < kLinks; ++i) {
            const std::string c = std::to_string(i);
            EXPECT_EQ(1, tally["unlinked:" + c]) << c;
            died += tally["died:" + c];
            EXPECT_LE(tally["died:" + c], 1) << c;
        }
        // Each link is won by exactly one side, for example 120 unlinked and 80 died. A link that
        // was ended only by the delete above would have its hook but count on neither side, and
        // the sum would fall short of 200.
        EXPECT_EQ(kLinks, died + unlinkedOk.load());
        // A link that died had its notice before its hook.
        const std::vector<std::string> events = log.snapshot();
        for (intptr_t i = 0; i < kLinks; ++i) {
            const std::string c = std::to_string(i);
            auto diedAt = std::find(events.begin(), events.end(), "died:" + c);
            if (diedAt != events.end()) {
                // Both iterators point into the same snapshot, so comparing them compares
                // positions. A missing hook would give end() and pass here, but the tally above
                // has already ruled that out.
                EXPECT_LT(diedAt, std::find(events.begin(), events.end(), "unlinked:" + c));
            }
        }
    }
}

}  // namespace
