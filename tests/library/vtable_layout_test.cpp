// The virtual slots of the package's classes are part of its binary interface: code built
// against one build of the headers calls through slot numbers. These tests read each
// method's slot from its pointer to member, as the Itanium C++ ABI lays it out, and compare
// it with the slot tables, so that a header change that moves a slot fails here.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vtable_slot.h"

namespace {

using namespace ::aidl::vendor::tazvo::hardware::radio_radar;

using radar_test::slotOf;

struct Slot {
    std::string operation;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

void expectSlots(const std::string& className, const std::vector<Slot>& slots) {
    for (const Slot& slot : slots) {
        EXPECT_EQ(slot.expected, slot.actual) << className << "::" << slot.operation;
    }
}

// Slots 2 to 5 come from ndk::ICInterface; the two queries follow the n own methods.
template <typename C>
std::vector<Slot> frameSlots(std::ptrdiff_t ownMethods) {
    return {
        {"asBinder", slotOf(&C::asBinder), 2},
        {"isRemote", slotOf(&C::isRemote), 3},
        {"dump", slotOf(&C::dump), 4},
        {"handleShellCommand", slotOf(&C::handleShellCommand), 5},
        {"getInterfaceVersion", slotOf(&C::getInterfaceVersion), 6 + ownMethods},
        {"getInterfaceHash", slotOf(&C::getInterfaceHash), 7 + ownMethods},
    };
}

template <typename C>
std::vector<Slot> radarSlots() {
    std::vector<Slot> slots = frameSlots<C>(4);
    slots.push_back({"responseAcknowledgement", slotOf(&C::responseAcknowledgement), 6});
    slots.push_back({"sendRequest", slotOf(&C::sendRequest), 7});
    slots.push_back({"setResponseFunctions", slotOf(&C::setResponseFunctions), 8});
    slots.push_back({"sendRilRequest", slotOf(&C::sendRilRequest), 9});
    return slots;
}

template <typename C>
std::vector<Slot> responseSlots() {
    std::vector<Slot> slots = frameSlots<C>(2);
    slots.push_back({"sendResponse", slotOf(&C::sendResponse), 6});
    slots.push_back({"sendRilResponse", slotOf(&C::sendRilResponse), 7});
    return slots;
}

template <typename C>
std::vector<Slot> indicationSlots() {
    std::vector<Slot> slots = frameSlots<C>(2);
    slots.push_back({"radarInd", slotOf(&C::radarInd), 6});
    slots.push_back({"rilUnsolChrMsgInd", slotOf(&C::rilUnsolChrMsgInd), 7});
    return slots;
}

// createBinder is protected: only a derived class may name it.
template <typename Bn>
struct CreateBinderSlot : Bn {
    static std::ptrdiff_t get() { return slotOf(&CreateBinderSlot::createBinder); }
};

// A virtual function added by a derived class takes the first slot behind the base's last
// one, which shows that nothing was declared behind the last slot of the tables.
template <typename C>
struct Appended : C {
    virtual void appended() {}
    static std::ptrdiff_t get() { return slotOf(&Appended::appended); }
};

// Minimal implementations of the local-object bases, so that their virtual tables exist.
struct RadarImpl : BnRadioRadar {
    ndk::ScopedAStatus responseAcknowledgement() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus sendRequest(int32_t, const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<IRadioResponseRadar>&,
        const std::shared_ptr<IRadioIndicationRadar>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t, const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};
struct ResponseImpl : BnRadioResponseRadar {
    ndk::ScopedAStatus sendResponse(const RadioResponseInfo&,
                                    const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilResponse(const RadioResponseInfo&,
                                       const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};
struct IndicationImpl : BnRadioIndicationRadar {
    ndk::ScopedAStatus radarInd(RadioIndicationType, const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus rilUnsolChrMsgInd(RadioIndicationType,
                                         const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

TEST(VtableLayout, IRadioRadarFamilyMatchesTheSlotTable) {
    expectSlots("IRadioRadar", radarSlots<IRadioRadar>());
    expectSlots("BnRadioRadar", radarSlots<BnRadioRadar>());
    expectSlots("BpRadioRadar", radarSlots<BpRadioRadar>());
    expectSlots("IRadioRadarDefault", radarSlots<IRadioRadarDefault>());
    EXPECT_EQ(12, CreateBinderSlot<BnRadioRadar>::get()) << "BnRadioRadar::createBinder";
}

TEST(VtableLayout, IRadioResponseRadarFamilyMatchesTheSlotTable) {
    expectSlots("IRadioResponseRadar", responseSlots<IRadioResponseRadar>());
    expectSlots("BnRadioResponseRadar", responseSlots<BnRadioResponseRadar>());
    expectSlots("BpRadioResponseRadar", responseSlots<BpRadioResponseRadar>());
    expectSlots("IRadioResponseRadarDefault", responseSlots<IRadioResponseRadarDefault>());
    EXPECT_EQ(10, CreateBinderSlot<BnRadioResponseRadar>::get())
        << "BnRadioResponseRadar::createBinder";
}

TEST(VtableLayout, IRadioIndicationRadarFamilyMatchesTheSlotTable) {
    expectSlots("IRadioIndicationRadar", indicationSlots<IRadioIndicationRadar>());
    expectSlots("BnRadioIndicationRadar", indicationSlots<BnRadioIndicationRadar>());
    expectSlots("BpRadioIndicationRadar", indicationSlots<BpRadioIndicationRadar>());
    expectSlots("IRadioIndicationRadarDefault", indicationSlots<IRadioIndicationRadarDefault>());
    EXPECT_EQ(10, CreateBinderSlot<BnRadioIndicationRadar>::get())
        << "BnRadioIndicationRadar::createBinder";
}

TEST(VtableLayout, NoClassDeclaresAVirtualBehindItsLastSlot) {
    const std::vector<Slot> slots = {
        {"IRadioRadar", Appended<IRadioRadar>::get(), 12},
        {"BpRadioRadar", Appended<BpRadioRadar>::get(), 12},
        {"IRadioRadarDefault", Appended<IRadioRadarDefault>::get(), 12},
        {"BnRadioRadar", Appended<BnRadioRadar>::get(), 13},
        {"IRadioResponseRadar", Appended<IRadioResponseRadar>::get(), 10},
        {"BpRadioResponseRadar", Appended<BpRadioResponseRadar>::get(), 10},
        {"IRadioResponseRadarDefault", Appended<IRadioResponseRadarDefault>::get(), 10},
        {"BnRadioResponseRadar", Appended<BnRadioResponseRadar>::get(), 11},
        {"IRadioIndicationRadar", Appended<IRadioIndicationRadar>::get(), 10},
        {"BpRadioIndicationRadar", Appended<BpRadioIndicationRadar>::get(), 10},
        {"IRadioIndicationRadarDefault", Appended<IRadioIndicationRadarDefault>::get(), 10},
        {"BnRadioIndicationRadar", Appended<BnRadioIndicationRadar>::get(), 11},
    };
    expectSlots("first slot behind", slots);
}

// ---- Destructors: slots 0 and 1

// The entries of an object's virtual table, slot 0 up to `count` - 1.
std::vector<const void*> vtableOf(const void* object, size_t count) {
    const void* const* table = *static_cast<const void* const* const*>(object);
    return std::vector<const void*>(table, table + count);
}

int destroyedProbes = 0;

template <typename C>
struct DestructorProbe : C {
    using C::C;
    ~DestructorProbe() override { ++destroyedProbes; }
};

template <typename C>
struct Unchanged : C {
    using C::C;
};

// A class that overrides only its destructor differs from its base in exactly the two
// destructor entries, 0 and 1; and releasing the last owner runs that destructor through
// the table and frees the storage (AddressSanitizer checks the free). The other entries are
// compared with those of a class that overrides nothing and whose table is emitted here too:
// the library keeps its own copies of the ndk:: headers' inline functions, so its tables and
// this program's may name two copies of one inherited function.
template <typename C, typename... Args>
void expectDestructorsInSlotsZeroAndOne(const std::string& className, size_t slotCount,
                                        const Args&... args) {
    std::shared_ptr<C> plain = ndk::SharedRefBase::make<C>(args...);
    std::shared_ptr<C> unchanged = ndk::SharedRefBase::make<Unchanged<C>>(args...);
    std::shared_ptr<C> probe = ndk::SharedRefBase::make<DestructorProbe<C>>(args...);
    const std::vector<const void*> base = vtableOf(plain.get(), slotCount);
    const std::vector<const void*> same = vtableOf(unchanged.get(), slotCount);
    const std::vector<const void*> derived = vtableOf(probe.get(), slotCount);
    for (size_t slot = 0; slot < slotCount; ++slot) {
        if (slot < 2) {
            EXPECT_NE(base[slot], derived[slot]) << className << " slot " << slot;
            EXPECT_NE(same[slot], derived[slot]) << className << " slot " << slot;
        } else {
            EXPECT_EQ(same[slot], derived[slot]) << className << " slot " << slot;
        }
    }
    const int before = destroyedProbes;
    probe.reset();
    EXPECT_EQ(before + 1, destroyedProbes) << className;
}

TEST(VtableLayout, DestructorsTakeSlotsZeroAndOneInEveryConcreteClass) {
    const ndk::SpAIBinder noBinder;
    expectDestructorsInSlotsZeroAndOne<BpRadioRadar>("BpRadioRadar", 12, noBinder);
    expectDestructorsInSlotsZeroAndOne<IRadioRadarDefault>("IRadioRadarDefault", 12);
    expectDestructorsInSlotsZeroAndOne<RadarImpl>("BnRadioRadar", 13);
    expectDestructorsInSlotsZeroAndOne<BpRadioResponseRadar>("BpRadioResponseRadar", 10, noBinder);
    expectDestructorsInSlotsZeroAndOne<IRadioResponseRadarDefault>("IRadioResponseRadarDefault",
                                                                   10);
    expectDestructorsInSlotsZeroAndOne<ResponseImpl>("BnRadioResponseRadar", 11);
    expectDestructorsInSlotsZeroAndOne<BpRadioIndicationRadar>("BpRadioIndicationRadar", 10,
                                                               noBinder);
    expectDestructorsInSlotsZeroAndOne<IRadioIndicationRadarDefault>("IRadioIndicationRadarDefault",
                                                                     10);
    expectDestructorsInSlotsZeroAndOne<IndicationImpl>("BnRadioIndicationRadar", 11);
}

}  // namespace
