// A connection endpoint driven frame by frame by a scripted peer: the HELLO both sides begin
// with, the frames it sends, the references they carry, the identity it reports, and how it
// treats a peer that breaks the protocol (it closes that connection, and only that one).
#include <android/binder_stability.h>
#include <binder_host/inspect.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/protocol.h"
#include "core/binder.h"
#include "core/parcel.h"
#include "frame_bytes.h"
#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace binder_host {
namespace {

using namespace remote_test;

// The test plays the peer: frames sent by the connection are decoded into `sent`; the test
// delivers frames itself, on its own thread, as a carrier's delivery thread would.
class ScriptedCarrier final : public Carrier {
  public:
    // One frame as the connection sent it, already decoded. Its descriptors are not kept, since
    // send() closes them.
    struct Sent {
        FrameHeader header;
        std::vector<uint8_t> payload;
        std::vector<WireObject> objects;
    };
    // State shared by the carrier, which the connection owns, and the test, which keeps its own
    // pointer and can still look at it after the carrier is gone. The mutex guards sent and
    // closed.
    struct Shared {
        std::mutex mu;
        std::condition_variable changed;
        std::deque<Sent> sent;
        bool closed = false;
        // The connection's receiving end, not owned. Calling it is how a test delivers a frame or
        // reports that the carrier has closed.
        FrameSink* sink = nullptr;
        PeerIdentity peer{4321, 8765};
    };

    explicit ScriptedCarrier(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Starts no thread: nothing reaches the connection until a test calls the sink itself.
    void start(FrameSink* sink) override { shared_->sink = sink; }
    SendResult send(Frame&& frame, SendMode) override {
        // The frame was moved in, descriptors included, so they are closed here and do not pile up
        // in the test process.
        for (int fd : frame.fds) ::close(fd);
        Sent sent;
        frame.fds.clear();
        if (!decodeFrame(&frame.bytes, 0, &sent.header, &sent.objects)) {
            ADD_FAILURE() << "the connection sent a frame it would refuse itself";
            return SendResult::kRefused;
        }
        // Decoding has taken the frame's own parts off the bytes, so what remains is the payload:
        // a reply holding the integer 77 leaves 77, 0, 0, 0. This has to follow decodeFrame.
        sent.payload = radar_test::toVector(frame.bytes);
        std::lock_guard<std::mutex> lock(shared_->mu);
        // Checked under the mutex that close() takes, so no frame can join the queue after the
        // close.
        if (shared_->closed) return SendResult::kClosed;
        shared_->sent.push_back(std::move(sent));
        shared_->changed.notify_all();
        return SendResult::kSent;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(shared_->mu);
        // Just records the close. The sink is not told; a test does that with onCarrierClosed()
        // when it wants the teardown to go on.
        shared_->closed = true;
        shared_->changed.notify_all();
    }
    PeerIdentity peer() const override { return shared_->peer; }

  private:
    std::shared_ptr<Shared> shared_;
};

std::vector<uint8_t> frameBytes(const FrameHeader& header, std::vector<uint8_t> payload = {},
                                const std::vector<WireObject>& objects = {}) {
    // The payload goes in first and encodeFrame completes the frame around it in place. The
    // trailer ends up at the very end, where the bad magic case looks for it.
    Buffer bytes = radar_test::toBuffer(payload);
    EXPECT_TRUE(encodeFrame(header, objects, &bytes));
    return radar_test::toVector(bytes);
}

// The peer's HELLO; by default it serves no root.
std::vector<uint8_t> helloBytes(Hello hello = {}) { return frameBytes(helloHeader(hello)); }

// Takes the HELLO that a new connection sends first off the scripted carrier.
bool takeHello(ScriptedCarrier::Shared& shared, Hello* hello) {
    // Does not wait: the connection has sent its HELLO by the time Connection::create returns. If
    // another frame is in front, it stays in the queue and the result is false.
    std::lock_guard<std::mutex> lock(shared.mu);
    if (shared.sent.empty() || shared.sent.front().header.type != FrameType::kHello) return false;
    *hello = helloOf(shared.sent.front().header);
    shared.sent.pop_front();
    return true;
}

// The next frame the connection sends (bounded wait).
bool waitSent(ScriptedCarrier::Shared& shared, ScriptedCarrier::Sent* sent) {
    std::unique_lock<std::mutex> lock(shared.mu);
    // The condition looks at the queue itself, so a frame sent before the wait began is found at
    // once. Frames are handed out in sending order.
    if (!shared.changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return !shared.sent.empty(); })) {
        return false;
    }
    *sent = std::move(shared.sent.front());
    shared.sent.pop_front();
    return true;
}

// True once the connection has closed its carrier (bounded wait).
bool waitClosed(ScriptedCarrier::Shared& shared) {
    std::unique_lock<std::mutex> lock(shared.mu);
    // closed is never set back, so a close that happened before this call counts too.
    return shared.changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared.closed; });
}

// A transaction payload with a good header for the hooked class, `words` behind it and
// binder entries at the given word indexes.
std::vector<uint8_t> transactionPayload(std::vector<int32_t> words) {
    // Preparing a transaction makes the library write the class's header into a fresh parcel. The
    // transaction is never sent; the bytes are copied and the parcel deleted, as it still belongs
    // to the caller.
    ndk::SpAIBinder prototype = makeHooked(nullptr);
    AParcel* in = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(prototype.get(), &in), STATUS_OK);
    std::vector<uint8_t> payload = radar_test::toVector(in->data);
    AParcel_delete(in);
    const size_t at = payload.size();
    payload.resize(at + words.size() * 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!words.empty()) std::memcpy(payload.data() + at, words.data(), words.size() * 4);
    return payload;
}

// One connection serving a hooked binder, with the test as its peer. A test delivers frames on its
// own thread and takes the answers off the queue in shared_, while the hook notes what ran, for
// whom, and which binders it kept.
class PeerFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = makeHooked(
            [this](AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
                // Held for the whole hook. Dropping kept binders can send a release, which takes
                // the carrier's mutex while this one is held, so a test must not lock the two in
                // the opposite order.
                std::lock_guard<std::mutex> lock(mu_);
                // Noted before the code is acted on, so a transaction whose work fails still shows
                // up as having run.
                ran_.push_back(code);
                // The caller's identity belongs to the transaction being served on this thread, so
                // it has to be copied here and cannot be asked for later from the test.
                callerUid_ = AIBinder_getCallingUid();
                callerPid_ = AIBinder_getCallingPid();
                if (code == kOversizedReply) {
                    // A reply one word over the limit: the array's count and the bytes.
                    const std::vector<int8_t> bytes(kMaxTransactionData);
                    return AParcel_writeByteArray(out, bytes.data(), int32_t(bytes.size()));
                }
                if (code == kKeep) {
                    AIBinder* binder = nullptr;
                    binder_status_t status = AParcel_readStrongBinder(in, &binder);
                    // Adopts the reference that the read handed over. After a failed read the
                    // entry is null, and the error still goes back as the reply's status.
                    kept_.emplace_back(binder);
                    return status;
                }
                // Goes on to the common answer, so kDropAll replies 77 just as kAnswer does.
                if (code == kDropAll) kept_.clear();
                return AParcel_writeInt32(out, 77);
            },
            &destroyed_);
        connection_ =
            Connection::create(std::make_unique<ScriptedCarrier>(shared_), service_.get());
        Hello hello;
        // Takes the connection's HELLO off the queue, so that the first nextSent() of a test
        // yields the answer to its own frame.
        ASSERT_TRUE(takeHello(*shared_, &hello));
        EXPECT_TRUE(hello.servesRoot);
        // The peer's HELLO must come before its other frames: the connection closes on a
        // transaction that arrives first.
        deliver(helloBytes());
    }

    void TearDown() override {
        // The carrier's closing is reported before cut(), which waits for the teardown;
        // ScriptedCarrier::close() does not report it by itself. The flag keeps a test that has
        // already called finish() from reporting it twice.
        if (!finished_) finish();
        connection_->cut();  // returns once the teardown is done
    }

    void deliver(std::vector<uint8_t> bytes, std::vector<int> fds = {}) {
        // Runs the connection's frame handling on the calling thread. Tests rely on this when they
        // check closed() right after delivering garbage, without waiting.
        shared_->sink->onFrame(Frame{radar_test::toBuffer(std::move(bytes)), std::move(fds)});
    }
    // Completes the carrier's side of a close, as its delivery thread would.
    void finish() {
        finished_ = true;
        shared_->sink->onCarrierClosed();
    }
    bool closed() {
        std::lock_guard<std::mutex> lock(shared_->mu);
        return shared_->closed;
    }
    // The qualified name picks the free function; the plain name would find this member, which
    // takes no argument.
    bool waitClosed() { return binder_host::waitClosed(*shared_); }
    bool nextSent(ScriptedCarrier::Sent* sent) { return waitSent(*shared_, sent); }
    std::vector<transaction_code_t> ran() {
        std::lock_guard<std::mutex> lock(mu_);
        return ran_;
    }

    static constexpr transaction_code_t kKeep = 1, kDropAll = 2, kAnswer = 3, kOversizedReply = 4;
    std::shared_ptr<ScriptedCarrier::Shared> shared_ = std::make_shared<ScriptedCarrier::Shared>();
    // The service reports its destruction here, so the counter is declared before service_ and
    // outlives it.
    DestroyCounter destroyed_;
    ndk::SpAIBinder service_;
    std::shared_ptr<Connection> connection_;
    bool finished_ = false;
    // Guards kept_, ran_ and the caller's identity below; the frames in shared_ have a mutex of
    // their own.
    std::mutex mu_;
    std::vector<ndk::SpAIBinder> kept_;
    std::vector<transaction_code_t> ran_;  // codes of the transactions the service ran
    uid_t callerUid_ = 0;
    pid_t callerPid_ = 0;
};

// The reply repeats id, which is how a test matches it to its request. Handle 0 names the
// connection's root. The flags keep their default, so a one-way call has to set them afterwards.
FrameHeader transactionHeader(uint64_t id, uint32_t handle, transaction_code_t code) {
    FrameHeader header;
    header.type = FrameType::kTransaction;
    header.id = id;
    header.handle = handle;
    header.code = code;
    return header;
}

// Gives back count references on the binder that was exported to the peer under this handle.
FrameHeader releaseHeader(uint32_t handle, uint32_t count) {
    FrameHeader header;
    header.type = FrameType::kRelease;
    header.handle = handle;
    header.count = count;
    return header;
}

// Header size of the hooked class's transactions, where the words behind it start.
size_t headerSize() { return transactionPayload({}).size(); }

// A transaction to our root carrying one binder of the peer's, exported there as `handle`.
std::vector<uint8_t> peerBinderFrame(uint64_t id, transaction_code_t code, uint32_t handle) {
    // The four words form one binder entry, beginning with its kind, 1. The object beside them
    // says where the entry starts and that handle counts in the sender's exports, not in ours.
    return frameBytes(transactionHeader(id, 0, code), transactionPayload({1, 0, 0, 0}),
                      {{static_cast<uint32_t>(headerSize()), WireKind::kSenderExport, handle}});
}

TEST_F(PeerFrames, TransactionRunsWithThePeersIdentityAndIsAnswered) {
    deliver(frameBytes(transactionHeader(5, 0, kAnswer), transactionPayload({})));
    ScriptedCarrier::Sent reply;
    ASSERT_TRUE(nextSent(&reply));
    EXPECT_EQ(reply.header.type, FrameType::kReply);
    EXPECT_EQ(reply.header.id, 5u);
    EXPECT_EQ(reply.header.status, STATUS_OK);
    // The integer 77 in little-endian byte order.
    EXPECT_EQ(reply.payload, (std::vector<uint8_t>{77, 0, 0, 0}));
    std::lock_guard<std::mutex> lock(mu_);
    // Both numbers come from the scripted carrier's peer(): the connection takes the caller's
    // identity from its carrier, as nothing in the frame states it.
    EXPECT_EQ(callerUid_, 4321u);
    EXPECT_EQ(callerPid_, 8765);
}

TEST_F(PeerFrames, BinderReceivedThreeTimesIsOneBinderReleasedWithAllThreeReferences) {
    // Waiting for the reply before the next round keeps the queue empty between rounds. Each
    // delivery brings one more reference on handle 9, three in the end, although the receiver has
    // a single binder object for them.
    for (uint64_t id = 1; id <= 3; ++id) {
        deliver(peerBinderFrame(id, kKeep, 9));
        ScriptedCarrier::Sent reply;
        ASSERT_TRUE(nextSent(&reply));
        ASSERT_EQ(reply.header.type, FrameType::kReply);
        ASSERT_EQ(reply.header.status, STATUS_OK);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        ASSERT_EQ(kept_.size(), 3u);
        EXPECT_TRUE(AIBinder_isRemote(kept_[0].get()));
        EXPECT_EQ(kept_[0].get(), kept_[1].get());
        EXPECT_EQ(kept_[0].get(), kept_[2].get());
    }
    // Drops the three kept references. When the last one goes, what the peer is owed must return
    // as a single release with count 3, not as three releases of 1.
    deliver(frameBytes(transactionHeader(4, 0, kDropAll), transactionPayload({})));
    // One release with all three references, and the reply; a binder thread may still be
    // letting go of an earlier request's data, so either may come first.
    std::vector<ScriptedCarrier::Sent> sent(2);
    ASSERT_TRUE(nextSent(&sent[0]));
    ASSERT_TRUE(nextSent(&sent[1]));
    if (sent[0].header.type != FrameType::kRelease) std::swap(sent[0], sent[1]);
    EXPECT_EQ(sent[0].header.type, FrameType::kRelease);
    EXPECT_EQ(sent[0].header.handle, 9u);
    EXPECT_EQ(sent[0].header.count, 3u);
    EXPECT_EQ(sent[1].header.type, FrameType::kReply);
    // Both expected frames are off the queue, so anything left would be a release or reply too
    // many.
    std::lock_guard<std::mutex> lock(shared_->mu);
    EXPECT_TRUE(shared_->sent.empty());
}

TEST_F(PeerFrames, RootComesHomeAsItselfAndIsHeldUntilThePeerReleasesIt) {
    // A bare pointer for the comparison below. The next line gives up the test's own reference,
    // which leaves the connection as the one holding the root.
    AIBinder* root = service_.get();
    service_ = ndk::SpAIBinder();
    EXPECT_EQ(destroyed_.count(), 0);  // the connection holds the root for the peer
    // The root counts as exported from the start, before the peer has asked for anything.
    EXPECT_EQ(connection_->exportedCount(), 1u);

    // kReceiverOwn means that the handle counts in the exports of the side receiving the frame, so
    // handle 0 here is our own root coming home.
    const std::vector<WireObject> home = {
        {static_cast<uint32_t>(headerSize()), WireKind::kReceiverOwn, 0}};
    deliver(frameBytes(transactionHeader(1, 0, kKeep), transactionPayload({1, 0, 0, 0}), home));
    ScriptedCarrier::Sent reply;
    ASSERT_TRUE(nextSent(&reply));
    ASSERT_EQ(reply.header.status, STATUS_OK);
    {
        std::lock_guard<std::mutex> lock(mu_);
        ASSERT_EQ(kept_.size(), 1u);
        EXPECT_EQ(kept_[0].get(), root);
        // Lets go of the hook's reference, so that the release delivered below is what ends the
        // root's life.
        kept_.clear();
    }
    // Naming a binder that comes home carries no reference: one release ends the export.
    EXPECT_EQ(connection_->exportedCount(), 1u);
    EXPECT_EQ(destroyed_.count(), 0);
    // The root was given to the peer with one reference, so a count of 1 returns all of it.
    deliver(frameBytes(releaseHeader(0, 1)));
    EXPECT_EQ(connection_->exportedCount(), 0u);
    // The binder thread lets go of the request's data just after its reply left.
    ASSERT_TRUE(destroyed_.waitFor(1));
    EXPECT_EQ(destroyed_.count(), 1);
    // The peer holds nothing of ours any more and can never get anything again: the
    // connection closes itself.
    EXPECT_TRUE(waitClosed());
}

TEST_F(PeerFrames, ConnectionStaysWhileEitherSideStillHoldsSomething) {
    // We keep a binder of the peer's; then the peer gives back our root.
    deliver(peerBinderFrame(1, kKeep, 4));
    ScriptedCarrier::Sent reply;
    // Also takes the reply off the queue, so that the next frame seen is the release.
    ASSERT_TRUE(nextSent(&reply));
    deliver(frameBytes(releaseHeader(0, 1)));
    EXPECT_EQ(connection_->exportedCount(), 0u);
    // We still hold the peer's binder, so the connection must stay.
    EXPECT_FALSE(closed());
    {
        std::lock_guard<std::mutex> lock(mu_);
        kept_.clear();  // our last hold on the peer: its release goes out, then we close
    }
    ScriptedCarrier::Sent released;
    // The release has to leave before the close: once the carrier is closed, send() drops frames
    // and this wait would run out.
    ASSERT_TRUE(nextSent(&released));
    EXPECT_EQ(released.header.type, FrameType::kRelease);
    EXPECT_EQ(released.header.handle, 4u);
    EXPECT_TRUE(waitClosed());
}

TEST_F(PeerFrames,
       ReplyOverTheDataLimitIsAnsweredFailedTransactionWithoutDataAndTheConnectionStays) {
    deliver(frameBytes(transactionHeader(5, 0, kOversizedReply), transactionPayload({})));
    ScriptedCarrier::Sent reply;
    ASSERT_TRUE(nextSent(&reply));
    EXPECT_EQ(reply.header.type, FrameType::kReply);
    EXPECT_EQ(reply.header.id, 5u);
    EXPECT_EQ(reply.header.status, STATUS_FAILED_TRANSACTION);
    // The status replaces the whole reply; no part of the oversized data may follow it.
    EXPECT_TRUE(reply.payload.empty()) << reply.payload.size() << " bytes of data came back";
    EXPECT_TRUE(reply.objects.empty());
    EXPECT_FALSE(closed());
    // A further call shows that the connection still works, which the closed flag alone would not
    // prove.
    deliver(frameBytes(transactionHeader(6, 0, kAnswer), transactionPayload({})));
    ASSERT_TRUE(nextSent(&reply));
    EXPECT_EQ(reply.header.id, 6u);
    EXPECT_EQ(reply.header.status, STATUS_OK);
    EXPECT_EQ(reply.payload, (std::vector<uint8_t>{77, 0, 0, 0}));
}

// A conforming sender never sends more than kMaxTransactionData of data; a peer that does is
// refused on this side too, and what it asked for does not run.
TEST_F(PeerFrames, TransactionOverTheDataLimitIsRefusedFailedTransactionAndNotRun) {
    std::vector<uint8_t> oversized = transactionPayload({});
    // Pads the header with zeros to one word, 4 bytes, over the limit. The second payload below
    // ends exactly on it.
    oversized.resize(kMaxTransactionData + 4);
    std::vector<uint8_t> atTheLimit = transactionPayload({});
    atTheLimit.resize(kMaxTransactionData);
    // A one-way call gets no reply, so its refusal can be seen just by its code missing from
    // ran(). The two-way call with id 7 shows the refusal as a status.
    FrameHeader oneway = transactionHeader(0, 0, kDropAll);
    oneway.flags = FLAG_ONEWAY;
    deliver(frameBytes(oneway, oversized));
    deliver(frameBytes(transactionHeader(7, 0, kKeep), oversized));
    ScriptedCarrier::Sent reply;
    ASSERT_TRUE(nextSent(&reply));
    EXPECT_EQ(reply.header.type, FrameType::kReply);
    EXPECT_EQ(reply.header.id, 7u);
    EXPECT_EQ(reply.header.status, STATUS_FAILED_TRANSACTION);
    EXPECT_TRUE(reply.payload.empty());

    // At the limit is allowed. Once the one-way call at the limit has run, so has (or would
    // have) the one-way call before it on the same binder.
    oneway.code = kAnswer;
    deliver(frameBytes(oneway, atTheLimit));
    deliver(frameBytes(transactionHeader(8, 0, kAnswer), atTheLimit));
    ASSERT_TRUE(nextSent(&reply));
    EXPECT_EQ(reply.header.id, 8u);
    EXPECT_EQ(reply.header.status, STATUS_OK);
    EXPECT_FALSE(closed());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<transaction_code_t> codes;
    // The comma expression takes a fresh copy of the codes on each pass. Two kAnswer entries are
    // awaited, from the one-way call and from id 8, because the one-way call may still be running
    // when the reply to 8 arrives.
    while ((codes = ran(), std::count(codes.begin(), codes.end(), kAnswer) < 2) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Compares the full list: a refused call that had run would appear as kDropAll or kKeep.
    EXPECT_EQ(codes, (std::vector<transaction_code_t>{kAnswer, kAnswer}));
}

TEST_F(PeerFrames, BinderThatArrivedDiesWithTheConnection) {
    deliver(peerBinderFrame(1, kKeep, 3));
    ScriptedCarrier::Sent reply;
    ASSERT_TRUE(nextSent(&reply));
    // A reference of the test's own, so the binder can be examined after the connection is gone.
    ndk::SpAIBinder received;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ASSERT_EQ(kept_.size(), 1u);
        received = kept_[0];
    }
    // The death callback is a plain function pointer without captures and gets a null cookie, so
    // the counter has to be static. It is reset because a static keeps its value if the test runs
    // again in the same process.
    static std::atomic<int> deaths{0};
    deaths = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) { ++deaths; });
    ASSERT_EQ(AIBinder_linkToDeath(received.get(), recipient, nullptr), STATUS_OK);
    deliver({0xde, 0xad});  // garbage: the connection closes
    EXPECT_TRUE(closed());
    finish();
    // Returns when the teardown is done, so the death can be checked without waiting. TearDown
    // calls cut() once more, so a repeated call has to be harmless.
    connection_->cut();
    EXPECT_FALSE(AIBinder_isAlive(received.get()));
    EXPECT_EQ(deaths.load(), 1);
    // Deleted after the death has been counted, since the link needs the recipient until then.
    AIBinder_DeathRecipient_delete(recipient);
}

struct HostileCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // How many open descriptors are delivered along with the bytes, whatever the bytes themselves
    // claim.
    size_t fds;
    bool helloFirst;  // the peer has sent its HELLO before these bytes
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    // Offset of the first word behind the header, where the entries of the cases below begin.
    const uint32_t entryAt = static_cast<uint32_t>(headerSize());
    auto add = [&](const char* what, std::vector<uint8_t> bytes, size_t fds = 0,
                   bool helloFirst = true) {
        cases.push_back({what, std::move(bytes), fds, helloFirst});
    };
    add("too short for a trailer", {1, 2, 3});
    {
        std::vector<uint8_t> bytes = frameBytes(transactionHeader(1, 0, 3), transactionPayload({}));
        // Flips all bits of the trailer's first byte, so it is sure to differ from the right one
        // while the rest of the frame stays valid.
        bytes[bytes.size() - kTrailerSize] ^= 0xff;
        add("bad magic", bytes);
    }
    add("transaction for a handle never given",
        frameBytes(transactionHeader(1, 5, 3), transactionPayload({})));
    add("release of a handle never given", frameBytes(releaseHeader(5, 1)));
    // The peer holds one reference on the root, so giving back two is one too many.
    add("release of more references than given", frameBytes(releaseHeader(0, 2)));
    add("release of no reference", frameBytes(releaseHeader(0, 0)));
    FrameHeader reply;
    reply.type = FrameType::kReply;
    // The connection has made no call in these cases, so no id can match.
    reply.id = 99;
    add("reply to no call", frameBytes(reply));
    add("binder naming an export never made",
        frameBytes(transactionHeader(1, 0, 1), transactionPayload({1, 0, 0, 0}),
                   {{entryAt, WireKind::kReceiverOwn, 42}}));
    // The kind word is 0 here, while the object claims a binder entry at that place.
    add("object where the bytes are no binder entry",
        frameBytes(transactionHeader(1, 0, 1), transactionPayload({0, 0, 0, 0}),
                   {{entryAt, WireKind::kSenderExport, 1}}));
    FrameHeader dump;
    dump.type = FrameType::kDump;
    dump.id = 1;
    // An argument count of zero, so the payload is in order and the absent descriptor is what is
    // wrong.
    std::vector<uint8_t> noArgs = {0, 0, 0, 0};
    add("dump without its descriptor", frameBytes(dump, noArgs));
    add("ping carrying a descriptor", frameBytes(FrameHeader{FrameType::kPing, 1, 0, 0, 0, 0, 0}),
        1);
    add("transaction with a descriptor beside it but no descriptor object",
        frameBytes(transactionHeader(1, 0, 3), transactionPayload({})), 1);
    add("descriptor object without its descriptor",
        frameBytes(transactionHeader(1, 0, 1), transactionPayload({2, 0, 0, 0}),
                   {{entryAt, WireKind::kFileDescriptor, 0}}));
    // The first entry is good and has its descriptor; the second, 16 bytes further on, names an
    // unknown export. The frame is refused as a whole, and the descriptor of the good entry still
    // has to be closed.
    add("descriptor beside a binder naming an export never made",
        frameBytes(
            transactionHeader(1, 0, 1), transactionPayload({2, 0, 0, 0, 1, 0, 0, 0}),
            {{entryAt, WireKind::kFileDescriptor, 0}, {entryAt + 16, WireKind::kReceiverOwn, 42}}),
        1);
    add("transaction before the HELLO",
        frameBytes(transactionHeader(1, 0, 3), transactionPayload({})), 0, false);
    add("a second HELLO", helloBytes());
    FrameHeader future = helloHeader(Hello{});
    // The HELLO carries the protocol version in code. It is delivered as the peer's first frame,
    // because after a good HELLO it would be refused for being the second one.
    future.code = kProtocolVersion + 1;
    add("HELLO of another protocol version", frameBytes(future), 0, false);
    return cases;
}

// The descriptor that opendir itself uses is counted as well, but it is in both readings and so
// cancels out. If the directory cannot be opened the result is 0.
size_t openFdCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

TEST(PeerFramesHostile, FrameBreakingTheProtocolClosesThatConnectionOnly) {
    // A bystander connection that must live on.
    ndk::SpAIBinder bystanderService = makeHooked(nullptr);
    radar_test::Loopback bystander(bystanderService.get());
    // Taken once the bystander is up, so its descriptors are in both readings and a difference
    // comes from the cases in the loop.
    const size_t fdsBefore = openFdCount();
    for (const HostileCase& hostile : hostileCases()) {
        SCOPED_TRACE(hostile.what);
        auto shared = std::make_shared<ScriptedCarrier::Shared>();
        DestroyCounter destroyed;
        ndk::SpAIBinder service = makeHooked(nullptr, &destroyed);
        std::shared_ptr<Connection> connection =
            Connection::create(std::make_unique<ScriptedCarrier>(shared), service.get());
        // Leaves the connection as the holder of the service, so that the destroyed count shows
        // whether it let the root go.
        service = ndk::SpAIBinder();
        Hello ours;
        // With the HELLO off the queue, an empty queue below means that the bad frame got no
        // answer at all.
        ASSERT_TRUE(takeHello(*shared, &ours));
        if (hostile.helloFirst)
            shared->sink->onFrame(Frame{radar_test::toBuffer(helloBytes()), {}});
        std::vector<int> fds;
        // Duplicates of stderr are real descriptors that can be counted. They are handed over with
        // the frame and not closed by the test.
        for (size_t i = 0; i < hostile.fds; ++i) fds.push_back(::dup(STDERR_FILENO));
        shared->sink->onFrame(Frame{radar_test::toBuffer(hostile.bytes), fds});
        {
            std::lock_guard<std::mutex> lock(shared->mu);
            // Checked without waiting, since onFrame() ran on this thread and has dealt with the
            // frame when it returns.
            EXPECT_TRUE(shared->closed);
            EXPECT_TRUE(shared->sent.empty());
        }
        shared->sink->onCarrierClosed();
        connection->cut();
        EXPECT_FALSE(connection->isAlive());
        EXPECT_EQ(destroyed.count(), 1);  // the root was let go
    }
    EXPECT_EQ(openFdCount(), fdsBefore) << "descriptors of refused frames must be closed";
    // The bystander must still answer after every bad frame has brought down its own connection.
    EXPECT_EQ(AIBinder_ping(bystander.remote().get()), STATUS_OK);
}

// A call of ours that waits for its reply, answered by a reply of another kind: the peer
// broke the protocol, so the connection closes and the call ends dead.
TEST(PeerFramesHostile, CallAnsweredWithAReplyOfTheWrongKindEndsDeadAndClosesTheConnection) {
    const struct {
        const char* what;
        FrameType request;
        FrameType answer;
    } cases[] = {
        {"transaction answered by a ping reply", FrameType::kTransaction, FrameType::kPingReply},
        {"transaction answered by a dump reply", FrameType::kTransaction, FrameType::kDumpReply},
        {"ping answered by a transaction reply", FrameType::kPing, FrameType::kReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = std::make_shared<ScriptedCarrier::Shared>();
        std::shared_ptr<Connection> connection =
            Connection::create(std::make_unique<ScriptedCarrier>(shared), nullptr);
        Hello ours;
        ASSERT_TRUE(takeHello(*shared, &ours));
        // The peer has to announce a root, or remoteRoot() below would return null and there would
        // be nothing to call.
        shared->sink->onFrame(
            Frame{radar_test::toBuffer(helloBytes(Hello{true, kStabilityUndeclared})), {}});
        ndk::SpAIBinder root(connection->remoteRoot());
        ASSERT_NE(root.get(), nullptr);
        ScriptedCarrier::Sent sent;
        if (c.request == FrameType::kTransaction) {
            // Attaching a class asks the peer for its descriptor first.
            std::future<bool> attached =
                std::async(std::launch::async, [&] { return attach(root.get()); });
            ASSERT_TRUE(waitSent(*shared, &sent));
            ASSERT_EQ(sent.header.type, FrameType::kDescriptor);
            FrameHeader answer{FrameType::kDescriptorReply, sent.header.id, 0, 0, 0, 0, 0};
            // The descriptor travels as bare characters without the terminating zero, which is why
            // its length is taken with strlen.
            shared->sink->onFrame(Frame{
                radar_test::toBuffer(frameBytes(
                    answer,
                    std::vector<uint8_t>(kDescriptor, kDescriptor + std::strlen(kDescriptor)))),
                {}});
            ASSERT_TRUE(attached.get());
        }
        // Blocks for its reply as well, so it gets a thread of its own. The root is a good one
        // here, and the call fails because of the answer alone.
        std::future<binder_status_t> waiting = std::async(std::launch::async, [&] {
            return c.request == FrameType::kTransaction ? call(root.get(), 3, nullptr)
                                                        : AIBinder_ping(root.get());
        });
        ASSERT_TRUE(waitSent(*shared, &sent));
        ASSERT_EQ(sent.header.type, c.request);
        // Repeats the right id, so the reply finds the waiting call and its kind is the one thing
        // wrong.
        FrameHeader wrong{c.answer, sent.header.id, 0, 0, 0, 0, 0};
        shared->sink->onFrame(Frame{radar_test::toBuffer(frameBytes(wrong)), {}});
        EXPECT_TRUE(waitClosed(*shared));
        shared->sink->onCarrierClosed();
        // A bounded wait, so a call that is never woken shows up here as a failed check with its
        // case named.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), STATUS_DEAD_OBJECT);
        EXPECT_FALSE(AIBinder_isAlive(root.get()));
        root = ndk::SpAIBinder();
        connection->cut();
    }
}

TEST(PeerFramesHostile, RequestForAnAbsentRootIsAnsweredDeadAndTheConnectionStays) {
    auto shared = std::make_shared<ScriptedCarrier::Shared>();
    std::shared_ptr<Connection> connection =
        Connection::create(std::make_unique<ScriptedCarrier>(shared), nullptr);
    Hello ours;
    ASSERT_TRUE(takeHello(*shared, &ours));
    shared->sink->onFrame(Frame{radar_test::toBuffer(helloBytes()), {}});
    // Handle 0 is the root's place even when no root is served. The answer is then a dead object,
    // whereas a handle that was never given closes the connection, as the hostile cases show.
    FrameHeader ping{FrameType::kPing, 3, 0, 0, 0, 0, 0};
    shared->sink->onFrame(Frame{radar_test::toBuffer(frameBytes(ping)), {}});
    {
        // No wait is needed: the answer to the ping is sent while onFrame() runs.
        std::lock_guard<std::mutex> lock(shared->mu);
        ASSERT_EQ(shared->sent.size(), 1u);
        EXPECT_EQ(shared->sent[0].header.type, FrameType::kPingReply);
        EXPECT_EQ(shared->sent[0].header.id, 3u);
        EXPECT_EQ(shared->sent[0].header.status, STATUS_DEAD_OBJECT);
        EXPECT_FALSE(shared->closed);
    }
    EXPECT_TRUE(connection->isAlive());
    shared->sink->onCarrierClosed();
    connection->cut();
}

// ---- HELLO ----------------------------------------------------------------------------------

TEST(PeerFramesHello, FirstFrameSaysWhetherARootIsServedAndWithWhichStability) {
    ndk::SpAIBinder stable = makeHooked(nullptr);
    AIBinder_markVintfStability(stable.get());
    ndk::SpAIBinder plain = makeHooked(nullptr);
    const struct {
        const char* what;
        AIBinder* root;
        bool servesRoot;
        int32_t stability;
    } cases[] = {
        {"VINTF root", stable.get(), true, kStabilityVintf},
        {"undeclared root", plain.get(), true, kStabilityUndeclared},
        {"no root", nullptr, false, kStabilityUndeclared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = std::make_shared<ScriptedCarrier::Shared>();
        // The root's stability is read at this point for the HELLO, so stable was marked before
        // the loop.
        std::shared_ptr<Connection> connection =
            Connection::create(std::make_unique<ScriptedCarrier>(shared), c.root);
        Hello hello;
        ASSERT_TRUE(takeHello(*shared, &hello));
        EXPECT_EQ(c.servesRoot, hello.servesRoot);
        EXPECT_EQ(c.stability, hello.rootStability);
        shared->sink->onCarrierClosed();
        connection->cut();
    }
}

// The remote root is made from what the peer's HELLO said, whether the HELLO came before the
// call or while it waited.
TEST(PeerFramesHello, RemoteRootTakesItsStabilityFromThePeersHello) {
    const struct {
        const char* what;
        Hello hello;
        bool root;
        bool vintf;
    } cases[] = {
        {"VINTF root", Hello{true, kStabilityVintf}, true, true},
        {"undeclared root", Hello{true, kStabilityUndeclared}, true, false},
        {"no root", Hello{false, kStabilityUndeclared}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = std::make_shared<ScriptedCarrier::Shared>();
        std::shared_ptr<Connection> connection =
            Connection::create(std::make_unique<ScriptedCarrier>(shared), nullptr);
        // remoteRoot() waits for the HELLO, so it runs on its own thread. Whether it starts before
        // or after the delivery below is left open, and either order must give the same result.
        std::future<AIBinder*> root =
            std::async(std::launch::async, [&] { return connection->remoteRoot(); });
        shared->sink->onFrame(Frame{radar_test::toBuffer(helloBytes(c.hello)), {}});
        ASSERT_EQ(root.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // Adopts the reference that remoteRoot() returns, or null if the peer serves no root.
        ndk::SpAIBinder binder(root.get());
        EXPECT_EQ(c.root, binder.get() != nullptr);
        // In the case without a root the binder is null, and the answer expected for it is false.
        EXPECT_EQ(c.vintf, AIBinderHost_isVintfStable(binder.get()));
        {
            std::lock_guard<std::mutex> lock(shared->mu);
            // A peer without a root has broken no rule, so the connection stays open in all three
            // cases.
            EXPECT_FALSE(shared->closed);
        }
        binder = ndk::SpAIBinder();
        shared->sink->onCarrierClosed();
        connection->cut();
    }
}

TEST(PeerFramesHello, RemoteRootWakesWithNullWhenTheConnectionDiesBeforeTheHello) {
    auto shared = std::make_shared<ScriptedCarrier::Shared>();
    std::shared_ptr<Connection> connection =
        Connection::create(std::make_unique<ScriptedCarrier>(shared), nullptr);
    // Far longer than the wait below: only the death can end the call in time.
    std::future<AIBinder*> root = std::async(
        std::launch::async, [&] { return connection->remoteRoot(std::chrono::seconds(60)); });
    // Here the carrier goes away by itself, without the connection having asked for a close, and
    // the waiting call has to notice.
    shared->sink->onCarrierClosed();
    // 20 seconds leave room for a slow machine and are still well under the 60 that the call
    // itself would wait.
    ASSERT_EQ(root.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(root.get(), nullptr);
    connection->cut();
}

TEST(PeerFramesHello, PeerThatStaysSilentIsGivenUpAndItsConnectionClosed) {
    auto shared = std::make_shared<ScriptedCarrier::Shared>();
    std::shared_ptr<Connection> connection =
        Connection::create(std::make_unique<ScriptedCarrier>(shared), nullptr);
    // No HELLO is ever delivered, so the wait runs its full 50 milliseconds. Giving up also closes
    // the carrier before the call returns, which the check below relies on.
    EXPECT_EQ(connection->remoteRoot(std::chrono::milliseconds(50)), nullptr);
    {
        std::lock_guard<std::mutex> lock(shared->mu);
        EXPECT_TRUE(shared->closed);
    }
    shared->sink->onCarrierClosed();
    connection->cut();
    EXPECT_FALSE(connection->isAlive());
}

}  // namespace
}  // namespace binder_host
