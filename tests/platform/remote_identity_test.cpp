// How binders are named across a loopback connection: what comes home, what arrives twice,
// what stays distinct, what a remote binder is, and the stability a remote root carries.
#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "carriers/socket_carrier.h"
#include "connection/connection.h"
#include "core/binder.h"
#include "core/parcel.h"
#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

// The codes count up from FIRST_CALL_TRANSACTION. Requests with kDrop carry no binder; for other
// codes the service reads one before it looks at the code.
enum : transaction_code_t { kEcho = FIRST_CALL_TRANSACTION, kKeep, kDrop, kCheckRemote };

// A service that echoes binders back and keeps the ones it is asked to keep.
struct Keeper {
    // Guards kept and lastWasRemote: the hook writes them while serving a call, and the tests read
    // them from their own thread.
    std::mutex mu;
    // Strong references in order of arrival. Holding them keeps the objects alive, so two equal
    // pointers mean one object and not an address used again.
    std::vector<ndk::SpAIBinder> kept;
    // Describes the binder of the latest kKeep, so after several calls it says nothing about the
    // earlier ones.
    bool lastWasRemote = false;

    // The hook captures this, so the Keeper has to outlive the binder made here.
    ndk::SpAIBinder makeService() {
        return makeHooked([this](AIBinder*, transaction_code_t code, const AParcel* in,
                                 AParcel* out) -> binder_status_t {
            AIBinder* binder = nullptr;
            if (code != kDrop) {
                binder_status_t status = AParcel_readStrongBinder(in, &binder);
                if (status != STATUS_OK) return status;
            }
            // The read hands over a strong reference, which owned adopts and gives back on
            // whichever return is taken below. It may hold null, which kEcho then writes back.
            ndk::SpAIBinder owned(binder);
            // Declared after owned, so on return the mutex is unlocked before that reference is
            // dropped.
            std::lock_guard<std::mutex> lock(mu);
            switch (code) {
                case kEcho:
                    return AParcel_writeStrongBinder(out, owned.get());
                case kKeep:
                    lastWasRemote = AIBinder_isRemote(owned.get());
                    kept.push_back(owned);
                    return STATUS_OK;
                case kDrop:
                    kept.clear();
                    return STATUS_OK;
                default:
                    return STATUS_UNKNOWN_TRANSACTION;
            }
        });
    }
};

// Puts the Keeper behind a loopback: tests call through remote_ as the client and look into
// keeper_ for what the service received. Both ends live in one process, so pointers from the two
// sides can be compared directly.
class RemoteIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = keeper_.makeService();
        loopback_ = std::make_unique<radar_test::Loopback>(service_.get());
        remote_ = loopback_->remote();
        // A remote binder needs its class before a transaction can be prepared on it. A failure
        // here is fatal, so the test body does not run.
        ASSERT_TRUE(attach(remote_.get()));
    }

    // Members are destroyed in reverse order: the remote binder and the loopback go before the
    // service, and the Keeper that the service's hook points to goes last.
    Keeper keeper_;
    ndk::SpAIBinder service_;
    std::unique_ptr<radar_test::Loopback> loopback_;
    ndk::SpAIBinder remote_;
};

TEST_F(RemoteIdentity, RemoteBinderIsRemoteAliveAndHasNoUserData) {
    EXPECT_TRUE(AIBinder_isRemote(remote_.get()));
    EXPECT_TRUE(AIBinder_isAlive(remote_.get()));
    EXPECT_EQ(AIBinder_getUserData(remote_.get()), nullptr);
    EXPECT_EQ(AIBinder_ping(remote_.get()), STATUS_OK);
    EXPECT_FALSE(AIBinder_isRemote(service_.get()));
}

TEST_F(RemoteIdentity, LocalBinderSentAcrossComesHomeAsTheSamePointer) {
    ndk::SpAIBinder mine = makeHooked(nullptr);
    ndk::ScopedAParcel reply;
    // The service sees a remote binder for mine and writes that one into the reply. On the way
    // back it has to be resolved to the local object again, not wrapped in a second remote binder.
    ASSERT_EQ(call(remote_.get(), kEcho, writeBinder(mine.get()), &reply), STATUS_OK);
    ndk::SpAIBinder back = readBinder(reply.get());
    EXPECT_EQ(back.get(), mine.get());
    EXPECT_FALSE(AIBinder_isRemote(back.get()));
}

TEST_F(RemoteIdentity, RemoteBinderSentBackArrivesAsTheOriginalLocalBinder) {
    // The remote binder of the service, sent to the service, is the service itself there.
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(remote_.get())), STATUS_OK);
    // The call was synchronous, so the hook has stored its binder by now.
    std::lock_guard<std::mutex> lock(keeper_.mu);
    ASSERT_EQ(keeper_.kept.size(), 1u);
    EXPECT_EQ(keeper_.kept[0].get(), service_.get());
    EXPECT_FALSE(keeper_.lastWasRemote);
}

TEST_F(RemoteIdentity, SameBinderSentTwiceIsOneRemoteBinderAndDifferentBindersStayDistinct) {
    ndk::SpAIBinder first = makeHooked(nullptr);
    ndk::SpAIBinder second = makeHooked(nullptr);
    // Gives kept[0] and kept[1] from first and kept[2] from second, which the index comparisons
    // below rely on.
    for (AIBinder* binder : {first.get(), first.get(), second.get()}) {
        ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(binder)), STATUS_OK);
    }
    std::lock_guard<std::mutex> lock(keeper_.mu);
    ASSERT_EQ(keeper_.kept.size(), 3u);
    // Speaks for the third call, the one that sent second.
    EXPECT_TRUE(keeper_.lastWasRemote);
    EXPECT_EQ(keeper_.kept[0].get(), keeper_.kept[1].get());
    EXPECT_NE(keeper_.kept[0].get(), keeper_.kept[2].get());
    EXPECT_NE(keeper_.kept[0].get(), first.get());
    EXPECT_TRUE(AIBinder_isRemote(keeper_.kept[2].get()));
}

TEST_F(RemoteIdentity, StabilityTravelsWithTheBinderEntry) {
    ndk::SpAIBinder stable = makeHooked(nullptr);
    // Stability has to be marked before the binder is sent anywhere. The plain binder below is the
    // control: a receiver that took every binder for stable would fail on kept[1].
    AIBinder_markVintfStability(stable.get());
    ndk::SpAIBinder plain = makeHooked(nullptr);
    ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(stable.get())), STATUS_OK);
    ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(plain.get())), STATUS_OK);
    std::lock_guard<std::mutex> lock(keeper_.mu);
    ASSERT_EQ(keeper_.kept.size(), 2u);
    EXPECT_TRUE(AIBinderHost_isVintfStable(keeper_.kept[0].get()));
    EXPECT_FALSE(AIBinderHost_isVintfStable(keeper_.kept[1].get()));
}

// The root that a loopback hands out has no entry of its own to bring its stability: the
// serving side declares it when the connection starts.
TEST_F(RemoteIdentity, LoopbackRootCarriesTheStabilityOfItsBinderAndPassesItOn) {
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "VINTF" : "undeclared");
        ndk::SpAIBinder service = makeHooked(nullptr);
        // Comes before the Loopback is built, because the root's stability is declared at the
        // start of the connection.
        if (marked) AIBinder_markVintfStability(service.get());
        radar_test::Loopback loopback(service.get());
        ndk::SpAIBinder root = loopback.remote();
        ASSERT_NE(root.get(), nullptr);
        EXPECT_EQ(AIBinderHost_isVintfStable(root.get()), marked);

        // Written into a parcel, its entry says so: kind word, then stability word.
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), root.get()), STATUS_OK);
        // Writing left the position at the end of the entry; the reads below need it back at the
        // start.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        EXPECT_EQ(readInt(parcel.get()), binder_host::kEntryBinder);
        EXPECT_EQ(readInt(parcel.get()),
                  marked ? binder_host::kStabilityVintf : binder_host::kStabilityUndeclared);

        // Passed on to another process's object, it arrives with the same stability.
        ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(root.get())), STATUS_OK);
        // Held to the end of this pass and released before the next one, whose kKeep call needs
        // the same mutex in the hook.
        std::lock_guard<std::mutex> lock(keeper_.mu);
        ASSERT_EQ(keeper_.kept.size(), 1u);
        EXPECT_TRUE(keeper_.lastWasRemote);
        EXPECT_EQ(AIBinderHost_isVintfStable(keeper_.kept[0].get()), marked);
        // Without this the next pass would find two binders where it expects one, and kept[0]
        // would still be the marked one.
        keeper_.kept.clear();
    }
}

// The same over the carrier that connects processes, as the service registry uses it.
TEST(RemoteRootOverASocket, CarriesTheStabilityOfItsBinder) {
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "VINTF" : "undeclared");
        int fds[2];
        // A stream socket keeps no message boundaries, so the carriers have to find the frames in
        // the byte flow themselves.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::unique_ptr<binder_host::SocketCarrier> servingEnd =
            binder_host::SocketCarrier::create(fds[0]);
        std::unique_ptr<binder_host::SocketCarrier> callingEnd =
            binder_host::SocketCarrier::create(fds[1]);
        ASSERT_TRUE(servingEnd && callingEnd);
        ndk::SpAIBinder service = makeHooked(nullptr);
        if (marked) AIBinder_markVintfStability(service.get());
        // The serving side is given the service as its root. The calling side below passes null:
        // it serves nothing and just asks for the other's root.
        std::shared_ptr<binder_host::Connection> serving =
            binder_host::Connection::create(std::move(servingEnd), service.get());
        std::shared_ptr<binder_host::Connection> calling =
            binder_host::Connection::create(std::move(callingEnd), nullptr);
        ndk::SpAIBinder root(calling->remoteRoot());
        ASSERT_NE(root.get(), nullptr);
        EXPECT_EQ(AIBinderHost_isVintfStable(root.get()), marked);
        EXPECT_EQ(AIBinder_ping(root.get()), STATUS_OK);
        // Gives up the reference here, before the two connections are cut, and not at the end of
        // the scope after them.
        root = ndk::SpAIBinder();
        calling->cut();
        serving->cut();
    }
}

TEST_F(RemoteIdentity, NullBinderStaysNull) {
    ndk::ScopedAParcel reply;
    // A null binder is a valid value, so the call succeeds and the null has to survive both
    // directions.
    ASSERT_EQ(call(remote_.get(), kEcho, writeBinder(nullptr), &reply), STATUS_OK);
    EXPECT_EQ(readBinder(reply.get()).get(), nullptr);
}

TEST_F(RemoteIdentity, BinderOfAnotherConnectionIsForwardedThroughThisOne) {
    // A second service, reached through its own loopback, is handed to the first service.
    std::mutex mu;
    // The hook below captures mu and seen by reference, so both are declared before the binder and
    // its loopback and outlive them.
    std::vector<int32_t> seen;
    ndk::SpAIBinder other =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
            int32_t value = readInt(in);
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back(value);
            return AParcel_writeInt32(out, value * 2);
        });
    radar_test::Loopback otherLoopback(other.get());
    ndk::SpAIBinder otherRemote = otherLoopback.remote();
    ASSERT_TRUE(attach(otherRemote.get()));

    ASSERT_EQ(call(remote_.get(), kKeep, writeBinder(otherRemote.get())), STATUS_OK);
    // Copied out so that the test has its own reference and can call without holding the Keeper's
    // mutex.
    ndk::SpAIBinder forwarded;
    {
        std::lock_guard<std::mutex> lock(keeper_.mu);
        ASSERT_EQ(keeper_.kept.size(), 1u);
        forwarded = keeper_.kept[0];
    }
    // At the service the forwarded binder is a remote binder of the first connection, not
    // the second connection's binder itself.
    EXPECT_TRUE(AIBinder_isRemote(forwarded.get()));
    EXPECT_NE(forwarded.get(), otherRemote.get());
    // The class attached to otherRemote does not count here: forwarded is a different object and
    // needs its own.
    ASSERT_TRUE(attach(forwarded.get()));
    ndk::ScopedAParcel reply;
    // The call crosses both connections: from forwarded over the first loopback to otherRemote,
    // and from there over the second to the hook, which records 21 and answers 42.
    ASSERT_EQ(call(forwarded.get(), FIRST_CALL_TRANSACTION, writeInt(21), &reply), STATUS_OK);
    EXPECT_EQ(readInt(reply.get()), 42);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, std::vector<int32_t>{21});
}

}  // namespace
