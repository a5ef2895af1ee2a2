// SharedRefBase ownership, the ICInterfaceData class hooks, and the binder handling of the
// BnCInterface and BpCInterface bases.
#include <android/binder_interface_utils.h>
#include <binder_host/loopback.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndk_test_binders.h"
#include "vtable_slot.h"

namespace {

using ndk::ICInterface;
using ndk::SharedRefBase;
using ndk::SpAIBinder;
using Data = ndk::ICInterface::ICInterfaceData;

// The two results differ from each other and from STATUS_OK, so a test can tell which override
// answered and that its status came back unchanged.
constexpr binder_status_t kDumpResult = -1234;
constexpr binder_status_t kShellResult = -4321;

class ITest : public ICInterface {
  public:
    virtual int32_t value() = 0;
};

binder_status_t testOnTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// A class wired to the ICInterfaceData hooks, as an interface's registration does it.
const AIBinder_Class* testClass() {
    // The static local runs this lambda once even when several threads ask at the same time, and
    // the hooks are set before a caller can see the class.
    static const AIBinder_Class* clazz = [] {
        // onCreate turns the pointer given to AIBinder_new into user data that shares ownership of
        // the object, and onDestroy gives that share back.
        AIBinder_Class* defined = AIBinder_Class_define("ndk.test.ITest", Data::onCreate,
                                                        Data::onDestroy, testOnTransact);
        AIBinder_Class_setOnDump(defined, Data::onDump);
        AIBinder_Class_setHandleShellCommand(defined, Data::handleShellCommand);
        return defined;
    }();
    return clazz;
}

// What a call of dump or handleShellCommand delivered to the object.
struct Delivery {
    int calls = 0;
    std::vector<int> fds;
    std::vector<std::string> args;

    // calls adds up over the object's life, while fds and args hold the latest call only. The
    // arguments are copied into strings, so they can be compared after the caller's array has
    // gone. A null array with a count of 0 gives an empty list.
    void record(std::vector<int> callFds, const char** callArgs, uint32_t count) {
        ++calls;
        fds = std::move(callFds);
        args.assign(callArgs, callArgs + count);
    }
};

class BnTest : public ndk::BnCInterface<ITest> {
  public:
    // With a null counter the destruction goes uncounted. A counter that is given must outlive the
    // object, because the destructor writes to it.
    explicit BnTest(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
    ~BnTest() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }

    int32_t value() override { return 7; }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        dumped.record({fd}, args, numArgs);
        // The hook runs after the call is recorded and before it returns, so a test can look at
        // counts or drop references while dump is still in progress.
        if (duringDump) duringDump();
        return kDumpResult;
    }
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override {
        shell.record({in, out, err}, argv, argc);
        return kShellResult;
    }

    std::atomic<int> createBinderCalls{0};
    Delivery dumped;
    Delivery shell;
    std::function<void()> duringDump;

  protected:
    SpAIBinder createBinder() override {
        ++createBinderCalls;
        // The pointer passes through void*, which loses its type, so it must be converted to
        // ICInterface* here: that is the type onCreate has to assume on the other side.
        return SpAIBinder(AIBinder_new(testClass(), static_cast<ICInterface*>(this)));
    }

  private:
    std::atomic<int>* destroyed_;
};

class BpTest : public ndk::BpCInterface<ITest> {
  public:
    explicit BpTest(const SpAIBinder& binder) : BpCInterface(binder) {}
    // Differs from the 7 of BnTest, so the proxy and the local object cannot be mistaken for each
    // other.
    int32_t value() override { return -1; }
};

// Made without an owner, so that a test can race the first ref() calls.
class Unowned : public SharedRefBase {
  public:
    // The caller gets a raw pointer with no owner behind it. At least one ref() must follow, since
    // destroying an object that was never owned ends the process.
    static Unowned* create(std::atomic<int>* destroyed) { return new Unowned(destroyed); }
    ~Unowned() override { ++*destroyed_; }

  private:
    explicit Unowned(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    std::atomic<int>* destroyed_;
};

bool sameOwner(const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    // Compares control blocks, not addresses, so it holds between pointers to different bases of
    // one object and fails for two separate owners of the same address. Two empty pointers also
    // count as the same owner, which is why callers check the pointers too.
    return !a.owner_before(b) && !b.owner_before(a);
}

// A remote binder for `local` behind an in-process loopback connection.
struct Remote {
    // The loopback is given the address of binder's handle to fill, so binder must be constructed
    // first. Members are built in declaration order, whatever the order written here.
    explicit Remote(const SpAIBinder& local)
        : loopback(AIBinderHost_Loopback_new(local.get(), binder.getR()),
                   AIBinderHost_Loopback_delete) {}
    SpAIBinder binder;  // declared first: released after the connection is cut
    std::unique_ptr<AIBinderHost_Loopback, void (*)(AIBinderHost_Loopback*)> loopback;
};

const Data* userDataOf(const SpAIBinder& binder) {
    // The cast is right only for a local binder whose class uses Data::onCreate, as testClass()
    // does.
    return static_cast<const Data*>(AIBinder_getUserData(binder.get()));
}

// SharedRefBase

TEST(SharedRefBase, MakeGivesTheOnlyOwnerAndRefSharesIt) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>(&destroyed);
    EXPECT_EQ(object.use_count(), 1);

    std::shared_ptr<SharedRefBase> untyped = object->ref();
    std::shared_ptr<ITest> typed = object->ref<ITest>();
    // The casts give the address of each base within the object, which need not equal the address
    // of the object itself.
    EXPECT_EQ(untyped.get(), static_cast<SharedRefBase*>(object.get()));
    EXPECT_EQ(typed.get(), static_cast<ITest*>(object.get()));
    EXPECT_TRUE(sameOwner(untyped, object));
    EXPECT_TRUE(sameOwner(typed, object));
    // object, untyped and typed share one control block, hence 3. A second control block would
    // leave this count lower.
    EXPECT_EQ(object.use_count(), 3);

    // Releasing the original pointer first shows that what ref() returned keeps the object alive
    // without it; typed is the last of the three to go.
    object.reset();
    untyped.reset();
    EXPECT_EQ(destroyed, 0);
    typed.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedRefBase, MakeForwardsConstructorArguments) {
    struct Holder : SharedRefBase {
        // A unique_ptr cannot be copied, so this constructor is reachable through make only if the
        // argument is forwarded as an rvalue.
        Holder(std::unique_ptr<int> owned, const std::string& text)
            : owned(std::move(owned)), text(text) {}
        std::unique_ptr<int> owned;
        std::string text;
    };
    std::shared_ptr<Holder> holder =
        SharedRefBase::make<Holder>(std::make_unique<int>(41), std::string("forty-one"));
    ASSERT_NE(holder->owned, nullptr);
    EXPECT_EQ(*holder->owned, 41);
    EXPECT_EQ(holder->text, "forty-one");
}

TEST(SharedRefBase, RefGivesNullOnceTheLastOwnerHasGone) {
    struct Probe : SharedRefBase {
        explicit Probe(int* refsSeenInDestructor) : seen(refsSeenInDestructor) {}
        // By the time a destructor runs, the last shared_ptr has let go, so ref() has nothing to
        // share. A new owner made here would delete the object a second time.
        ~Probe() override { *seen = ref() == nullptr ? 0 : 1; }
        int* seen;
    };
    // Starts at -1 so that a destructor that did not run differs from both outcomes, 0 for a null
    // reference and 1 for a live one.
    int seen = -1;
    SharedRefBase::make<Probe>(&seen).reset();
    EXPECT_EQ(seen, 0);
}

TEST(SharedRefBase, ConcurrentFirstRefsMakeOneOwner) {
    constexpr int kThreads = 8;
    // One round may miss the overlap between threads, so the race is repeated with a fresh object.
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> destroyed{0};
        Unowned* object = Unowned::create(&destroyed);
        // Sized before the threads start: each thread writes its own element, so the vector needs
        // no lock and does not reallocate under them.
        std::vector<std::shared_ptr<SharedRefBase>> refs(kThreads);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop goes on changing it; the rest are references
            // to locals that outlive the joined threads.
            threads.emplace_back([&, i] {
                ready++;
                // Holding the threads here until they have all started makes their ref() calls
                // fall close together, while the object still has no owner.
                while (!go.load()) {
                }
                refs[i] = object->ref();
            });
        }
        while (ready.load() != kThreads) {
        }
        go = true;
        for (std::thread& thread : threads) thread.join();

        for (const auto& ref : refs) {
            // The address is checked before the owner, because two null references would pass
            // sameOwner.
            ASSERT_EQ(ref.get(), object);
            ASSERT_TRUE(sameOwner(ref, refs[0]));
        }
        // With the threads joined nothing else touches the count, so it is exact: 8 references in
        // one control block.
        ASSERT_EQ(refs[0].use_count(), kThreads);
        refs.clear();
        // Two control blocks would each try to delete the object; a single destruction after the
        // last of the 8 references is what one owner gives.
        ASSERT_EQ(destroyed, 1);
    }
}

// ICInterface and its class hooks

TEST(ICInterface, DefaultDumpAndShellCommandSucceedWithoutDoingAnything) {
    struct Plain : ICInterface {
        // Only the two pure virtual methods are filled in, so dump and handleShellCommand below
        // are the base class versions.
        SpAIBinder asBinder() override { return SpAIBinder(); }
        bool isRemote() override { return false; }
    };
    std::shared_ptr<ICInterface> plain = SharedRefBase::make<Plain>();
    const char* args[] = {"--all"};
    // The descriptor is -1, so a default that tried to write to it could not succeed in doing so.
    EXPECT_EQ(plain->dump(-1, args, 1), STATUS_OK);
    EXPECT_EQ(plain->handleShellCommand(-1, -1, -1, args, 1), STATUS_OK);
}

TEST(ICInterfaceData, OnCreateTakesAReferenceAndOnDestroyDropsIt) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>(&destroyed);
    // The hooks are called by hand here, without a binder, so the reference they take can be
    // counted on its own.
    void* userData = Data::onCreate(static_cast<ICInterface*>(object.get()));
    ASSERT_NE(userData, nullptr);
    const Data* data = static_cast<const Data*>(userData);
    EXPECT_EQ(data->interface.get(), static_cast<ICInterface*>(object.get()));
    EXPECT_TRUE(sameOwner(data->interface, object));
    // One count is the local pointer and the other is the interface held in the user data.
    EXPECT_EQ(object.use_count(), 2);

    object.reset();
    // The user data alone now keeps the object alive, so onDestroy is what ends it.
    EXPECT_EQ(destroyed, 0);
    Data::onDestroy(userData);
    EXPECT_EQ(destroyed, 1);
}

TEST(ICInterfaceData, OnCreateWithoutAnObjectGivesEmptyDataThatOnDestroyFrees) {
    void* userData = Data::onCreate(nullptr);
    // A missing object still gives user data, only with an empty interface. The two kinds of
    // nothing are told apart again in the dead object test below.
    ASSERT_NE(userData, nullptr);
    EXPECT_EQ(static_cast<const Data*>(userData)->interface, nullptr);
    Data::onDestroy(userData);
    // Null user data must be accepted as well, as a class without an onCreate hook has none.
    Data::onDestroy(nullptr);
}

TEST(ICInterfaceData, DumpAndShellCommandReachTheObjectWithTheirArguments) {
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>();
    // The binder has to exist before the hooks can work, since they find the object through the
    // binder's user data.
    SpAIBinder binder = object->asBinder();
    const char* args[] = {"one", "two"};

    // First the hook is called directly, then AIBinder_dump takes the platform's path to it, which
    // works only if testClass() registered the hook.
    EXPECT_EQ(Data::onDump(binder.get(), 9, args, 2), kDumpResult);
    EXPECT_EQ(object->dumped.calls, 1);
    EXPECT_EQ(object->dumped.fds, std::vector<int>({9}));
    EXPECT_EQ(object->dumped.args, std::vector<std::string>({"one", "two"}));

    EXPECT_EQ(AIBinder_dump(binder.get(), 4, args, 1), kDumpResult);
    EXPECT_EQ(object->dumped.calls, 2);
    EXPECT_EQ(object->dumped.fds, std::vector<int>({4}));
    EXPECT_EQ(object->dumped.args, std::vector<std::string>({"one"}));

    EXPECT_EQ(Data::handleShellCommand(binder.get(), 3, 5, 6, args, 2), kShellResult);
    EXPECT_EQ(object->shell.calls, 1);
    // The order is input, output, error; three different numbers would show a swap.
    EXPECT_EQ(object->shell.fds, std::vector<int>({3, 5, 6}));
    EXPECT_EQ(object->shell.args, std::vector<std::string>({"one", "two"}));
}

TEST(ICInterfaceData, DumpAndShellCommandGiveDeadObjectWithoutBinderUserDataOrObject) {
    // With no onCreate hook the binder's user data stays null, which is the first of two ways a
    // local binder can lack an object.
    static const AIBinder_Class* noUserData =
        AIBinder_Class_define("ndk.test.INoUserData", nullptr, nullptr, testOnTransact);
    SpAIBinder withoutUserData(AIBinder_new(noUserData, nullptr));
    ASSERT_NE(withoutUserData.get(), nullptr);
    ASSERT_EQ(AIBinder_getUserData(withoutUserData.get()), nullptr);
    // Here onCreate runs with a null argument, so there is user data but its interface is empty.
    SpAIBinder withoutObject(AIBinder_new(testClass(), nullptr));
    ASSERT_NE(withoutObject.get(), nullptr);
    ASSERT_NE(AIBinder_getUserData(withoutObject.get()), nullptr);
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>();
    // The object behind this connection is alive and could answer, so the remote case shows that
    // the hooks look only at local user data.
    Remote remote(object->asBinder());
    ASSERT_NE(remote.binder.get(), nullptr);

    const struct {
        const char* name;
        AIBinder* binder;
    } cases[] = {
        {"null binder", nullptr},
        {"no user data", withoutUserData.get()},
        {"user data without object", withoutObject.get()},
        {"remote binder", remote.binder.get()},
    };
    const char* args[] = {"x"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Data::onDump(c.binder, 1, args, 1), STATUS_DEAD_OBJECT);
        EXPECT_EQ(Data::handleShellCommand(c.binder, 0, 1, 2, args, 1), STATUS_DEAD_OBJECT);
    }
    // The refusal has to come before delivery: neither hook may pass a remote binder's call on to
    // the object at the far end.
    EXPECT_EQ(object->dumped.calls, 0);
    EXPECT_EQ(object->shell.calls, 0);
}

TEST(ICInterfaceData, TheObjectOutlivesAHookCallThatDropsItsLastBinder) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>(&destroyed);
    SpAIBinder binder = object->asBinder();
    BnTest* raw = object.get();
    object.reset();  // the binder's user data is now the only owner

    // Starts at -1 so that a hook that did not run is not taken for a count of 0.
    int destroyedDuringDump = -1;
    raw->duringDump = [&] {
        binder.set(nullptr);  // the last strong reference: the platform runs onDestroy
        destroyedDuringDump = destroyed;
    };
    // The handle is emptied in the middle of the call, so the pointer is taken out beforehand.
    AIBinder* rawBinder = binder.get();
    EXPECT_EQ(Data::onDump(rawBinder, 1, nullptr, 0), kDumpResult);
    // The user data is gone by this point in the call, so the object lives only because onDump
    // holds a shared_ptr of its own until dump returns. Without one, the code after duringDump
    // would run on a destroyed object.
    EXPECT_EQ(destroyedDuringDump, 0);
    EXPECT_EQ(destroyed, 1);
}

// BnCInterface

TEST(BnCInterface, FirstAsBinderMakesABinderWhoseUserDataOwnsTheObject) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>(&destroyed);
    // Construction alone makes no binder; the first asBinder call does.
    EXPECT_EQ(object->createBinderCalls, 0);
    EXPECT_FALSE(object->isRemote());

    SpAIBinder binder = object->asBinder();
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(object->createBinderCalls, 1);
    // The count of 1 is the handle held here. The object keeps no strong reference to its binder,
    // as that would form a cycle with the user data and neither could be freed.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    ASSERT_NE(userDataOf(binder), nullptr);
    EXPECT_TRUE(sameOwner(userDataOf(binder)->interface, object));

    object.reset();
    // Ownership runs from the binder to the object, so holding the binder is enough to keep both.
    EXPECT_EQ(destroyed, 0);
    binder.set(nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(BnCInterface, AsBinderGivesTheSameBinderWhileItIsHeld) {
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>();
    SpAIBinder first = object->asBinder();
    SpAIBinder second = object->asBinder();
    EXPECT_EQ(first, second);
    EXPECT_EQ(object->createBinderCalls, 1);
    // Two handles, two references; the object itself adds none.
    EXPECT_EQ(AIBinder_debugGetRefCount(first.get()), 2);
}

TEST(BnCInterface, AsBinderMakesANewBinderOnceTheOldOneIsDestroyedAndThenKeepsIt) {
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>();
    SpAIBinder first = object->asBinder();
    // A weak reference proves that the first binder has died. Comparing addresses would not do,
    // because a new binder may be given the old one's memory.
    ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    first.set(nullptr);
    ASSERT_EQ(firstWeak.promote().get(), nullptr) << "the first binder should be gone";

    SpAIBinder second = object->asBinder();
    ASSERT_NE(second.get(), nullptr);
    // A second creation shows that the object noticed that its weak reference no longer led to a
    // binder, and made a replacement.
    EXPECT_EQ(object->createBinderCalls, 2);
    EXPECT_TRUE(sameOwner(userDataOf(second)->interface, object));

    // The weak reference now follows the second binder.
    SpAIBinder again = object->asBinder();
    EXPECT_EQ(again, second);
    EXPECT_EQ(object->createBinderCalls, 2);
}

TEST(BnCInterface, ConcurrentFirstAsBinderCallsShareOneBinder) {
    constexpr int kThreads = 8;
    std::shared_ptr<BnTest> object = SharedRefBase::make<BnTest>();
    std::vector<SpAIBinder> binders(kThreads);
    std::vector<std::thread> threads;
    // The gate brings the first asBinder calls close together. A thread that starts late finds it
    // open, and the expected counts stay the same.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
            }
            binders[i] = object->asBinder();
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // Checking for a binder and creating one must be a single step between threads; otherwise two
    // could both find none and create one each.
    EXPECT_EQ(object->createBinderCalls, 1);
    for (const SpAIBinder& binder : binders) {
        EXPECT_EQ(binder, binders[0]);
    }
    // Each of the 8 slots holds one reference to the shared binder.
    EXPECT_EQ(AIBinder_debugGetRefCount(binders[0].get()), kThreads);
}

TEST(BnCInterface, AsBinderTriesAgainWhenNoBinderCouldBeMade) {
    class BnUnbindable : public ndk::BnCInterface<ITest> {
      public:
        int32_t value() override { return 0; }
        int createBinderCalls = 0;

      protected:
        SpAIBinder createBinder() override {
            ++createBinderCalls;
            // Without a class no binder can be made, so this reaches asBinder as a null handle.
            return SpAIBinder(AIBinder_new(nullptr, this));
        }
    };
    std::shared_ptr<BnUnbindable> object = SharedRefBase::make<BnUnbindable>();
    EXPECT_EQ(object->asBinder().get(), nullptr);
    EXPECT_EQ(object->asBinder().get(), nullptr);
    // A null result is not remembered as the answer: the second call goes through createBinder
    // again, making 2 in total.
    EXPECT_EQ(object->createBinderCalls, 2);
}

// BpCInterface

TEST(BpCInterface, HoldsOneReferenceToItsBinderForItsWholeLife) {
    ndk_test::LifeCounts counts;
    SpAIBinder binder(ndk_test::newCountingBinder(&counts));
    std::shared_ptr<BpTest> proxy = SharedRefBase::make<BpTest>(binder);
    // The local handle and the proxy hold one reference each.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    {
        SpAIBinder fromProxy = proxy->asBinder();
        EXPECT_EQ(fromProxy, binder);
        // The handle returned by asBinder adds a third reference, which goes again at the end of
        // this block.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 3);
    }
    binder.set(nullptr);
    // With the local handle empty the proxy is the last holder, so the binder lasts exactly as
    // long as the proxy does.
    EXPECT_EQ(counts.destroyed, 0);
    proxy.reset();
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(BpCInterface, AProxyOfANullBinderGivesANullBinder) {
    std::shared_ptr<BpTest> proxy = SharedRefBase::make<BpTest>(SpAIBinder());
    EXPECT_EQ(proxy->asBinder().get(), nullptr);
}

TEST(BpCInterface, IsRemoteFollowsTheHeldBinder) {
    std::shared_ptr<BnTest> local = SharedRefBase::make<BnTest>();
    Remote remote(local->asBinder());
    ASSERT_NE(remote.binder.get(), nullptr);
    // A proxy can also be made over a local binder. isRemote then answers false, because it asks
    // the held binder and does not go by the proxy's own type.
    std::shared_ptr<BpTest> localProxy = SharedRefBase::make<BpTest>(local->asBinder());
    std::shared_ptr<BpTest> remoteProxy = SharedRefBase::make<BpTest>(remote.binder);
    EXPECT_FALSE(localProxy->isRemote());
    EXPECT_TRUE(remoteProxy->isRemote());
}

TEST(BpCInterface, DumpOfARemoteBinderReachesTheObjectAcrossTheConnection) {
    std::shared_ptr<BnTest> local = SharedRefBase::make<BnTest>();
    Remote remote(local->asBinder());
    ASSERT_NE(remote.binder.get(), nullptr);
    std::shared_ptr<ICInterface> proxy = SharedRefBase::make<BpTest>(remote.binder);
    const char* args[] = {"--brief"};
    // A real open descriptor is used because it has to cross the connection. Its number at the far
    // end may be different, so only the call count and the arguments are compared.
    EXPECT_EQ(proxy->dump(STDERR_FILENO, args, 1), kDumpResult);
    EXPECT_EQ(local->dumped.calls, 1);
    EXPECT_EQ(local->dumped.args, std::vector<std::string>({"--brief"}));
}

TEST(BpCInterface, DumpGoesThroughTheBinderWithATemporaryReference) {
    std::shared_ptr<BnTest> local = SharedRefBase::make<BnTest>();
    SpAIBinder binder = local->asBinder();
    std::shared_ptr<ICInterface> proxy = SharedRefBase::make<BpTest>(binder);
    // Taken as a baseline so that the checks below measure only what dump adds.
    const int32_t refsBefore = AIBinder_debugGetRefCount(binder.get());

    int32_t refsDuringDump = -1;
    // The count is read from inside the call, the only moment when the temporary reference can be
    // seen.
    local->duringDump = [&] { refsDuringDump = AIBinder_debugGetRefCount(binder.get()); };
    const char* args[] = {"--proto", "-a"};
    EXPECT_EQ(proxy->dump(8, args, 2), kDumpResult);
    EXPECT_EQ(local->dumped.calls, 1);
    // No connection lies between the proxy and this local object, so the number 8 arrives as it
    // was given and needs no open file behind it.
    EXPECT_EQ(local->dumped.fds, std::vector<int>({8}));
    EXPECT_EQ(local->dumped.args, std::vector<std::string>({"--proto", "-a"}));
    // The extra reference keeps the binder alive for the length of the call, and the next check
    // shows that it is given back.
    EXPECT_EQ(refsDuringDump, refsBefore + 1);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), refsBefore);
}

TEST(BpCInterface, ShellCommandsAreNotForwarded) {
    std::shared_ptr<BnTest> local = SharedRefBase::make<BnTest>();
    std::shared_ptr<ICInterface> proxy = SharedRefBase::make<BpTest>(local->asBinder());
    // STATUS_OK alone would not prove much, as BnTest answers kShellResult; the zero call count
    // confirms that the command stopped at the proxy.
    EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
    EXPECT_EQ(local->shell.calls, 0);
}

TEST(ICInterface, AsInterfaceFindsTheLocalObjectAndNothingBehindARemoteOrNullBinder) {
    std::shared_ptr<BnTest> local = SharedRefBase::make<BnTest>();
    SpAIBinder binder = local->asBinder();
    std::shared_ptr<ICInterface> found = ICInterface::asInterface(binder.get());
    EXPECT_EQ(found.get(), static_cast<ICInterface*>(local.get()));
    EXPECT_TRUE(sameOwner(found, local)) << "the object's own owner, not a new one";

    Remote remote(binder);
    ASSERT_NE(remote.binder.get(), nullptr);
    // A remote binder carries no local object to hand out, so the caller gets null and has to
    // build a proxy itself.
    EXPECT_EQ(ICInterface::asInterface(remote.binder.get()), nullptr);
    EXPECT_EQ(ICInterface::asInterface(nullptr), nullptr);
    // A binder of the class made without an object holds data but no object.
    SpAIBinder empty(AIBinder_new(testClass(), nullptr));
    EXPECT_EQ(ICInterface::asInterface(empty.get()), nullptr);
}

class IDefined : public ICInterface {
  public:
    static const char* descriptor;
};
const char* IDefined::descriptor = "ndk.test.IDefined";

class BnDefined : public ndk::BnCInterface<IDefined> {
  public:
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        dumped.record({fd}, args, numArgs);
        return kDumpResult;
    }
    Delivery dumped;

  protected:
    SpAIBinder createBinder() override {
        // The class is defined on the first call and shared by later binders of this type.
        static AIBinder_Class* clazz =
            ICInterface::defineClass(IDefined::descriptor, testOnTransact);
        return SpAIBinder(AIBinder_new(clazz, static_cast<ICInterface*>(this)));
    }
};

TEST(ICInterface, DefineClassWiresTheObjectLayerHooks) {
    std::shared_ptr<BnDefined> object = SharedRefBase::make<BnDefined>();
    SpAIBinder binder = object->asBinder();
    ASSERT_NE(binder.get(), nullptr);
    // Compared as text, since the class need not hand back the same pointer it was defined with.
    EXPECT_STREQ(AIBinder_Class_getDescriptor(AIBinder_getClass(binder.get())),
                 "ndk.test.IDefined");
    EXPECT_EQ(ICInterface::asInterface(binder.get()).get(),
              static_cast<ICInterface*>(object.get()));
    const char* args[] = {"-a"};
    // Going through the platform's entry point shows that defineClass registered the dump hook,
    // which this test does not set up anywhere itself.
    EXPECT_EQ(AIBinder_dump(binder.get(), 3, args, 1), kDumpResult);
    EXPECT_EQ(object->dumped.args, std::vector<std::string>{"-a"});
    // A null descriptor is refused with a null class.
    EXPECT_EQ(ICInterface::defineClass(nullptr, testOnTransact), nullptr);
}

TEST(BnCInterface, MakeServiceNameIsTheDescriptorSlashTheInstance) {
    EXPECT_EQ(BnDefined::makeServiceName("default"), "ndk.test.IDefined/default");
    // An empty instance name still keeps the slash.
    EXPECT_EQ(BnDefined::makeServiceName(""), "ndk.test.IDefined/");
}

// Virtual slot order, read from member-function pointers (Itanium C++ ABI).
#if defined(__GXX_ABI_VERSION)
using radar_test::slotOf;

// createBinder is protected, so its member pointer can be formed only inside a derived class and
// through that class's own name.
class SlotProbe : public BnTest {
  public:
    static std::ptrdiff_t createBinderSlot() { return slotOf(&SlotProbe::createBinder); }
};

TEST(ICInterface, VirtualSlotsFollowTheTwoDestructorsInTheirFixedOrder) {
    // In this ABI a virtual destructor takes two slots, the complete and the deleting one. They
    // fill 0 and 1, so the first method after them lands in 2.
    EXPECT_EQ(slotOf(&ICInterface::asBinder), 2);
    EXPECT_EQ(slotOf(&ICInterface::isRemote), 3);
    EXPECT_EQ(slotOf(&ICInterface::dump), 4);
    EXPECT_EQ(slotOf(&ICInterface::handleShellCommand), 5);
    // Slots follow declaration order from base to derived: the interface's own method comes after
    // the four of ICInterface, and createBinder, added by BnCInterface, comes after that.
    // Inserting or reordering a virtual method shifts the numbers behind it.
    EXPECT_EQ(slotOf(&ITest::value), 6);
    EXPECT_EQ(SlotProbe::createBinderSlot(), 7);
}
#endif

}  // namespace
