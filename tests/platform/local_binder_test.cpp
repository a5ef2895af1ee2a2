// Local binders: classes, creation and destruction hooks, user data, strong and weak references,
// stability marks and the calls that forward to a binder.
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>
#include <binder_host/inspect.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the hooks of the test class saw. One per test.
struct Events {
    // The fields are atomic because the last reference may be dropped on any thread, and the
    // destruction hook runs there.
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<void*> lastDestroyed{nullptr};
    // Filled by the destruction hook when the user data carries a weak reference to its binder.
    std::atomic<int> promotedInDestroy{-1};
    std::atomic<bool> definedInDestroy{false};
};

// The user data the creation hook makes; the destruction hook deletes it, so a missing or
// repeated destruction shows up as a leak or a double free under the address sanitizer.
struct UserData {
    // Not owned. The Events must outlive the binder, since the destruction hook writes to it.
    Events* events;
    AIBinder_Weak* self = nullptr;  // owned by the test
};

// args is the second argument of AIBinder_new and must point to an Events: it is used without a
// null check.
void* onCreate(void* args) {
    auto* events = static_cast<Events*>(args);
    events->created++;
    return new UserData{events};
}

void onDestroy(void* userData) {
    auto* data = static_cast<UserData*>(userData);
    Events* events = data->events;
    if (data->self != nullptr) {
        // Runs with no platform lock held: platform calls work, and the dying binder cannot
        // be promoted back to life.
        AIBinder* promoted = AIBinder_Weak_promote(data->self);
        // A promotion that did succeed would hand over a strong reference, so it is given back
        // after being recorded.
        events->promotedInDestroy = promoted != nullptr ? 1 : 0;
        if (promoted != nullptr) AIBinder_decStrong(promoted);
        events->definedInDestroy =
            AIBinder_Class_define("local.test.IDefinedInDestroy", nullptr, nullptr,
                                  [](AIBinder*, transaction_code_t, const AParcel*,
                                     AParcel*) -> binder_status_t { return STATUS_OK; }) != nullptr;
    }
    // Only the address is kept, for comparing with the pointer the test read earlier. The object
    // behind it is gone two lines further on.
    events->lastDestroyed = userData;
    events->destroyed++;
    delete data;
}

binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

const AIBinder_Class* testClass() {
    // Defined once, on the first call, so every caller gets the same pointer. Tests rely on that,
    // because a second definition with the same descriptor counts as a different class.
    static const AIBinder_Class* clazz =
        AIBinder_Class_define("local.test.ITest", onCreate, onDestroy, onTransact);
    return clazz;
}

// Holds only for binders of classes that use onCreate. A class without a creation hook keeps the
// raw argument, and this cast would then be wrong.
UserData* userDataOf(AIBinder* binder) {
    return static_cast<UserData*>(AIBinder_getUserData(binder));
}

TEST(LocalBinder, CreationHookRunsInsideNewAndItsResultIsTheUserData) {
    Events events;
    // The count covers the whole process, so the tests compare it with a value taken at the start
    // and not with zero.
    const int64_t before = AIBinderHost_liveBinderCount();
    AIBinder* binder = AIBinder_new(testClass(), &events);
    ASSERT_NE(nullptr, binder);
    EXPECT_EQ(1, events.created);
    EXPECT_EQ(0, events.destroyed);
    ASSERT_NE(nullptr, userDataOf(binder));
    EXPECT_EQ(&events, userDataOf(binder)->events);
    EXPECT_EQ(testClass(), AIBinder_getClass(binder));
    EXPECT_FALSE(AIBinder_isRemote(binder));
    EXPECT_TRUE(AIBinder_isAlive(binder));
    EXPECT_EQ(STATUS_OK, AIBinder_ping(binder));
    // A new binder starts with one strong reference, which belongs to the caller and is given back
    // by the decStrong below.
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    EXPECT_EQ(before + 1, AIBinderHost_liveBinderCount());
    AIBinder_decStrong(binder);
    EXPECT_EQ(before, AIBinderHost_liveBinderCount());
}

TEST(LocalBinder, DestructionHookRunsOnceWhenTheLastStrongReferenceGoes) {
    Events events;
    AIBinder* binder = AIBinder_new(testClass(), &events);
    // Read while the binder is alive, because neither the binder nor its user data may be touched
    // after the last release.
    void* data = AIBinder_getUserData(binder);
    AIBinder_incStrong(binder);
    AIBinder_incStrong(binder);
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder));
    AIBinder_decStrong(binder);
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    // Two of the three references are gone and the hook has still not run: it waits for the count
    // to go from 1 to 0.
    EXPECT_EQ(0, events.destroyed);
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, events.destroyed);
    EXPECT_EQ(data, events.lastDestroyed.load());
    EXPECT_EQ(1, events.created);
}

TEST(LocalBinder, ClassWithoutCreationHookKeepsTheArgumentsAsUserData) {
    static const AIBinder_Class* bare =
        AIBinder_Class_define("local.test.IBare", nullptr, nullptr, onTransact);
    // Lives on the stack, which works because this class has no destruction hook that would try to
    // free it.
    int object = 0;
    AIBinder* binder = AIBinder_new(bare, &object);
    EXPECT_EQ(&object, AIBinder_getUserData(binder));
    AIBinder_decStrong(binder);
}

TEST(LocalBinder, PromoteGivesAStrongReferenceWhileAliveAndNullAfterwards) {
    Events events;
    const int64_t before = AIBinderHost_liveBinderCount();
    AIBinder* binder = AIBinder_new(testClass(), &events);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    ASSERT_NE(nullptr, weak);
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));  // a weak reference is not a strong one

    AIBinder* promoted = AIBinder_Weak_promote(weak);
    // Promotion gives back the same binder and not a new object, with one more strong reference
    // that the caller must release.
    EXPECT_EQ(binder, promoted);
    EXPECT_EQ(2, AIBinder_debugGetRefCount(binder));
    AIBinder_decStrong(promoted);
    AIBinder_decStrong(binder);
    // The user data goes with the last strong reference, even though a weak reference still
    // exists.
    EXPECT_EQ(1, events.destroyed);

    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
    // Asked twice, because a failed promotion must not change any count: a second try has to fail
    // in the same way and must not run the destruction hook again.
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
    EXPECT_EQ(1, events.destroyed);
    // The object itself stays until the last weak reference goes.
    EXPECT_EQ(before + 1, AIBinderHost_liveBinderCount());
    AIBinder_Weak_delete(weak);
    EXPECT_EQ(before, AIBinderHost_liveBinderCount());

    // Null passes through the weak reference calls: no weak reference is made, none is promoted
    // and deleting does nothing.
    EXPECT_EQ(nullptr, AIBinder_Weak_new(nullptr));
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(nullptr));
    AIBinder_Weak_delete(nullptr);
}

TEST(LocalBinder, DestructionHookRunsWithoutLocksAndCannotResurrectTheBinder) {
    Events events;
    AIBinder* binder = AIBinder_new(testClass(), &events);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    // Must be set before the release below, since the destruction hook takes its promoting branch
    // only when self is not null.
    userDataOf(binder)->self = weak;
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, events.destroyed);
    // 0 and not the initial -1, so the hook did try to promote and was refused.
    EXPECT_EQ(0, events.promotedInDestroy);
    EXPECT_TRUE(events.definedInDestroy);
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
    // The hook leaves the weak reference alone, so it is still the test's to delete.
    AIBinder_Weak_delete(weak);
}

TEST(LocalBinder, ConcurrentPromotionsAndReleasesDestroyExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        Events events;
        AIBinder* binder = AIBinder_new(testClass(), &events);
        AIBinder_Weak* weak = AIBinder_Weak_new(binder);
        // Holds the threads back until all four exist, so that they compete from their first
        // promotion onwards.
        std::atomic<bool> go{false};
        std::atomic<int> promotions{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 2000; ++i) {
                    AIBinder* strong = AIBinder_Weak_promote(weak);
                    // Null means that the last strong reference has gone. That is final, so
                    // further tries would be pointless.
                    if (strong == nullptr) break;
                    // A promoted binder is whole: its user data has not been destroyed.
                    EXPECT_EQ(&events, userDataOf(strong)->events);
                    promotions++;
                    AIBinder_decStrong(strong);
                }
            });
        }
        // At least ten promotions are awaited before the test lets go of its own reference. Until
        // then that reference keeps the binder alive, so the ten are sure to come, and the release
        // then falls among running threads.
        go = true;
        while (promotions < 10) std::this_thread::yield();
        // Not necessarily the last reference: a thread may hold a promoted one at this moment, and
        // the binder is then destroyed on that thread.
        AIBinder_decStrong(binder);
        for (std::thread& t : threads) t.join();
        // Read after the join, when no thread can still hold a reference. Both 0 and 2 would be
        // failures of the count.
        EXPECT_EQ(1, events.destroyed);
        EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak));
        AIBinder_Weak_delete(weak);
    }
}

TEST(LocalBinder, StrongCountIsExactAfterConcurrentIncrementsAndDecrements) {
    Events events;
    AIBinder* binder = AIBinder_new(testClass(), &events);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([binder] {
            for (int i = 0; i < 5000; ++i) {
                // The test's own reference stays throughout, so the count never falls below 1 here
                // and none of the 4 * 5000 decrements may destroy the binder. A lost update would
                // leave a count other than 1.
                AIBinder_incStrong(binder);
                AIBinder_decStrong(binder);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    EXPECT_EQ(0, events.destroyed);
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, events.destroyed);
}

TEST(LocalBinder, AssociateClassAcceptsOnlyTheBindersOwnClass) {
    // Has the same descriptor text and the same hooks as testClass(), but is a definition of its
    // own. For a local binder the pointer decides, not the text.
    static const AIBinder_Class* sameDescriptor =
        AIBinder_Class_define("local.test.ITest", onCreate, onDestroy, onTransact);
    static const AIBinder_Class* other =
        AIBinder_Class_define("local.test.IOther", onCreate, onDestroy, onTransact);
    ASSERT_NE(testClass(), sameDescriptor);
    Events events;
    AIBinder* binder = AIBinder_new(testClass(), &events);
    EXPECT_TRUE(AIBinder_associateClass(binder, testClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder, sameDescriptor));
    EXPECT_FALSE(AIBinder_associateClass(binder, other));
    EXPECT_FALSE(AIBinder_associateClass(binder, nullptr));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, testClass()));
    // The refused attempts must leave the binder's class as it was.
    EXPECT_EQ(testClass(), AIBinder_getClass(binder));
    AIBinder_decStrong(binder);
}

TEST(LocalBinder, ClassDefinitionNeedsADescriptorAndATransactionHookAndCopiesTheDescriptor) {
    EXPECT_EQ(nullptr, AIBinder_Class_define(nullptr, onCreate, onDestroy, onTransact));
    // The transaction hook is the only required one: other tests here define classes with null
    // creation and destruction hooks.
    EXPECT_EQ(nullptr, AIBinder_Class_define("local.test.INoHook", onCreate, onDestroy, nullptr));
    std::string descriptor = "local.test.ICopied";
    const AIBinder_Class* clazz =
        AIBinder_Class_define(descriptor.c_str(), nullptr, nullptr, onTransact);
    ASSERT_NE(nullptr, clazz);
    // Had the class kept the caller's pointer, it would now show other text or point to freed
    // memory.
    descriptor.assign("overwritten.after.define");
    EXPECT_STREQ("local.test.ICopied", AIBinder_Class_getDescriptor(clazz));
    EXPECT_EQ(nullptr, AIBinder_Class_getDescriptor(nullptr));
    EXPECT_EQ(nullptr, AIBinder_new(nullptr, nullptr));
}

TEST(LocalBinder, TheFunctionNameMapNamesCodesFromTheFirstCallOnward) {
    static AIBinder_Class* const clazz =
        AIBinder_Class_define("local.test.INamed", nullptr, nullptr, onTransact);
    ASSERT_NE(nullptr, clazz);
    // Without a map there is no name, even for a valid code.
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION));
    // Static like the class, so the array lives as long as the class that may point to it.
    static const char* names[] = {"first", "second"};
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, names, 2);
    struct Case {
        transaction_code_t code;
        const char* name;
    };
    // The name at index 0 belongs to FIRST_CALL_TRANSACTION, so a code's index is the code minus
    // that constant. The cases try one code below the range, both named codes, the first code past
    // the end and the largest possible code. EXPECT_STREQ takes two null pointers as equal.
    for (const Case& c : {Case{0, nullptr}, Case{FIRST_CALL_TRANSACTION, "first"},
                          Case{FIRST_CALL_TRANSACTION + 1, "second"},
                          Case{FIRST_CALL_TRANSACTION + 2, nullptr}, Case{0xffffffffu, nullptr}}) {
        EXPECT_STREQ(c.name, AIBinder_Class_getFunctionName(clazz, c.code)) << "code " << c.code;
    }
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(nullptr, FIRST_CALL_TRANSACTION));
    // A null map clears the names, and the length given with it doesn't count.
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, nullptr, 2);
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION));
}

struct DumpSeen {
    int fd = -1;
    std::vector<std::string> args;
    AIBinder* binder = nullptr;
};
// Global because the dump hook is a plain function pointer, so its lambda can't capture a local
// variable.
DumpSeen gDumpSeen;

TEST(LocalBinder, DumpRunsTheClassHookWithItsArguments) {
    static AIBinder_Class* dumping =
        AIBinder_Class_define("local.test.IDumping", nullptr, nullptr, onTransact);
    AIBinder_Class_setOnDump(
        dumping,
        [](AIBinder* binder, int fd, const char** args, uint32_t numArgs) -> binder_status_t {
            gDumpSeen.binder = binder;
            gDumpSeen.fd = fd;
            // Copies the strings out, because the array and its text belong to the caller of the
            // dump.
            gDumpSeen.args.assign(args, args + numArgs);
            // A status that a dump without a hook would not give, so finding it below shows that
            // the hook's own result is passed on.
            return STATUS_PERMISSION_DENIED;
        });
    AIBinder* binder = AIBinder_new(dumping, nullptr);
    const char* args[] = {"--all", "x"};
    // 17 need not be an open descriptor: the hook only notes the number and doesn't write to it.
    EXPECT_EQ(STATUS_PERMISSION_DENIED, AIBinder_dump(binder, 17, args, 2));
    EXPECT_EQ(binder, gDumpSeen.binder);
    EXPECT_EQ(17, gDumpSeen.fd);
    EXPECT_EQ((std::vector<std::string>{"--all", "x"}), gDumpSeen.args);
    AIBinder_decStrong(binder);

    // Without a hook there is nothing to dump, and that is not a failure.
    Events events;
    AIBinder* plain = AIBinder_new(testClass(), &events);
    EXPECT_EQ(STATUS_OK, AIBinder_dump(plain, 1, nullptr, 0));
    AIBinder_decStrong(plain);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_dump(nullptr, 1, nullptr, 0));
}

TEST(LocalBinder, LocalBindersCannotBeLinkedToDeath) {
    Events events;
    AIBinder* binder = AIBinder_new(testClass(), &events);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {});
    EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_linkToDeath(binder, recipient, nullptr));
    EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_unlinkToDeath(binder, recipient, nullptr));
    // The null check comes before the check for a local binder: the same binder with a real
    // recipient gave STATUS_INVALID_OPERATION above.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(binder, nullptr, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_linkToDeath(nullptr, recipient, nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_unlinkToDeath(nullptr, recipient, nullptr));
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(binder);
}

TEST(LocalBinder, VintfMarkIsRecordedPerBinder) {
    Events events;
    AIBinder* marked = AIBinder_new(testClass(), &events);
    // Shares the class with the marked binder, so a mark kept on the class would show up here.
    AIBinder* unmarked = AIBinder_new(testClass(), &events);
    EXPECT_FALSE(AIBinderHost_isVintfStable(marked));
    AIBinder_markVintfStability(marked);
    EXPECT_TRUE(AIBinderHost_isVintfStable(marked));
    EXPECT_FALSE(AIBinderHost_isVintfStable(unmarked));
    EXPECT_FALSE(AIBinderHost_isVintfStable(nullptr));
    AIBinder_markVintfStability(nullptr);
    AIBinder_decStrong(marked);
    AIBinder_decStrong(unmarked);
}

TEST(LocalBinder, NullBinderIsHarmlessEverywhere) {
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
    // -1 can't be mistaken for the count of a real binder, which is at least 1 while someone holds
    // it.
    EXPECT_EQ(-1, AIBinder_debugGetRefCount(nullptr));
    EXPECT_EQ(nullptr, AIBinder_getUserData(nullptr));
    EXPECT_EQ(nullptr, AIBinder_getClass(nullptr));
    EXPECT_FALSE(AIBinder_isRemote(nullptr));
    EXPECT_FALSE(AIBinder_isAlive(nullptr));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_ping(nullptr));
}

}  // namespace
