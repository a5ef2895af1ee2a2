// What each proxy method puts on the wire: every one of the eight methods is sent to a
// scripted far end through a loopback connection, and the recorded transaction is compared
// byte for byte with a hand-built expectation (header, then the arguments in order).

#include "radar_fixtures.h"
#include "scripted_binder.h"

#include <binder_host/inspect.h>
#include <gtest/gtest.h>

#include <android/binder_interface_utils.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace radar_test;
using rr::IRadioIndicationRadar;
using rr::IRadioIndicationRadarDefault;
using rr::IRadioRadar;
using rr::IRadioResponseRadar;
using rr::IRadioResponseRadarDefault;

// Objects a case must keep alive until its transaction has been recorded.
using KeepAlive = std::vector<std::shared_ptr<void>>;
using Invoke = std::function<ndk::ScopedAStatus(const ndk::SpAIBinder& remote, KeepAlive& keep)>;

// Wraps the scripted far end in a proxy of interface I and runs `f` on it.
template <typename I>
Invoke on(std::function<ndk::ScopedAStatus(I& proxy, KeepAlive& keep)> f) {
    // The lambda holds its own copy of f, because the case is built in wireCases and run much
    // later, when the function that was passed in is gone.
    return [f](const ndk::SpAIBinder& remote, KeepAlive& keep) {
        std::shared_ptr<I> proxy = I::fromBinder(remote);
        EXPECT_NE(proxy, nullptr);
        // EXPECT_NE above records the failure but does not stop, so this return keeps the null
        // pointer from being dereferenced below. The error status then fails the isOk check in the
        // test as well.
        if (proxy == nullptr) return ndk::ScopedAStatus::fromStatus(STATUS_BAD_TYPE);
        // A local object would be called directly without a parcel. Checking for a remote one
        // proves that the call has to go through the proxy's own writing code.
        EXPECT_TRUE(proxy->isRemote());
        return f(*proxy, keep);
    };
}

// One row of the parameterized test: which interface and code to expect, the call that should
// produce them, and the argument bytes. The header is left out of body because the test builds it
// from descriptor.
struct WireCase {
    std::string name;
    const char* descriptor;
    transaction_code_t code;
    Invoke invoke;
    std::vector<uint8_t> body;  // behind the transaction header
};
// GoogleTest finds this function by argument lookup and uses it to print a failing parameter,
// which gives the case name instead of a dump of the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// A far end that takes the two binder entries of every setResponseFunctions it gets.
class ReferenceCatcher {
  public:
    // The handler captures this and runs on the far end's thread, so it may touch the members as
    // soon as far_ exists. They are declared before far_ and therefore are already constructed by
    // then.
    ReferenceCatcher()
        : far_(IRadioRadar::descriptor, [this](transaction_code_t code, const AParcel* in, AParcel*) {
              // Other codes are answered with success and leave no entry, so waitForCount counts
              // setResponseFunctions transactions alone.
              if (code != 3) return binder_status_t{STATUS_OK};
              AIBinder* first = nullptr;
              AIBinder* second = nullptr;
              binder_status_t s = AParcel_readStrongBinder(in, &first);
              // The second entry is read only if the first read worked. Otherwise second stays
              // null and s keeps the first error.
              if (s == STATUS_OK) s = AParcel_readStrongBinder(in, &second);
              {
                  // The entry is stored even after a failed read, so a waiting test wakes and sees
                  // the status instead of running into the timeout. Each SpAIBinder takes over the
                  // strong reference that the read handed out. The inner block releases the mutex
                  // before the notification, so a woken waiter can lock it at once.
                  std::lock_guard<std::mutex> lock(mutex_);
                  caught_.push_back({ndk::SpAIBinder(first), ndk::SpAIBinder(second), s});
              }
              changed_.notify_all();
              return binder_status_t{s};
          }) {}

    // A null binder has two possible meanings: with STATUS_OK the sender wrote a null entry, with
    // another status the reading failed. Look at status before judging the pointers.
    struct Caught {
        ndk::SpAIBinder response;
        ndk::SpAIBinder indication;
        binder_status_t status;
    };

    std::shared_ptr<IRadioRadar> proxy() const { return IRadioRadar::fromBinder(far_.remote()); }
    // Returns false when kWait runs out first. The predicate is tested before sleeping, so
    // transactions that arrived earlier count, and more than n arrivals satisfy it too.
    bool waitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return caught_.size() >= n; });
    }
    // Hands out a copy made under the lock, because the handler may append and reallocate the
    // vector at any time. The copied entries hold strong references of their own.
    std::vector<Caught> caught() {
        std::lock_guard<std::mutex> lock(mutex_);
        return caught_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Caught> caught_;
    ScriptedRemote far_;  // last: its thread must stop before the members above go
};

// What a case hands to one side of setResponseFunctions.
enum class Given { Null, Default, Local };

// The reference for `given`; a local object is kept alive in `keep` until the transaction has
// been recorded.
template <typename I, typename Default, typename Local>
std::shared_ptr<I> reference(Given given, KeepAlive& keep) {
    switch (given) {
        case Given::Null: break;
        // This object is not put into keep: it is written as a null entry, so nothing at the far
        // end refers to it after the call.
        case Given::Default: return ndk::SharedRefBase::make<Default>();
        case Given::Local: {
            auto local = ndk::SharedRefBase::make<Local>();
            // The pointer returned to the caller is a temporary that ends with the call
            // expression, while a one-way transaction may still be on its way at that moment.
            keep.push_back(local);
            return local;
        }
    }
    return nullptr;
}

// Expected bodies are built here from the same row values that the lambdas send. The lambdas
// capture by value, since the tables are destroyed when this function returns.
std::vector<WireCase> wireCases() {
    std::vector<WireCase> cases;
    const std::vector<uint8_t> all = allByteValues();

    cases.push_back({"responseAcknowledgementCarriesNothing", IRadioRadar::descriptor, 1,
                     on<IRadioRadar>([](IRadioRadar& p, KeepAlive&) { return p.responseAcknowledgement(); }),
                     {}});

    // sendRequest and sendRilRequest share their arguments' encoding: the same table gives
    // both, so their parcels can differ only in the code.
    struct Request {
        const char* name;
        int32_t value;
        std::vector<uint8_t> data;
    };
    const std::vector<Request> requests = {
            {"ZeroAndEmpty", 0, {}},
            {"MinusOneAndOneZeroByte", -1, {0}},
            {"Int32MinAndAllByteValues", kMin, all},
            {"Int32MaxAndThreeBytesPadded", kMax, {0xff, 0x80, 0x7f}},
            {"FourBytesNeedNoPadding", 12345, {1, 2, 3, 4}},
    };
    for (const Request& r : requests) {
        // A byte array is its count, the bytes and padding up to a multiple of four. The row with
        // three bytes gives 4 for the value, 4 for the count and 3 + 1 for the data, 12 bytes in
        // all; the row with four bytes also gives 12, without padding.
        const std::vector<uint8_t> body = Wire().i32(r.value).byteArray(r.data).bytes();
        const int32_t value = r.value;
        const std::vector<uint8_t> data = r.data;
        cases.push_back({std::string("sendRequest") + r.name, IRadioRadar::descriptor, 2,
                         on<IRadioRadar>([=](IRadioRadar& p, KeepAlive&) { return p.sendRequest(value, data); }),
                         body});
        cases.push_back({std::string("sendRilRequest") + r.name, IRadioRadar::descriptor, 4,
                         on<IRadioRadar>([=](IRadioRadar& p, KeepAlive&) { return p.sendRilRequest(value, data); }),
                         body});
    }

    // Each side of setResponseFunctions is given nothing, the package's default object (which
    // has no binder of its own) or a local callback; only the last goes out as a binder.
    struct References {
        const char* name;
        Given response;
        Given indication;
    };
    for (const References& r : std::vector<References>{
                 {"NullReferencesAreNullEntries", Given::Null, Given::Null},
                 {"DefaultObjectsAreNullEntries", Given::Default, Given::Default},
                 {"LocalCallbacksAreVintfBinders", Given::Local, Given::Local},
                 {"LocalResponseThenNull", Given::Local, Given::Null},
                 {"NullThenLocalIndication", Given::Null, Given::Local},
         }) {
        Wire body;
        // The order of this list is the order of the arguments on the wire. LocalResponseThenNull,
        // for example, expects a binder entry followed by a null entry, so swapped arguments would
        // be noticed.
        for (Given g : {r.response, r.indication}) {
            if (g == Given::Local) {
                body.vintfBinder();
            } else {
                body.nullBinder();
            }
        }
        const Given response = r.response;
        const Given indication = r.indication;
        cases.push_back({std::string("setResponseFunctions") + r.name, IRadioRadar::descriptor, 3,
                         on<IRadioRadar>([response, indication](IRadioRadar& p, KeepAlive& keep) {
                             // The two reference calls may be evaluated in either order. That
                             // affects just the order inside keep, not the order in which the
                             // entries are written.
                             return p.setResponseFunctions(
                                     reference<IRadioResponseRadar, IRadioResponseRadarDefault,
                                               RecordingResponse>(response, keep),
                                     reference<IRadioIndicationRadar, IRadioIndicationRadarDefault,
                                               RecordingIndication>(indication, keep));
                         }),
                         body.bytes()});
    }
    cases.push_back({"setResponseFunctionsRemoteCallbacksKeepTheirStability", IRadioRadar::descriptor, 3,
                     on<IRadioRadar>([](IRadioRadar& p, KeepAlive& keep) {
                         // Remote references as a service holds them: the client's callbacks
                         // as they arrived at another far end.
                         auto first = std::make_shared<ReferenceCatcher>();
                         auto response = ndk::SharedRefBase::make<RecordingResponse>();
                         auto indication = ndk::SharedRefBase::make<RecordingIndication>();
                         // The catcher stays alive along with the callbacks, because the
                         // references forwarded below arrived through its connection and are still
                         // in use when the second transaction goes out.
                         keep.push_back(first);
                         keep.push_back(response);
                         keep.push_back(indication);
                         EXPECT_TRUE(first->proxy()->setResponseFunctions(response, indication).isOk());
                         // The one-way call above returns before the far end has read anything, so
                         // the entry must be waited for. If none arrives, at(0) on the next line
                         // throws instead of reading past the end.
                         EXPECT_TRUE(first->waitForCount(1));
                         ReferenceCatcher::Caught got = first->caught().at(0);
                         // The mark is checked on the received references first. If the final
                         // comparison fails, this tells whether the mark was lost on the first hop
                         // or on the second.
                         EXPECT_TRUE(AIBinderHost_isVintfStable(got.response.get()));
                         EXPECT_TRUE(AIBinderHost_isVintfStable(got.indication.get()));
                         auto remoteResponse = IRadioResponseRadar::fromBinder(got.response);
                         auto remoteIndication = IRadioIndicationRadar::fromBinder(got.indication);
                         // Both must be proxies, so that the second send passes on binders
                         // received from elsewhere rather than repeating the case with local
                         // callbacks.
                         EXPECT_TRUE(remoteResponse && remoteResponse->isRemote());
                         EXPECT_TRUE(remoteIndication && remoteIndication->isRemote());
                         return p.setResponseFunctions(remoteResponse, remoteIndication);
                     }),
                     Wire().vintfBinder().vintfBinder().bytes()});

    struct Response {
        const char* name;
        int32_t a, b, c;
        std::vector<uint8_t> data;
    };
    const std::vector<Response> responses = {
            {"ZeroInfoAndEmpty", 0, 0, 0, {}},
            {"ExtremesAndAllByteValues", -1, kMin, kMax, all},
            {"OrderedFieldsAndOddLength", 1, 2, 3, {9, 8, 7, 6, 5}},
    };
    for (const Response& r : responses) {
        // In the last row the five data bytes take 4 for the count, 5 for the data and 3 for
        // padding, so 12 bytes follow the info part.
        const std::vector<uint8_t> body = Wire().info(r.a, r.b, r.c).byteArray(r.data).bytes();
        const rr::RadioResponseInfo i = info(r.a, r.b, r.c);
        const std::vector<uint8_t> data = r.data;
        cases.push_back({std::string("sendResponse") + r.name, IRadioResponseRadar::descriptor, 1,
                         on<IRadioResponseRadar>([=](IRadioResponseRadar& p, KeepAlive&) {
                             return p.sendResponse(i, data);
                         }),
                         body});
        cases.push_back({std::string("sendRilResponse") + r.name, IRadioResponseRadar::descriptor, 2,
                         on<IRadioResponseRadar>([=](IRadioResponseRadar& p, KeepAlive&) {
                             return p.sendRilResponse(i, data);
                         }),
                         body});
    }

    struct ByteIndication {
        const char* name;
        int32_t type;
        std::vector<uint8_t> data;
    };
    for (const ByteIndication& r : std::vector<ByteIndication>{
                 {"TypeZeroAndEmpty", 0, {}},
                 {"TypeMinusOneAndAllByteValues", -1, all},
                 {"TypeInt32MinAndTwoBytes", kMin, {0x80, 0x01}},
                 {"TypeInt32MaxAndOneByte", kMax, {0xfe}},
         }) {
        // The type is wrapped for the call but expected as a bare int32 on the wire, with no
        // marker or size in front of it.
        const rr::RadioIndicationType t = type(r.type);
        const std::vector<uint8_t> data = r.data;
        cases.push_back({std::string("radarInd") + r.name, IRadioIndicationRadar::descriptor, 1,
                         on<IRadioIndicationRadar>([=](IRadioIndicationRadar& p, KeepAlive&) {
                             return p.radarInd(t, data);
                         }),
                         Wire().i32(r.type).byteArray(r.data).bytes()});
    }

    struct IntIndication {
        const char* name;
        int32_t type;
        std::vector<int32_t> data;
    };
    std::vector<int32_t> many(1000);
    // The cast keeps the low 32 bits of the product, which spreads the values over both signs:
    // index 1 gives -1640531535 and index 2 gives 1013904226. The multiplier is odd, so the
    // thousand values are distinct and a misplaced element shows up.
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int32_t>(i * 2654435761u);
    for (const IntIndication& r : std::vector<IntIndication>{
                 {"TypeZeroAndEmpty", 0, {}},
                 {"TypeMinusOneAndExtremes", -1, {0, -1, kMin, kMax}},
                 {"TypeInt32MinAndOneValue", kMin, {42}},
                 {"TypeInt32MaxAndThousandValues", kMax, many},
         }) {
        const rr::RadioIndicationType t = type(r.type);
        const std::vector<int32_t> data = r.data;
        cases.push_back({std::string("rilUnsolChrMsgInd") + r.name, IRadioIndicationRadar::descriptor, 2,
                         on<IRadioIndicationRadar>([=](IRadioIndicationRadar& p, KeepAlive&) {
                             return p.rilUnsolChrMsgInd(t, data);
                         }),
                         Wire().i32(r.type).int32Array(r.data).bytes()});
    }
    return cases;
}

class ProxyWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ProxyWire, SendsOneOneWayTransactionHoldingTheHeaderThenTheArgumentsInOrder) {
    const WireCase& c = GetParam();
    // The far end answers with the case's own descriptor, which fromBinder needs in order to
    // accept it as that interface.
    ScriptedRemote far(c.descriptor);
    // Lives until the end of the test, past the wait below, so local callbacks survive until their
    // transaction has been recorded.
    KeepAlive keep;

    ndk::ScopedAStatus status = c.invoke(far.remote(), keep);
    // For a one-way call this status says that the transaction was sent, not that it was handled.
    // What arrived is checked after the wait.
    EXPECT_TRUE(status.isOk()) << status.getDescription();

    ASSERT_TRUE(far.waitForCount(1));
    std::vector<RecordedTransaction> seen = far.transactions();
    // This must be an ASSERT, because the lines below index the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, c.code);
    EXPECT_EQ(seen[0].flags, kOneWayFlags);
    EXPECT_EQ(seen[0].data, concat(transactionHeader(c.descriptor), c.body));
    // Compares the arguments alone. If this holds while the line above fails, the difference lies
    // in the header.
    EXPECT_EQ(seen[0].body(), c.body);
}

// The case name becomes part of the test name, so names must be unique and made of letters, digits
// or underscores. Keep to that when adding rows.
INSTANTIATE_TEST_SUITE_P(AllMethods, ProxyWire, ::testing::ValuesIn(wireCases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// A far end that catches what setResponseFunctions sends, a proxy for it, and the client's two
// callback objects.
class SetResponseFunctionsWire : public ::testing::Test {
  protected:
    // Must stay ahead of proxy, whose initializer calls it. Members are destroyed in reverse
    // order, so the proxy is released before the far end stops.
    ReferenceCatcher catcher;
    std::shared_ptr<IRadioRadar> proxy = catcher.proxy();
    std::shared_ptr<RecordingResponse> response = ndk::SharedRefBase::make<RecordingResponse>();
    std::shared_ptr<RecordingIndication> indication = ndk::SharedRefBase::make<RecordingIndication>();
};

TEST_F(SetResponseFunctionsWire, CallbacksGetVintfBindersThatTheFarEndCanCallBack) {
    ASSERT_NE(proxy, nullptr);

    ASSERT_TRUE(proxy->setResponseFunctions(response, indication).isOk());
    ASSERT_TRUE(catcher.waitForCount(1));
    ReferenceCatcher::Caught got = catcher.caught()[0];
    // Checked before the pointers, since a failed read would leave null binders as well.
    ASSERT_EQ(got.status, STATUS_OK);
    ASSERT_NE(got.response.get(), nullptr);
    ASSERT_NE(got.indication.get(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(got.response.get()));
    EXPECT_TRUE(AIBinder_isRemote(got.indication.get()));
    EXPECT_NE(got.response.get(), got.indication.get());

    // The binders were made by the call and marked stable before they left.
    EXPECT_TRUE(AIBinderHost_isVintfStable(response->asBinder().get()));
    EXPECT_TRUE(AIBinderHost_isVintfStable(indication->asBinder().get()));

    // What arrived is a working reference to the client's own objects.
    auto backResponse = IRadioResponseRadar::fromBinder(got.response);
    auto backIndication = IRadioIndicationRadar::fromBinder(got.indication);
    ASSERT_NE(backResponse, nullptr);
    ASSERT_NE(backIndication, nullptr);
    // The indication's binder is refused as a response interface, which shows that the two entries
    // were not swapped and that each carries its own descriptor.
    EXPECT_EQ(IRadioResponseRadar::fromBinder(got.indication), nullptr);
    ASSERT_TRUE(backResponse->sendResponse(info(7, 8, 9), {1, 2}).isOk());
    ASSERT_TRUE(backIndication->rilUnsolChrMsgInd(type(-5), {3, 4}).isOk());
    // The calls back are one-way too, so the logs are waited for before their first entries are
    // read.
    ASSERT_TRUE(response->log.waitForCount(1));
    ASSERT_TRUE(indication->log.waitForCount(1));
    EXPECT_EQ(response->log.calls()[0], responseCall("sendResponse", {7, 8, 9}, {1, 2}));
    EXPECT_EQ(indication->log.calls()[0], intsCall("rilUnsolChrMsgInd", -5, {3, 4}));
}

TEST_F(SetResponseFunctionsWire, SameObjectsSentAgainWhileTheirBindersLiveArriveAsTheSameBinders) {
    ASSERT_NE(proxy, nullptr);

    ASSERT_TRUE(proxy->setResponseFunctions(response, indication).isOk());
    // This strong reference keeps the binder alive across the second call. Without it, equal
    // addresses could also come from a new binder placed where a freed one had been.
    ndk::SpAIBinder responseBinder = response->asBinder();
    ASSERT_TRUE(proxy->setResponseFunctions(response, indication).isOk());
    ASSERT_TRUE(catcher.waitForCount(2));
    EXPECT_EQ(response->asBinder().get(), responseBinder.get());

    std::vector<ReferenceCatcher::Caught> got = catcher.caught();
    // Rules out that the comparison below holds merely because both response entries are null.
    ASSERT_NE(got[0].response.get(), nullptr);
    // The catcher still holds the references of the first transaction, so the second arrival of
    // the same binder resolves to the same AIBinder and the pointers can be compared.
    EXPECT_EQ(got[0].response.get(), got[1].response.get());
    EXPECT_EQ(got[0].indication.get(), got[1].indication.get());
}

TEST(ProxyFailure, TransactionRefusedForSizeReturnsItsStatusAndSendsNothing) {
    ScriptedRemote far(IRadioRadar::descriptor);
    auto proxy = IRadioRadar::fromBinder(far.remote());
    ASSERT_NE(proxy, nullptr);

    // Larger than the 1,040,384 bytes a transaction may carry.
    const std::vector<uint8_t> huge(1040384, 0x5a);
    // The array alone fills the limit of 1,040,384 bytes. The header, the value and the count come
    // on top, which pushes the parcel over it.
    ndk::ScopedAStatus refused = proxy->sendRequest(1, huge);
    EXPECT_FALSE(refused.isOk());
    EXPECT_EQ(refused.getStatus(), STATUS_FAILED_TRANSACTION);

    // Transactions to one binder arrive in order, so the first one recorded shows whether the
    // refused one left.
    ASSERT_TRUE(proxy->sendRequest(2, {7}).isOk());
    ASSERT_TRUE(far.waitForCount(1));
    std::vector<RecordedTransaction> seen = far.transactions();
    ASSERT_EQ(seen.size(), 1u);
    // The value 2 and the single byte 7 identify the second request, so the one recorded
    // transaction cannot be the refused one.
    EXPECT_EQ(seen[0].body(), Wire().i32(2).byteArray({7}).bytes());
}

}  // namespace
