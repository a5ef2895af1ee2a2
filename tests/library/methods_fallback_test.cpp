// What a proxy's method returns when its peer does not serve the code, with and without a
// default implementation. A default, once installed, stays for the whole process, so each
// interface's test walks through its states in order, starting with none installed. ctest
// runs every test in a process of its own; run as one program, the typed tests come first,
// before the last test installs a radar default of its own.
//
// A one-way transaction to a binder behind a connection is queued and reports nothing back,
// so STATUS_UNKNOWN_TRANSACTION reaches a proxy only from a binder whose transaction runs
// synchronously: here an in-process far end of the interface's descriptor that answers with
// a scripted status. The loopback case shows the other side: the proxy reports ok and the
// default is left alone.

#include "radar_fixtures.h"
#include "scripted_binder.h"

#include <gtest/gtest.h>

#include <android/binder_interface_utils.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace radar_test;

template <typename IX>
struct Method {
    std::string name;
    transaction_code_t code;
    std::function<ndk::ScopedAStatus(IX&)> invoke;
    Call expected;  // what the default receives
};

// Every method of the family's interface, with the call a default receives for it.
template <typename F>
std::vector<Method<typename F::IX>> methodsOf();

template <>
std::vector<Method<rr::IRadioRadar>> methodsOf<RadarFamily>() {
    using IX = rr::IRadioRadar;
    return {{"responseAcknowledgement", 1, [](IX& x) { return x.responseAcknowledgement(); },
             named("responseAcknowledgement")},
            {"sendRequest", 2, [](IX& x) { return x.sendRequest(kMin, {0, 255}); },
             call("sendRequest", kMin, {0, 255})},
            {"setResponseFunctions", 3, [](IX& x) { return x.setResponseFunctions(nullptr, nullptr); },
             referencesCall(false, false)},
            {"sendRilRequest", 4, [](IX& x) { return x.sendRilRequest(kMax, {}); },
             call("sendRilRequest", kMax, {})}};
}

template <>
std::vector<Method<rr::IRadioResponseRadar>> methodsOf<ResponseFamily>() {
    using IX = rr::IRadioResponseRadar;
    return {{"sendResponse", 1, [](IX& x) { return x.sendResponse(info(-1, 0, 1), {9}); },
             responseCall("sendResponse", {-1, 0, 1}, {9})},
            {"sendRilResponse", 2, [](IX& x) { return x.sendRilResponse(info(kMin, kMax, 5), {}); },
             responseCall("sendRilResponse", {kMin, kMax, 5}, {})}};
}

template <>
std::vector<Method<rr::IRadioIndicationRadar>> methodsOf<IndicationFamily>() {
    using IX = rr::IRadioIndicationRadar;
    return {{"radarInd", 1, [](IX& x) { return x.radarInd(type(-3), {1, 2, 3}); },
             call("radarInd", -3, {1, 2, 3})},
            {"rilUnsolChrMsgInd", 2, [](IX& x) { return x.rilUnsolChrMsgInd(type(kMax), {kMin}); },
             intsCall("rilUnsolChrMsgInd", kMax, {kMin})}};
}

template <typename F>
class Fallback : public ::testing::Test {};
TYPED_TEST_SUITE(Fallback, AllFamilies);

TYPED_TEST(Fallback, UnservedCodeGivesMinus74ThenTheInstalledDefaultsOwnStatus) {
    using IX = typename TypeParam::IX;
    const auto methods = methodsOf<TypeParam>();
    FixedAnswerBinder<TypeParam> far(STATUS_UNKNOWN_TRANSACTION);
    auto proxy = ndk::SharedRefBase::make<typename TypeParam::BpX>(far.binder());

    // No default installed: the proxy passes -74 on.
    ASSERT_EQ(IX::getDefaultImpl(), nullptr);
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        expectTransportStatus(STATUS_UNKNOWN_TRANSACTION, m.invoke(*proxy));
    }
    std::vector<transaction_code_t> expectedCodes;
    for (const auto& m : methods) expectedCodes.push_back(m.code);
    EXPECT_EQ(far.codes(), expectedCodes);

    // A default that records what reaches it and answers with a status of its own.
    auto counting = ndk::SharedRefBase::make<typename TypeParam::RecordingDefault>();
    counting->log.answerWith([] { return ndk::ScopedAStatus::fromServiceSpecificError(77); });
    ASSERT_TRUE(IX::setDefaultImpl(counting));
    std::vector<Call> expectedCalls;
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        ndk::ScopedAStatus s = m.invoke(*proxy);
        EXPECT_EQ(s.getExceptionCode(), EX_SERVICE_SPECIFIC);
        EXPECT_EQ(s.getServiceSpecificError(), 77);
        expectedCalls.push_back(m.expected);
    }
    EXPECT_EQ(counting->log.calls(), expectedCalls);

    // Any other transport failure is passed on and the default is not asked.
    for (binder_status_t failure : {STATUS_BAD_VALUE, STATUS_DEAD_OBJECT, STATUS_FAILED_TRANSACTION}) {
        far.answer(failure);
        for (const auto& m : methods) {
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.invoke(*proxy).getStatus(), failure);
        }
    }
    // An ok transport is ok, also with a default installed.
    far.answer(STATUS_OK);
    for (const auto& m : methods) EXPECT_TRUE(m.invoke(*proxy).isOk()) << m.name;
    EXPECT_EQ(counting->log.calls(), expectedCalls);

    // Through a connection a one-way call reports only that it left: the far end's -74 never
    // comes back, and the default stays out of it.
    ScriptedRemote remote(IX::descriptor, [](transaction_code_t, const AParcel*, AParcel*) {
        return binder_status_t{STATUS_UNKNOWN_TRANSACTION};
    });
    std::shared_ptr<IX> remoteProxy = IX::fromBinder(remote.remote());
    ASSERT_NE(remoteProxy, nullptr);
    for (const auto& m : methods) EXPECT_TRUE(m.invoke(*remoteProxy).isOk()) << m.name;
    ASSERT_TRUE(remote.waitForCount(methods.size()));
    EXPECT_EQ(counting->log.calls(), expectedCalls);

    // A dead connection fails at once with its own status, not the default's.
    remote.cut();
    for (const auto& m : methods) EXPECT_EQ(m.invoke(*remoteProxy).getStatus(), STATUS_DEAD_OBJECT) << m.name;
    EXPECT_EQ(counting->log.calls(), expectedCalls);

    // The package's own default answers -74 again; installing it releases the counting one.
    std::weak_ptr<typename TypeParam::RecordingDefault> weakCounting = counting;
    counting.reset();
    far.answer(STATUS_UNKNOWN_TRANSACTION);
    ASSERT_TRUE(IX::setDefaultImpl(ndk::SharedRefBase::make<typename TypeParam::Default>()));
    EXPECT_TRUE(weakCounting.expired());
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        expectTransportStatus(STATUS_UNKNOWN_TRANSACTION, m.invoke(*proxy));
    }
}

// The fallback gets the caller's very references, not copies made on the way.
TEST(RadarFallback, DefaultReceivesTheCallersCallbackObjects) {
    FixedAnswerBinder<RadarFamily> far(STATUS_UNKNOWN_TRANSACTION);
    auto proxy = ndk::SharedRefBase::make<rr::BpRadioRadar>(far.binder());
    auto counting = ndk::SharedRefBase::make<RadarFamily::RecordingDefault>();
    ASSERT_TRUE(rr::IRadioRadar::setDefaultImpl(counting));
    auto response = ndk::SharedRefBase::make<RecordingResponse>();
    auto indication = ndk::SharedRefBase::make<RecordingIndication>();

    EXPECT_TRUE(proxy->setResponseFunctions(response, indication).isOk());
    auto [gotResponse, gotIndication] = counting->keptReferences();
    EXPECT_EQ(gotResponse, response);
    EXPECT_EQ(gotIndication, indication);
    counting->dropReferences();
}

}  // namespace
