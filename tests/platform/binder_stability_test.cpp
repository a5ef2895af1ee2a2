// Stability levels: marks on local binders, downgrades on any binder, and the level carried by
// a binder's entry to the far side of a connection, where nothing is enforced.
#include <android/binder_stability.h>
#include <binder_host/inspect.h>

#include <functional>
#include <mutex>
#include <vector>

#include "remote_test_binders.h"
#include "scripted_binder.h"

namespace {

using namespace remote_test;

// The levels are sets of bits, not steps on a scale: 0x03 and 0x0c share no bit, and 0x3f contains
// both. Vendor and system therefore do not rank against each other, although 0x0c is the larger
// number.
constexpr int32_t kUndeclared = 0x00;
constexpr int32_t kVendor = 0x03;
constexpr int32_t kSystem = 0x0c;
constexpr int32_t kVintf = 0x3f;

TEST(BinderStability, MarksSetTheLevelOfALocalBinder) {
    const struct {
        const char* name;
        void (*mark)(AIBinder*);
        int32_t level;
    } cases[] = {
        {"vintf", AIBinder_markVintfStability, kVintf},
        {"vendor", AIBinder_markVendorStability, kVendor},
        {"system", AIBinder_markSystemStability, kSystem},
        // Host code is built as system code.
        {"compilation unit", AIBinder_markCompilationUnitStability, kSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new binder for each case, so that every mark starts from the undeclared level and not
        // from the previous mark.
        ndk::SpAIBinder binder = makeHooked(nullptr);
        EXPECT_EQ(kUndeclared, AIBinderHost_getStability(binder.get()));
        c.mark(binder.get());
        EXPECT_EQ(c.level, AIBinderHost_getStability(binder.get()));
        EXPECT_EQ(c.level == kVintf, AIBinderHost_isVintfStable(binder.get()));
        c.mark(nullptr);
    }
    // Null yields -1, which cannot be mistaken for kUndeclared, since that is 0.
    EXPECT_EQ(-1, AIBinderHost_getStability(nullptr));
}

// A downgrade takes effect only where the old level contains the new one. From 0x3f to 0x03 it
// does; from 0x0c to 0x03 it does not, so system stays system even though 3 is less than 12. The
// local downgrade ends at system because host code counts as system code.
TEST(BinderStability, DowngradesOnlyLowerTheLevel) {
    const struct {
        int32_t from;
        void (*downgrade)(AIBinder*);
        int32_t to;
    } cases[] = {
        {kVintf, AIBinder_forceDowngradeToVendorStability, kVendor},
        {kVintf, AIBinder_forceDowngradeToSystemStability, kSystem},
        {kVintf, AIBinder_forceDowngradeToLocalStability, kSystem},
        {kSystem, AIBinder_forceDowngradeToSystemStability, kSystem},
        // Not below: unchanged.
        {kVendor, AIBinder_forceDowngradeToSystemStability, kVendor},
        {kSystem, AIBinder_forceDowngradeToVendorStability, kSystem},
        {kUndeclared, AIBinder_forceDowngradeToVendorStability, kUndeclared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ndk::SpAIBinder binder = makeHooked(nullptr);
        // An undeclared start matches none of these three lines, so that binder keeps the level it
        // was made with.
        if (c.from == kVintf) AIBinder_markVintfStability(binder.get());
        if (c.from == kVendor) AIBinder_markVendorStability(binder.get());
        if (c.from == kSystem) AIBinder_markSystemStability(binder.get());
        c.downgrade(binder.get());
        EXPECT_EQ(c.to, AIBinderHost_getStability(binder.get()));
        c.downgrade(nullptr);
    }
}

// Each level arrives with the binder's entry; a remote binder cannot be marked, but can be
// downgraded, and is then sent onward with the lower level. Calls work at every level.
TEST(BinderStability, TheLevelTravelsWithTheEntryAndIsNeverEnforced) {
    // The hook may run on another thread while the test reads the list, so both sides take the
    // lock. Both objects are declared before the keeper, whose hook refers to them, and so outlive
    // it.
    std::mutex mu;
    std::vector<ndk::SpAIBinder> received;
    ndk::SpAIBinder keeper =
        makeHooked([&](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
            std::lock_guard<std::mutex> lock(mu);
            received.push_back(readBinder(in));
            return STATUS_OK;
        });
    radar_test::Loopback toKeeper(keeper.get());
    ndk::SpAIBinder keeperRemote = toKeeper.remote();
    ASSERT_TRUE(attach(keeperRemote.get()));

    const std::vector<std::pair<void (*)(AIBinder*), int32_t>> marks = {
        {AIBinder_markVendorStability, kVendor},
        {AIBinder_markSystemStability, kSystem},
        {AIBinder_markVintfStability, kVintf},
        {[](AIBinder*) {}, kUndeclared},
    };
    // The last entry's mark does nothing, which sends an undeclared binder through the same steps
    // and expects level 0 on arrival.
    for (const auto& [mark, level] : marks) {
        SCOPED_TRACE(level);
        ndk::SpAIBinder binder = makeHooked(nullptr);
        mark(binder.get());
        ASSERT_EQ(STATUS_OK, call(keeperRemote.get(), 1, writeBinder(binder.get())));
        // Locked only after the call has returned. The keeper's hook takes the same mutex, so
        // holding it during the call would block both sides for good. The call waits for the hook,
        // so the last element is this round's binder.
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_FALSE(received.empty());
        // A plain pointer is enough, because the list keeps a strong reference to each binder that
        // arrived.
        AIBinder* arrived = received.back().get();
        ASSERT_TRUE(AIBinder_isRemote(arrived));
        EXPECT_EQ(level, AIBinderHost_getStability(arrived));
        ASSERT_TRUE(attach(arrived));
        EXPECT_EQ(STATUS_OK, call(arrived, 1, nullptr));
        AIBinder_markVintfStability(arrived);  // not a binder of this process: unchanged
        EXPECT_EQ(level, AIBinderHost_getStability(arrived));
    }

    // A remote VINTF binder downgraded here is sent onward as vendor.
    ndk::SpAIBinder stable = makeHooked(nullptr);
    AIBinder_markVintfStability(stable.get());
    radar_test::Loopback toStable(stable.get());
    ndk::SpAIBinder stableRemote = toStable.remote();
    EXPECT_EQ(kVintf, AIBinderHost_getStability(stableRemote.get()));
    AIBinder_forceDowngradeToVendorStability(stableRemote.get());
    EXPECT_EQ(kVendor, AIBinderHost_getStability(stableRemote.get()));
    // The downgrade changes the level held by the remote binder on this side; the local binder it
    // stands for keeps 0x3f. The keeper then receives 0x03, the level of the object that was sent.
    EXPECT_EQ(kVintf, AIBinderHost_getStability(stable.get()));
    ASSERT_EQ(STATUS_OK, call(keeperRemote.get(), 1, writeBinder(stableRemote.get())));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(kVendor, AIBinderHost_getStability(received.back().get()));
}

}  // namespace
