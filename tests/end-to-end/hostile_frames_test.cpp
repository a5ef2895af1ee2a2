// Peers that break the rules with what they say, against real service processes: a
// transaction larger than any conforming sender makes, a reply over the limit built by a
// service for a caller in another process, a waiting call answered with a reply of the wrong
// kind, and two services that register one name at the same moment.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cctype>

#include "core/parcel.h"
#include "hostile_peer.h"
#include "process_fixture.h"

namespace {

using binder_host::kMaxTransactionData;
using e2e::Child;
using e2e::ChildOptions;
using e2e::Clock;
using e2e::eventually;
using e2e::examplePath;
using e2e::FrameHeader;
using e2e::FrameType;
using e2e::Greeting;
using e2e::HostilePeer;
using e2e::PrivateRegistry;
using e2e::protocolFrame;
using e2e::ReceivedFrame;
using e2e::testProgramPath;
using e2e::transactionFrameHeader;
namespace radar_wire = e2e::radar_wire;
using namespace std::chrono_literals;

// A two-way getInterfaceVersion whose parcel data is `dataSize` bytes: the header and filler
// the dispatcher never reads.
std::vector<uint8_t> versionQueryOfDataSize(size_t dataSize) {
    std::vector<uint8_t> payload = radar_wire::header();
    payload.resize(dataSize, 0x11);
    return payload;
}

TEST(HostileFrames, TransactionOverTheDataLimitIsRefusedFailedTransactionAndNotRun) {
    PrivateRegistry registry;
    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    HostilePeer peer(registry);
    ASSERT_TRUE(peer.connected());

    // One-way requests just over and exactly at the limit: only the second may run.
    ASSERT_TRUE(peer.write(radar_wire::sendRequestOfDataSize(kMaxTransactionData + 4)));
    ASSERT_TRUE(peer.write(radar_wire::sendRequestOfDataSize(kMaxTransactionData)));

    const struct {
        const char* what;
        size_t dataSize;
        binder_status_t status;
    } cases[] = {
        {"two-way call with data at the limit", kMaxTransactionData, STATUS_OK},
        {"two-way call with data one word over the limit", kMaxTransactionData + 4,
         STATUS_FAILED_TRANSACTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedFrame answer;
        ASSERT_TRUE(peer.request(
            transactionFrameHeader(0, radar_test::kVersionCode, radar_test::kTwoWayFlags),
            versionQueryOfDataSize(c.dataSize), &answer));
        EXPECT_EQ(FrameType::kReply, answer.header.type);
        EXPECT_EQ(c.status, answer.header.status);
        if (c.status != STATUS_OK) {
            EXPECT_TRUE(answer.payload.empty()) << answer.payload.size() << " bytes came back";
        } else {
            // The status header and the version 2.
            EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}), answer.payload);
        }
    }
    // The connection stays usable, and everything before this ping has been read.
    EXPECT_EQ(STATUS_OK, peer.pingRoot());
    service.kill(SIGTERM);
    EXPECT_EQ(0, service.wait());
    EXPECT_NE(std::string::npos, service.output().find("answered 0 requests (1 without callbacks)"))
        << service.output();
}

// The probe service's binder that answers transaction 1 with a reply of the size asked for.
const AIBinder_Class* repliesClass() {
    static const AIBinder_Class* const clazz = AIBinder_Class_define(
        "binder_host.test.IReplies", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_UNKNOWN_TRANSACTION;
        });
    return clazz;
}

TEST(HostileFrames, ReplyOverTheDataLimitReachesTheRemoteCallerAsAFailedTransactionWithNoData) {
    PrivateRegistry registry;
    Child service(testProgramPath("probe_service"), {"--instance", "probe", "--big-replies"},
                  registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder replies(AServiceManager_waitForService("probe.replies"));
    ASSERT_TRUE(AIBinder_associateClass(replies.get(), repliesClass()));

    const struct {
        const char* what;
        int32_t size;
        binder_status_t status;
    } cases[] = {
        {"a reply one word over the limit", int32_t(kMaxTransactionData + 4),
         STATUS_FAILED_TRANSACTION},
        {"a small reply after it, on the same connection", 4096, STATUS_OK},
        {"a reply exactly at the limit", int32_t(kMaxTransactionData), STATUS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AParcel* in = nullptr;
        ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(replies.get(), &in));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(in, c.size));
        AParcel* out = nullptr;
        EXPECT_EQ(c.status, AIBinder_transact(replies.get(), 1, &in, &out, 0));
        ndk::ScopedAParcel reply(out);
        if (c.status != STATUS_OK) {
            EXPECT_EQ(nullptr, out) << "data came with the failure";
            continue;
        }
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.size, AParcel_getDataSize(out));
        std::vector<int8_t> bytes;
        ASSERT_EQ(STATUS_OK,
                  AParcel_readByteArray(out, &bytes, ndk::AParcel_stdVectorAllocator<int8_t>));
        ASSERT_EQ(size_t(c.size) - 4, bytes.size());
        for (size_t i = 0; i < bytes.size(); i += 4093) EXPECT_EQ(int8_t(i * 7), bytes[i]);
    }
    EXPECT_TRUE(AIBinder_isAlive(replies.get()));
}

class HostileFramesWrongReply : public testing::TestWithParam<FrameType> {};

// The radar service asks a new client's callback objects for their descriptor, a two-way
// call; a client that answers with a reply of another kind breaks the protocol.
TEST_P(HostileFramesWrongReply, ReplyOfTheWrongKindClosesTheConnectionAndTheCallbacksAreNotKept) {
    PrivateRegistry registry;
    Child service(examplePath("radar_service"), {}, registry.path());
    ASSERT_FALSE(service.waitForLine("serving").empty());
    HostilePeer peer(registry);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.write(radar_wire::setResponseFunctionsFrame()));
    ReceivedFrame question;
    do {
        ASSERT_TRUE(peer.readFrame(&question)) << "the service asked nothing";
    } while (question.header.type != FrameType::kDescriptor);
    FrameHeader wrong;
    wrong.type = GetParam();
    wrong.id = question.header.id;
    ASSERT_TRUE(peer.write(protocolFrame(wrong, {})));

    EXPECT_TRUE(peer.closedByService());
    // Without an answer the service cannot know the callbacks: it takes them as none.
    const std::string client = "client pid " + std::to_string(getpid()) + " uid";
    const std::string line = service.waitForLine(client);
    EXPECT_NE(std::string::npos, line.find("cleared its callbacks")) << service.output();
    HostilePeer other(registry);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(STATUS_OK, other.pingRoot());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileFramesWrongReply,
                         testing::Values(FrameType::kReply, FrameType::kPingReply,
                                         FrameType::kDumpReply),
                         [](const testing::TestParamInfo<FrameType>& info) {
                             switch (info.param) {
                                 case FrameType::kReply:
                                     return std::string("TransactionReply");
                                 case FrameType::kPingReply:
                                     return std::string("PingReply");
                                 default:
                                     return std::string("DumpReply");
                             }
                         });

// Whether `text` holds `number` as a whole number, not as part of a longer one.
bool namesNumber(const std::string& text, pid_t number) {
    const std::string digits = std::to_string(number);
    for (size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
        const size_t end = at + digits.size();
        if ((at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]))) &&
            (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end])))) {
            return true;
        }
    }
    return false;
}

// Whether one line of `output` names both pids.
bool someLineNames(const std::string& output, pid_t a, pid_t b) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (namesNumber(line, a) && namesNumber(line, b)) return true;
        start = end + 1;
    }
    return false;
}

TEST(HostileFrames, TwoServicesRegisteringOneNameAtOnceNeverLoseOneSilently) {
    PrivateRegistry registry;
    const ChildOptions withStderr{true, {}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child first(examplePath("radar_service"), {}, registry.path(), withStderr);
        Child second(examplePath("radar_service"), {}, registry.path(), withStderr);
        const bool firstServes = !first.waitForLine("serving").empty();
        const bool secondServes = !second.waitForLine("serving").empty();
        ASSERT_TRUE(firstServes || secondServes) << first.output() << second.output();

        // The survivor is whoever listens on the registered socket now, and it serves.
        HostilePeer peer(registry);
        ASSERT_TRUE(peer.connected());
        EXPECT_EQ(STATUS_OK, peer.pingRoot());
        const pid_t survivor = peer.servicePid();
        ASSERT_TRUE(survivor == first.pid() || survivor == second.pid()) << survivor;
        Child& loser = survivor == first.pid() ? second : first;

        // The other was told (it gave up), or the replacing side warned, naming both.
        const auto warned = [&] {
            return someLineNames(first.output() + second.output(), first.pid(), second.pid());
        };
        const bool told = warned() || eventually([&] { return !loser.running(); }, 3s);
        EXPECT_TRUE(told) << "both registered and nobody said so:\n"
                          << first.output() << second.output();
        if (!loser.running() && !warned()) {
            EXPECT_NE(0, loser.wait()) << "the loser ended as if it had served";
            EXPECT_NE(std::string::npos, loser.output().find("cannot register")) << loser.output();
        }
    }
}

}  // namespace
