// What reaches a real implementation: recording objects of the three local-object bases sit
// behind loopback connections and are called through proxies made from the remote binders,
// or sent hand-made transactions, so every call crosses the whole marshalling path.

#include "radar_fixtures.h"
#include "scripted_binder.h"

#include <gtest/gtest.h>

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace radar_test;

// Sends a two-way transaction whose arguments `fill` writes, returning the first failing
// write's status; a failed write fails the test.
Outcome sendTwoWay(AIBinder* binder, transaction_code_t code,
                   const std::function<binder_status_t(AParcel*)>& fill) {
    // An empty `fill`, which is what passing nullptr gives, sends a transaction without arguments.
    // EXPECT notes a failed write but does not leave the calling test, so the result that comes
    // back is still compared.
    return transactRaw(binder, code, kTwoWayFlags, [&](AParcel* p) {
        if (fill) {
            EXPECT_EQ(STATUS_OK, fill(p)) << "the arguments could not be written";
        }
    });
}

// The three recording objects, each behind its own loopback, with a proxy for each.
struct Served {
    // The members build on each other in the order of declaration: objects, then the loopbacks
    // around their binders, then the proxies made from the remote ends. Moving a proxy above its
    // loopback would use the loopback before it is constructed. Destruction runs the other way, so
    // the proxies go before the connections they use.
    std::shared_ptr<RecordingRadar> radarImpl = ndk::SharedRefBase::make<RecordingRadar>();
    std::shared_ptr<RecordingResponse> responseImpl = ndk::SharedRefBase::make<RecordingResponse>();
    std::shared_ptr<RecordingIndication> indicationImpl = ndk::SharedRefBase::make<RecordingIndication>();
    Loopback radarLoop{radarImpl->asBinder().get()};
    Loopback responseLoop{responseImpl->asBinder().get()};
    Loopback indicationLoop{indicationImpl->asBinder().get()};
    std::shared_ptr<rr::IRadioRadar> radar = rr::IRadioRadar::fromBinder(radarLoop.remote());
    std::shared_ptr<rr::IRadioResponseRadar> response = rr::IRadioResponseRadar::fromBinder(responseLoop.remote());
    std::shared_ptr<rr::IRadioIndicationRadar> indication = rr::IRadioIndicationRadar::fromBinder(indicationLoop.remote());

    // fromBinder gives null for a binder it does not accept, so each pointer is tested before
    // isRemote is called through it. Tests assert this first, since a null or local proxy would
    // make their calls crash or skip the marshalling.
    bool proxiesAreRemote() const {
        return radar && radar->isRemote() && response && response->isRemote() && indication &&
               indication->isRemote();
    }
};

enum class Target { Radar, Response, Indication };

// The result refers to a log inside one of the served objects, so it must not be used after `s` is
// gone. The switch has no default, which lets a compiler warn about an enumerator that is not
// handled; Indication breaks out to the final return so that each path returns a value.
CallLog& logOf(Served& s, Target t) {
    switch (t) {
        case Target::Radar: return s.radarImpl->log;
        case Target::Response: return s.responseImpl->log;
        case Target::Indication: break;
    }
    return s.indicationImpl->log;
}

// This is the object's own local binder, used when a test writes a callback object into a parcel.
// To send a transaction to the object across the connection, use remoteOf instead.
ndk::SpAIBinder localOf(Served& s, Target t) {
    switch (t) {
        case Target::Radar: return s.radarImpl->asBinder();
        case Target::Response: return s.responseImpl->asBinder();
        case Target::Indication: break;
    }
    return s.indicationImpl->asBinder();
}

// This is the far end's view of the object. A transaction sent to it goes through the loopback,
// whereas the binder from localOf belongs to the same side as the object.
ndk::SpAIBinder remoteOf(Served& s, Target t) {
    switch (t) {
        case Target::Radar: return s.radarLoop.remote();
        case Target::Response: return s.responseLoop.remote();
        case Target::Indication: break;
    }
    return s.indicationLoop.remote();
}

// ---------------------------------------------------------------------------------------
// Proxy to implementation: the arguments arrive unchanged.

struct ArgumentCase {
    // The name becomes part of the test's name, so it must be unique within the suite and, as
    // GoogleTest requires, consist of letters, digits and underscores.
    std::string name;
    Target target;
    // The call takes the served objects as a parameter because the list of cases is built before
    // any test has made them.
    std::function<ndk::ScopedAStatus(Served&)> invoke;
    Call expected;
};
// Without this, GoogleTest would print a case as its raw bytes when a test fails.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

std::vector<ArgumentCase> argumentCases() {
    const std::vector<uint8_t> all = allByteValues();
    std::vector<int32_t> ints(4096);
    // The product is cut to 32 bits, so the values jump across the whole signed range: the first
    // is -1640531527 and the second 1013904242. The multiplier is odd, so no two of the 4096
    // elements are equal, and a lost or moved element changes the comparison.
    for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int32_t>(0x9e3779b9u * (i + 1));
    std::vector<uint8_t> large(200000);
    // Mixing in the higher bits of the index keeps the pattern from repeating every 256 bytes:
    // index 0 gives 0, while index 256 gives 0 ^ 1 = 1. A block copied to the wrong offset would
    // therefore not look right by accident.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));

    std::vector<ArgumentCase> cases;
    cases.push_back({"responseAcknowledgement", Target::Radar,
                     [](Served& s) { return s.radar->responseAcknowledgement(); },
                     named("responseAcknowledgement")});
    struct Request {
        const char* name;
        int32_t value;
        std::vector<uint8_t> data;
    };
    // Each row yields one case for sendRequest and one for sendRilRequest. The two take the same
    // argument types, so the recorded method name is what would reveal a mix-up of their codes.
    for (const Request& r : std::vector<Request>{{"ZeroAndEmpty", 0, {}},
                                                 {"MinusOneAndAllByteValues", -1, all},
                                                 {"Int32MinAndOneByte", kMin, {0x80}},
                                                 {"Int32MaxAndLargeArray", kMax, large}}) {
        const int32_t v = r.value;
        const std::vector<uint8_t> d = r.data;
        // The lambda captures by value because it runs long after this loop and its temporary
        // table are gone. The same holds for the other tables below.
        cases.push_back({std::string("sendRequest") + r.name, Target::Radar,
                         [=](Served& s) { return s.radar->sendRequest(v, d); }, call("sendRequest", v, d)});
        cases.push_back({std::string("sendRilRequest") + r.name, Target::Radar,
                         [=](Served& s) { return s.radar->sendRilRequest(v, d); },
                         call("sendRilRequest", v, d)});
    }
    struct Response {
        const char* name;
        int32_t a, b, c;
        std::vector<uint8_t> data;
    };
    // The last row has three different field values, 11, 22 and 33, so fields that were swapped or
    // read twice would show. The row of zeros could not reveal that.
    for (const Response& r : std::vector<Response>{{"ZeroInfoAndEmpty", 0, 0, 0, {}},
                                                   {"ExtremesAndAllByteValues", kMin, -1, kMax, all},
                                                   {"DistinctFieldsAndLargeArray", 11, 22, 33, large}}) {
        const rr::RadioResponseInfo i = info(r.a, r.b, r.c);
        const std::vector<uint8_t> d = r.data;
        // The expected fields are listed in the order in which info() takes them, which is also
        // the order the recorded call is compared in.
        const std::vector<int32_t> f = {r.a, r.b, r.c};
        cases.push_back({std::string("sendResponse") + r.name, Target::Response,
                         [=](Served& s) { return s.response->sendResponse(i, d); },
                         responseCall("sendResponse", f, d)});
        cases.push_back({std::string("sendRilResponse") + r.name, Target::Response,
                         [=](Served& s) { return s.response->sendRilResponse(i, d); },
                         responseCall("sendRilResponse", f, d)});
    }
    struct Indication {
        const char* name;
        int32_t type;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> ints;
    };
    // The two array columns serve different methods: `bytes` goes to radarInd and `ints` to
    // rilUnsolChrMsgInd. The type runs from the lowest to the highest int32, so a value that names
    // no known type must arrive unchanged as well.
    for (const Indication& r : std::vector<Indication>{{"TypeZeroAndEmpty", 0, {}, {}},
                                                       {"TypeMinusOne", -1, all, {0, -1, kMin, kMax}},
                                                       {"TypeInt32Min", kMin, {1}, ints},
                                                       {"TypeInt32Max", kMax, large, {7}}}) {
        const int32_t t = r.type;
        const std::vector<uint8_t> b = r.bytes;
        const std::vector<int32_t> n = r.ints;
        cases.push_back({std::string("radarInd") + r.name, Target::Indication,
                         [=](Served& s) { return s.indication->radarInd(type(t), b); },
                         call("radarInd", t, b)});
        cases.push_back({std::string("rilUnsolChrMsgInd") + r.name, Target::Indication,
                         [=](Served& s) { return s.indication->rilUnsolChrMsgInd(type(t), n); },
                         intsCall("rilUnsolChrMsgInd", t, n)});
    }
    cases.push_back({"setResponseFunctionsNullReferences", Target::Radar,
                     [](Served& s) { return s.radar->setResponseFunctions(nullptr, nullptr); },
                     referencesCall(false, false)});
    // A default object has no binder, so writing it to the parcel gives the null entry, and the
    // service cannot tell it from a reference that was null from the start.
    cases.push_back({"setResponseFunctionsDefaultObjectsArriveAsNull", Target::Radar,
                     [](Served& s) {
                         return s.radar->setResponseFunctions(
                                 ndk::SharedRefBase::make<rr::IRadioResponseRadarDefault>(),
                                 ndk::SharedRefBase::make<rr::IRadioIndicationRadarDefault>());
                     },
                     referencesCall(false, false)});
    // Passing one reference at a time shows that the two do not change places: this case must give
    // (true, false) and the next one (false, true).
    cases.push_back({"setResponseFunctionsResponseOnly", Target::Radar,
                     [](Served& s) { return s.radar->setResponseFunctions(s.responseImpl, nullptr); },
                     referencesCall(true, false)});
    cases.push_back({"setResponseFunctionsIndicationOnly", Target::Radar,
                     [](Served& s) { return s.radar->setResponseFunctions(nullptr, s.indicationImpl); },
                     referencesCall(false, true)});
    return cases;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ReachTheImplementationUnchangedThroughTheProxy) {
    const ArgumentCase& c = GetParam();
    Served s;
    // The cases call through the proxies without checking them, so a missing one has to stop the
    // test here.
    ASSERT_TRUE(s.proxiesAreRemote());

    // The proxy methods are one-way, so an ok status says that the transaction was sent and not
    // that the object has run. The log is therefore waited on before it is read.
    ndk::ScopedAStatus status = c.invoke(s);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    CallLog& log = logOf(s, c.target);
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_EQ(log.calls(), std::vector<Call>{c.expected});
}

// The lambda's parameter hides the fixtures' info() function, which is harmless here because the
// body needs nothing but the case's name.
INSTANTIATE_TEST_SUITE_P(AllMethods, Arguments, ::testing::ValuesIn(argumentCases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST(SetResponseFunctionsDispatch, ServiceReceivesProxiesThatReachTheClientsCallbackObjects) {
    Served service;  // only the radar side is used as the service here
    auto clientResponse = ndk::SharedRefBase::make<RecordingResponse>();
    auto clientIndication = ndk::SharedRefBase::make<RecordingIndication>();

    ASSERT_TRUE(service.radar->setResponseFunctions(clientResponse, clientIndication).isOk());
    ASSERT_TRUE(service.radarImpl->log.waitForCount(1));
    // The recording object keeps the references it was given, which lets the test act as the
    // service and call back through them after setResponseFunctions has returned.
    auto [response, indication] = service.radarImpl->keptReferences();
    ASSERT_NE(response, nullptr);
    ASSERT_NE(indication, nullptr);
    // The service is on the far side of a connection: it holds proxies, not the objects.
    EXPECT_TRUE(response->isRemote());
    EXPECT_TRUE(indication->isRemote());
    // The two pointers have different static types, so both are turned into void* to compare plain
    // addresses.
    EXPECT_NE(static_cast<void*>(response.get()), static_cast<void*>(clientResponse.get()));

    // These calls run in the opposite direction, from service to client. They are one-way too,
    // hence the waits on the client's logs before the first entry of each is read.
    ASSERT_TRUE(response->sendRilResponse(info(1, -2, 3), {0xaa}).isOk());
    ASSERT_TRUE(indication->radarInd(type(kMin), {0xbb, 0xcc}).isOk());
    ASSERT_TRUE(clientResponse->log.waitForCount(1));
    ASSERT_TRUE(clientIndication->log.waitForCount(1));
    EXPECT_EQ(clientResponse->log.calls()[0], responseCall("sendRilResponse", {1, -2, 3}, {0xaa}));
    EXPECT_EQ(clientIndication->log.calls()[0], call("radarInd", kMin, {0xbb, 0xcc}));
    // The service object would otherwise hold its two references until `service` is destroyed.
    service.radarImpl->dropReferences();
}

TEST(Dispatch, ImplementationReturningErrorsStillSucceedsOnBothSides) {
    Served s;
    ASSERT_TRUE(s.proxiesAreRemote());
    // Each entry is a function and not a ready status, because ScopedAStatus owns its status and
    // cannot be copied, while the same error is needed for many calls. STATUS_UNKNOWN_TRANSACTION
    // is also the dispatcher's own answer to an unserved code, so the test shows that such a
    // result from the method is not passed on either.
    const std::vector<std::function<ndk::ScopedAStatus()>> errors = {
            [] { return ndk::ScopedAStatus::fromServiceSpecificError(42); },
            [] { return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); },
            [] { return ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT); },
            [] { return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION); },
    };
    size_t round = 0;
    for (const auto& error : errors) {
        SCOPED_TRACE(round);
        // The three logs get the same answer at the start of a round, so the one-way and the
        // two-way calls of that round both run into the error.
        s.radarImpl->log.answerWith(error);
        s.responseImpl->log.answerWith(error);
        s.indicationImpl->log.answerWith(error);

        // The proxy's one-way calls report only that the transaction left.
        EXPECT_TRUE(s.radar->responseAcknowledgement().isOk());
        EXPECT_TRUE(s.radar->sendRequest(1, {1}).isOk());
        EXPECT_TRUE(s.radar->setResponseFunctions(nullptr, nullptr).isOk());
        EXPECT_TRUE(s.radar->sendRilRequest(2, {2}).isOk());
        EXPECT_TRUE(s.response->sendResponse(info(1, 2, 3), {3}).isOk());
        EXPECT_TRUE(s.response->sendRilResponse(info(4, 5, 6), {4}).isOk());
        EXPECT_TRUE(s.indication->radarInd(type(1), {5}).isOk());
        EXPECT_TRUE(s.indication->rilUnsolChrMsgInd(type(2), {6}).isOk());

        // Let the one-way calls run before the two-way ones, which may otherwise overtake them.
        ASSERT_TRUE(s.radarImpl->log.waitForCount(8 * round + 4));
        ASSERT_TRUE(s.responseImpl->log.waitForCount(4 * round + 2));
        ASSERT_TRUE(s.indicationImpl->log.waitForCount(4 * round + 2));

        // The same calls sent two-way show the dispatcher's own result: ok, with no reply.
        auto expectOk = [](const Outcome& r) {
            EXPECT_EQ(r.status, STATUS_OK);
            EXPECT_NE(r.reply.get(), nullptr);
            EXPECT_EQ(parcelSize(r.reply.get()), 0);
        };
        ndk::SpAIBinder radarBinder = s.radarLoop.remote();
        ndk::SpAIBinder responseBinder = s.responseLoop.remote();
        ndk::SpAIBinder indicationBinder = s.indicationLoop.remote();
        // The two-way calls repeat the one-way calls of this round with the same arguments in the
        // same order, so that both halves leave equal entries in the logs.
        expectOk(sendTwoWay(radarBinder.get(), 1, nullptr));
        expectOk(sendTwoWay(radarBinder.get(), 2, [](AParcel* p) { return Words(p).i32(1).bytes({1}).status(); }));
        expectOk(sendTwoWay(radarBinder.get(), 3,
                             [](AParcel* p) { return Words(p).binder(nullptr).binder(nullptr).status(); }));
        expectOk(sendTwoWay(radarBinder.get(), 4, [](AParcel* p) { return Words(p).i32(2).bytes({2}).status(); }));
        // The words are the presence marker, then the body size, then the three fields. The size
        // counts its own four bytes, so three int32 fields give 4 + 12 = 16.
        expectOk(sendTwoWay(responseBinder.get(), 1, [](AParcel* p) {
            return Words(p).i32(1).i32(16).i32(1).i32(2).i32(3).bytes({3}).status();
        }));
        expectOk(sendTwoWay(responseBinder.get(), 2, [](AParcel* p) {
            return Words(p).i32(1).i32(16).i32(4).i32(5).i32(6).bytes({4}).status();
        }));
        expectOk(sendTwoWay(indicationBinder.get(), 1,
                             [](AParcel* p) { return Words(p).i32(1).bytes({5}).status(); }));
        expectOk(sendTwoWay(indicationBinder.get(), 2,
                             [](AParcel* p) { return Words(p).i32(2).ints({6}).status(); }));
        ++round;
    }
    const std::vector<Call> radarRound = {named("responseAcknowledgement"), call("sendRequest", 1, {1}),
                                          referencesCall(false, false), call("sendRilRequest", 2, {2})};
    const std::vector<Call> responseRound = {responseCall("sendResponse", {1, 2, 3}, {3}),
                                             responseCall("sendRilResponse", {4, 5, 6}, {4})};
    const std::vector<Call> indicationRound = {call("radarInd", 1, {5}), intsCall("rilUnsolChrMsgInd", 2, {6})};
    std::vector<Call> radarAll, responseAll, indicationAll;
    // Each error contributes two equal runs, one-way and then two-way, so four errors give eight
    // repeats and a radar log of 32 calls. The comparison covers order as well, which holds
    // because each half is waited for before the next one starts.
    for (size_t i = 0; i < 2 * errors.size(); ++i) {
        radarAll.insert(radarAll.end(), radarRound.begin(), radarRound.end());
        responseAll.insert(responseAll.end(), responseRound.begin(), responseRound.end());
        indicationAll.insert(indicationAll.end(), indicationRound.begin(), indicationRound.end());
    }
    EXPECT_EQ(s.radarImpl->log.calls(), radarAll);
    EXPECT_EQ(s.responseImpl->log.calls(), responseAll);
    EXPECT_EQ(s.indicationImpl->log.calls(), indicationAll);
}

// ---------------------------------------------------------------------------------------
// Hand-made transactions: malformed arguments leave the method uncalled with the failing
// read's status; well-formed ones (the controls) prove the hand-made path itself.

struct RawCase {
    // As above, the name ends up in the test's name and has to be unique. The loops below build it
    // from the method or the code so that repeated cases stay apart.
    std::string name;
    Target target;
    transaction_code_t code;
    // Writes the arguments; may use the served binders (to send binders of other interfaces).
    std::function<binder_status_t(AParcel*, Served&)> fill;
    // The expected dispatcher result, computed when the case runs.
    std::function<binder_status_t()> expectedStatus;
    // An empty list means that the method must not be called. The test then also insists that the
    // expected status is an error.
    std::vector<Call> expectedCalls;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// This wraps a status known in advance, so that fixed results and those asked of the platform
// through asRead have the same type.
std::function<binder_status_t()> is(binder_status_t s) {
    return [s] { return s; };
}
// The status the platform's own read gives for `words` alone; the dispatcher must hand back
// exactly that code when it meets the same bytes. `readStatus` is one of the
// fixtures' ...ReadStatus functions.
using ReadStatus = binder_status_t (*)(const std::function<void(AParcel*)>&);
// `words` holds just the part that the failing read would see, without the arguments already
// consumed. For the parcel {5, 9, 0x04030201} the 5 is read as the int32, so the array read is
// probed with {9, 0x04030201}. The probe runs when the case runs, not when the list is built.
std::function<binder_status_t()> asRead(std::vector<int32_t> words, ReadStatus readStatus) {
    return [words, readStatus] { return readStatus([&](AParcel* p) { writeInt32s(p, words); }); };
}
using Fill = std::function<binder_status_t(AParcel*, Served&)>;
// The words are copied into the returned function, since the list passed in is gone by the time
// the case runs. An empty list gives a parcel without arguments.
Fill words(std::vector<int32_t> w) {
    return [w](AParcel* p, Served&) {
        Words out(p);
        for (int32_t v : w) out.i32(v);
        return out.status();
    };
}
// Writes the binders of the served callback objects `first` and `second`, in this order.
Fill binders(Target first, Target second) {
    // The local binders are written directly, without writeToParcel, which makes it possible to
    // put a binder into the slot of the other interface.
    return [first, second](AParcel* p, Served& s) {
        return Words(p).binder(localOf(s, first).get()).binder(localOf(s, second).get()).status();
    };
}

std::vector<RawCase> rawCases() {
    std::vector<RawCase> c;
    const std::vector<uint8_t> three = {1, 2, 3};

    // IRadioRadar.
    c.push_back({"AckIgnoresTrailingData", Target::Radar, 1, words({7, 8}), is(STATUS_OK),
                 {named("responseAcknowledgement")}});
    // Codes 2 and 4 both take an int32 followed by a byte array, so one set of cases serves both.
    // The failing cases cut the parcel off at each read in turn.
    for (transaction_code_t code : {2u, 4u}) {
        const std::string m = code == 2 ? "sendRequest" : "sendRilRequest";
        c.push_back({m + "WellFormed", Target::Radar, code,
                     [three](AParcel* p, Served&) { return Words(p).i32(-7).bytes(three).status(); },
                     is(STATUS_OK), {call(m, -7, three)}});
        c.push_back({m + "WithoutArguments", Target::Radar, code, words({}), asRead({}, int32ReadStatus), {}});
        // The int32 is read successfully and the array read then starts at the end of the data, so
        // the probe is an empty parcel.
        c.push_back({m + "WithoutArray", Target::Radar, code, words({5}), asRead({}, byteArrayReadStatus), {}});
        // The count announces nine bytes but a single word, four bytes, follows.
        c.push_back({m + "TruncatedArray", Target::Radar, code, words({5, 9, 0x04030201}),
                     asRead({9, 0x04030201}, byteArrayReadStatus), {}});
        // A count of -1 marks a null array. The method's array cannot be null, so the read fails
        // instead of delivering an empty array.
        c.push_back({m + "NullArray", Target::Radar, code, words({5, -1}), asRead({-1}, byteArrayReadStatus), {}});
        // The largest count with nothing behind it must fail with the platform's error and leave
        // the method uncalled; it must not lead to an attempt to deliver that many bytes.
        c.push_back({m + "HugeCountWithNoData", Target::Radar, code, words({5, kMax}),
                     asRead({kMax}, byteArrayReadStatus), {}});
    }
    c.push_back({"setResponseFunctionsWithoutEntries", Target::Radar, 3, words({}), asRead({}, binderReadStatus), {}});
    // The first entry is valid and the second read runs into the end of the parcel. One good
    // reference is not enough: the method is not called with half of its arguments.
    c.push_back({"setResponseFunctionsWithOneEntry", Target::Radar, 3,
                 [](AParcel* p, Served& s) { return Words(p).binder(s.responseImpl->asBinder().get()).status(); },
                 asRead({}, binderReadStatus), {}});
    // Bytes that look like a binder entry are not one: no binder can be forged.
    c.push_back({"setResponseFunctionsForgedEntries", Target::Radar, 3,
                 words({1, kStabilityVintf, 0, 0, 1, kStabilityVintf, 0, 0}),
                 asRead({1, kStabilityVintf, 0, 0}, binderReadStatus), {}});
    // A reference of the wrong interface does not fail the transaction. Both entries are swapped
    // here, so both arrive as null and the method is still called, which means an implementation
    // has to expect null even from a well-formed parcel.
    c.push_back({"setResponseFunctionsEntriesOfTheOtherInterfaceArriveNull", Target::Radar, 3,
                 binders(Target::Indication, Target::Response), is(STATUS_OK), {referencesCall(false, false)}});
    // The same binder is sent twice: it is wrong for the first place and right for the second, so
    // the checks on the two places are shown to be independent.
    c.push_back({"setResponseFunctionsIndicationFirstGivesNullResponse", Target::Radar, 3,
                 binders(Target::Indication, Target::Indication), is(STATUS_OK), {referencesCall(false, true)}});
    c.push_back({"setResponseFunctionsRightEntries", Target::Radar, 3,
                 binders(Target::Response, Target::Indication), is(STATUS_OK), {referencesCall(true, true)}});
    // Code 0 lies below the first method and 5 is the first one past the four that are served. The
    // code goes into the name in decimal, so the last case is called RadarCode16777213IsNotServed.
    for (transaction_code_t code : {0u, 5u, 6u, 0x00fffffdu})
        c.push_back({"RadarCode" + std::to_string(code) + "IsNotServed", Target::Radar, code, words({1, 0}),
                     is(STATUS_UNKNOWN_TRANSACTION), {}});

    // IRadioResponseRadar: marker, body (size, three fields), byte array.
    for (transaction_code_t code : {1u, 2u}) {
        const std::string m = code == 1 ? "sendResponse" : "sendRilResponse";
        // This puts a valid byte array after the given words. A case built with it can therefore
        // fail only because of its marker or body, and a successful one shows that reading went on
        // at the right position after the body.
        auto with = [three](std::vector<int32_t> head) {
            return Fill([head, three](AParcel* p, Served&) {
                Words out(p);
                for (int32_t v : head) out.i32(v);
                return out.bytes(three).status();
            });
        };
        c.push_back({m + "WellFormed", Target::Response, code, with({1, 16, kMin, 0, kMax}), is(STATUS_OK),
                     {responseCall(m, {kMin, 0, kMax}, three)}});
        // The marker is tested against zero and not against 1, so 7 counts as present too.
        c.push_back({m + "AnyNonZeroMarkerIsPresent", Target::Response, code, with({7, 16, 1, 2, 3}),
                     is(STATUS_OK), {responseCall(m, {1, 2, 3}, three)}});
        c.push_back({m + "MarkerZeroIsUnexpectedNull", Target::Response, code, with({0, 16, 1, 2, 3}),
                     is(STATUS_UNEXPECTED_NULL), {}});
        // The size includes its own four bytes, so 3 is the largest value that is too small, and
        // 4, accepted further down, is the smallest valid one.
        c.push_back({m + "BodySize3IsBadValue", Target::Response, code, with({1, 3, 1, 2, 3}),
                     is(STATUS_BAD_VALUE), {}});
        c.push_back({m + "BodySize0IsBadValue", Target::Response, code, with({1, 0, 1, 2, 3}),
                     is(STATUS_BAD_VALUE), {}});
        c.push_back({m + "NegativeBodySizeIsBadValue", Target::Response, code, with({1, -16, 1, 2, 3}),
                     is(STATUS_BAD_VALUE), {}});
        // The body starts at offset 4, behind the marker. Adding 2147483647 to that gives
        // 2147483651, which does not fit an int32, so the size is refused before it is used to
        // work out the end of the body.
        c.push_back({m + "BodySizePastInt32MaxIsBadValue", Target::Response, code, with({1, kMax, 1, 2, 3}),
                     is(STATUS_BAD_VALUE), {}});
        // A size of 4 covers nothing but the size word. The three fields keep the value 0, and the
        // byte array is read straight after it.
        c.push_back({m + "BodySize4ReadsNoField", Target::Response, code, with({1, 4}), is(STATUS_OK),
                     {responseCall(m, {0, 0, 0}, three)}});
        // A size of 8 leaves room for one field, so 99 is read and the other two stay 0. A shorter
        // body is accepted this way, as a sender with fewer fields would write it.
        c.push_back({m + "BodySize8ReadsTheFirstFieldOnly", Target::Response, code, with({1, 8, 99}),
                     is(STATUS_OK), {responseCall(m, {99, 0, 0}, three)}});
        // The size of 24 covers itself and five words, two more than the known fields. Reading
        // must continue behind them: if the extra words were not skipped, the first -1 would be
        // taken as the count of the byte array and the call would fail.
        c.push_back({m + "LongerBodyIsSkipped", Target::Response, code, with({1, 24, 4, 5, 6, -1, -1}),
                     is(STATUS_OK), {responseCall(m, {4, 5, 6}, three)}});
        // With the marker alone, the read that fails is that of the body size, hence the status of
        // a plain int32 read.
        c.push_back({m + "MarkerOnly", Target::Response, code, words({1}), asRead({}, int32ReadStatus), {}});
        c.push_back({m + "WithoutArray", Target::Response, code, words({1, 16, 1, 2, 3}),
                     asRead({}, byteArrayReadStatus), {}});
        // The body is complete here, so the failure comes from the array: nine bytes are announced
        // and four are present.
        c.push_back({m + "TruncatedArray", Target::Response, code, words({1, 16, 1, 2, 3, 9, 0}),
                     asRead({9, 0}, byteArrayReadStatus), {}});
        c.push_back({m + "NullArray", Target::Response, code, words({1, 16, 1, 2, 3, -1}),
                     asRead({-1}, byteArrayReadStatus), {}});
    }
    for (transaction_code_t code : {0u, 3u, 4u})
        c.push_back({"ResponseCode" + std::to_string(code) + "IsNotServed", Target::Response, code,
                     words({1, 16, 1, 2, 3, 0}), is(STATUS_UNKNOWN_TRANSACTION), {}});

    // IRadioIndicationRadar: type, then a byte array (1) or an int32 array (2).
    c.push_back({"radarIndWellFormed", Target::Indication, 1,
                 [three](AParcel* p, Served&) { return Words(p).i32(kMax).bytes(three).status(); }, is(STATUS_OK),
                 {call("radarInd", kMax, three)}});
    c.push_back({"radarIndWithoutArguments", Target::Indication, 1, words({}), asRead({}, int32ReadStatus), {}});
    c.push_back({"radarIndWithoutArray", Target::Indication, 1, words({3}), asRead({}, byteArrayReadStatus), {}});
    // Five bytes are announced and a single word of four follows, so the array falls short by one
    // byte.
    c.push_back({"radarIndTruncatedArray", Target::Indication, 1, words({3, 5, 0x01010101}),
                 asRead({5, 0x01010101}, byteArrayReadStatus), {}});
    c.push_back({"radarIndNullArray", Target::Indication, 1, words({3, -1}), asRead({-1}, byteArrayReadStatus), {}});
    c.push_back({"rilUnsolChrMsgIndWellFormed", Target::Indication, 2,
                 [](AParcel* p, Served&) { return Words(p).i32(kMin).ints({kMin, -1, 0, kMax}).status(); },
                 is(STATUS_OK), {intsCall("rilUnsolChrMsgInd", kMin, {kMin, -1, 0, kMax})}});
    // Code 2 carries int32 elements, so from here on the expected status comes from the int32
    // array read and not from the byte array read.
    c.push_back({"rilUnsolChrMsgIndWithoutArray", Target::Indication, 2, words({3}), asRead({}, int32ArrayReadStatus), {}});
    // Three elements are announced and two are there. Elements that could have been read must not
    // reach the method as a shorter array.
    c.push_back({"rilUnsolChrMsgIndTruncatedArray", Target::Indication, 2, words({3, 3, 10, 20}),
                 asRead({3, 10, 20}, int32ArrayReadStatus), {}});
    c.push_back({"rilUnsolChrMsgIndNullArray", Target::Indication, 2, words({3, -1}), asRead({-1}, int32ArrayReadStatus), {}});
    c.push_back({"rilUnsolChrMsgIndHugeCountWithNoData", Target::Indication, 2, words({3, kMax}),
                 asRead({kMax}, int32ArrayReadStatus), {}});
    for (transaction_code_t code : {0u, 3u, 4u})
        c.push_back({"IndicationCode" + std::to_string(code) + "IsNotServed", Target::Indication, code,
                     words({1, 0}), is(STATUS_UNKNOWN_TRANSACTION), {}});
    return c;
}

class HandMade : public ::testing::TestWithParam<RawCase> {};

TEST_P(HandMade, TransactionGivesTheExpectedResultAndCallsOnlyWhenEveryReadSucceeded) {
    const RawCase& c = GetParam();
    Served s;
    // The status is worked out before the transaction is sent, from a read of its own, so the
    // dispatcher's behaviour cannot influence what it is compared with.
    const binder_status_t expected = c.expectedStatus();
    if (c.expectedCalls.empty()) {
        // A failing case must fail for a reason the platform reports.
        ASSERT_NE(expected, STATUS_OK);
    }

    ndk::SpAIBinder binder = remoteOf(s, c.target);
    // `fill` gets the same served objects that the transaction is sent to, so the binders it
    // writes belong to objects that live until the end of the test.
    Outcome r = sendTwoWay(binder.get(), c.code, [&](AParcel* p) { return c.fill(p, s); });
    EXPECT_EQ(r.status, expected);
    // A failed transaction may come back without a reply parcel, which is fine. If there is one it
    // has to be empty, whether the call failed or succeeded.
    if (r.reply.get() != nullptr) {
        EXPECT_EQ(parcelSize(r.reply.get()), 0) << "the dispatcher wrote a reply";
    }

    // The call was two-way, so the dispatcher has finished: whatever it called is recorded.
    EXPECT_EQ(logOf(s, c.target).calls(), c.expectedCalls);
    // Cases that deliver callback references leave them stored in the radar object, and dropping
    // them here lets them go before the connections are torn down.
    s.radarImpl->dropReferences();
}

// rawCases() runs when the tests are registered, before any test body. That is why the cases hold
// functions for filling the parcel and for the expected status instead of finished parcels and
// codes.
INSTANTIATE_TEST_SUITE_P(AllMethods, HandMade, ::testing::ValuesIn(rawCases()),
                         [](const ::testing::TestParamInfo<RawCase>& info) { return info.param.name; });

}  // namespace
