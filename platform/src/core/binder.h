// Private model of binders, shared by the local and the remote implementation.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
    AIBinder_onDump onDump = nullptr;
    AIBinder_handleShellCommand handleShellCommand = nullptr;
    const char** functionNames = nullptr;  // unowned; see setTransactionCodeToFunctionNameMap
    size_t functionNameCount = 0;
    // Set by AIBinder_Class_disableInterfaceTokenHeader: transactions carry no header.
    bool noInterfaceHeader = false;
    // The transaction header every parcel prepared for this class starts with, made once when
    // the class is defined: strict-mode word, work source, marker, then the descriptor as a
    // string. headerStatus says why it is missing when the descriptor cannot be written.
    std::vector<uint8_t> transactionHeader;
    // Where a receiver's check of the header ends: behind the descriptor's terminator, before
    // its padding.
    size_t transactionHeaderCheckedEnd = 0;
    binder_status_t headerStatus = STATUS_OK;
};

namespace binder_host {

class LocalBinder;
class RemoteBinder;

// Stability levels carried in binder entries. Each level is a set of bits; a level is "below"
// another when all its bits are among the other's, so VINTF is above vendor and system, and
// undeclared is below everything.
constexpr int32_t kStabilityUndeclared = 0x00;
constexpr int32_t kStabilityVendor = 0x03;
constexpr int32_t kStabilitySystem = 0x0c;
constexpr int32_t kStabilityVintf = 0x3f;

inline bool isStabilityLevel(int32_t level) {
    return level == kStabilityUndeclared || level == kStabilityVendor ||
           level == kStabilitySystem || level == kStabilityVintf;
}

}  // namespace binder_host

// A recipient knows the binders it is linked to, so that deleting it unlinks them; the
// logic lives with the remote binders (connection/remote_binder.cpp), which alone can be
// linked. Links are guarded by the process-wide death mutex there.
//
// Deleting a recipient waits for a callback of it that runs on another thread, and a notice
// collected but not yet begun is then dropped: once AIBinder_DeathRecipient_delete has
// returned, no callback of that recipient runs. From inside its own callback, delete does not
// wait for that callback. The struct lives on while a collected notice still refers to it.
struct AIBinder_DeathRecipient {
    AIBinder_DeathRecipient_onBinderDied onDied = nullptr;
    // Read when a link is made (the link keeps it) and when a link attempt fails.
    std::atomic<AIBinder_DeathRecipient_onBinderUnlinked> onUnlinked{nullptr};
    std::vector<std::pair<binder_host::RemoteBinder*, void*>> links;
    // Under the death mutex: the handle's reference (until deleted) and one per collected
    // notice; the last one frees the recipient.
    int refs = 1;
    bool deleted = false;
    std::vector<std::thread::id> running;  // threads inside one of its callbacks
};

// Intrusive strong/weak counting. The object is created with one strong and one weak
// reference; all strong references together hold one weak reference. When the last strong
// reference goes, onLastStrongRef() runs once; when the last weak reference goes, the
// object is deleted.
struct AIBinder {
    // Counted in binder_host::liveBinderCount() from construction to destruction.
    explicit AIBinder(const AIBinder_Class* clazz);
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;

    void incStrong() { strong_.fetch_add(1, std::memory_order_relaxed); }
    void decStrong();
    // Takes a strong reference only while one still exists.
    bool tryIncStrong();
    void incWeak() { weak_.fetch_add(1, std::memory_order_relaxed); }
    void decWeak();
    int32_t strongCount() const { return strong_.load(std::memory_order_relaxed); }
    // Unique for the process's life, never reused: the order of AIBinder_lt and
    // AIBinder_Weak_lt, which must not depend on addresses that a later binder may reuse.
    uint64_t id() const { return id_; }

    const AIBinder_Class* getClass() const { return clazz_.load(std::memory_order_acquire); }
    int32_t stability() const { return stability_.load(std::memory_order_relaxed); }
    void setStability(int32_t s) { stability_.store(s, std::memory_order_relaxed); }

    virtual binder_host::LocalBinder* asLocal() { return nullptr; }
    virtual binder_host::RemoteBinder* asRemote() { return nullptr; }
    bool isRemote() const { return const_cast<AIBinder*>(this)->asRemote() != nullptr; }

    virtual bool associateClass(const AIBinder_Class* clazz) = 0;
    virtual bool isAlive() const = 0;
    virtual binder_status_t ping() = 0;
    virtual binder_status_t dump(int fd, const char** args, uint32_t numArgs) = 0;
    virtual binder_status_t linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) = 0;
    virtual binder_status_t unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) = 0;
    // *out receives a strong reference owned by the caller, or null when there is none.
    virtual binder_status_t getExtension(AIBinder** out) = 0;
    // Takes ownership of `in`. For two-way calls *out receives the reply.
    virtual binder_status_t transact(transaction_code_t code, AParcel* in, AParcel** out,
                                     binder_flags_t flags) = 0;

  protected:
    virtual ~AIBinder();
    // Runs once, when the last strong reference is gone, with no platform lock held.
    virtual void onLastStrongRef() = 0;

    std::atomic<const AIBinder_Class*> clazz_;

  private:
    const uint64_t id_;
    std::atomic<int32_t> strong_{1};
    std::atomic<int32_t> weak_{1};
    std::atomic<int32_t> stability_{binder_host::kStabilityUndeclared};
};

namespace binder_host {

// A binder whose object lives in this process. Its user data is the class's onCreate(args),
// made in the constructor (args itself for a class without onCreate); onDestroy gets it back
// once, when the last strong reference goes.
class LocalBinder final : public AIBinder {
  public:
    LocalBinder(const AIBinder_Class* clazz, void* args);
    LocalBinder* asLocal() override { return this; }
    void* userData() const { return userData_; }

    bool associateClass(const AIBinder_Class* clazz) override;
    bool isAlive() const override { return true; }
    binder_status_t ping() override { return STATUS_OK; }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t linkToDeath(AIBinder_DeathRecipient*, void*) override {
        return STATUS_INVALID_OPERATION;
    }
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient*, void*) override {
        return STATUS_INVALID_OPERATION;
    }
    binder_status_t getExtension(AIBinder** out) override;
    // Takes a strong reference to `extension` (may be null) and lets the previous one go.
    void setExtension(AIBinder* extension);
    // Answers kExtensionTransaction itself; otherwise checks and skips the transaction
    // header, then runs the class's hook on this thread.
    binder_status_t transact(transaction_code_t code, AParcel* in, AParcel** out,
                             binder_flags_t flags) override;

  private:
    void onLastStrongRef() override;
    void* userData_;
    std::mutex extensionMu_;
    AIBinder* extension_ = nullptr;  // one strong reference, guarded by extensionMu_
};

// Number of AIBinder objects alive in this process (local and remote), for leak checks.
int64_t liveBinderCount();

// The code a remote binder's getExtension sends; the reply is the extension as one binder
// entry (a null entry when there is none). Above LAST_CALL_TRANSACTION, so no interface's own
// code can collide with it.
constexpr transaction_code_t kExtensionTransaction = ('_' << 24) | ('E' << 16) | ('X' << 8) | 'T';

// Marker word of the transaction header that AIBinder_prepareTransaction writes.
constexpr int32_t kTransactionHeaderMarker = 0x564E4452;  // 'VNDR'

// Checks the transaction header at the parcel's position against `clazz` (marker and
// descriptor) and moves the position behind it. STATUS_BAD_TYPE for any mismatch or a
// truncated header. A class without the header (noInterfaceHeader) reads and checks nothing. Every
// dispatch to a local binder goes through LocalBinder::transact, which calls this.
binder_status_t consumeTransactionHeader(const AParcel* in, const AIBinder_Class* clazz);

}  // namespace binder_host
