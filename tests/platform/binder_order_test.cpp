// The order of binders (AIBinder_lt) and of weak references (AIBinder_Weak_lt, with
// AIBinder_Weak_clone): total, null first, one object one key, and stable after destruction.
#include <android/binder_auto_utils.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

struct BinderLess {
    bool operator()(AIBinder* a, AIBinder* b) const { return AIBinder_lt(a, b); }
};
struct WeakLess {
    bool operator()(AIBinder_Weak* a, AIBinder_Weak* b) const { return AIBinder_Weak_lt(a, b); }
};

TEST(BinderOrder, IsAStrictTotalOrderWithNullFirst) {
    std::vector<ndk::SpAIBinder> binders;
    for (int i = 0; i < 8; ++i) binders.push_back(makeHooked(nullptr));
    std::vector<AIBinder*> all{nullptr};
    for (const auto& b : binders) all.push_back(b.get());
    for (AIBinder* a : all) {
        EXPECT_FALSE(AIBinder_lt(a, a));
        for (AIBinder* b : all) {
            if (a == b) continue;
            EXPECT_NE(AIBinder_lt(a, b), AIBinder_lt(b, a)) << "two binders tie";
            for (AIBinder* c : all) {
                if (AIBinder_lt(a, b) && AIBinder_lt(b, c)) {
                    EXPECT_TRUE(AIBinder_lt(a, c));
                }
            }
        }
        if (a != nullptr) {
            EXPECT_TRUE(AIBinder_lt(nullptr, a));
            EXPECT_FALSE(AIBinder_lt(a, nullptr));
        }
    }
}

TEST(BinderOrder, ARemoteBinderArrivingTwiceIsOneKeyAndALocalOneComesHomeAsItself) {
    ndk::SpAIBinder local = makeHooked(nullptr);
    ndk::SpAIBinder echo =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
            // Hands the binder it was sent straight back.
            return AParcel_writeStrongBinder(out, readBinder(in).get());
        });
    radar_test::Loopback loopback(echo.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));

    std::set<AIBinder*, BinderLess> keys;
    for (int i = 0; i < 2; ++i) {
        ndk::ScopedAParcel reply;
        ASSERT_EQ(STATUS_OK, call(remote.get(), 1, writeBinder(local.get()), &reply));
        ndk::SpAIBinder back = readBinder(reply.get());
        keys.insert(back.get());
        // The echo's own binder travels out and returns through the same connection.
        ASSERT_EQ(STATUS_OK, call(remote.get(), 1, writeBinder(remote.get()), &reply));
        keys.insert(readBinder(reply.get()).get());
    }
    EXPECT_EQ((std::set<AIBinder*, BinderLess>{local.get(), remote.get()}), keys);
}

TEST(BinderOrder, WeakReferencesOrderAsTheirBindersAndCloneToTheSameKey) {
    std::vector<ndk::SpAIBinder> binders;
    for (int i = 0; i < 5; ++i) binders.push_back(makeHooked(nullptr));
    std::vector<ndk::ScopedAIBinder_Weak> weaks;
    for (const auto& b : binders) weaks.emplace_back(AIBinder_Weak_new(b.get()));
    for (size_t i = 0; i < binders.size(); ++i) {
        ndk::ScopedAIBinder_Weak clone(AIBinder_Weak_clone(weaks[i].get()));
        ASSERT_NE(nullptr, clone.get());
        EXPECT_NE(weaks[i].get(), clone.get()) << "a clone is a reference of its own";
        EXPECT_EQ(binders[i], clone.promote());
        EXPECT_FALSE(AIBinder_Weak_lt(weaks[i].get(), clone.get()));
        EXPECT_FALSE(AIBinder_Weak_lt(clone.get(), weaks[i].get()));
        EXPECT_TRUE(AIBinder_Weak_lt(nullptr, clone.get()));
        EXPECT_FALSE(AIBinder_Weak_lt(clone.get(), nullptr));
        for (size_t j = 0; j < binders.size(); ++j) {
            EXPECT_EQ(AIBinder_lt(binders[i].get(), binders[j].get()),
                      AIBinder_Weak_lt(weaks[i].get(), weaks[j].get()));
        }
    }
    EXPECT_EQ(nullptr, AIBinder_Weak_clone(nullptr));
    EXPECT_FALSE(AIBinder_Weak_lt(nullptr, nullptr));
}

// A weak reference keeps its key after its binder is gone, and never ties with a binder made
// later, even one the allocator places where the old one was.
TEST(BinderOrder, AWeakReferenceToADestroyedBinderNeverTiesWithALaterOne) {
    DestroyCounter destroyed;
    std::map<AIBinder_Weak*, int, WeakLess> keys;
    std::vector<ndk::ScopedAIBinder_Weak> weaks;
    for (int i = 0; i < 50; ++i) {
        ndk::SpAIBinder binder = makeHooked(nullptr, &destroyed);
        weaks.emplace_back(AIBinder_Weak_new(binder.get()));
        ndk::ScopedAIBinder_Weak clone(AIBinder_Weak_clone(weaks.back().get()));
        binder = ndk::SpAIBinder();  // destroyed; the weak references remain
        EXPECT_EQ(nullptr, clone.promote().get());
        EXPECT_TRUE(keys.emplace(weaks.back().get(), i).second) << "tie with an older binder";
        // The clone of a destroyed binder's reference still finds that binder's key.
        EXPECT_EQ(i, keys.at(clone.get()));
    }
    EXPECT_EQ(50, destroyed.count());
}

}  // namespace
