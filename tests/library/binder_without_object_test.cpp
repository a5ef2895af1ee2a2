// A binder of an interface's class whose user data holds no object. Binders made by the
// local-object bases never look like this, but anyone holding the class can make one. Its
// dispatcher must still answer the two queries and refuse what it does not serve, and must
// call nothing for an ordinary code (it answers STATUS_UNEXPECTED_NULL); fromBinder treats
// it as a binder without a local object and makes a proxy for it.

#include "radar_fixtures.h"
#include "scripted_binder.h"

namespace radar_test {
namespace {

template <typename F>
class BinderWithoutObject : public ::testing::Test {
  protected:
    // A binder of the family's class made with a null object, and a remote binder for it.
    void SetUp() override {
        object_ = ndk::SharedRefBase::make<typename F::Local>();
        clazz_ = AIBinder_getClass(object_->asBinder().get());
        ASSERT_NE(nullptr, clazz_);
        bare_.set(AIBinder_new(clazz_, nullptr));
        ASSERT_NE(nullptr, bare_.get());
        loopback_ = std::make_unique<Loopback>(bare_.get());
    }

    // The far side's binder for the bare one, with the class that transactions need.
    ndk::SpAIBinder remote() const {
        ndk::SpAIBinder binder = loopback_->remote();
        EXPECT_TRUE(AIBinder_associateClass(binder.get(), clazz_));
        return binder;
    }

    std::shared_ptr<typename F::Local> object_;
    const AIBinder_Class* clazz_ = nullptr;
    ndk::SpAIBinder bare_;
    std::unique_ptr<Loopback> loopback_;
};
TYPED_TEST_SUITE(BinderWithoutObject, AllFamilies, FamilyNames);

// A dispatcher that called through the missing object would crash here.
TYPED_TEST(BinderWithoutObject, OrdinaryCodeCallsNothingAndGivesUnexpectedNull) {
    // Sent two-way, so that the dispatcher's result comes back to the caller.
    Outcome outcome = transactRaw(this->remote().get(), TypeParam::kCallCode, kTwoWayFlags,
                                  TypeParam::writeCallArgs);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, outcome.status);
    EXPECT_EQ(0, parcelSize(outcome.reply.get()));
}

TYPED_TEST(BinderWithoutObject, QueriesAreAnsweredAndUnservedCodesRefused) {
    const ndk::SpAIBinder remote = this->remote();

    Outcome version = transactRaw(remote.get(), kVersionCode, kTwoWayFlags, nullptr);
    ASSERT_EQ(STATUS_OK, version.status);
    EXPECT_EQ(Wire().i32(EX_NONE).i32(kPackageVersion).bytes(), parcelBytes(version.reply.get()));

    Outcome hash = transactRaw(remote.get(), kHashCode, kTwoWayFlags, nullptr);
    ASSERT_EQ(STATUS_OK, hash.status);
    EXPECT_EQ(Wire().i32(EX_NONE).str(kPackageHash).bytes(), parcelBytes(hash.reply.get()));

    Outcome unserved =
        transactRaw(remote.get(), TypeParam::kFirstUnservedCode, kTwoWayFlags, nullptr);
    EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, unserved.status);
    EXPECT_EQ(0, parcelSize(unserved.reply.get()));
}

TYPED_TEST(BinderWithoutObject, FromBinderMakesAProxyThatReachesTheDispatcher) {
    const std::shared_ptr<typename TypeParam::IX> local = TypeParam::IX::fromBinder(this->bare_);
    ASSERT_NE(nullptr, local);
    EXPECT_NE(nullptr, dynamic_cast<typename TypeParam::BpX*>(local.get()));
    EXPECT_FALSE(local->isRemote());
    EXPECT_EQ(this->bare_, local->asBinder());

    int32_t version = 0;
    const ndk::ScopedAStatus status = local->getInterfaceVersion(&version);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_EQ(kPackageVersion, version);
}

}  // namespace
}  // namespace radar_test
