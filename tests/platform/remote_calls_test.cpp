// Two-way calls through a loopback connection: replies, statuses, nested calls, the size
// limit, class association, ping, dump and what the far side observes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;
using radar_test::ScriptedRemote;

// Each test builds its own far side, a ScriptedRemote or a Loopback around a local binder, and
// takes the remote proxy from it. A class has to be associated with a proxy before call() can
// prepare a transaction on it, so most tests begin with attach(). Data then goes out through a
// writer such as writeInt, the far hook runs, and its status and reply come back to the waiting
// caller. Hooks capture locals of the test by reference, so those locals have to outlive the calls
// that use them.
constexpr const char* kScripted = "host.test.IScripted";

TEST(RemoteCalls, ReplyCarriesTheFarHooksDataAndBinders) {
    // Made outside the hook and captured by reference, so that it stays alive while the reply
    // carrying it is in use.
    ndk::SpAIBinder child = makeHooked(nullptr);
    ScriptedRemote scripted(
        kScripted, [&](transaction_code_t code, const AParcel* in, AParcel* out) {
            int32_t value = 0;
            binder_status_t status = AParcel_readInt32(in, &value);
            // Adding the code to the value lets one number show that both reached the hook.
            if (status == STATUS_OK)
                status = AParcel_writeInt32(out, value + static_cast<int32_t>(code));
            if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, child.get());
            // A null binder takes its own place in the reply, so the caller has to read twice:
            // first the child, then null.
            if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, nullptr);
            return status;
        });
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(remote.get(), 7, writeInt(100), &reply), STATUS_OK);
    // 100 from the data plus code 7.
    EXPECT_EQ(readInt(reply.get()), 107);
    // The child is a local binder, but having crossed the connection it arrives as a proxy, hence
    // the check that it is remote.
    ndk::SpAIBinder received = readBinder(reply.get());
    EXPECT_TRUE(AIBinder_isRemote(received.get()));
    EXPECT_EQ(readBinder(reply.get()).get(), nullptr);
}

TEST(RemoteCalls, FarHooksStatusReachesTheCaller) {
    // The last two match no named status: a positive number and a large negative one have to pass
    // through unchanged as well.
    const binder_status_t statuses[] = {STATUS_UNKNOWN_TRANSACTION,
                                        STATUS_BAD_VALUE,
                                        STATUS_PERMISSION_DENIED,
                                        STATUS_FAILED_TRANSACTION,
                                        1234,
                                        -99999};
    // Shared with the hook by reference; the loop below sets it before each call.
    binder_status_t answer = STATUS_OK;
    ScriptedRemote scripted(kScripted, [&](transaction_code_t, const AParcel*, AParcel* out) {
        AParcel_writeInt32(out, 5);  // written, yet not delivered with a failing status
        return answer;
    });
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    for (binder_status_t status : statuses) {
        answer = status;  // the hook runs only while we wait in call()
        ndk::ScopedAParcel reply;
        EXPECT_EQ(call(remote.get(), FIRST_CALL_TRANSACTION, nullptr, &reply), status);
        // The reply parcel is new in each round, so null here means that this call delivered
        // nothing, although the hook wrote 5.
        EXPECT_EQ(reply.get(), nullptr);
    }
}

TEST(RemoteCalls, ObserverSeesCodeFlagsAndEveryByteOfEachTransaction) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    ASSERT_EQ(call(remote.get(), 3, writeInt(0x01020304)), STATUS_OK);
    ASSERT_EQ(call(remote.get(), 9, writeInt(-1), nullptr, FLAG_ONEWAY), STATUS_OK);
    // A one-way call returns without waiting for the hook, so the second record may not be there
    // yet.
    ASSERT_TRUE(scripted.waitForCount(2));
    std::vector<radar_test::RecordedTransaction> seen = scripted.transactions();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 3u);
    EXPECT_EQ(seen[0].flags, 0u);
    // body() leaves the header out. The int travels low byte first: 0x01020304 becomes 04 03 02
    // 01.
    EXPECT_EQ(seen[0].body(), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(seen[1].code, 9u);
    EXPECT_EQ(seen[1].flags, static_cast<binder_flags_t>(FLAG_ONEWAY));
    EXPECT_EQ(seen[1].body(), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
    // The whole data starts with the transaction header: strict mode, work source, marker,
    // then the descriptor.
    ASSERT_GE(seen[0].data.size(), 16u);
    int32_t words[4];
    // Copies the first 16 bytes, whose presence the assertion above has made sure of. Word 0 is
    // not compared.
    std::memcpy(words, seen[0].data.data(), sizeof words);
    EXPECT_EQ(words[1], -1);
    EXPECT_EQ(words[2], 0x564E4452);
    // The length counts characters without the terminator: 19 for this descriptor.
    EXPECT_EQ(words[3], static_cast<int32_t>(std::strlen(kScripted)));
}

TEST(RemoteCalls, DataOverTheLimitFailsAndIsNotSent) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    ASSERT_TRUE(attach(remote.get(), kScripted));
    // The header takes some bytes; fill up to exactly the limit, then one word more.
    auto fillTo = [](size_t total) {
        return [total](AParcel* in) {
            std::vector<int8_t> bytes;
            // What the header has taken so far, plus the four bytes of the array's own count. Both
            // sizes asked for below are multiples of four, so the array needs no padding that
            // would push the total past them.
            const size_t used = static_cast<size_t>(AParcel_getDataSize(in)) + 4;  // + count
            // The total must be at least `used`, or this unsigned subtraction wraps to a huge
            // size.
            bytes.resize(total - used);
            return AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
        };
    };
    // 1 MiB less 8 KiB: 1048576 - 8192.
    constexpr size_t kLimit = 1040384;
    // A one-way caller is told of the failure too, as the size is judged before anything is sent.
    for (binder_flags_t flags : {binder_flags_t{0}, binder_flags_t{FLAG_ONEWAY}}) {
        EXPECT_EQ(call(remote.get(), 1, fillTo(kLimit + 4), nullptr, flags),
                  STATUS_FAILED_TRANSACTION);
    }
    // Two-way, so the far side has recorded it by the time it returns and no wait is needed before
    // the records are read.
    EXPECT_EQ(call(remote.get(), 2, fillTo(kLimit)), STATUS_OK);
    // Only the call within the limit ever reached the far side.
    std::vector<radar_test::RecordedTransaction> seen = scripted.transactions();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 2u);
    // The limit covers the whole data, header included, not just the bytes of the array.
    EXPECT_EQ(seen[0].data.size(), kLimit);
}

TEST(RemoteCalls, NestedCallsBackThroughTheSameConnectionDoNotDeadlock) {
    // The caller hands the service a callback; the service calls it (two-way) from inside its
    // hook, and the callback calls the service again, three levels deep.
    constexpr transaction_code_t kStart = 1, kInner = 2;
    ndk::SpAIBinder service;
    service = makeHooked(
        [](AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) -> binder_status_t {
            // The innermost level: it answers without calling anyone, which ends the nesting.
            if (code == kInner) return AParcel_writeInt32(out, readInt(in) + 1);
            ndk::SpAIBinder callback = readBinder(in);
            // The callback arrives as a new proxy without a class, and call() needs one.
            if (!attach(callback.get())) return STATUS_BAD_TYPE;
            ndk::ScopedAParcel reply;
            // Goes back to the caller's side while that caller is still waiting for its kStart
            // reply, so a waiting side has to serve incoming calls.
            binder_status_t status = call(callback.get(), 1, writeInt(10), &reply);
            if (status != STATUS_OK) return status;
            return AParcel_writeInt32(out, readInt(reply.get()) * 2);
        });
    radar_test::Loopback loopback(service.get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(attach(remote.get()));
    ndk::SpAIBinder callback = makeHooked(
        [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
            ndk::ScopedAParcel reply;
            // Enters the service again while its kStart hook is still on the stack, waiting for
            // this callback.
            binder_status_t status = call(remote.get(), kInner, writeInt(readInt(in)), &reply);
            if (status != STATUS_OK) return status;
            return AParcel_writeInt32(out, readInt(reply.get()) + 100);
        });
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(remote.get(), kStart, writeBinder(callback.get()), &reply), STATUS_OK);
    // The callback gets 10, the inner call makes it 11, the callback adds 100 for 111, and the
    // outer hook doubles that to 222.
    EXPECT_EQ(readInt(reply.get()), ((10 + 1) + 100) * 2);
}

TEST(RemoteCalls, AssociateClassMatchesOnlyTheRemoteDescriptor) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    EXPECT_EQ(AIBinder_getClass(remote.get()), nullptr);
    // Without a class no transaction can be prepared.
    AParcel* in = nullptr;
    EXPECT_NE(AIBinder_prepareTransaction(remote.get(), &in), STATUS_OK);
    // A mismatch leaves the proxy without a class, so the right one can still be associated below.
    EXPECT_FALSE(AIBinder_associateClass(remote.get(), hookedClass("host.test.IOther")));
    EXPECT_EQ(AIBinder_getClass(remote.get()), nullptr);
    EXPECT_FALSE(AIBinder_associateClass(remote.get(), nullptr));
    EXPECT_TRUE(AIBinder_associateClass(remote.get(), hookedClass(kScripted)));
    EXPECT_EQ(AIBinder_getClass(remote.get()), hookedClass(kScripted));
    // Once a class is set, one with another descriptor is refused.
    EXPECT_FALSE(AIBinder_associateClass(remote.get(), hookedClass("host.test.IOther")));
    EXPECT_EQ(call(remote.get(), 1, nullptr), STATUS_OK);
    // Descriptor queries are not transactions: the far hook saw only the call.
    EXPECT_EQ(scripted.count(), 1u);
}

TEST(RemoteCalls, DescriptorIsRememberedAfterTheConnectionDies) {
    ScriptedRemote scripted(kScripted);
    ndk::SpAIBinder remote = scripted.remote();
    // This refused attempt has a purpose: comparing descriptors makes the proxy learn the remote
    // one while the connection is still up.
    EXPECT_FALSE(AIBinder_associateClass(remote.get(), hookedClass("host.test.IOther")));
    scripted.cut();
    // Nothing can be asked over the cut connection, so the match rests on what the first attempt
    // learned.
    EXPECT_TRUE(AIBinder_associateClass(remote.get(), hookedClass(kScripted)));
}

TEST(RemoteCalls, PingAndDumpReachTheFarSide) {
    // The class takes plain function pointers, so none of these lambdas may capture anything.
    AIBinder_Class* clazz = AIBinder_Class_define(
        "host.test.IDumped", [](void* args) { return args; }, nullptr,
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    AIBinder_Class_setOnDump(
        clazz, [](AIBinder*, int fd, const char** args, uint32_t n) -> binder_status_t {
            std::string text;
            // The separator after each argument keeps an empty one visible in the output.
            for (uint32_t i = 0; i < n; ++i) text += std::string(args[i]) + ";";
            return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                       ? STATUS_OK
                       : STATUS_UNKNOWN_ERROR;
        });
    ndk::SpAIBinder local(AIBinder_new(clazz, nullptr));
    radar_test::Loopback loopback(local.get());
    ndk::SpAIBinder remote = loopback.remote();
    // Neither ping nor dump needs a class on the proxy: this test associates none.
    EXPECT_EQ(AIBinder_ping(remote.get()), STATUS_OK);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"--all", "", "x y"};
    // The dump finishes before anyone reads the pipe, which works because its 11 bytes fit in the
    // pipe's buffer.
    EXPECT_EQ(AIBinder_dump(remote.get(), fds[1], args, 3), STATUS_OK);
    close(fds[1]);  // the far side's copy is closed too, or the read below never ends
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fds[0]);
    EXPECT_EQ(text, "--all;;x y;");
    // A negative descriptor is refused as a bad value, with no arguments given.
    EXPECT_EQ(AIBinder_dump(remote.get(), -1, nullptr, 0), STATUS_BAD_VALUE);
}

}  // namespace
