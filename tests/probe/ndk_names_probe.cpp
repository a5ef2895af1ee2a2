// One use of every name of the device's binder NDK that this platform provides, grouped by the
// header that declares it. The program is built with everything else and never run: a name that
// is missing, or declared with another shape, fails the compilation, and one that is declared
// but not defined (or not exported) fails the link.
#include <android/binder_auto_utils.h>
#include <android/binder_enums.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_internal_logging.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <android/binder_to_string.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// Every use is made inside functions with external linkage, so that they are compiled and
// linked although nothing calls them.

// ---- binder_status.h ---------------------------------------------------------------------------

void statusNames(AStatus* status) {
    // Listing the names in a typed array checks more than their existence: brace initialization
    // refuses a constant that does not fit binder_status_t. Constants have no symbol, so these are
    // proved by the compiler alone and the linker has no part in it.
    binder_status_t codes[] = {
        STATUS_OK,
        STATUS_UNKNOWN_ERROR,
        STATUS_NO_MEMORY,
        STATUS_INVALID_OPERATION,
        STATUS_BAD_VALUE,
        STATUS_BAD_TYPE,
        STATUS_NAME_NOT_FOUND,
        STATUS_PERMISSION_DENIED,
        STATUS_NO_INIT,
        STATUS_ALREADY_EXISTS,
        STATUS_DEAD_OBJECT,
        STATUS_FAILED_TRANSACTION,
        STATUS_BAD_INDEX,
        STATUS_NOT_ENOUGH_DATA,
        STATUS_WOULD_BLOCK,
        STATUS_TIMED_OUT,
        STATUS_UNKNOWN_TRANSACTION,
        STATUS_FDS_NOT_ALLOWED,
        STATUS_UNEXPECTED_NULL,
    };
    // The same check for the exception codes, against their own type. The casts to void below only
    // keep the compiler from warning about unused variables.
    binder_exception_t exceptions[] = {
        EX_NONE,
        EX_SECURITY,
        EX_BAD_PARCELABLE,
        EX_ILLEGAL_ARGUMENT,
        EX_NULL_POINTER,
        EX_ILLEGAL_STATE,
        EX_NETWORK_MAIN_THREAD,
        EX_UNSUPPORTED_OPERATION,
        EX_SERVICE_SPECIFIC,
        EX_PARCELABLE,
        EX_TRANSACTION_FAILED,
    };
    (void)codes;
    (void)exceptions;
    // Each factory returns a status that its caller owns, so the result goes straight into
    // AStatus_delete. Nesting the calls also checks that the factory's return type is what the
    // deleter takes.
    AStatus_delete(AStatus_newOk());
    AStatus_delete(AStatus_fromExceptionCode(EX_SECURITY));
    AStatus_delete(AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "m"));
    AStatus_delete(AStatus_fromServiceSpecificError(1));
    AStatus_delete(AStatus_fromServiceSpecificErrorWithMessage(1, "m"));
    AStatus_delete(AStatus_fromStatus(STATUS_BAD_VALUE));
    (void)AStatus_isOk(status);
    (void)AStatus_getExceptionCode(status);
    (void)AStatus_getServiceSpecificError(status);
    (void)AStatus_getStatus(status);
    (void)AStatus_getMessage(status);
    // The description is a string made for the caller and has its own deleter, while the text from
    // AStatus_getMessage above belongs to the status and must not be freed.
    AStatus_deleteDescription(AStatus_getDescription(status));
}

// ---- binder_ibinder.h --------------------------------------------------------------------------

binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    // This function's signature is itself part of the probe: its address is passed to
    // AIBinder_Class_define below and to defineClass in BnProbe, so a changed callback type fails
    // at both places.
    return STATUS_OK;
}

// binder, weak and names come from the caller because nothing here needs real values. The calls
// keep a plausible order, with each result feeding the next call, so that return types are checked
// against parameter types.
void ibinderNames(AIBinder* binder, AIBinder_Weak* weak, const char** names) {
    transaction_code_t codes[] = {FIRST_CALL_TRANSACTION, LAST_CALL_TRANSACTION};
    binder_flags_t flags[] = {FLAG_ONEWAY, FLAG_CLEAR_BUF};
    (void)codes;
    (void)flags;
    // Callbacks are first stored in variables of the header's typedefs, which uses the typedef
    // names and checks their shape. The lambdas capture nothing; only such lambdas convert to
    // plain function pointers.
    AIBinder_Class_onCreate onCreate = [](void* args) { return args; };
    AIBinder_Class_onDestroy onDestroy = [](void*) {};
    // The return type is spelled out because STATUS_OK is an enumerator: a deduced type would be
    // the enumeration, not binder_status_t, and the lambda would no longer convert to the callback
    // type.
    AIBinder_onDump onDump = [](AIBinder*, int, const char**, uint32_t) -> binder_status_t {
        return STATUS_OK;
    };
    // The three ints are the input, output and error descriptors of the shell command, which is
    // what sets this callback's shape apart from onDump with its single descriptor.
    AIBinder_handleShellCommand shell = [](AIBinder*, int, int, int, const char**,
                                           uint32_t) -> binder_status_t { return STATUS_OK; };
    // The setters that follow configure the class before AIBinder_new makes the first binder from
    // it. Keep that order if this is used as a model, since binders rely on what their class says.
    AIBinder_Class* clazz = AIBinder_Class_define("probe.IProbe", onCreate, onDestroy, onTransact);
    AIBinder_Class_setOnDump(clazz, onDump);
    AIBinder_Class_setHandleShellCommand(clazz, shell);
    // The array is indexed from the first transaction code, so with a length of 1 it names
    // FIRST_CALL_TRANSACTION only, the code looked up on the next line.
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, names, 1);
    (void)AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION);
    AIBinder_Class_disableInterfaceTokenHeader(clazz);
    (void)AIBinder_Class_getDescriptor(clazz);

    // The null argument goes through onCreate, which returns it unchanged, so the user data of
    // this binder is null as well.
    AIBinder* made = AIBinder_new(clazz, nullptr);
    (void)AIBinder_isRemote(made);
    (void)AIBinder_isAlive(made);
    (void)AIBinder_ping(made);
    (void)AIBinder_dump(made, 1, names, 1);
    AIBinder_DeathRecipient_onBinderDied died = [](void*) {};
    AIBinder_DeathRecipient_onBinderUnlinked unlinked = [](void*) {};
    // The recipient is created with the died callback, and the unlinked callback is added before
    // the first link. It is deleted only after the unlink call, because linking refers to it.
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(died);
    AIBinder_DeathRecipient_setOnUnlinked(recipient, unlinked);
    (void)AIBinder_linkToDeath(binder, recipient, nullptr);
    (void)AIBinder_unlinkToDeath(binder, recipient, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    (void)AIBinder_getCallingUid();
    (void)AIBinder_getCallingPid();
    (void)AIBinder_getCallingSid();
    (void)AIBinder_isHandlingTransaction();
    AIBinder_setMinSchedulerPolicy(made, 0, 0);
    AIBinder_setInheritRt(made, false);
    AIBinder_setRequestingSid(made, false);
    (void)AIBinder_setExtension(made, binder);
    AIBinder* ext = nullptr;
    (void)AIBinder_getExtension(made, &ext);
    // A matched pair: the extra reference is given back at once, so the count is the same after
    // both calls.
    AIBinder_incStrong(made);
    AIBinder_decStrong(made);
    (void)AIBinder_debugGetRefCount(made);
    (void)AIBinder_associateClass(binder, clazz);
    (void)AIBinder_getClass(made);
    (void)AIBinder_getUserData(made);
    // AIBinder_prepareTransaction fills in, and AIBinder_transact then takes that parcel over
    // through the same pointer, so there is no AParcel_delete for it here.
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    (void)AIBinder_prepareTransaction(made, &in);
    (void)AIBinder_transact(made, FIRST_CALL_TRANSACTION, &in, &out, FLAG_ONEWAY);
    (void)AIBinder_lt(made, binder);
    AIBinder_Weak* newWeak = AIBinder_Weak_new(made);
    // A clone is a weak object of its own, so both it and newWeak get a delete below. The weak
    // parameter stays the caller's and is not deleted.
    AIBinder_Weak* clone = AIBinder_Weak_clone(weak);
    (void)AIBinder_Weak_lt(newWeak, clone);
    // Promotion yields a strong reference that the caller has to release, or null once the object
    // is gone, so the result goes directly to AIBinder_decStrong.
    AIBinder_decStrong(AIBinder_Weak_promote(clone));
    AIBinder_Weak_delete(clone);
    AIBinder_Weak_delete(newWeak);
}

// ---- binder_stability.h ------------------------------------------------------------------------

void stabilityNames(AIBinder* binder) {
    // Declared in the stability header but used like the flags of binder_ibinder.h, so it is
    // checked against the same binder_flags_t.
    binder_flags_t vendor = FLAG_PRIVATE_VENDOR;
    (void)vendor;
    // Putting several levels on one binder in a row makes sense only because nothing runs. The
    // three forceDowngrade calls lower a level for a binder that already has one.
    AIBinder_markVintfStability(binder);
    AIBinder_markVendorStability(binder);
    AIBinder_markSystemStability(binder);
    AIBinder_markCompilationUnitStability(binder);
    AIBinder_forceDowngradeToLocalStability(binder);
    AIBinder_forceDowngradeToVendorStability(binder);
    AIBinder_forceDowngradeToSystemStability(binder);
}

// ---- binder_parcel.h ---------------------------------------------------------------------------

void parcelNames(AParcel* p, const AParcel* from, AIBinder* binder, AStatus* status) {
    // One variable for each callback typedef, all null: the readers and writers below need an
    // argument of exactly this type, not a working callback. Passing the variable ties each
    // typedef to the function that uses it.
    AParcel_byteArrayAllocator byteAllocator = nullptr;
    AParcel_int32ArrayAllocator int32Allocator = nullptr;
    AParcel_uint32ArrayAllocator uint32Allocator = nullptr;
    AParcel_int64ArrayAllocator int64Allocator = nullptr;
    AParcel_uint64ArrayAllocator uint64Allocator = nullptr;
    AParcel_floatArrayAllocator floatAllocator = nullptr;
    AParcel_doubleArrayAllocator doubleAllocator = nullptr;
    AParcel_charArrayAllocator charAllocator = nullptr;
    AParcel_boolArrayAllocator boolAllocator = nullptr;
    // Bool arrays go through a getter and a setter for single elements, since a container such as
    // std::vector<bool> has no plain bool buffer to hand out.
    AParcel_boolArrayGetter boolGetter = nullptr;
    AParcel_boolArraySetter boolSetter = nullptr;
    AParcel_stringAllocator stringAllocator = nullptr;
    // A string array needs two allocators when read, one for the array as a whole and one for the
    // characters of each element; a single string needs only the one above.
    AParcel_stringArrayAllocator stringArrayAllocator = nullptr;
    AParcel_stringArrayElementAllocator stringElementAllocator = nullptr;
    AParcel_stringArrayElementGetter stringElementGetter = nullptr;
    AParcel_parcelableArrayAllocator parcelableAllocator = nullptr;
    AParcel_writeParcelableElement elementWriter = nullptr;
    AParcel_readParcelableElement elementReader = nullptr;

    AParcel_delete(AParcel_create());
    (void)AParcel_getDataPosition(p);
    (void)AParcel_setDataPosition(p, 0);
    (void)AParcel_getDataSize(p);
    // Gives marshal and unmarshal a real buffer, with sizeof keeping the length passed in step
    // with it.
    uint8_t bytes[4] = {};
    (void)AParcel_marshal(p, bytes, 0, sizeof bytes);
    (void)AParcel_unmarshal(p, bytes, sizeof bytes);
    (void)AParcel_reset(p);
    (void)AParcel_appendFrom(from, p, 0, 0);

    // Each scalar is used twice, and the two uses check different things. A write takes the value,
    // which could convert silently from another type; a read takes its address, and int32_t* does
    // not convert to, say, uint32_t*. The read therefore pins the exact type. The array writes
    // further down reuse the same addresses with a length of 1.
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    int8_t i8 = 0;
    char16_t c = 0;
    (void)AParcel_writeInt32(p, i32);
    (void)AParcel_readInt32(p, &i32);
    (void)AParcel_writeUint32(p, u32);
    (void)AParcel_readUint32(p, &u32);
    (void)AParcel_writeInt64(p, i64);
    (void)AParcel_readInt64(p, &i64);
    (void)AParcel_writeUint64(p, u64);
    (void)AParcel_readUint64(p, &u64);
    (void)AParcel_writeFloat(p, f);
    (void)AParcel_readFloat(p, &f);
    (void)AParcel_writeDouble(p, d);
    (void)AParcel_readDouble(p, &d);
    (void)AParcel_writeBool(p, b);
    (void)AParcel_readBool(p, &b);
    (void)AParcel_writeByte(p, i8);
    (void)AParcel_readByte(p, &i8);
    (void)AParcel_writeChar(p, c);
    (void)AParcel_readChar(p, &c);

    (void)AParcel_writeByteArray(p, &i8, 1);
    (void)AParcel_readByteArray(p, nullptr, byteAllocator);
    (void)AParcel_writeInt32Array(p, &i32, 1);
    (void)AParcel_readInt32Array(p, nullptr, int32Allocator);
    (void)AParcel_writeUint32Array(p, &u32, 1);
    (void)AParcel_readUint32Array(p, nullptr, uint32Allocator);
    (void)AParcel_writeInt64Array(p, &i64, 1);
    (void)AParcel_readInt64Array(p, nullptr, int64Allocator);
    (void)AParcel_writeUint64Array(p, &u64, 1);
    (void)AParcel_readUint64Array(p, nullptr, uint64Allocator);
    (void)AParcel_writeFloatArray(p, &f, 1);
    (void)AParcel_readFloatArray(p, nullptr, floatAllocator);
    (void)AParcel_writeDoubleArray(p, &d, 1);
    (void)AParcel_readDoubleArray(p, nullptr, doubleAllocator);
    (void)AParcel_writeCharArray(p, &c, 1);
    (void)AParcel_readCharArray(p, nullptr, charAllocator);
    (void)AParcel_writeBoolArray(p, nullptr, 1, boolGetter);
    (void)AParcel_readBoolArray(p, nullptr, boolAllocator, boolSetter);
    (void)AParcel_writeString(p, "s", 1);
    (void)AParcel_readString(p, nullptr, stringAllocator);
    (void)AParcel_writeStringArray(p, nullptr, 1, stringElementGetter);
    (void)AParcel_readStringArray(p, nullptr, stringArrayAllocator, stringElementAllocator);
    (void)AParcel_writeParcelableArray(p, nullptr, 1, elementWriter);
    (void)AParcel_readParcelableArray(p, nullptr, parcelableAllocator, elementReader);

    (void)AParcel_writeStrongBinder(p, binder);
    AIBinder* readBinder = nullptr;
    (void)AParcel_readStrongBinder(p, &readBinder);
    // -1 is the usual value for no descriptor; the read call then takes the variable's address and
    // stores its result there.
    int fd = -1;
    (void)AParcel_writeParcelFileDescriptor(p, fd);
    (void)AParcel_readParcelFileDescriptor(p, &fd);
    (void)AParcel_writeStatusHeader(p, status);
    AStatus* readStatus = nullptr;
    (void)AParcel_readStatusHeader(p, &readStatus);
}

// ---- binder_auto_utils.h -----------------------------------------------------------------------

void autoUtilsNames(AIBinder* binder) {
    // The constructor adopts the caller's reference without adding one, whereas copying to the
    // next variable does add one.
    ndk::SpAIBinder strong(binder);
    ndk::SpAIBinder copy = strong;
    (void)(strong == copy);
    (void)(strong != copy);
    (void)(strong < copy);
    (void)strong.get();
    (void)strong.getR();
    // release gives up copy's reference without dropping it, and set adopts it after letting go of
    // the one strong held. The count stays balanced only because the two are used together.
    strong.set(copy.release());
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder));
    (void)weak.promote();
    ndk::ScopedAStatus status = ndk::ScopedAStatus::ok();
    (void)status.isOk();
    (void)status.getStatus();
    (void)status.getExceptionCode();
    (void)status.getServiceSpecificError();
    (void)status.getMessage();
    (void)status.getDescription();
    (void)ndk::ScopedAStatus::fromStatus(STATUS_OK);
    (void)ndk::ScopedAStatus::fromExceptionCode(EX_SECURITY);
    (void)ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "m");
    (void)ndk::ScopedAStatus::fromServiceSpecificError(1);
    (void)ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(1, "m");
    ndk::ScopedAParcel parcel(AParcel_create());
    // The wrapper owns the recipient from here and deletes it at the end of the scope, so there is
    // no explicit delete as in ibinderNames.
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
    ndk::ScopedFileDescriptor fd(-1);
    ndk::ScopedFileDescriptor copyFd = fd.dup();
    (void)(fd == copyFd);
    (void)(fd != copyFd);
    (void)(fd < copyFd);
    (void)(fd <= copyFd);
    (void)(fd > copyFd);
    (void)(fd >= copyFd);
    // The template behind the scoped types, used directly: the value's type, the function that
    // disposes of it, and the value that means nothing is held. After release the object is back
    // at that last value, here -1.
    ndk::impl::ScopedAResource<int, ndk::internal::closeWithError, -1> resource(-1);
    (void)resource.release();
}

// ---- binder_interface_utils.h ------------------------------------------------------------------

class IProbe : public ndk::ICInterface {
  public:
    // The library's interface templates look this member up by name, so it has to be called
    // descriptor and be reachable from outside the class.
    static const char* descriptor;
};
const char* IProbe::descriptor = "probe.IProbe";

// The local side of the interface. createBinder is the one method a subclass has to supply;
// asBinder calls it when a binder is needed.
class BnProbe : public ndk::BnCInterface<IProbe> {
  protected:
    ndk::SpAIBinder createBinder() override {
        // Static, so the class is defined once per process, while every call of createBinder makes
        // a new binder from it.
        static AIBinder_Class* clazz =
            ndk::ICInterface::defineClass(IProbe::descriptor, onTransact);
        // The cast matters because the pointer travels as void* and the library's onCreate turns
        // it back into an ICInterface*. A void* made directly from a BnProbe* need not hold the
        // same address.
        return ndk::SpAIBinder(AIBinder_new(clazz, static_cast<ndk::ICInterface*>(this)));
    }
};

// The calling side: it only keeps the binder it is given. The explicit constructor prevents an
// SpAIBinder from turning into a proxy unnoticed.
class BpProbe : public ndk::BpCInterface<IProbe> {
  public:
    explicit BpProbe(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
};

void interfaceUtilsNames(AIBinder* binder) {
    // Objects derived from SharedRefBase have to come from make, which sets up the link back to
    // the shared_ptr; the ref calls on the next lines depend on that link.
    std::shared_ptr<BnProbe> local = ndk::SharedRefBase::make<BnProbe>();
    std::shared_ptr<ndk::SharedRefBase> owner = local->ref();
    std::shared_ptr<BnProbe> typed = local->ref<BnProbe>();
    ndk::SpAIBinder own = local->asBinder();
    (void)local->isRemote();
    (void)local->dump(1, nullptr, 0);
    (void)local->handleShellCommand(0, 1, 2, nullptr, 0);
    (void)BnProbe::makeServiceName("default");
    (void)ndk::ICInterface::asInterface(binder);
    std::shared_ptr<BpProbe> proxy = ndk::SharedRefBase::make<BpProbe>(own);
    using Data = ndk::ICInterface::ICInterfaceData;
    // Nesting the two checks that what onCreate returns is what onDestroy accepts. With a null
    // argument it is a test of types only.
    Data::onDestroy(Data::onCreate(nullptr));
    (void)Data::onDump(binder, 1, nullptr, 0);
    (void)Data::handleShellCommand(binder, 0, 1, 2, nullptr, 0);
}

// ---- binder_parcel_utils.h ---------------------------------------------------------------------

struct ProbeParcelable {
    // The library's templates call these two methods by name, with no base class involved, so the
    // names, the signatures and the const on the writer are the whole contract.
    binder_status_t writeToParcel(AParcel*) const { return STATUS_OK; }
    binder_status_t readFromParcel(const AParcel*) { return STATUS_OK; }
};

void parcelUtilsNames(AParcel* p) {
    // One vector for each element type with its own overload. Writers take the vector itself and
    // readers take its address, so a missing overload shows up as a failed call for that type.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ints;
    std::vector<uint32_t> uints;
    std::vector<int64_t> longs;
    std::vector<uint64_t> ulongs;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<char16_t> chars;
    std::vector<bool> bools;
    std::vector<std::string> strings;
    std::vector<ProbeParcelable> parcelables;
    std::string text;
    (void)ndk::AParcel_writeVector(p, bytes);
    (void)ndk::AParcel_readVector(p, &bytes);
    (void)ndk::AParcel_writeVector(p, ints);
    (void)ndk::AParcel_readVector(p, &ints);
    (void)ndk::AParcel_writeVector(p, uints);
    (void)ndk::AParcel_readVector(p, &uints);
    (void)ndk::AParcel_writeVector(p, longs);
    (void)ndk::AParcel_readVector(p, &longs);
    (void)ndk::AParcel_writeVector(p, ulongs);
    (void)ndk::AParcel_readVector(p, &ulongs);
    (void)ndk::AParcel_writeVector(p, floats);
    (void)ndk::AParcel_readVector(p, &floats);
    (void)ndk::AParcel_writeVector(p, doubles);
    (void)ndk::AParcel_readVector(p, &doubles);
    (void)ndk::AParcel_writeVector(p, chars);
    (void)ndk::AParcel_readVector(p, &chars);
    (void)ndk::AParcel_writeVector(p, bools);
    (void)ndk::AParcel_readVector(p, &bools);
    (void)ndk::AParcel_writeVector(p, strings);
    (void)ndk::AParcel_readVector(p, &strings);
    (void)ndk::AParcel_writeVector(p, parcelables);
    (void)ndk::AParcel_readVector(p, &parcelables);
    (void)ndk::AParcel_writeString(p, text);
    (void)ndk::AParcel_readString(p, &text);

    int8_t* byteBuffer = nullptr;
    (void)ndk::AParcel_stdVectorAllocator<int8_t>(&bytes, 0, &byteBuffer);
    // The string helpers return a pointer into the string they have sized. The length 1 passed to
    // them counts the terminator, so it stands for an empty text.
    char* chars8 = nullptr;
    (void)ndk::AParcel_stdStringAllocator(&text, 1, &chars8);
    (void)ndk::AParcel_stdVectorExternalAllocator<std::string>(&strings, 0);
    (void)ndk::AParcel_stdVectorStringElementAllocator(&strings, 0, 1, &chars8);
    // The getter reports an element's length through this variable and returns its characters. The
    // helpers receive the vector as void*, so the template argument, as in the two bool calls,
    // tells them what it points to.
    int32_t length = 0;
    (void)ndk::AParcel_stdVectorStringElementGetter(&strings, 0, &length);
    (void)ndk::AParcel_stdVectorGetter<bool>(&bools, 0);
    ndk::AParcel_stdVectorSetter<bool>(&bools, 0, true);
    (void)ndk::AParcel_writeStdVectorParcelableElement<ProbeParcelable>(p, &parcelables, 0);
    (void)ndk::AParcel_readStdVectorParcelableElement<ProbeParcelable>(p, &parcelables, 0);

    // An empty binder shows the difference between the two pairs: the nullable functions accept it
    // as a value, while the required ones treat null as an error.
    ndk::SpAIBinder binder;
    (void)ndk::AParcel_writeNullableStrongBinder(p, binder);
    (void)ndk::AParcel_readNullableStrongBinder(p, &binder);
    (void)ndk::AParcel_writeRequiredStrongBinder(p, binder);
    (void)ndk::AParcel_readRequiredStrongBinder(p, &binder);

    ProbeParcelable one;
    // An absent parcelable can be held as an empty optional or an empty unique_ptr. Both are
    // passed to the same function names below, so each picks a different overload.
    std::optional<ProbeParcelable> maybe;
    std::unique_ptr<ProbeParcelable> pointer;
    (void)ndk::AParcel_writeParcelable(p, one);
    (void)ndk::AParcel_readParcelable(p, &one);
    (void)ndk::AParcel_writeNullableParcelable(p, maybe);
    (void)ndk::AParcel_readNullableParcelable(p, &maybe);
    (void)ndk::AParcel_writeNullableParcelable(p, pointer);
    (void)ndk::AParcel_readNullableParcelable(p, &pointer);

    ndk::ScopedFileDescriptor fd;
    (void)ndk::AParcel_writeNullableParcelFileDescriptor(p, fd);
    (void)ndk::AParcel_readNullableParcelFileDescriptor(p, &fd);
    (void)ndk::AParcel_writeRequiredParcelFileDescriptor(p, fd);
    (void)ndk::AParcel_readRequiredParcelFileDescriptor(p, &fd);
}

// ---- binder_enums.h and binder_to_string.h -----------------------------------------------------

enum class ProbeEnum : int32_t { A, B };

}  // namespace probe

namespace ndk::internal {
// The specialization has to stand in the library's namespace, which is why namespace probe is
// closed and reopened around it, and before the first enum_range<ProbeEnum>. The size 2 must match
// the enumerators listed.
template <>
constexpr inline std::array<probe::ProbeEnum, 2> enum_values<probe::ProbeEnum> = {
    probe::ProbeEnum::A, probe::ProbeEnum::B};
}  // namespace ndk::internal

namespace probe {

std::string enumsAndTextNames() {
    std::string all;
    // enum_range walks the array specialized above, so the loop visits A and then B and makes
    // ToString compile for an enum.
    for (ProbeEnum value : ndk::enum_range<ProbeEnum>()) all += android::internal::ToString(value);
    // These are settled during compilation, so here even a wrong value, not just a missing name,
    // stops the build. ProbeEnum has neither a toString method nor a toString function, while
    // SpAIBinder is one of the types that have no text form.
    static_assert(!android::internal::details::HasToStringMethod<ProbeEnum>::value);
    static_assert(!android::internal::details::HasToStringFunction<ProbeEnum>::value);
    static_assert(android::internal::details::ToEmptyString<ndk::SpAIBinder>::value);
    return all;
}

// ---- binder_internal_logging.h, binder_manager.h, binder_process.h -----------------------------

void processNames(AIBinder* binder, bool stop) {
    // __assert does not return. Making it depend on a parameter keeps the compiler from treating
    // the rest of the function as unreachable.
    if (stop) __assert("file", 1, "message");
    (void)AServiceManager_addService(binder, "probe.IProbe/default");
    const AServiceManager_AddServiceFlag flags[] = {
        ADD_SERVICE_ALLOW_ISOLATED, ADD_SERVICE_DUMP_FLAG_PRIORITY_CRITICAL,
        ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH, ADD_SERVICE_DUMP_FLAG_PRIORITY_NORMAL,
        ADD_SERVICE_DUMP_FLAG_PRIORITY_DEFAULT};
    (void)AServiceManager_addServiceWithFlags(binder, "probe.IProbe/flagged", flags[0]);
    // Lookups return a strong reference that the caller must release. checkService answers at
    // once, while waitForService blocks until the service is there.
    AIBinder_decStrong(AServiceManager_checkService("probe.IProbe/default"));
    AIBinder_decStrong(AServiceManager_waitForService("probe.IProbe/default"));
    // Deprecated on the device as here; the probe only needs it to exist.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    AIBinder_decStrong(AServiceManager_getService("probe.IProbe/default"));
#pragma GCC diagnostic pop
    (void)AServiceManager_isDeclared("probe.IProbe/default");
    AServiceManager_forEachDeclaredInstance("probe.IProbe", nullptr,
                                            [](const char* /*instance*/, void* /*context*/) {});
    (void)AServiceManager_isUpdatableViaApex("probe.IProbe/default");
    (void)AServiceManager_registerLazyService(binder, "probe.IProbe/lazy");
    AServiceManager_forceLazyServicesPersist(true);
    // The null is the context pointer handed back to the callback. Returning true says that the
    // callback has dealt with the change in clients itself.
    AServiceManager_setActiveServicesCallback(
        [](bool /*hasClients*/, void* /*context*/) { return true; }, nullptr);
    (void)AServiceManager_tryUnregister();
    // Follows tryUnregister because it undoes it: the services withdrawn there are registered
    // again.
    AServiceManager_reRegister();
    (void)ABinderProcess_setThreadPoolMaxThreadCount(1);
    // The thread limit is set before the pool starts, the order a real process needs as well.
    ABinderProcess_startThreadPool();
    (void)ABinderProcess_isThreadPoolStarted();
    // Polling is the alternative to a thread pool: setupPolling stores a descriptor to wait on
    // here, and handlePolledCommands does the work once it is readable.
    int fd = -1;
    (void)ABinderProcess_setupPolling(&fd);
    (void)ABinderProcess_handlePolledCommands();
    // Kept last because the calling thread joins the pool and normally does not come back, so no
    // call after it would be reached.
    ABinderProcess_joinThreadPool();
}

}  // namespace probe

// Never run (see the top); main only makes the program complete.
int main() { return 0; }
