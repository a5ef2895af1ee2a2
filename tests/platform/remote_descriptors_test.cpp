// File descriptors across a connection: they arrive as descriptors of the same open file, in
// both directions, and no descriptor is left behind on any path: delivered, refused, dead.
#include <android/binder_parcel_utils.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

constexpr transaction_code_t kEcho = 1;  // reads a descriptor, replies with its text and a new one
constexpr transaction_code_t kIgnore = 2;  // reads nothing
constexpr transaction_code_t kMany = 3;    // replies with as many descriptors as asked for
constexpr const char* kReplyText = "from the far side";

size_t openFdCount() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// A pipe whose write end has been given `text` and closed: its read end reads `text`, then EOF.
int pipeReading(const std::string& text) {
    int fds[2];
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fds[1], text.data(), text.size()));
    close(fds[1]);
    return fds[0];
}

std::string readAll(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

ino_t inodeOf(int fd) {
    struct stat st {};
    EXPECT_EQ(0, fstat(fd, &st));
    return st.st_ino;
}

binder_status_t serve(transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code == kEcho) {
        int fd = -1;
        binder_status_t s = AParcel_readParcelFileDescriptor(in, &fd);
        if (s != STATUS_OK) return s;
        const std::string text = readAll(fd);
        const ino_t inode = inodeOf(fd);
        close(fd);
        s = AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
        if (s == STATUS_OK) s = AParcel_writeInt64(out, static_cast<int64_t>(inode));
        const int answer = pipeReading(kReplyText);
        if (s == STATUS_OK) s = AParcel_writeParcelFileDescriptor(out, answer);
        close(answer);  // the reply holds its own
        return s;
    }
    if (code == kMany) {
        int32_t count = 0;
        binder_status_t s = AParcel_readInt32(in, &count);
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int32_t i = 0; s == STATUS_OK && i < count; ++i) {
            s = AParcel_writeParcelFileDescriptor(out, fd);
        }
        close(fd);
        return s;
    }
    return STATUS_OK;
}

class RemoteDescriptors : public testing::Test {
  protected:
    void SetUp() override {
        // Warm the binder threads up, so that their descriptors do not count as leaks.
        ASSERT_TRUE(attach(remote.get()));
        ASSERT_EQ(STATUS_OK, call(remote.get(), kIgnore, nullptr));
        baseline = openFdCount();
    }
    // The far side lets its reply's descriptors go after the reply is sent, which may be just
    // after the caller has it: the count may take a moment to come back.
    void expectNoLeak() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (openFdCount() != baseline && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(baseline, openFdCount()) << "descriptors left behind";
    }

    ndk::SpAIBinder service = makeHooked([](AIBinder*, transaction_code_t code, const AParcel* in,
                                            AParcel* out) { return serve(code, in, out); });
    radar_test::Loopback loopback{service.get()};
    ndk::SpAIBinder remote = loopback.remote();
    size_t baseline = 0;
};

Writer writeFd(int fd) {
    return [fd](AParcel* in) { return AParcel_writeParcelFileDescriptor(in, fd); };
}

TEST_F(RemoteDescriptors, TheFarSideReadsTheSameFileAndAnswersWithADescriptorOfItsOwn) {
    for (int round = 0; round < 20; ++round) {
        const int fd = pipeReading("round " + std::to_string(round));
        const ino_t inode = inodeOf(fd);
        ndk::ScopedAParcel reply;
        ASSERT_EQ(STATUS_OK, call(remote.get(), kEcho, writeFd(fd), &reply));
        close(fd);
        std::string text;
        ASSERT_EQ(STATUS_OK, ndk::AParcel_readString(reply.get(), &text));
        EXPECT_EQ("round " + std::to_string(round), text);
        int64_t farInode = 0;
        ASSERT_EQ(STATUS_OK, AParcel_readInt64(reply.get(), &farInode));
        EXPECT_EQ(static_cast<int64_t>(inode), farInode) << "the far side had the same pipe";
        int answer = -1;
        ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(reply.get(), &answer));
        ASSERT_GE(answer, 0);
        EXPECT_EQ(kReplyText, readAll(answer));
        close(answer);
    }
    expectNoLeak();
}

TEST_F(RemoteDescriptors, DescriptorsNobodyReadsAreClosedWithTheirParcels) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(STATUS_OK, call(remote.get(), kIgnore, writeFd(fd)));
        ASSERT_EQ(STATUS_OK, call(remote.get(), kIgnore, writeFd(fd), nullptr, FLAG_ONEWAY));
    }
    close(fd);
    // One-way work lands asynchronously: a two-way call behind it on the same binder sees it
    // done only once its own reply is back, and expectNoLeak gives the count time to settle.
    ASSERT_EQ(STATUS_OK, call(remote.get(), kIgnore, nullptr));
    expectNoLeak();
}

TEST_F(RemoteDescriptors, ATransactionWithMoreDescriptorsThanAFrameCarriesFailsAndLeaksNone) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const Writer seventeen = [fd](AParcel* in) {
        binder_status_t s = STATUS_OK;
        for (int i = 0; s == STATUS_OK && i < 17; ++i)
            s = AParcel_writeParcelFileDescriptor(in, fd);
        return s;
    };
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, call(remote.get(), kIgnore, seventeen));
    // Sixteen fit.
    const Writer sixteen = [fd](AParcel* in) {
        binder_status_t s = STATUS_OK;
        for (int i = 0; s == STATUS_OK && i < 16; ++i)
            s = AParcel_writeParcelFileDescriptor(in, fd);
        return s;
    };
    EXPECT_EQ(STATUS_OK, call(remote.get(), kIgnore, sixteen));
    close(fd);
    expectNoLeak();
}

TEST_F(RemoteDescriptors, AReplyWithMoreDescriptorsThanAFrameCarriesFailsTheCallAndLeaksNone) {
    ndk::ScopedAParcel reply;
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, call(remote.get(), kMany, writeInt(17), &reply));
    EXPECT_EQ(STATUS_OK, call(remote.get(), kMany, writeInt(16), &reply));
    for (int i = 0; i < 16; ++i) {
        int fd = -1;
        ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(reply.get(), &fd));
        ASSERT_GE(fd, 0);
        close(fd);
    }
    reply = ndk::ScopedAParcel();
    expectNoLeak();
}

TEST_F(RemoteDescriptors, ACallOnADeadConnectionClosesTheDescriptorsItWouldHaveSent) {
    loopback.cut();
    // The loopback's own sockets went with the cut; the count begins without them.
    baseline = openFdCount();
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(STATUS_DEAD_OBJECT, call(remote.get(), kIgnore, writeFd(fd)));
    close(fd);
    expectNoLeak();
}

}  // namespace
