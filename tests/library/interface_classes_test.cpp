// Identity, lifetime and parcel form of the interface objects: a local object's binder, the
// proxies fromBinder makes, interface references in parcels, and the default implementation
// slot before anything is installed. No test in this program installs a default
// implementation, so every one of them may rely on there being none.

#include <binder_host/inspect.h>

#include <thread>

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace radar_test {
namespace {

// The fixture is empty, so each test body makes the objects it needs and nothing passes from one
// test to the next through it. Each TYPED_TEST below runs once per type in AllFamilies, so a body
// may use nothing that is special to one interface.
template <typename F>
class InterfaceClasses : public ::testing::Test {};
TYPED_TEST_SUITE(InterfaceClasses, AllFamilies, FamilyNames);

// True while something still holds a strong reference to the binder behind `weak`.
bool stillAlive(AIBinder_Weak* weak) {
    // A successful promote hands back a new strong reference. It has to be given up again here, or
    // the probe itself would keep the binder alive and upset the lifetime checks that follow it.
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    if (promoted == nullptr) return false;
    AIBinder_decStrong(promoted);
    return true;
}

TYPED_TEST(InterfaceClasses, StaticsNameTheInterfaceAndThePackageVersion) {
    using F = TypeParam;
    // The descriptor is compared by its characters, not its address, so the two constants may live
    // in different places.
    EXPECT_STREQ(F::kDescriptor, F::IX::descriptor);
    EXPECT_EQ(kPackageHash, F::IX::hash);
    EXPECT_EQ(kPackageVersion, F::IX::version);
}

TYPED_TEST(InterfaceClasses, TheRegisteredClassNamesEachOrdinaryMethodByItsCode) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    ndk::SpAIBinder binder = object->asBinder();
    // AIBinder_getClass returns a pointer to const, while AIBinder_Class_getFunctionName takes a
    // non-const one. The cast only bridges the two signatures; the class is just read.
    auto* clazz = const_cast<AIBinder_Class*>(AIBinder_getClass(binder.get()));
    const std::vector<std::string> names = F::methodNames();
    // This ties the list of names to the code range before the loop uses it.
    // FIRST_CALL_TRANSACTION is 1, so an interface with four methods has codes 1 to 4 and its
    // first unserved code is 5. The lookup after the loop checks that the table really ends there.
    ASSERT_EQ(F::kFirstUnservedCode, FIRST_CALL_TRANSACTION + names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const char* name =
            AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION + transaction_code_t(i));
        ASSERT_NE(nullptr, name) << "code " << FIRST_CALL_TRANSACTION + i;
        EXPECT_EQ(names[i], name);
    }
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(clazz, F::kFirstUnservedCode));
}

TYPED_TEST(InterfaceClasses, ALocalObjectHasNoBinderUntilItsFirstAsBinder) {
    using F = TypeParam;
    // The count covers live binders made elsewhere too, so the test compares against a starting
    // value instead of zero. It is read before the object is made, so that a binder created by the
    // constructor would show up in the first check.
    const int64_t before = AIBinderHost_liveBinderCount();
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    EXPECT_EQ(before, AIBinderHost_liveBinderCount());
    ndk::SpAIBinder binder = object->asBinder();
    ASSERT_NE(nullptr, binder.get());
    EXPECT_EQ(before + 1, AIBinderHost_liveBinderCount());
}

TYPED_TEST(InterfaceClasses, AsBinderKeepsOneIdentityWhileHeldAndMakesANewOneAfterRelease) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    ndk::SpAIBinder first = object->asBinder();
    ASSERT_NE(nullptr, first.get());
    EXPECT_FALSE(AIBinder_isRemote(first.get()));
    EXPECT_TRUE(AIBinderHost_isVintfStable(first.get()));
    // The binder returned by this second call is a temporary that goes away at the end of the
    // statement. That leaves `first` as the test's one strong reference, which the release below
    // depends on.
    EXPECT_EQ(first.get(), object->asBinder().get());

    // The weak reference lets the test ask about the first binder after its release without
    // keeping it alive. Comparing the addresses of `first` and `second` would prove nothing, since
    // a new binder may be allocated where the old one was.
    ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    first.set(nullptr);
    // Only the object's own weak reference is left, so the binder is gone.
    ASSERT_FALSE(stillAlive(firstWeak.get()));

    ndk::SpAIBinder second = object->asBinder();
    ASSERT_NE(nullptr, second.get());
    EXPECT_TRUE(AIBinderHost_isVintfStable(second.get()));
    // Making the second binder must not bring the first one back: the object gets a fresh binder,
    // and old weak references stay dead.
    EXPECT_FALSE(stillAlive(firstWeak.get()));
    // The new binder is still tied to the same object, so the way back from binder to object works
    // as it did for the first.
    EXPECT_EQ(object.get(), F::IX::fromBinder(second).get());
}

TYPED_TEST(InterfaceClasses, TheBinderKeepsItsObjectAliveUntilTheBinderIsDestroyed) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    // A weak_ptr watches the object without adding an owner. Once `object` is reset, the binder is
    // what keeps the object alive.
    std::weak_ptr<typename F::Local> watch = object;
    ndk::SpAIBinder binder = object->asBinder();
    object.reset();
    EXPECT_FALSE(watch.expired());
    // Both the locked pointer and the fromBinder result are temporaries that end with this
    // statement. Were either kept in a variable, the object would outlive the release of the
    // binder and the last check would fail.
    EXPECT_EQ(watch.lock().get(), F::IX::fromBinder(binder).get());
    binder.set(nullptr);
    EXPECT_TRUE(watch.expired());
}

TYPED_TEST(InterfaceClasses, FromBinderOfNullIsNull) {
    using F = TypeParam;
    EXPECT_EQ(nullptr, F::IX::fromBinder(ndk::SpAIBinder()));
}

TYPED_TEST(InterfaceClasses, FromBinderOfTheObjectsOwnBinderIsTheVeryObject) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    ndk::SpAIBinder binder = object->asBinder();
    std::shared_ptr<typename F::IX> found = F::IX::fromBinder(binder);
    // The object's pointer is converted to the interface type first, so both sides are addresses
    // of the same base part of the object.
    ASSERT_EQ(static_cast<typename F::IX*>(object.get()), found.get());
    // One owner group: the result shares ownership with the object's own references.
    const std::shared_ptr<typename F::IX> own = object;
    // owner_before orders shared pointers by their control block, not by the address they hold.
    // When neither comes before the other they share one block; a second block around the same raw
    // pointer would pass the address check above but delete the object twice.
    EXPECT_FALSE(own.owner_before(found) || found.owner_before(own));
    EXPECT_EQ(nullptr, dynamic_cast<typename F::BpX*>(found.get()));
    EXPECT_FALSE(found->isRemote());
    // A call through the result is a plain virtual call on the object.
    EXPECT_TRUE(F::call(*found).isOk());
    EXPECT_EQ(std::vector<Call>{F::expectedCall()}, object->log.calls());
}

TYPED_TEST(InterfaceClasses, FromBinderOfARemoteBinderMakesADistinctProxyEveryTime) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    // The loopback gives the same object a remote binder, so fromBinder cannot hand back the local
    // object and has to build a proxy.
    Loopback loopback(object->asBinder().get());
    ndk::SpAIBinder remote = loopback.remote();
    ASSERT_TRUE(AIBinder_isRemote(remote.get()));

    // Two calls on one binder give two proxies, so nothing may rely on proxy addresses to tell
    // whether two references mean the same far object. The binders they return from asBinder are
    // equal and serve that purpose.
    std::shared_ptr<typename F::IX> one = F::IX::fromBinder(remote);
    std::shared_ptr<typename F::IX> two = F::IX::fromBinder(remote);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, two);
    EXPECT_NE(one.get(), two.get());
    EXPECT_NE(nullptr, dynamic_cast<typename F::BpX*>(one.get()));
    EXPECT_NE(nullptr, dynamic_cast<typename F::BpX*>(two.get()));
    EXPECT_TRUE(one->isRemote());
    EXPECT_TRUE(two->isRemote());
    EXPECT_EQ(remote.get(), one->asBinder().get());
    EXPECT_EQ(remote.get(), two->asBinder().get());
}

TYPED_TEST(InterfaceClasses, AProxyHoldsOneStrongReferenceToItsBinderForItsWholeLife) {
    using F = TypeParam;
    ScriptedRemote far(F::kDescriptor);
    ndk::SpAIBinder remote = far.remote();
    // The base count is taken while `remote` is already held and before a proxy exists. The later
    // checks are differences from it, so they hold whatever number of references the setup itself
    // keeps.
    const int32_t base = AIBinder_debugGetRefCount(remote.get());
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(remote);
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(base + 1, AIBinder_debugGetRefCount(remote.get()));
    {
        // asBinder returns an owning pointer, so it adds a reference of its own on top of the
        // proxy's: base + 2 inside this block, and base + 1 again when the block ends.
        ndk::SpAIBinder shared = proxy->asBinder();
        EXPECT_EQ(base + 2, AIBinder_debugGetRefCount(remote.get()));
    }
    EXPECT_EQ(base + 1, AIBinder_debugGetRefCount(remote.get()));
    proxy.reset();
    EXPECT_EQ(base, AIBinder_debugGetRefCount(remote.get()));
}

TYPED_TEST(InterfaceClasses, ConcurrentFirstAsBinderCallsAllGetTheOneBinder) {
    using F = TypeParam;
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        // Only the first asBinder call on an object can race to create the binder, so each round
        // needs a new object. Twenty rounds give the threads more chances to overlap.
        auto object = ndk::SharedRefBase::make<typename F::Local>();
        // The vector has its full size before the threads start and each thread writes only its
        // own slot, so it needs no lock. The results are read after every thread has been joined.
        std::vector<ndk::SpAIBinder> binders(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing `i` while the
            // threads run. Everything else is shared by reference and outlives the threads, which
            // are joined in the same round.
            threads.emplace_back([&, i] {
                // This is a starting gate: each thread counts itself in and then waits until all
                // eight have arrived, so that the asBinder calls begin as close together as
                // possible.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                binders[i] = object->asBinder();
            });
        }
        for (std::thread& t : threads) t.join();
        for (const ndk::SpAIBinder& binder : binders) {
            ASSERT_NE(nullptr, binder.get());
            // Every result is compared with the first slot, so a single thread that received a
            // different binder is enough to fail the round.
            EXPECT_EQ(binders[0].get(), binder.get()) << "round " << round;
        }
    }
}

TYPED_TEST(InterfaceClasses, FromBinderOfAnotherInterfacesBinderIsNull) {
    using F = TypeParam;
    auto other = ndk::SharedRefBase::make<typename F::OtherLocal>();
    ndk::SpAIBinder otherLocal = other->asBinder();
    EXPECT_EQ(nullptr, F::IX::fromBinder(otherLocal)) << "local binder of another interface";

    // The same foreign object is tried again through a loopback, because fromBinder must also
    // refuse a remote binder instead of wrapping it in a proxy of the wrong interface.
    Loopback loopback(otherLocal.get());
    EXPECT_EQ(nullptr, F::IX::fromBinder(loopback.remote()))
        << "remote binder of another interface";

    // The descriptor must match as a whole. For a descriptor "p.IName" the near misses would be
    // "p.IName2" and "p.INam", so a comparison that stops at the shorter string would be caught in
    // either direction.
    const std::string own = F::kDescriptor;
    for (const std::string& descriptor :
         {own + "2", own.substr(0, own.size() - 1), std::string("IRadioRadar"), std::string()}) {
        ScriptedRemote far(descriptor);
        EXPECT_EQ(nullptr, F::IX::fromBinder(far.remote()))
            << "descriptor \"" << descriptor << "\"";
    }
}

TYPED_TEST(InterfaceClasses, AnyFarEndWithTheInterfacesDescriptorGetsAProxy) {
    using F = TypeParam;
    ScriptedRemote far(F::kDescriptor);
    // The far end is given the descriptor and no handler, so the descriptor alone is what earns it
    // a proxy.
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(far.remote());
    ASSERT_NE(nullptr, proxy);
    EXPECT_TRUE(proxy->isRemote());
    EXPECT_EQ(0u, far.count()) << "making a proxy sends nothing";
}

// The bytes of a parcel into which `write` put one interface reference.
template <typename F>
std::vector<uint8_t> referenceEntry(const std::shared_ptr<typename F::IX>& reference) {
    ndk::ScopedAParcel parcel(AParcel_create());
    // EXPECT is used because ASSERT contains a plain return and does not compile in a function
    // that returns a value. The template argument must be named by callers, since it cannot be
    // deduced from a nested type.
    EXPECT_EQ(STATUS_OK, F::IX::writeToParcel(parcel.get(), reference));
    return parcelBytes(parcel.get());
}

TYPED_TEST(InterfaceClasses, WriteToParcelOfNullAndOfADefaultObjectWriteTheSameNullEntry) {
    using F = TypeParam;
    const std::vector<uint8_t> ofNull = referenceEntry<F>(nullptr);
    const std::vector<uint8_t> ofDefault =
        referenceEntry<F>(ndk::SharedRefBase::make<typename F::Default>());
    // The size is asserted before the first four bytes are indexed, so a short entry stops the
    // test instead of reading past the vector.
    ASSERT_EQ(16u, ofNull.size());
    EXPECT_EQ(ofNull, ofDefault);
    // The four bytes are joined with OR, which gives zero only when each of them is zero, so the
    // check does not depend on byte order.
    EXPECT_EQ(0, ofNull[0] | ofNull[1] | ofNull[2] | ofNull[3]) << "kind word of a null entry";

    ndk::ScopedAParcel parcel = makeParcel([](AParcel* p) {
        ASSERT_EQ(STATUS_OK,
                  F::IX::writeToParcel(p, ndk::SharedRefBase::make<typename F::Default>()));
    });
    ndk::SpAIBinder read;
    // Equal bytes alone do not show what a reader gets, so the entry written for a default object
    // is also read back through the platform: the read succeeds and yields null.
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), read.getR()));
    EXPECT_EQ(nullptr, read.get());
}

TYPED_TEST(InterfaceClasses, WriteToParcelOfALocalObjectWithoutABinderMakesIt) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    // The count is taken after the object exists, which has no binder yet, so the increase of one
    // checked below comes from writeToParcel.
    const int64_t before = AIBinderHost_liveBinderCount();
    ndk::ScopedAParcel parcel =
        makeParcel([&](AParcel* p) { ASSERT_EQ(STATUS_OK, F::IX::writeToParcel(p, object)); });
    EXPECT_EQ(before + 1, AIBinderHost_liveBinderCount());

    ndk::SpAIBinder written;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), written.getR()));
    ASSERT_NE(nullptr, written.get());
    EXPECT_TRUE(AIBinderHost_isVintfStable(written.get()));
    // The binder made for the parcel is the object's binder from now on.
    EXPECT_EQ(written.get(), object->asBinder().get());
    EXPECT_EQ(object.get(), F::IX::fromBinder(written).get());
}

TYPED_TEST(InterfaceClasses, ALocalObjectsBinderReachesAPeerMarkedVintfStable) {
    using F = TypeParam;
    // The starting value of -1 means that the handler never stored an answer, 0 that the binder
    // arrived but was not both remote and stable, and 1 that it was both. Only 1 passes.
    std::atomic<int> arrivedStable{-1};
    ScriptedRemote far(
        F::kDescriptor, [&](transaction_code_t, const AParcel* in, AParcel*) -> binder_status_t {
            ndk::SpAIBinder arrived;
            const binder_status_t status = AParcel_readStrongBinder(in, arrived.getR());
            if (status != STATUS_OK) return status;
            arrivedStable =
                AIBinder_isRemote(arrived.get()) && AIBinderHost_isVintfStable(arrived.get());
            return STATUS_OK;
        });
    ndk::SpAIBinder remote = far.remote();
    ASSERT_NE(nullptr, F::IX::fromBinder(remote));  // gives the remote binder its class
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    // The transaction is two-way, so the handler has finished when this returns and the flag can
    // be read without waiting.
    Outcome outcome = transactRaw(remote.get(), F::kCallCode, kTwoWayFlags, [&](AParcel* in) {
        ASSERT_EQ(STATUS_OK, F::IX::writeToParcel(in, object));
    });
    EXPECT_EQ(STATUS_OK, outcome.status);
    EXPECT_EQ(1, arrivedStable.load());
}

TYPED_TEST(InterfaceClasses, WriteToParcelOfAProxyWritesTheBinderItHolds) {
    using F = TypeParam;
    ScriptedRemote far(F::kDescriptor);
    ndk::SpAIBinder remote = far.remote();
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(remote);
    ASSERT_NE(nullptr, proxy);
    ndk::ScopedAParcel parcel =
        makeParcel([&](AParcel* p) { ASSERT_EQ(STATUS_OK, F::IX::writeToParcel(p, proxy)); });
    ndk::SpAIBinder written;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), written.getR()));
    // The proxy contributes the binder it already holds. A reader of the parcel gets that same
    // binder, not a wrapper around the proxy, so passing a proxy on adds no extra hop.
    EXPECT_EQ(remote.get(), written.get());
    EXPECT_EQ(0u, far.count());
}

TYPED_TEST(InterfaceClasses, ReadFromParcelGivesTheReferenceOrNullAndKeepsTheTargetOnFailure) {
    using F = TypeParam;
    using Ref = std::shared_ptr<typename F::IX>;
    auto own = ndk::SharedRefBase::make<typename F::Local>();
    auto other = ndk::SharedRefBase::make<typename F::OtherLocal>();
    // This object is distinct from `own`, so a target left alone can be told apart both from one
    // that received `own` and from one that was set to null.
    const Ref previous = ndk::SharedRefBase::make<typename F::Local>();

    // A binder of another interface counts as a successful read that yields null, not as an error.
    // Callers of readFromParcel therefore have to check the pointer as well as the status.
    struct Case {
        const char* name;
        std::function<void(AParcel*)> fill;
        bool succeeds;
        typename F::IX* expected;  // for a successful read
    };
    const Case cases[] = {
        {"null entry",
         [](AParcel* p) { ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p, nullptr)); }, true,
         nullptr},
        {"binder of another interface",
         [&](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p, other->asBinder().get()));
         },
         true, nullptr},
        {"binder of this interface",
         [&](AParcel* p) {
             ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(p, own->asBinder().get()));
         },
         true, own.get()},
        {"int32 where an entry belongs",
         [](AParcel* p) { ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p, 1)); }, false, nullptr},
        {"empty parcel", [](AParcel*) {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the platform itself says about the entry, to compare the library's result with.
        ndk::ScopedAParcel probe = makeParcel(c.fill);
        AIBinder* probed = nullptr;
        // The probe reads into a raw pointer, which owns a strong reference on success and has to
        // be released by hand. It uses a parcel of its own because reading moves the position;
        // `fill` runs again to build an equal parcel for readFromParcel.
        const binder_status_t platformStatus = AParcel_readStrongBinder(probe.get(), &probed);
        if (probed != nullptr) AIBinder_decStrong(probed);
        ASSERT_EQ(c.succeeds, platformStatus == STATUS_OK);

        ndk::ScopedAParcel parcel = makeParcel(c.fill);
        // The target starts out non-null so that both outcomes are visible: a successful read of a
        // null or foreign entry must clear it, and a failed read must leave `previous` in place.
        Ref target = previous;
        EXPECT_EQ(platformStatus, F::IX::readFromParcel(parcel.get(), &target));
        EXPECT_EQ(c.succeeds ? c.expected : previous.get(), target.get());
    }
}

TYPED_TEST(InterfaceClasses, NoDefaultImplementationIsInstalledAndNullIsRefused) {
    using F = TypeParam;
    // The addresses are compared, which shows that getDefaultImpl returns a reference to the
    // static slot itself and not a copy of it.
    EXPECT_EQ(&F::IX::default_impl, &F::IX::getDefaultImpl());
    EXPECT_EQ(nullptr, F::IX::getDefaultImpl());
    EXPECT_FALSE(F::IX::setDefaultImpl(nullptr));
    EXPECT_EQ(nullptr, F::IX::getDefaultImpl());
}

TYPED_TEST(InterfaceClasses, ALocalObjectIsNotRemoteAndItsDumpAndShellCommandDoNothing) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    Pipe pipe;
    const char* args[] = {"-a", "b"};
    EXPECT_FALSE(object->isRemote());
    EXPECT_EQ(STATUS_OK, object->dump(pipe.writeEnd(), args, 2));
    // Input, output and error all use the same pipe, so output on any of these descriptors would
    // turn up when the pipe is drained at the end.
    EXPECT_EQ(STATUS_OK, object->handleShellCommand(pipe.writeEnd(), pipe.writeEnd(),
                                                    pipe.writeEnd(), args, 2));
    // The class's dump hook reaches the same default.
    EXPECT_EQ(STATUS_OK, AIBinder_dump(object->asBinder().get(), pipe.writeEnd(), args, 2));
    EXPECT_EQ("", pipe.drain());
}

TYPED_TEST(InterfaceClasses, TheDumpHookOfALocalBinderReachesTheObjectsOverride) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<HookedLocal<typename F::Local>>();
    Pipe pipe;
    const char* args[] = {"--verbose"};
    EXPECT_EQ(STATUS_OK, AIBinder_dump(object->asBinder().get(), pipe.writeEnd(), args, 1));
    // The hook writes its name followed by the arguments, separated by spaces and closed with a
    // newline. The text thus shows that the argument list arrived, not merely that some dump ran.
    EXPECT_EQ("dump --verbose\n", pipe.drain());
}

// A hooked recording object behind a loopback, and a proxy for it.
template <typename F>
struct HookedFarObject {
    // The order of the members matters: the loopback is built from the object's binder and the
    // proxy from the loopback's remote end. Members are initialised in the order of declaration
    // and destroyed in reverse, so the proxy goes first and the object's reference last.
    std::shared_ptr<HookedLocal<typename F::Local>> object =
        ndk::SharedRefBase::make<HookedLocal<typename F::Local>>();
    Loopback loopback{object->asBinder().get()};
    std::shared_ptr<typename F::IX> proxy = F::IX::fromBinder(loopback.remote());
};

TYPED_TEST(InterfaceClasses, AProxyForwardsDumpToTheFarObject) {
    HookedFarObject<TypeParam> far;
    ASSERT_NE(nullptr, far.proxy);
    Pipe pipe;
    const char* args[] = {"x", "yz"};
    EXPECT_EQ(STATUS_OK, far.proxy->dump(pipe.writeEnd(), args, 2));
    EXPECT_EQ(std::vector<Call>{hookCall("dump", {"x", "yz"})}, far.object->log.calls());
    EXPECT_EQ("dump x yz\n", pipe.drain());
}

TYPED_TEST(InterfaceClasses, AProxyAnswersAShellCommandItselfWithoutForwardingIt) {
    using F = TypeParam;
    HookedFarObject<F> far;
    ASSERT_NE(nullptr, far.proxy);
    Pipe pipe;
    const char* args[] = {"shell"};
    // The caller gets STATUS_OK although the far object never sees the command, so this status
    // does not show that a command ran.
    EXPECT_EQ(STATUS_OK, far.proxy->handleShellCommand(pipe.writeEnd(), pipe.writeEnd(),
                                                       pipe.writeEnd(), args, 1));
    // A dump afterwards is delivered: had the command been forwarded, it would sit before it.
    EXPECT_EQ(STATUS_OK, far.proxy->dump(pipe.writeEnd(), nullptr, 0));
    EXPECT_EQ(std::vector<Call>{hookCall("dump", {})}, far.object->log.calls());
    EXPECT_EQ("dump\n", pipe.drain());

    // The hooked object can only show calls that reach its hooks. The scripted far end counts what
    // arrives, so a count of zero also rules out a transaction that no hook would have recorded.
    ScriptedRemote scriptedFar(F::kDescriptor);
    std::shared_ptr<typename F::IX> scripted = F::IX::fromBinder(scriptedFar.remote());
    ASSERT_NE(nullptr, scripted);
    EXPECT_EQ(STATUS_OK, scripted->handleShellCommand(pipe.writeEnd(), pipe.writeEnd(),
                                                      pipe.writeEnd(), args, 1));
    EXPECT_EQ(0u, scriptedFar.count());
}

TYPED_TEST(InterfaceClasses, ADefaultObjectHasNoBinderAndAnswersEveryCallItself) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Default>();
    EXPECT_EQ(nullptr, object->asBinder().get());
    EXPECT_FALSE(object->isRemote());

    // The outputs start with values that no answer should contain, so 0 and the empty string can
    // only come from the calls themselves and not from untouched variables.
    int32_t version = 77;
    EXPECT_TRUE(object->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(0, version);
    std::string hash = "stale";
    EXPECT_TRUE(object->getInterfaceHash(&hash).isOk());
    EXPECT_EQ("", hash);

    ndk::ScopedAStatus status = F::call(*object);
    // A status built from a transport error keeps that error in getStatus and reports
    // EX_TRANSACTION_FAILED as its exception, so the two checks look at two sides of one result.
    EXPECT_EQ(EX_TRANSACTION_FAILED, status.getExceptionCode());
    EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, status.getStatus());
}

TYPED_TEST(InterfaceClasses, ALocalObjectAnswersThePackageVersionAndHashItself) {
    using F = TypeParam;
    auto object = ndk::SharedRefBase::make<typename F::Local>();
    int32_t version = -5;
    EXPECT_TRUE(object->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(kPackageVersion, version);
    std::string hash;
    EXPECT_TRUE(object->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(kPackageHash, hash);
    // Version and hash are answered without leaving a record in the log, so tests that compare the
    // whole log need not allow for them.
    EXPECT_TRUE(object->log.calls().empty());
}

}  // namespace
}  // namespace radar_test
