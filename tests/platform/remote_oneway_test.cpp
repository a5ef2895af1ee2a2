// One-way calls and concurrency: per binder, one-way calls run one at a time in sending
// order; different binders run at the same time on binder threads; and every call the
// receiving side has read runs, even when the connection is cut right after.
#include <android/binder_process.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

TEST(RemoteOneway, TenThousandCallsFromSeveralThreadsRunInOrderWithoutOverlapLossOrDuplicate) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::mutex mu;
    std::condition_variable arrived;
    size_t total = 0;
    std::vector<std::vector<int32_t>> seen(kThreads);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    ndk::SpAIBinder service =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
            if (running.fetch_add(1) != 0) overlapped = true;
            int32_t sender = readInt(in);
            int32_t sequence = readInt(in);
            {
                std::lock_guard<std::mutex> lock(mu);
                if (sender >= 0 && sender < kThreads) seen[sender].push_back(sequence);
                ++total;
            }
            arrived.notify_all();
            running.fetch_sub(1);
            return STATUS_OK;
        });
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));

    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int32_t i = 0; i < kPerThread; ++i) {
                auto write = [t, i](AParcel* in) {
                    binder_status_t status = AParcel_writeInt32(in, t);
                    return status != STATUS_OK ? status : AParcel_writeInt32(in, i);
                };
                if (call(remote.get(), FIRST_CALL_TRANSACTION, write, nullptr, FLAG_ONEWAY) !=
                    STATUS_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    ASSERT_EQ(failures.load(), 0);

    // One-way calls land later; wait for all of them (bounded), then check each sender's.
    std::vector<std::vector<int32_t>> result;
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return total >= size_t{kThreads * kPerThread}; }))
            << "only " << total << " one-way calls arrived";
        result = seen;
    }
    EXPECT_FALSE(overlapped.load());
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int32_t> expected(kPerThread);
        for (int32_t i = 0; i < kPerThread; ++i) expected[i] = i;
        EXPECT_EQ(result[t], expected) << "sender " << t;
    }
}

TEST(RemoteOneway, OnewayCallReturnsWhileTheFarHookIsStillRunning) {
    Gate release;
    Gate entered;
    ndk::SpAIBinder service =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            entered.open();
            release.wait();
            return STATUS_OK;
        });
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));
    ndk::ScopedAParcel reply;
    EXPECT_EQ(call(remote.get(), FIRST_CALL_TRANSACTION, nullptr, &reply, FLAG_ONEWAY), STATUS_OK);
    // The call came back although the hook cannot finish until we open the gate.
    EXPECT_NE(reply.get(), nullptr);
    EXPECT_EQ(AParcel_getDataSize(reply.get()), 0);
    EXPECT_TRUE(entered.wait());
    EXPECT_FALSE(release.isOpen());
    release.open();
}

// Two binders of one connection; the hook of each waits (bounded) until both hooks are
// inside, which succeeds only if they run concurrently. Returns how many hooks met the other.
int meetingsOfTwoBinders(binder_flags_t flags) {
    std::mutex mu;
    std::condition_variable changed;
    int inside = 0;
    int returned = 0;
    int met = 0;
    Hook meet = [&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
        std::unique_lock<std::mutex> lock(mu);
        ++inside;
        changed.notify_all();
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; })) ++met;
        ++returned;
        changed.notify_all();
        return STATUS_OK;
    };
    ndk::SpAIBinder second = makeHooked(meet);
    ndk::SpAIBinder first =
        makeHooked([&](AIBinder* self, transaction_code_t code, const AParcel* in, AParcel* out) {
            // The first code hands out the second binder; the others meet.
            if (code == FIRST_CALL_TRANSACTION) return AParcel_writeStrongBinder(out, second.get());
            return meet(self, code, in, out);
        });
    radar_test::Loopback loopback(first.get());
    ndk::SpAIBinder remoteFirst = loopback.remote();
    EXPECT_TRUE(attach(remoteFirst.get()));
    ndk::ScopedAParcel reply;
    EXPECT_EQ(call(remoteFirst.get(), FIRST_CALL_TRANSACTION, nullptr, &reply), STATUS_OK);
    ndk::SpAIBinder remoteSecond = readBinder(reply.get());
    EXPECT_TRUE(attach(remoteSecond.get()));

    const transaction_code_t kMeet = FIRST_CALL_TRANSACTION + 1;
    std::thread other(
        [&] { EXPECT_EQ(call(remoteSecond.get(), kMeet, nullptr, nullptr, flags), STATUS_OK); });
    EXPECT_EQ(call(remoteFirst.get(), kMeet, nullptr, nullptr, flags), STATUS_OK);
    other.join();
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return returned >= 2; }));
    return met;
}

TEST(RemoteOneway, HooksOfDifferentBindersRunAtTheSameTime) {
    for (binder_flags_t flags : {binder_flags_t{FLAG_ONEWAY}, binder_flags_t{0}}) {
        EXPECT_EQ(meetingsOfTwoBinders(flags), 2) << "flags " << flags;
    }
}

// The loopback's observer sees each transaction as the receiving side reads it, before it is
// dispatched: what it has seen is what was accepted, and all of that must run.
TEST(RemoteOneway, CallsAlreadyReadAllRunInOrderWhenTheConnectionIsCutRightAfter) {
    ABinderProcess_startThreadPool();
    constexpr int32_t kCalls = 20000;
    std::mutex mu;
    std::vector<int32_t> ran;
    ndk::SpAIBinder service =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
            // Slower than the sender, so that the queue is deep when the cut comes.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            const int32_t value = readInt(in);
            std::lock_guard<std::mutex> lock(mu);
            ran.push_back(value);
            return STATUS_OK;
        });
    radar_test::Loopback loopback(service.get());
    std::atomic<size_t> read{0};
    AIBinderHost_Loopback_setObserver(
        loopback.get(),
        [](void* cookie, transaction_code_t, binder_flags_t, const uint8_t*, size_t) {
            static_cast<std::atomic<size_t>*>(cookie)->fetch_add(1);
        },
        &read);
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));

    int accepted = 0;
    for (int32_t i = 0; i < kCalls; ++i) {
        accepted += call(remote.get(), FIRST_CALL_TRANSACTION, writeInt(i), nullptr, FLAG_ONEWAY) ==
                    STATUS_OK;
    }
    size_t ranAtCut;
    {
        std::lock_guard<std::mutex> lock(mu);
        ranAtCut = ran.size();
    }
    loopback.cut();
    const size_t readBeforeCut = read.load();
    EXPECT_EQ(kCalls, accepted);
    ASSERT_LT(ranAtCut, readBeforeCut) << "the queue was empty at the cut: nothing to show";

    // The calls left in the queue at the cut still run, each once, in sending order.
    std::vector<int32_t> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t last = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(mu);
        const auto now = std::chrono::steady_clock::now();
        if (ran.size() != last) {
            last = ran.size();
            lastProgress = now;
        }
        // Stops once everything read has run, or once nothing has run for seconds (a stalled
        // thread under a sanitizer is no stop).
        if (ran.size() >= readBeforeCut || now - lastProgress > std::chrono::seconds(5) ||
            now > deadline) {
            result = ran;
            break;
        }
    }
    EXPECT_EQ(readBeforeCut, result.size())
        << ranAtCut << " had run at the cut, " << readBeforeCut << " had been read";
    for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(int32_t(i), result[i]) << "at " << i;
    }
}

}  // namespace
