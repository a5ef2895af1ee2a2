// Owning handles: reference counting of SpAIBinder, weak promotion, status accessors and
// parcel ownership.
#include <android/binder_auto_utils.h>
#include <binder_host/loopback.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "ndk_test_binders.h"

namespace {

using ndk::ScopedAIBinder_DeathRecipient;
using ndk::ScopedAIBinder_Weak;
using ndk::ScopedAParcel;
using ndk::ScopedAStatus;
using ndk::ScopedFileDescriptor;
using ndk::SpAIBinder;
using ndk_test::LifeCounts;
using ndk_test::newCountingBinder;

// Copying is allowed because the binder carries its own reference count, so every handle can own
// one reference of it.
static_assert(std::is_copy_constructible<SpAIBinder>::value &&
                  std::is_copy_assignable<SpAIBinder>::value,
              "a binder reference can be shared");
// These objects have no count to share, so two handles on the same pointer would both delete it.
static_assert(!std::is_copy_constructible<ScopedAStatus>::value &&
                  !std::is_copy_assignable<ScopedAStatus>::value &&
                  !std::is_copy_constructible<ScopedAParcel>::value &&
                  !std::is_copy_assignable<ScopedAParcel>::value &&
                  !std::is_copy_constructible<ScopedAIBinder_Weak>::value &&
                  !std::is_copy_assignable<ScopedAIBinder_Weak>::value,
              "single-owner handles must not be copyable");
// Standard containers such as std::vector move elements on growth only if the move cannot throw or
// no copy exists.
static_assert(std::is_nothrow_move_constructible<SpAIBinder>::value &&
                  std::is_nothrow_move_constructible<ScopedAStatus>::value &&
                  std::is_nothrow_move_constructible<ScopedAParcel>::value &&
                  std::is_nothrow_move_constructible<ScopedAIBinder_Weak>::value,
              "every handle moves");
// Leaves no room for a flag or a deleter beside the pointer, so emptiness has to be expressed by
// the pointer itself being null.
static_assert(sizeof(SpAIBinder) == sizeof(void*) && sizeof(ScopedAStatus) == sizeof(void*) &&
                  sizeof(ScopedAParcel) == sizeof(void*) &&
                  sizeof(ScopedAIBinder_Weak) == sizeof(void*),
              "handles are one pointer");
// A copied descriptor handle would close the same number twice, and the second close could hit an
// unrelated file that had been given that number meanwhile. Sharing goes through dup() instead.
// The size check above leaves this type out, since a descriptor is an int and not a pointer.
static_assert(!std::is_copy_constructible<ScopedFileDescriptor>::value &&
                  !std::is_copy_assignable<ScopedFileDescriptor>::value &&
                  !std::is_copy_constructible<ScopedAIBinder_DeathRecipient>::value &&
                  std::is_nothrow_move_constructible<ScopedFileDescriptor>::value &&
                  std::is_nothrow_move_assignable<ScopedFileDescriptor>::value &&
                  std::is_nothrow_move_constructible<ScopedAIBinder_DeathRecipient>::value,
              "descriptor and recipient handles move and never copy");

// Passes the raw pointer without taking a reference, so measuring does not change the count that
// is being measured.
int32_t refs(const SpAIBinder& binder) { return AIBinder_debugGetRefCount(binder.get()); }

TEST(SpAIBinder, CopyTakesAStrongReferenceAndEachCopyReleasesItsOwn) {
    LifeCounts counts;
    {
        // The handle adopts the reference that the new binder is born with. Had it taken another
        // one, the count below would be 2 and the binder would never be destroyed.
        SpAIBinder original(newCountingBinder(&counts));
        ASSERT_NE(original.get(), nullptr);
        EXPECT_EQ(refs(original), 1);
        {
            SpAIBinder copy(original);
            EXPECT_EQ(copy.get(), original.get());
            EXPECT_EQ(refs(original), 2);
            // Starts empty so that the next line runs copy assignment, which is separate code from
            // the copy constructor above.
            SpAIBinder assigned;
            assigned = original;
            EXPECT_EQ(assigned.get(), original.get());
            EXPECT_EQ(refs(original), 3);
        }
        // Both inner handles are gone, 3 - 2 = 1, and the binder has survived because the original
        // still owns it.
        EXPECT_EQ(refs(original), 1);
        EXPECT_EQ(counts.destroyed, 0);
    }
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(SpAIBinder, CopyAssignmentReleasesTheOldBinderAndSharesTheNewOne) {
    LifeCounts first, second;
    SpAIBinder a(newCountingBinder(&first));
    SpAIBinder b(newCountingBinder(&second));
    // The first binder loses its only reference here and is destroyed at once, while the second
    // goes from 1 to 2.
    a = b;
    EXPECT_EQ(first.destroyed, 1);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(refs(b), 2);
}

TEST(SpAIBinder, SelfAssignmentKeepsExactlyOneReference) {
    LifeCounts counts;
    SpAIBinder binder(newCountingBinder(&counts));
    SpAIBinder& alias = binder;
    // With a count of 1, an assignment that released the old binder before taking the new
    // reference would destroy the very binder it is about to keep.
    binder = alias;
    EXPECT_EQ(counts.destroyed, 0);
    EXPECT_EQ(refs(binder), 1);
    // Moving onto itself is the other trap: releasing the target or clearing the source would
    // leave this same handle null or dangling.
    binder = std::move(alias);
    EXPECT_EQ(counts.destroyed, 0);
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(refs(binder), 1);
}

TEST(SpAIBinder, SetReleasesTheOldBinderAndAdoptsTheNewReferenceAsIs) {
    LifeCounts first, second;
    SpAIBinder handle(newCountingBinder(&first));
    AIBinder* replacement = newCountingBinder(&second);
    // Unlike copy assignment, set() takes no reference of its own. The caller's reference passes
    // to the handle, so the count stays 1 and the caller must not drop it as well.
    handle.set(replacement);
    EXPECT_EQ(first.destroyed, 1);
    EXPECT_EQ(handle.get(), replacement);
    EXPECT_EQ(AIBinder_debugGetRefCount(replacement), 1);
    // Setting null is the way to give up the binder before the handle goes out of scope.
    handle.set(nullptr);
    EXPECT_EQ(second.destroyed, 1);
    EXPECT_EQ(handle.get(), nullptr);
}

TEST(SpAIBinder, ReleaseHandsTheReferenceBackWithoutDroppingIt) {
    LifeCounts counts;
    AIBinder* raw = nullptr;
    {
        SpAIBinder handle(newCountingBinder(&counts));
        // Clears the handle as it returns the pointer, so the destructor at the end of the block
        // finds nothing to drop.
        raw = handle.release();
        EXPECT_EQ(handle.get(), nullptr);
    }
    EXPECT_EQ(counts.destroyed, 0);
    EXPECT_EQ(AIBinder_debugGetRefCount(raw), 1);
    // After release() the reference belongs to the caller, and without this call the binder would
    // leak.
    AIBinder_decStrong(raw);
    EXPECT_EQ(counts.destroyed, 1);
}

TEST(SpAIBinder, MoveTransfersTheReferenceAndMoveAssignmentReleasesTheTarget) {
    LifeCounts first, second;
    SpAIBinder source(newCountingBinder(&first));
    AIBinder* raw = source.get();
    SpAIBinder moved(std::move(source));
    // The source must be null after the move, otherwise two handles would each drop the one
    // reference counted below.
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(refs(moved), 1);

    SpAIBinder target(newCountingBinder(&second));
    // Three things happen here: the target's old binder dies, the first binder changes owner, and
    // its count stays 1 because a move takes no extra reference.
    target = std::move(moved);
    EXPECT_EQ(second.destroyed, 1);
    EXPECT_EQ(first.destroyed, 0);
    EXPECT_EQ(target.get(), raw);
    EXPECT_EQ(refs(target), 1);
}

TEST(SpAIBinder, CopiesOfANullReferenceStayNull) {
    // Copying and assigning have to cope with null, where there is no binder whose count could be
    // changed.
    SpAIBinder empty;
    SpAIBinder copy(empty);
    SpAIBinder assigned(nullptr);
    assigned = empty;
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(assigned.get(), nullptr);
}

TEST(SpAIBinder, GetRLetsACallFillAnEmptyHandleWhichThenOwnsTheResult) {
    LifeCounts counts;
    SpAIBinder sent(newCountingBinder(&counts));
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), sent.get()), STATUS_OK);
    // Writing leaves the position behind the binder, so the parcel must be rewound before the read
    // can find it.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    {
        SpAIBinder received;
        // getR() exposes the handle's own pointer slot to the C call. The handle has to be empty
        // at this point, and it adopts the reference that the read returns.
        ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), received.getR()), STATUS_OK);
        EXPECT_EQ(received, sent);
        EXPECT_EQ(refs(sent), 3);  // ours, the parcel's, the received one
    }
    // Only the received handle's reference has gone. The parcel keeps its own until it is deleted,
    // so 2 remain.
    EXPECT_EQ(refs(sent), 2);
}

TEST(SpAIBinder, ComparesByBinderIdentity) {
    LifeCounts first, second;
    SpAIBinder a(newCountingBinder(&first));
    SpAIBinder b(newCountingBinder(&second));
    SpAIBinder aCopy(a);
    EXPECT_TRUE(a == aCopy);
    EXPECT_FALSE(a != aCopy);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    // Which of the two is smaller depends on their addresses, so the test only asks that exactly
    // one of the comparisons holds.
    EXPECT_NE(a < b, b < a);
    EXPECT_FALSE(a < aCopy);
    // The set treats a and aCopy as equal because neither is less than the other, so three
    // insertions leave two elements.
    std::set<SpAIBinder> set{a, b, aCopy};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ScopedAIBinder_Weak, PromoteGivesTheBinderWhileItLivesAndNullAfterwards) {
    LifeCounts counts;
    SpAIBinder strong(newCountingBinder(&counts));
    // A weak handle adds no strong reference: the count is 2 while the promoted handle exists, and
    // 1 again after it.
    ScopedAIBinder_Weak weak(AIBinder_Weak_new(strong.get()));
    ASSERT_NE(weak.get(), nullptr);
    {
        SpAIBinder promoted = weak.promote();
        EXPECT_EQ(promoted, strong);
        EXPECT_EQ(refs(strong), 2);
    }
    EXPECT_EQ(refs(strong), 1);
    // Drops the last strong reference. The weak handle stays behind but cannot keep the binder
    // alive, and promoting it afterwards has to give null instead of a stale pointer.
    strong.set(nullptr);
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(weak.promote().get(), nullptr);
}

TEST(ScopedAIBinder_Weak, AnEmptyHandlePromotesToNull) {
    ScopedAIBinder_Weak weak;
    // There is no weak object to ask here, so promote() has to handle its own null pointer.
    EXPECT_EQ(weak.promote().get(), nullptr);
}

TEST(ScopedAIBinder_Weak, MovedHandleKeepsTrackingTheBinder) {
    LifeCounts counts;
    SpAIBinder strong(newCountingBinder(&counts));
    ScopedAIBinder_Weak weak(AIBinder_Weak_new(strong.get()));
    ScopedAIBinder_Weak moved(std::move(weak));
    EXPECT_EQ(weak.get(), nullptr);
    // The binder is still tracked although the handle it was first tracked through is empty, so
    // the weak object itself has moved.
    EXPECT_EQ(moved.promote(), strong);
}

// One row of the table below: how to make a status and what each accessor must return for it. The
// status is made by a function because ScopedAStatus cannot be copied, and lambdas without
// captures convert to the plain function pointer. An empty message means that none was given.
struct StatusCase {
    const char* name;
    ScopedAStatus (*make)();
    bool ok;
    binder_exception_t exception;
    binder_status_t status;
    int32_t serviceSpecific;
    const char* message;
};

// The two fromStatus groups differ: STATUS_OK gives the same parts as ok(), while an error becomes
// EX_TRANSACTION_FAILED and keeps its code. Exceptions and service errors leave getStatus() at
// STATUS_OK, so that value alone does not mean success; isOk() does.
TEST(ScopedAStatus, FactoriesGiveStatusesWithTheExpectedParts) {
    const StatusCase cases[] = {
        {"ok", [] { return ScopedAStatus::ok(); }, true, EX_NONE, STATUS_OK, 0, ""},
        {"fromStatus(OK)", [] { return ScopedAStatus::fromStatus(STATUS_OK); }, true, EX_NONE,
         STATUS_OK, 0, ""},
        {"fromStatus(DEAD_OBJECT)", [] { return ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT); },
         false, EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, ""},
        {"fromStatus(UNKNOWN_TRANSACTION)",
         [] { return ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION); }, false,
         EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION, 0, ""},
        {"fromExceptionCode", [] { return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT); },
         false, EX_ILLEGAL_ARGUMENT, STATUS_OK, 0, ""},
        {"fromExceptionCodeWithMessage",
         [] { return ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "denied here"); },
         false, EX_SECURITY, STATUS_OK, 0, "denied here"},
        {"fromServiceSpecificError", [] { return ScopedAStatus::fromServiceSpecificError(-7); },
         false, EX_SERVICE_SPECIFIC, STATUS_OK, -7, ""},
        {"fromServiceSpecificErrorWithMessage",
         [] { return ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "radio off"); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, 42, "radio off"},
    };
    for (const StatusCase& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        ScopedAStatus status = c.make();
        ASSERT_NE(status.get(), nullptr);
        EXPECT_EQ(status.isOk(), c.ok);
        EXPECT_EQ(status.getExceptionCode(), c.exception);
        EXPECT_EQ(status.getStatus(), c.status);
        // Zero for every row but the service-specific ones, where -7 and 42 must come back
        // unchanged, sign included.
        EXPECT_EQ(status.getServiceSpecificError(), c.serviceSpecific);
        EXPECT_STREQ(status.getMessage(), c.message);
        const std::string description = status.getDescription();
        EXPECT_FALSE(description.empty());
        // Searching for an empty text always succeeds at position 0, so the check would prove
        // nothing for rows without a message.
        if (*c.message != '\0') {
            EXPECT_NE(description.find(c.message), std::string::npos) << description;
        }
    }
}

TEST(ScopedAStatus, AnEmptyHandleIsNotOk) {
    ScopedAStatus status;
    EXPECT_EQ(status.get(), nullptr);
    // Null must not pass for success: a status that was never filled in or has been moved from
    // reads as a failure.
    EXPECT_FALSE(status.isOk());
}

TEST(ScopedAStatus, MoveCarriesTheStatusAndSetReplacesIt) {
    ScopedAStatus source = ScopedAStatus::fromServiceSpecificError(5);
    ScopedAStatus target(std::move(source));
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(target.getServiceSpecificError(), 5);
    // set() takes over the raw status, so the test does not delete it.
    target.set(AStatus_newOk());
    EXPECT_TRUE(target.isOk());
    target = ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    EXPECT_EQ(target.getStatus(), STATUS_BAD_VALUE);
}

// The parcel keeps a strong reference to every binder written into it until it is deleted,
// which makes the deletion visible in the binder's count.
class ScopedAParcelTest : public ::testing::Test {
  protected:
    // The caller owns the returned parcel and has to wrap or delete it. The write is checked with
    // EXPECT because ASSERT can only be used in functions returning void.
    AParcel* parcelHoldingTheBinder() {
        AParcel* parcel = AParcel_create();
        EXPECT_EQ(AParcel_writeStrongBinder(parcel, binder.get()), STATUS_OK);
        return parcel;
    }
    int32_t binderRefs() const { return refs(binder); }

    // Declared before the binder so that it is destroyed after it: the binder is given this
    // address and its destruction is recorded there.
    LifeCounts counts;
    SpAIBinder binder{newCountingBinder(&counts)};
};

TEST_F(ScopedAParcelTest, DestructionDeletesTheParcel) {
    {
        ScopedAParcel parcel(parcelHoldingTheBinder());
        // One reference is the fixture's and one the parcel's, so a drop to 1 means that the
        // parcel was deleted.
        EXPECT_EQ(binderRefs(), 2);
    }
    EXPECT_EQ(binderRefs(), 1);
}

TEST_F(ScopedAParcelTest, SetAndMoveAssignmentDeleteThePreviousParcel) {
    ScopedAParcel parcel(parcelHoldingTheBinder());
    // The replacement parcel holds no binder, so the count falls as soon as the old parcel is
    // deleted.
    parcel.set(AParcel_create());
    EXPECT_EQ(binderRefs(), 1);

    // Fills the handle again, bringing the count back to 2, so that the move assignment below has
    // something visible to delete.
    parcel.set(parcelHoldingTheBinder());
    ScopedAParcel other(AParcel_create());
    parcel = std::move(other);
    EXPECT_EQ(binderRefs(), 1);
    // Rules out that the assignment deleted the old parcel but failed to take the new one.
    EXPECT_NE(parcel.get(), nullptr);
}

TEST_F(ScopedAParcelTest, ReleaseAndMoveConstructionHandOverWithoutDeleting) {
    ScopedAParcel parcel(parcelHoldingTheBinder());
    ScopedAParcel moved(std::move(parcel));
    EXPECT_EQ(parcel.get(), nullptr);
    AParcel* raw = moved.release();
    EXPECT_EQ(moved.get(), nullptr);
    // Still 2 although both handles are empty, so neither the move nor the release deleted the
    // parcel.
    EXPECT_EQ(binderRefs(), 2);
    // release() made the test the owner, which therefore deletes the parcel by hand.
    AParcel_delete(raw);
    EXPECT_EQ(binderRefs(), 1);
}

TEST_F(ScopedAParcelTest, GetRReceivesATransactionParcel) {
    ScopedAParcel in;
    ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), in.getR()), STATUS_OK);
    ASSERT_NE(in.get(), nullptr);
    // No argument has been written yet, so the size comes from the interface header that preparing
    // a transaction puts in front.
    EXPECT_GT(AParcel_getDataSize(in.get()), 0);
}

// Whether `fd` names an open descriptor of this process.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFileDescriptor, ClosesWhatItOwnsWhenReplacedOrDestroyedAndNothingItReleased) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    {
        ScopedFileDescriptor empty;
        // -1 marks an empty handle, because 0 is a valid descriptor.
        EXPECT_EQ(empty.get(), -1);
        ScopedFileDescriptor owner(pipeFds[0]);
        EXPECT_EQ(owner.get(), pipeFds[0]);
        // Closes the read end and adopts the write end, which from here on passes from handle to
        // handle until the block ends.
        owner.set(pipeFds[1]);
        EXPECT_FALSE(isOpen(pipeFds[0])) << "replaced descriptor closed";
        ScopedFileDescriptor moved(std::move(owner));
        EXPECT_EQ(owner.get(), -1);
        EXPECT_EQ(moved.get(), pipeFds[1]);
        const int released = moved.release();
        EXPECT_EQ(moved.get(), -1);
        // The handle gave up the number without closing it, so it must still be open.
        EXPECT_TRUE(isOpen(released));
        *moved.getR() = released;  // as a C out-parameter fills it
    }
    // The last handle got the descriptor back through getR() and closed it on destruction. The
    // other handles held -1 by then.
    EXPECT_FALSE(isOpen(pipeFds[1])) << "destroyed handle closed its descriptor";
}

TEST(ScopedFileDescriptor, DupOwnsANewDescriptorOfTheSameFile) {
    // Opens the running program itself, a file with an inode of its own that every Linux process
    // has.
    ScopedFileDescriptor original(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(original.get(), 0);
    ScopedFileDescriptor copy = original.dup();
    ASSERT_GE(copy.get(), 0);
    EXPECT_NE(copy.get(), original.get());
    struct stat a {
    }, b{};
    ASSERT_EQ(fstat(original.get(), &a), 0);
    ASSERT_EQ(fstat(copy.get(), &b), 0);
    // An inode number is unique only within its device, so both values are needed to show that it
    // is the same file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_dev, b.st_dev);
    // A plain dup() call would clear this flag and let the copy leak into programs started later.
    EXPECT_NE(fcntl(copy.get(), F_GETFD) & FD_CLOEXEC, 0);
    const int copied = copy.get();
    // Closes the original early, so that the next check shows the copy does not depend on it.
    original.set(-1);
    EXPECT_TRUE(isOpen(copied)) << "each handle owns its own descriptor";
    // Duplicating an empty handle gives another empty one.
    EXPECT_EQ(ScopedFileDescriptor().dup().get(), -1);
}

TEST(ScopedFileDescriptor, ComparesByDescriptorNumber) {
    ScopedFileDescriptor low(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ScopedFileDescriptor high(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The system hands out the lowest free number, so the file opened second normally gets the
    // higher one. The ordering checks below rely on that.
    ASSERT_LT(low.get(), high.get());
    ScopedFileDescriptor none;
    ScopedFileDescriptor alsoNone;
    EXPECT_TRUE(none == alsoNone);
    EXPECT_FALSE(none != alsoNone);
    EXPECT_TRUE(low != high);
    EXPECT_FALSE(low == high);
    EXPECT_TRUE(low < high && low <= high && !(low > high) && !(low >= high));
    EXPECT_TRUE(high > low && high >= low && !(high < low) && !(high <= low));
    // An empty handle holds -1 and so sorts before every open descriptor, and two empty ones are
    // equal.
    EXPECT_TRUE(none < low && none <= alsoNone && none >= alsoNone);
}

// Global because the callback is a plain function pointer, so its lambda cannot capture a local
// counter.
int gDeathRecipientUnlinked = 0;

TEST(ScopedAIBinder_DeathRecipient, DestroyingTheHandleDeletesTheRecipientAndUnlinksIt) {
    // Reset here so that the test also holds when it is run repeatedly in one process.
    gDeathRecipientUnlinked = 0;
    LifeCounts counts;
    SpAIBinder local(newCountingBinder(&counts));
    SpAIBinder remote;
    // Fills the empty remote handle with a proxy for the local binder, which gives the test
    // something to link to without a second process.
    AIBinderHost_Loopback* loopback = AIBinderHost_Loopback_new(local.get(), remote.getR());
    ASSERT_NE(loopback, nullptr);
    {
        ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
        ASSERT_NE(recipient.get(), nullptr);
        AIBinder_DeathRecipient_setOnUnlinked(recipient.get(),
                                              [](void*) { ++gDeathRecipientUnlinked; });
        ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient.get(), nullptr), STATUS_OK);
        // The link must survive the move: a count of 0 below shows that the recipient was handed
        // over and not deleted.
        ScopedAIBinder_DeathRecipient moved(std::move(recipient));
        EXPECT_EQ(recipient.get(), nullptr);
        EXPECT_EQ(gDeathRecipientUnlinked, 0);
    }
    // Exactly 1 although two handles left the block: the moved-from one was empty and had nothing
    // to delete.
    EXPECT_EQ(gDeathRecipientUnlinked, 1) << "the moved-to handle deleted the recipient";
    // The loopback is a raw pointer with no owning handle, so it is deleted explicitly.
    AIBinderHost_Loopback_delete(loopback);
}

}  // namespace
