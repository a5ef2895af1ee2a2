// Binder counting, local binders, classes, weak references and the transaction entry points.
#include "core/binder.h"

#include <android/binder_stability.h>
#include <binder_host/inspect.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/parcel.h"
#include "process/log.h"

namespace binder_host {
namespace {

// Counts objects, not live strong references: a binder kept only by weak references is still
// included until its destructor runs.
std::atomic<int64_t> gLiveBinders{0};
// Ids are handed out upwards and not returned, so AIBinder_lt can order binders by them without an
// address being reused.
std::atomic<uint64_t> gNextBinderId{1};

// Classes live for the whole process. They are kept here, reachable, so that leak checkers do
// not report them; the list itself is never destroyed, because static destructors may still
// run binder code that uses a class.
std::mutex gClassesMutex;
std::vector<std::unique_ptr<AIBinder_Class>>* gClasses = nullptr;

// Takes the pointer by reference so that a failed push_back leaves the class with the caller,
// whose unique_ptr then frees it.
bool keepClass(std::unique_ptr<AIBinder_Class>& clazz) {
    std::lock_guard<std::mutex> lock(gClassesMutex);
    try {
        if (gClasses == nullptr) gClasses = new std::vector<std::unique_ptr<AIBinder_Class>>;
        gClasses->push_back(std::move(clazz));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Strict-mode word and work source: the sender's to choose, never checked.
constexpr size_t kUncheckedHeaderBytes = 8;
constexpr size_t kTypicalArgumentBytes = 256;

// The header's bytes as AIBinder_prepareTransaction writes them, through the parcel's own
// writers so that the descriptor is laid out like any string.
binder_status_t makeTransactionHeader(AIBinder_Class* clazz) {
    std::unique_ptr<AParcel> parcel(new (std::nothrow) AParcel);
    if (parcel == nullptr) return STATUS_NO_MEMORY;
    binder_status_t status = AParcel_writeInt32(parcel.get(), 0);            // strict-mode policy
    if (status == STATUS_OK) status = AParcel_writeInt32(parcel.get(), -1);  // work source
    if (status == STATUS_OK) status = AParcel_writeInt32(parcel.get(), kTransactionHeaderMarker);
    // Three 32-bit words come before the descriptor, so this is 12 when the writes succeeded.
    const size_t descriptorAt = parcel->data.size();
    if (status == STATUS_OK) {
        status = AParcel_writeString(parcel.get(), clazz->descriptor.c_str(),
                                     static_cast<int32_t>(clazz->descriptor.size()));
    }
    if (status != STATUS_OK) return status;
    // The count is read back from what the writer produced, because the descriptor's size() is in
    // bytes while the parcel counts 16-bit units; the two differ for non-ASCII text.
    int32_t units;
    std::memcpy(&units, parcel->data.data() + descriptorAt, sizeof units);
    try {
        clazz->transactionHeader.assign(parcel->data.begin(), parcel->data.end());
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // End of the terminator, without the padding. For the descriptor "a.IB", units is 4 and the
    // end is 12 + 4 + (4 + 1) * 2 = 26, while the header with its padding is 28 bytes long.
    clazz->transactionHeaderCheckedEnd = descriptorAt + 4 + (static_cast<size_t>(units) + 1) * 2;
    return STATUS_OK;
}

}  // namespace

int64_t liveBinderCount() { return gLiveBinders.load(std::memory_order_relaxed); }

// Checks the interface header at the parcel's position against the bytes the class prepared once,
// and steps over it. On a mismatch the position stays where it was. A class with the header
// disabled accepts the parcel without reading anything.
binder_status_t consumeTransactionHeader(const AParcel* in, const AIBinder_Class* clazz) {
    if (in == nullptr || clazz == nullptr) return STATUS_BAD_TYPE;
    if (clazz->noInterfaceHeader) return STATUS_OK;
    // The class exists although its header could not be built, so there is nothing to compare with
    // and the call is refused.
    if (clazz->headerStatus != STATUS_OK) {
        return STATUS_BAD_TYPE;
    }
    const std::vector<uint8_t>& expected = clazz->transactionHeader;
    const size_t size = in->data.size();
    // The position is tested first because size - position would wrap around if it lay beyond the
    // end. Passing both tests puts the whole header inside the data, which the comparison below
    // relies on.
    if (in->position > size || size - in->position < expected.size()) return STATUS_BAD_TYPE;
    // The marker and the descriptor's count, units and terminator, in one comparison; the
    // padding behind the terminator is skipped, as a string read skips it.
    const uint8_t* at = in->data.data() + in->position;
    // For the 28-byte header of "a.IB" this compares bytes 8 to 25: the marker, the count, four
    // units and the terminator.
    if (std::memcmp(at + kUncheckedHeaderBytes, expected.data() + kUncheckedHeaderBytes,
                    clazz->transactionHeaderCheckedEnd - kUncheckedHeaderBytes) != 0) {
        return STATUS_BAD_TYPE;
    }
    in->position += expected.size();
    return STATUS_OK;
}

// What onCreate returns becomes the user data; without an onCreate, args itself does. The same
// pointer is later given to onDestroy.
LocalBinder::LocalBinder(const AIBinder_Class* clazz, void* args)
    : AIBinder(clazz), userData_(clazz->onCreate != nullptr ? clazz->onCreate(args) : args) {}

// The very same class object is required, unlike for a remote binder, where an equal descriptor is
// enough. A second class defined with the same descriptor is refused here.
bool LocalBinder::associateClass(const AIBinder_Class* clazz) { return clazz == getClass(); }

// A class without an onDump hook writes nothing and still reports success.
binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) {
    const AIBinder_Class* clazz = getClass();
    return clazz->onDump != nullptr ? clazz->onDump(this, fd, args, numArgs) : STATUS_OK;
}

// Hands out a strong reference that the caller must release. STATUS_OK with a null result means
// that no extension is set.
binder_status_t LocalBinder::getExtension(AIBinder** out) {
    // The reference is taken under the lock; otherwise a concurrent setExtension could release the
    // last one between reading the pointer and counting it.
    std::lock_guard<std::mutex> lock(extensionMu_);
    if (extension_ != nullptr) extension_->incStrong();
    *out = extension_;
    return STATUS_OK;
}

// Holds its own reference to the extension; null clears it. The new reference is taken before the
// old one is dropped, so setting the same extension again cannot bring its count to zero in
// between.
void LocalBinder::setExtension(AIBinder* extension) {
    if (extension != nullptr) extension->incStrong();
    AIBinder* previous;
    {
        std::lock_guard<std::mutex> lock(extensionMu_);
        previous = std::exchange(extension_, extension);
    }
    // Let go outside the lock: the release may destroy the previous extension.
    if (previous != nullptr) previous->decStrong();
}

// Runs the call directly on the caller's thread. The request is consumed on every path. If the
// header check or the allocation fails, out is left untouched; once the hook has run, out receives
// the reply even when the hook reports an error.
binder_status_t LocalBinder::transact(transaction_code_t code, AParcel* in, AParcel** out,
                                      binder_flags_t /*flags: one-way runs here too*/) {
    std::unique_ptr<AParcel> owned(in);
    const AIBinder_Class* clazz = getClass();
    const bool extensionQuery = code == kExtensionTransaction;
    in->position = 0;  // the caller's writes left it at the end; the hook reads from the header
    // The extension query is the platform's own, served for every binder whatever its class:
    // the request carries no header, the reply the extension's entry.
    binder_status_t status = extensionQuery ? STATUS_OK : consumeTransactionHeader(in, clazz);
    if (status != STATUS_OK) return status;
    std::unique_ptr<AParcel> reply(new (std::nothrow) AParcel);
    if (reply == nullptr) return STATUS_NO_MEMORY;
    if (extensionQuery) {
        AIBinder* extension = nullptr;
        // For a local binder this always succeeds, so only the pointer matters; a null extension
        // is written as such.
        getExtension(&extension);
        status = AParcel_writeStrongBinder(reply.get(), extension);
        // Drops the reference from getExtension only after the entry is written, so the extension
        // cannot vanish during the write even if another thread replaces it.
        if (extension != nullptr) extension->decStrong();
    } else {
        // The hook is not null: AIBinder_Class_define refuses a class without one.
        status = clazz->onTransact(this, code, in, reply.get());
    }
    // The caller reads the reply from its start.
    reply->position = 0;
    *out = reply.release();
    // May be the hook's error; AIBinder_transact then deletes the reply instead of passing it on.
    return status;
}

// Ends the binder's useful life while its memory may stay for weak references. The user's hook
// runs first, so the extension is still held during onDestroy.
void LocalBinder::onLastStrongRef() {
    const AIBinder_Class* clazz = getClass();
    if (clazz->onDestroy != nullptr) clazz->onDestroy(userData_);
    setExtension(nullptr);
}

}  // namespace binder_host

using binder_host::LocalBinder;

AIBinder::AIBinder(const AIBinder_Class* clazz)
    : clazz_(clazz), id_(binder_host::gNextBinderId.fetch_add(1, std::memory_order_relaxed)) {
    binder_host::gLiveBinders.fetch_add(1, std::memory_order_relaxed);
}

AIBinder::~AIBinder() { binder_host::gLiveBinders.fetch_sub(1, std::memory_order_relaxed); }

// Teardown has two stages: the last strong reference runs onLastStrongRef, and the object itself
// is deleted only when the last weak reference goes too. The caller must not touch the binder
// after giving up its reference.
void AIBinder::decStrong() {
    // acq_rel: the last releaser must see every write made through the other references
    // before it destroys the object.
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    onLastStrongRef();
    decWeak();  // the one weak reference that the strong references held together
}

// Takes a strong reference only while at least one exists. A plain increment could revive a binder
// whose onLastStrongRef has already started.
bool AIBinder::tryIncStrong() {
    int32_t count = strong_.load(std::memory_order_relaxed);
    while (count > 0) {
        // A failed exchange reloads count, and the loop tests it again. If count was 1 and another
        // thread dropped it to 0, the exchange fails, count becomes 0 and the result is false. The
        // weak form may also fail for no reason, which costs just another round.
        if (strong_.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

// May delete the object, so nothing of it may be used after this call.
void AIBinder::decWeak() {
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The handle behind the weak reference functions. Its binder is never null, since
// AIBinder_Weak_new refuses null and a clone copies an existing handle.
struct AIBinder_Weak {
    AIBinder* binder;  // holds one weak reference, so the object (and its id) outlives the binder
};

namespace {

// Downgrades only: the new level must be below the current one (see kStabilityVintf). Setting
// the level a binder already has is allowed.
void downgradeStability(AIBinder* binder, int32_t level) {
    if (binder == nullptr) return;
    const int32_t current = binder->stability();
    // Levels are compared as bit sets: every bit of the new level must already be in the current
    // one. For example, 0x3 & 0xc is 0, not 0xc, so going from 0x3 to 0xc is refused, although
    // neither contains the other.
    if ((current & level) != level) {
        // The public functions return nothing, so a refusal shows only in the log and the binder
        // keeps its level.
        BINDER_LOG(kWarn, "stability", "refused to raise a binder's stability from 0x%x to 0x%x",
                   static_cast<unsigned>(current), static_cast<unsigned>(level));
        return;
    }
    binder->setStability(level);
}

// Only a binder of this process can be declared; a remote binder's stability is what its
// entry carried.
void markStability(AIBinder* binder, int32_t level) {
    // No comparison with the current level is made here, unlike in downgradeStability; the last
    // mark wins.
    if (binder != nullptr && binder->asLocal() != nullptr) binder->setStability(level);
}

}  // namespace

extern "C" {

// Only the descriptor and onTransact are required; the other two hooks may be null. Each call
// makes a new class, even for a descriptor already defined. The caller does not own the result and
// must not free it.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onTransact == nullptr) return nullptr;
    std::unique_ptr<AIBinder_Class> clazz(new (std::nothrow) AIBinder_Class);
    if (clazz == nullptr) return nullptr;
    try {
        clazz->descriptor = interfaceDescriptor;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    clazz->onCreate = onCreate;
    clazz->onDestroy = onDestroy;
    clazz->onTransact = onTransact;
    // A failure is stored rather than returned: the class remains usable if its header is disabled
    // later, and otherwise its calls are refused with an error.
    clazz->headerStatus = binder_host::makeTransactionHeader(clazz.get());
    // Fetched before keepClass moves the pointer away and leaves clazz empty.
    AIBinder_Class* result = clazz.get();
    return binder_host::keepClass(clazz) ? result : nullptr;
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz != nullptr) clazz->onDump = onDump;
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    if (clazz != nullptr) clazz->handleShellCommand = handleShellCommand;
}

// Keeps the pointer, not a copy, so the array and its strings must stay valid as long as names may
// be looked up, which tracing does too.
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length) {
    if (clazz == nullptr) return;
    // A null map or a zero length clears both fields, so a non-zero count always comes with a
    // non-null array.
    const bool clear = transactionCodeToFunctionMap == nullptr || length == 0;
    clazz->functionNames = clear ? nullptr : transactionCodeToFunctionMap;
    clazz->functionNameCount = clear ? 0 : length;
}

const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code) {
    // The lower bound is tested first, because the unsigned subtraction would wrap for a smaller
    // code. With FIRST_CALL_TRANSACTION at 1 and three names, codes 1 to 3 give entries 0 to 2 and
    // code 4 gives null.
    if (clazz == nullptr || code < FIRST_CALL_TRANSACTION ||
        code - FIRST_CALL_TRANSACTION >= clazz->functionNameCount) {
        return nullptr;
    }
    return clazz->functionNames[code - FIRST_CALL_TRANSACTION];
}

// Affects both directions: AIBinder_prepareTransaction stops writing the header and
// consumeTransactionHeader stops expecting it. Both ends of a connection therefore have to agree,
// or the receiver misreads the arguments.
void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz) {
    if (clazz != nullptr) clazz->noInterfaceHeader = true;
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    // The string belongs to the class, which lives as long as the process once it is defined.
    return clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    // When the allocation fails the constructor does not run, so onCreate is not called and args
    // stays with the caller.
    return new (std::nothrow) LocalBinder(clazz, args);
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder != nullptr && binder->isRemote(); }

bool AIBinder_isAlive(const AIBinder* binder) { return binder != nullptr && binder->isAlive(); }

binder_status_t AIBinder_ping(AIBinder* binder) {
    return binder != nullptr ? binder->ping() : STATUS_UNEXPECTED_NULL;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    return binder != nullptr ? binder->dump(fd, args, numArgs) : STATUS_UNEXPECTED_NULL;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    // Without a recipient there is no release hook to run, so the cookie remains the caller's.
    if (recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    const binder_status_t status =
        binder != nullptr ? binder->linkToDeath(recipient, cookie) : STATUS_UNEXPECTED_NULL;
    // A failed link is a link too, as far as the cookie's release hook is concerned.
    if (status != STATUS_OK) {
        // Runs on the calling thread before the error is returned, so after a failed link the
        // caller must treat the cookie as released.
        if (auto onUnlinked = recipient->onUnlinked.load(std::memory_order_acquire)) {
            onUnlinked(cookie);
        }
    }
    return status;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    // Unlike a failed link, a failed unlink runs no release hook here.
    return binder->unlinkToDeath(recipient, cookie);
}

void AIBinder_incStrong(AIBinder* binder) {
    if (binder != nullptr) binder->incStrong();
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder != nullptr) binder->decStrong();
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    // Only a snapshot: other threads may change the count before the caller looks at it. -1 stands
    // for a null binder.
    return binder != nullptr ? binder->strongCount() : -1;
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    return binder != nullptr && clazz != nullptr && binder->associateClass(clazz);
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder != nullptr ? binder->getClass() : nullptr;
}

void* AIBinder_getUserData(AIBinder* binder) {
    // A remote binder has no user data in this process, so the result is null for it as for a null
    // binder.
    LocalBinder* local = binder != nullptr ? binder->asLocal() : nullptr;
    return local != nullptr ? local->userData() : nullptr;
}

void AIBinder_markVintfStability(AIBinder* binder) {
    markStability(binder, binder_host::kStabilityVintf);
}
void AIBinder_markVendorStability(AIBinder* binder) {
    markStability(binder, binder_host::kStabilityVendor);
}
void AIBinder_markSystemStability(AIBinder* binder) {
    markStability(binder, binder_host::kStabilitySystem);
}
void AIBinder_forceDowngradeToVendorStability(AIBinder* binder) {
    downgradeStability(binder, binder_host::kStabilityVendor);
}
void AIBinder_forceDowngradeToSystemStability(AIBinder* binder) {
    downgradeStability(binder, binder_host::kStabilitySystem);
}

// These three accept their arguments, null included, and have no effect.
void AIBinder_setMinSchedulerPolicy(AIBinder* /*binder*/, int /*policy*/, int /*priority*/) {}
void AIBinder_setInheritRt(AIBinder* /*binder*/, bool /*inheritRt*/) {}
void AIBinder_setRequestingSid(AIBinder* /*binder*/, bool /*requestingSid*/) {}

// Only a local binder can be given an extension. The binder takes its own reference and the caller
// keeps the one it has. As null is refused, an extension can be replaced through this function but
// not removed.
binder_status_t AIBinder_setExtension(AIBinder* binder, AIBinder* ext) {
    if (binder == nullptr || ext == nullptr) return STATUS_UNEXPECTED_NULL;
    LocalBinder* local = binder->asLocal();
    if (local == nullptr) return STATUS_INVALID_OPERATION;
    local->setExtension(ext);
    return STATUS_OK;
}

binder_status_t AIBinder_getExtension(AIBinder* binder, AIBinder** outExt) {
    if (binder == nullptr || outExt == nullptr) return STATUS_UNEXPECTED_NULL;
    *outExt = nullptr;
    return binder->getExtension(outExt);
}

bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) {
    // Null sorts before every binder and is not less than itself, which keeps this a strict order
    // fit for sorted containers.
    if (lhs == nullptr || rhs == nullptr) return lhs == nullptr && rhs != nullptr;
    return lhs->id() < rhs->id();
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    AIBinder_Weak* weak = new (std::nothrow) AIBinder_Weak{binder};
    // Counted only once the handle exists, so a failed allocation leaves nothing to undo.
    if (weak != nullptr) binder->incWeak();
    return weak;
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return;
    // This may delete the binder, if it was the last reference of either sort; the handle is freed
    // separately.
    weakBinder->binder->decWeak();
    delete weakBinder;
}

// On success the caller owns a new strong reference and must release it. Null means that the last
// strong reference is already gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr || !weakBinder->binder->tryIncStrong()) return nullptr;
    return weakBinder->binder;
}

AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
    if (weak == nullptr) return nullptr;
    AIBinder_Weak* clone = new (std::nothrow) AIBinder_Weak{weak->binder};
    // Works after the binder has died as well: the source handle's weak reference keeps the object
    // in memory while it is counted again.
    if (clone != nullptr) clone->binder->incWeak();
    return clone;
}

// Gives the same order as AIBinder_lt on the binders, and the order does not change when a binder
// dies, because its id stays readable.
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
    return AIBinder_lt(lhs != nullptr ? lhs->binder : nullptr,
                       rhs != nullptr ? rhs->binder : nullptr);
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = binder->getClass();
    // A remote binder has no class until one is associated with it, and without a class there is
    // no header to write.
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    if (!clazz->noInterfaceHeader && clazz->headerStatus != STATUS_OK) return clazz->headerStatus;
    std::unique_ptr<AParcel> parcel(new (std::nothrow) AParcel);
    static const std::vector<uint8_t> kNoHeader;
    const std::vector<uint8_t>& header =
        clazz->noInterfaceHeader ? kNoHeader : clazz->transactionHeader;
    // Room for the arguments of a typical call too, so that small calls never grow.
    if (parcel == nullptr ||
        !parcel->data.reserve(header.size() + binder_host::kTypicalArgumentBytes) ||
        !parcel->data.assign(header.data(), header.size())) {
        return STATUS_NO_MEMORY;
    }
    // The caller's arguments go behind the header.
    parcel->position = header.size();
    // Ties the request to this binder; AIBinder_transact refuses it for any other.
    parcel->preparedFor = binder;
    *in = parcel.release();
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    // The request is taken over before the other checks, so it is freed and the caller's pointer
    // is null whichever error follows.
    std::unique_ptr<AParcel> parcel(*in);
    *in = nullptr;
    if (binder == nullptr || out == nullptr || parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    *out = nullptr;
    if (parcel->preparedFor != binder) return STATUS_BAD_VALUE;
    AParcel* reply = nullptr;
    // Ownership of the request passes on here; the implementations for local and remote binders
    // consume it even when they fail.
    binder_status_t status = binder->transact(code, parcel.release(), &reply, flags);
    // A one-way call that went elsewhere brings no reply; the caller still gets a parcel.
    if (status == STATUS_OK && reply == nullptr) {
        reply = AParcel_create();
        if (reply == nullptr) status = STATUS_NO_MEMORY;
    }
    if (status != STATUS_OK) {
        // A local hook may have failed and still left a reply; it is dropped, and the caller's out
        // stays null.
        AParcel_delete(reply);
        return status;
    }
    *out = reply;
    return STATUS_OK;
}

bool AIBinderHost_isVintfStable(const AIBinder* binder) {
    return binder != nullptr && binder->stability() == binder_host::kStabilityVintf;
}

int32_t AIBinderHost_getStability(const AIBinder* binder) {
    return binder != nullptr ? binder->stability() : -1;
}

int64_t AIBinderHost_liveBinderCount(void) { return binder_host::liveBinderCount(); }

}  // extern "C"
