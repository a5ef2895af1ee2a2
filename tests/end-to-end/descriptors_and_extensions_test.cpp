// Between processes: a file descriptor sent with a transaction reaches the far side as the
// same open file, in both directions, and a binder's extension is reached through the
// binder's own connection. The far side is helpers/ndk_peer_service.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>

#include <string>

#include "helpers/ndk_peer_protocol.h"
#include "process_fixture.h"

namespace {

using e2e::Child;
using e2e::PrivateRegistry;
using e2e::procCount;

// Sends file descriptors and extension calls from this process to a running ndk_peer_service and
// checks what comes back. The fixture starts the service, waits for its "ready" line, fetches its
// binder and associates a class with it; callWith() then packs a descriptor into one transaction.
// fileHolding() makes the files that are sent, and contentsOf() reads a file back from its start.
// The scoped wrappers close descriptors and free parcels at the end of their scope, which the
// comparison of descriptor counts relies on. noTransactions only fills the handler's place, as
// this process calls these binders and serves none.
binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// A remote binder needs an associated class before a transaction can be prepared for it, and the
// class's descriptor must equal the one the service defined.
const AIBinder_Class* classFor(const char* descriptor) {
    return AIBinder_Class_define(
        descriptor, [](void* args) { return args; }, nullptr, noTransactions);
}

// A file of this process holding `text`, unnamed, positioned at its start.
ndk::ScopedFileDescriptor fileHolding(const std::string& text) {
    // mkostemp writes the chosen name over the X characters, so this must be a writable array;
    // unlink then needs that name.
    char name[] = "/tmp/ndk-peer-test-XXXXXX";
    ndk::ScopedFileDescriptor fd(mkostemp(name, O_CLOEXEC));
    unlink(name);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd.get(), text.data(), text.size()));
    // Writing leaves the offset at the end, and a descriptor sent to another process shares that
    // offset. Without the rewind the service would read nothing.
    EXPECT_EQ(0, lseek(fd.get(), 0, SEEK_SET));
    return fd;
}

std::string contentsOf(int fd) {
    // The other process may have moved the shared offset by writing, so reading starts from the
    // beginning again. The descriptor stays open and remains the caller's.
    EXPECT_EQ(0, lseek(fd, 0, SEEK_SET));
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

class DescriptorsAndExtensions : public testing::Test {
  protected:
    void SetUp() override {
        // Checked before waitForService, so a service that failed to start is reported here with
        // its output. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_FALSE(service.waitForLine("ready").empty()) << service.output();
        peer = ndk::SpAIBinder(AServiceManager_waitForService(ndk_peer::kInstance));
        ASSERT_NE(nullptr, peer.get());
        ASSERT_TRUE(AIBinder_associateClass(peer.get(), classFor(ndk_peer::kPeerDescriptor)));
    }

    // One call carrying `fd`; the reply lands in *reply.
    binder_status_t callWith(transaction_code_t code, const ndk::ScopedFileDescriptor& fd,
                             ndk::ScopedAParcel* reply) {
        ndk::ScopedAParcel in;
        binder_status_t status = AIBinder_prepareTransaction(peer.get(), in.getR());
        if (status == STATUS_OK)
            status = ndk::AParcel_writeRequiredParcelFileDescriptor(in.get(), fd);
        if (status != STATUS_OK) return status;
        // The transaction takes over the input parcel and clears the pointer behind getR(). On the
        // earlier returns `in` still owns the parcel and frees it.
        return AIBinder_transact(peer.get(), code, in.getR(), reply->getR(), 0);
    }

    // The order of these members matters: the service's initializer uses the registry's path, and
    // destruction runs backwards, so the registry outlives the service.
    PrivateRegistry registry;
    Child service{NDK_PEER_SERVICE, {}, registry.path()};
    ndk::SpAIBinder peer;
};

TEST_F(DescriptorsAndExtensions, TheServiceReadsTheCallersFileAndAnswersWithAFileOfItsOwn) {
    // Both sides' descriptor counts once the connection and the service's threads are up.
    ndk::ScopedAParcel warmUp;
    ASSERT_EQ(STATUS_OK, callWith(ndk_peer::kReadAndAnswer, fileHolding("warm up"), &warmUp));
    // Frees the first reply and the descriptor inside it, which would otherwise be counted in
    // ownFds.
    warmUp = ndk::ScopedAParcel();
    const int serviceFds = procCount(service.pid(), "fd");
    const int ownFds = procCount(getpid(), "fd");

    // Even one descriptor leaked per call would add 30 to the count.
    for (int round = 0; round < 30; ++round) {
        const std::string text = "written by the test, round " + std::to_string(round);
        ndk::ScopedAParcel reply;
        ASSERT_EQ(STATUS_OK, callWith(ndk_peer::kReadAndAnswer, fileHolding(text), &reply));
        std::string echoed;
        // The reply must be read in the order the service wrote it: the string first, then the
        // descriptor.
        ASSERT_EQ(STATUS_OK, ndk::AParcel_readString(reply.get(), &echoed));
        EXPECT_EQ(text, echoed);
        ndk::ScopedFileDescriptor theirs;
        ASSERT_EQ(STATUS_OK, ndk::AParcel_readRequiredParcelFileDescriptor(reply.get(), &theirs));
        EXPECT_EQ(ndk_peer::kServiceText, contentsOf(theirs.get()));
    }
    // Everything from the rounds has gone out of scope, so this side's count must match at once,
    // without polling.
    EXPECT_EQ(ownFds, procCount(getpid(), "fd")) << "descriptors left behind here";
    // The service closes its side once its reply is sent, just after this side has it.
    EXPECT_TRUE(e2e::eventually([&] { return procCount(service.pid(), "fd") == serviceFds; }))
        << "descriptors left behind in the service: " << procCount(service.pid(), "fd")
        << " instead of " << serviceFds;
}

TEST_F(DescriptorsAndExtensions, TheServiceWritesIntoTheCallersFile) {
    // Stays open across the call, so what the service wrote through its own copy can be read here.
    ndk::ScopedFileDescriptor mine = fileHolding("");
    ndk::ScopedAParcel reply;
    ASSERT_EQ(STATUS_OK, callWith(ndk_peer::kWriteInto, mine, &reply));
    EXPECT_EQ(ndk_peer::kServiceText, contentsOf(mine.get()));
}

TEST_F(DescriptorsAndExtensions, TheExtensionIsReachedThroughTheServicesBinder) {
    AIBinder* raw = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_getExtension(peer.get(), &raw));
    // Takes over the strong reference that AIBinder_getExtension handed out.
    ndk::SpAIBinder extension(raw);
    ASSERT_NE(nullptr, extension.get());
    EXPECT_TRUE(AIBinder_isRemote(extension.get()));
    ASSERT_TRUE(AIBinder_associateClass(extension.get(), classFor(ndk_peer::kExtensionDescriptor)));
    ndk::ScopedAParcel in;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(extension.get(), in.getR()));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(extension.get(), FIRST_CALL_TRANSACTION, in.getR(),
                                           reply.getR(), 0));
    int32_t pid = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(reply.get(), &pid));
    EXPECT_EQ(service.pid(), pid) << "the extension lives in the service's process";
    // Asked again, the same remote binder comes back.
    ASSERT_EQ(STATUS_OK, AIBinder_getExtension(peer.get(), &raw));
    EXPECT_EQ(extension.get(), raw);
    // The second getExtension call gave another strong reference, which no wrapper holds, so it is
    // released by hand.
    AIBinder_decStrong(raw);
}

}  // namespace
