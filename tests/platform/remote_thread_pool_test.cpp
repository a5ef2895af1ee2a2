// The process's binder threads, in a program of their own because the pool is process-wide.
#include <android/binder_process.h>

#include <future>
#include <thread>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

TEST(ThreadPool, JoinedThreadServesIncomingWorkAndTheCapIsFixedOnceStarted) {
    // No thread of the pool's own: only a joined one can serve the loopback.
    ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(0));
    std::promise<std::thread::id> joinedId;
    std::thread([&joinedId] {
        joinedId.set_value(std::this_thread::get_id());
        ABinderProcess_joinThreadPool();  // never returns
    }).detach();
    const std::thread::id joined = joinedId.get_future().get();

    std::thread::id served;
    radar_test::ScriptedRemote scripted("host.test.IPool",
                                        [&](transaction_code_t, const AParcel*, AParcel*) {
                                            served = std::this_thread::get_id();
                                            return STATUS_OK;
                                        });
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), "host.test.IPool"));
    ASSERT_EQ(call(remote.get(), 1, nullptr), STATUS_OK);
    EXPECT_EQ(served, joined);
    EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(8));

    // Starting adds a thread, so that two hooks can run at once although the cap is 0.
    ABinderProcess_startThreadPool();
    Gate first, second;
    scripted.setHandler([&](transaction_code_t code, const AParcel*, AParcel*) {
        if (code == 1) {
            first.open();
            return second.wait() ? STATUS_OK : STATUS_TIMED_OUT;
        }
        second.open();
        return STATUS_OK;
    });
    std::future<binder_status_t> waiting =
        std::async(std::launch::async, [&] { return call(remote.get(), 1, nullptr); });
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(call(remote.get(), 2, nullptr), STATUS_OK);
    EXPECT_EQ(waiting.get(), STATUS_OK);
}

}  // namespace
