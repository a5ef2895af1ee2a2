// Reference counting across a loopback connection: an exported binder lives exactly as long
// as someone on either side holds it.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

enum : transaction_code_t { kKeep = FIRST_CALL_TRANSACTION, kDropAll, kReadAndDrop };

TEST(RemoteRefcount, LocalBinderIsDestroyedOnceWhenTheFarSideLetsGo) {
    const int64_t before = AIBinderHost_liveBinderCount();
    DestroyCounter destroyed;
    ndk::SpAIBinder local = makeHooked(nullptr, &destroyed);
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(local.get()));
    AIBinder* remote = nullptr;
    AIBinderHost_Loopback* loopback = AIBinderHost_Loopback_new(local.get(), &remote);
    ASSERT_NE(loopback, nullptr);
    local = ndk::SpAIBinder();  // only the connection holds it now
    EXPECT_EQ(AIBinderHost_Loopback_exportedCount(loopback), 1u);
    {
        ndk::SpAIBinder promoted(AIBinder_Weak_promote(weak.get()));
        EXPECT_NE(promoted.get(), nullptr);
    }
    EXPECT_EQ(destroyed.count(), 0);

    AIBinder_decStrong(remote);
    ASSERT_TRUE(destroyed.waitFor(1));
    EXPECT_EQ(AIBinderHost_Loopback_exportedCount(loopback), 0u);
    EXPECT_EQ(AIBinder_Weak_promote(weak.get()), nullptr);
    AIBinderHost_Loopback_delete(loopback);
    EXPECT_EQ(destroyed.count(), 1);
    weak = ndk::ScopedAIBinder_Weak();
    EXPECT_EQ(AIBinderHost_liveBinderCount(), before);
}

// A service that keeps the binders sent to it until told to drop them all.
struct KeepingService {
    std::mutex mu;
    std::vector<ndk::SpAIBinder> kept;
    ndk::SpAIBinder binder = makeHooked(
        [this](AIBinder*, transaction_code_t code, const AParcel* in, AParcel*) -> binder_status_t {
            if (code == kDropAll) {
                std::vector<ndk::SpAIBinder> dropped;
                std::lock_guard<std::mutex> lock(mu);
                dropped.swap(kept);
                return STATUS_OK;
            }
            AIBinder* received = nullptr;
            binder_status_t status = AParcel_readStrongBinder(in, &received);
            ndk::SpAIBinder owned(received);
            if (status != STATUS_OK) return status;
            if (code == kKeep) {
                std::lock_guard<std::mutex> lock(mu);
                kept.push_back(owned);
            }
            return STATUS_OK;
        });
};

TEST(RemoteRefcount, BinderHeldByTheFarSideOutlivesItsLastLocalReference) {
    KeepingService service;
    radar_test::Loopback loopback(service.binder.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));

    DestroyCounter destroyed;
    ndk::SpAIBinder callback = makeHooked(nullptr, &destroyed);
    // Sent many times: every entry carries a reference and all of them must come back.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(call(remote.get(), kKeep, writeBinder(callback.get())), STATUS_OK);
    }
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(callback.get()));
    callback = ndk::SpAIBinder();
    EXPECT_EQ(destroyed.count(), 0);
    {
        ndk::SpAIBinder promoted(AIBinder_Weak_promote(weak.get()));
        EXPECT_NE(promoted.get(), nullptr);
    }
    ASSERT_EQ(call(remote.get(), kDropAll, nullptr), STATUS_OK);
    ASSERT_TRUE(destroyed.waitFor(1));
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_EQ(AIBinder_Weak_promote(weak.get()), nullptr);
}

TEST(RemoteRefcount, SendingWhileTheFarSideReleasesNeverLosesOrDoublesAReference) {
    // The far side reads each binder and lets it go at once, so releases race with new
    // sends of the same binder. Every interleaving must leave the binder alive while we hold
    // it and destroy it exactly once after.
    KeepingService service;
    radar_test::Loopback loopback(service.binder.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));

    DestroyCounter destroyed;
    ndk::SpAIBinder callback = makeHooked(nullptr, &destroyed);
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Mix one-way and two-way sends.
                binder_flags_t flags = (i + t) % 2 == 0 ? FLAG_ONEWAY : 0;
                if (call(remote.get(), kReadAndDrop, writeBinder(callback.get()), nullptr, flags) !=
                    STATUS_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(destroyed.count(), 0);
    // Once the far side has run the last one-way call and let go, the binder goes.
    callback = ndk::SpAIBinder();
    ASSERT_TRUE(destroyed.waitFor(1));
    EXPECT_EQ(destroyed.count(), 1);
}

}  // namespace
