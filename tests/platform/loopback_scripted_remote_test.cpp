// The scripted remote fixture that the library's tests are built on: it must record exactly
// what arrived and answer as scripted.
#include <chrono>
#include <string>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;
using radar_test::ScriptedRemote;

// The header string holds a terminator after its characters and is padded to four bytes: "a" takes
// (1+1)*2 = 4 bytes with no padding, while "ab" takes 6 and is padded to 8. If body() skipped the
// wrong amount, the bytes compared below would shift.
TEST(ScriptedRemoteFixture, BodyIsTheBytesBehindTheHeaderForEveryDescriptorLength) {
    // Descriptor lengths 1 to 4 cover every padding of the UTF-16 header string.
    for (const std::string descriptor : {"a", "ab", "abc", "abcd", "host.test.IScripted"}) {
        SCOPED_TRACE(descriptor);
        ScriptedRemote scripted(descriptor);
        ndk::SpAIBinder remote = scripted.remote();
        ASSERT_TRUE(attach(remote.get(), descriptor));
        // Stops at the first failing write and hands its status on, so a failure to build the data
        // shows up in the result of call().
        auto write = [](AParcel* in) {
            binder_status_t status = AParcel_writeInt32(in, 0x11223344);
            return status != STATUS_OK ? status : AParcel_writeInt32(in, -2);
        };
        ASSERT_EQ(call(remote.get(), 5, write), STATUS_OK);
        std::vector<radar_test::RecordedTransaction> seen = scripted.transactions();
        // Asserted rather than expected, because seen[0] would be out of range if nothing had been
        // recorded.
        ASSERT_EQ(seen.size(), 1u);
        // Integers are stored in little-endian order, so 0x11223344 starts with 0x44 and -2
        // becomes fe ff ff ff.
        EXPECT_EQ(seen[0].body(),
                  (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xfe, 0xff, 0xff, 0xff}));
    }
}

TEST(ScriptedRemoteFixture, BodyOfMalformedDataIsEmpty) {
    radar_test::RecordedTransaction shortData{1, 0, {0, 0, 0, 0}};
    EXPECT_TRUE(shortData.body().empty());
    // The descriptor length announces more than there is.
    radar_test::RecordedTransaction longString{1, 0, std::vector<uint8_t>(16, 0)};
    // Byte 12 is the low byte of the length field, so the header claims 64 characters while the
    // data ends at byte 16.
    longString.data[12] = 0x40;
    EXPECT_TRUE(longString.body().empty());
}

TEST(ScriptedRemoteFixture, HandlerAnswersAndCanBeReplaced) {
    ScriptedRemote scripted("host.test.IScripted",
                            [](transaction_code_t code, const AParcel*, AParcel* out) {
                                return AParcel_writeInt32(out, static_cast<int32_t>(code) * 10);
                            });
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), "host.test.IScripted"));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(remote.get(), 4, nullptr, &reply), STATUS_OK);
    EXPECT_EQ(readInt(reply.get()), 40);
    scripted.setHandler(
        [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_UNKNOWN_TRANSACTION; });
    EXPECT_EQ(call(remote.get(), 4, nullptr), STATUS_UNKNOWN_TRANSACTION);
    scripted.setHandler({});  // the default: ok, nothing written
    // The reply handle still holds the answer 40 from the first call, so a size of 0 also shows
    // that it was replaced.
    ASSERT_EQ(call(remote.get(), 4, nullptr, &reply), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(reply.get()), 0);
    // The call answered with an error is counted too: one with 40, one refused, one with the
    // default.
    EXPECT_EQ(scripted.count(), 3u);
}

TEST(ScriptedRemoteFixture, WaitForCountSeesOnewayCallsAndGivesUpAfterItsTimeout) {
    ScriptedRemote scripted("host.test.IScripted");
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), "host.test.IScripted"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(call(remote.get(), 1, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    // A oneway call can return before the remote has handled it, so the test waits here before it
    // looks at the records.
    EXPECT_TRUE(scripted.waitForCount(3));
    // No fourth call is ever made, so this wait has to run its full 20 ms.
    EXPECT_FALSE(scripted.waitForCount(4, std::chrono::milliseconds(20)));
    EXPECT_EQ(scripted.transactions().size(), 3u);
}

TEST(ScriptedRemoteFixture, CutMakesTheRemoteDeadAndDestructionReleasesEverything) {
    // A baseline instead of zero, since binders made elsewhere in the process may still be alive.
    const int64_t before = AIBinderHost_liveBinderCount();
    {
        ScriptedRemote scripted("host.test.IScripted");
        ndk::SpAIBinder remote = scripted.remote();
        EXPECT_NE(scripted.loopback(), nullptr);
        scripted.cut();
        EXPECT_FALSE(AIBinder_isAlive(remote.get()));
    }
    // Must stay outside the block: the remote handle and then the fixture have been destroyed by
    // now.
    EXPECT_EQ(AIBinderHost_liveBinderCount(), before);
}

}  // namespace
