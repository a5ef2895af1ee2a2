// Owning handles for the binder C API's objects: SpAIBinder (a strong binder reference),
// ScopedAIBinder_Weak, ScopedAStatus, ScopedAParcel, ScopedAIBinder_DeathRecipient, and
// ScopedFileDescriptor for a file descriptor.
//
// Ownership: each handle owns the one value it holds and releases it when it is replaced
// or destroyed. Only SpAIBinder is copyable (a copy takes its own strong reference); the
// others move. A handle is not synchronised: one thread at a time may use a given handle,
// while the objects behind them (binders, statuses) may be shared across threads as the C
// API allows.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_internal_logging.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ndk {
namespace impl {

// The one owning-handle template behind every handle here. T is the handle's value type (a
// pointer, or an int for a descriptor). Traits supplies
//   static constexpr T kEmpty    the value of an empty handle;
//   static void destroy(T)       releases a held value;
//   kDestroysEmpty               whether destroy() also runs for the empty value;
//   kDetectsRace                 whether set() aborts when the handle changed while the
//                                old value was being released (a release callback that
//                                re-entered and rewrote this very handle).
template <typename T, typename Traits>
class ScopedResource {
  public:
    ScopedResource() = default;
    // Takes ownership of `value`.
    explicit ScopedResource(T value) : mValue(value) {}
    ~ScopedResource() { set(Traits::kEmpty); }

    ScopedResource(ScopedResource&& other) noexcept : mValue(other.release()) {}
    // Self-move is harmless: release() empties the handle before set() looks at it.
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        set(other.release());
        return *this;
    }
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;

    T get() const { return mValue; }

    // For C out-parameters. Whatever the handle holds is overwritten, not released, so hand
    // out the address of an empty handle.
    T* getR() { return &mValue; }

    // Hands ownership back to the caller; the handle becomes empty.
    T release() {
        T value = mValue;
        mValue = Traits::kEmpty;
        return value;
    }

    // Releases the held value and takes ownership of `value`.
    void set(T value) {
        // Read through volatile so that the re-read below really reloads the member: a
        // release callback may have run arbitrary code in between.
        T const old = *const_cast<T volatile*>(&mValue);
        if (Traits::kDestroysEmpty || old != Traits::kEmpty) {
            Traits::destroy(old);
        }
        if (Traits::kDetectsRace && *const_cast<T volatile*>(&mValue) != old) {
            // Crash-report tooling matches this path and line.
            __assert("frameworks/native/libs/binder/ndk/include_cpp/android/binder_auto_utils.h",
                     93, "Race detected.");
        }
        mValue = value;
    }

  private:
    T mValue = Traits::kEmpty;
};

struct BinderTraits {
    static constexpr AIBinder* kEmpty = nullptr;
    static void destroy(AIBinder* binder) { AIBinder_decStrong(binder); }
    static constexpr bool kDestroysEmpty = false;
    static constexpr bool kDetectsRace = true;
};

// Weak references, statuses, parcels and death recipients: the C deleters accept null and
// are always called.
template <typename T, void (*Destroy)(T)>
struct DeleterTraits {
    static constexpr T kEmpty = nullptr;
    static void destroy(T value) { Destroy(value); }
    static constexpr bool kDestroysEmpty = true;
    static constexpr bool kDetectsRace = false;
};

// A value that Destroy releases, with DEFAULT as the empty value (never passed to Destroy).
template <typename T, void (*Destroy)(T), T DEFAULT>
struct ValueTraits {
    static constexpr T kEmpty = DEFAULT;
    static void destroy(T value) { Destroy(value); }
    static constexpr bool kDestroysEmpty = false;
    static constexpr bool kDetectsRace = false;
};

// The device's name for an owning handle of any value type: owns one T, releases it with
// Destroy unless it is DEFAULT, moves but never copies.
template <typename T, void (*Destroy)(T), T DEFAULT>
using ScopedAResource = ScopedResource<T, ValueTraits<T, Destroy, DEFAULT>>;

}  // namespace impl

namespace internal {

// Closes a descriptor that a ScopedFileDescriptor owned. close() leaves the descriptor closed
// on Linux whatever it returns, so there is nothing to retry and its error is not reported.
inline void closeWithError(int fd) { (void)::close(fd); }

}  // namespace internal

// A strong reference to a binder. Copying takes another strong reference
// (AIBinder_incStrong); replacing or destroying releases the held one (AIBinder_decStrong).
class SpAIBinder : public impl::ScopedResource<AIBinder*, impl::BinderTraits> {
    using Base = impl::ScopedResource<AIBinder*, impl::BinderTraits>;

  public:
    SpAIBinder() = default;
    // Takes ownership of one strong reference to `binder` (may be null).
    explicit SpAIBinder(AIBinder* binder) : Base(binder) {}

    SpAIBinder(const SpAIBinder& other) : Base(acquire(other.get())) {}
    // Taking the new reference before releasing the old one makes self-assignment safe.
    SpAIBinder& operator=(const SpAIBinder& other) {
        set(acquire(other.get()));
        return *this;
    }
    SpAIBinder(SpAIBinder&&) noexcept = default;
    SpAIBinder& operator=(SpAIBinder&&) noexcept = default;

  private:
    // Called for null too: AIBinder_incStrong ignores it.
    static AIBinder* acquire(AIBinder* binder) {
        AIBinder_incStrong(binder);
        return binder;
    }
};

// Binder identity comparisons, for containers and tests.
inline bool operator==(const SpAIBinder& lhs, const SpAIBinder& rhs) {
    return lhs.get() == rhs.get();
}
inline bool operator!=(const SpAIBinder& lhs, const SpAIBinder& rhs) { return !(lhs == rhs); }
inline bool operator<(const SpAIBinder& lhs, const SpAIBinder& rhs) {
    return std::less<AIBinder*>()(lhs.get(), rhs.get());
}

// Owns an AIBinder_Weak.
class ScopedAIBinder_Weak
    : public impl::ScopedResource<AIBinder_Weak*,
                                  impl::DeleterTraits<AIBinder_Weak*, AIBinder_Weak_delete>> {
    using Base = impl::ScopedResource<AIBinder_Weak*,
                                      impl::DeleterTraits<AIBinder_Weak*, AIBinder_Weak_delete>>;

  public:
    ScopedAIBinder_Weak() = default;
    explicit ScopedAIBinder_Weak(AIBinder_Weak* weak) : Base(weak) {}

    // A strong reference to the binder while it lives; a null one once it has been
    // destroyed, or when this handle is empty.
    SpAIBinder promote() const {
        return SpAIBinder(get() == nullptr ? nullptr : AIBinder_Weak_promote(get()));
    }
};

// Owns an AStatus. An empty handle is not ok; the other accessors need a status.
class ScopedAStatus
    : public impl::ScopedResource<AStatus*, impl::DeleterTraits<AStatus*, AStatus_delete>> {
    using Base = impl::ScopedResource<AStatus*, impl::DeleterTraits<AStatus*, AStatus_delete>>;

  public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus* status) : Base(status) {}

    bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
    binder_status_t getStatus() const { return AStatus_getStatus(get()); }
    binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(get()); }
    int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(get()); }
    // Valid while this status is held.
    const char* getMessage() const { return AStatus_getMessage(get()); }
    std::string getDescription() const {
        const char* description = AStatus_getDescription(get());
        if (description == nullptr) {
            return std::string();
        }
        std::string result(description);
        AStatus_deleteDescription(description);
        return result;
    }

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
};

// Owns an AParcel (AParcel_delete also releases the binder references it carries).
class ScopedAParcel
    : public impl::ScopedResource<AParcel*, impl::DeleterTraits<AParcel*, AParcel_delete>> {
    using Base = impl::ScopedResource<AParcel*, impl::DeleterTraits<AParcel*, AParcel_delete>>;

  public:
    ScopedAParcel() = default;
    explicit ScopedAParcel(AParcel* parcel) : Base(parcel) {}
};

// Owns an AIBinder_DeathRecipient; deleting it unlinks whatever it is still linked to.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedResource<
          AIBinder_DeathRecipient*,
          impl::DeleterTraits<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete>> {
    using Base = impl::ScopedResource<
        AIBinder_DeathRecipient*,
        impl::DeleterTraits<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete>>;

  public:
    ScopedAIBinder_DeathRecipient() = default;
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* recipient) : Base(recipient) {}
};

// Owns a file descriptor (-1 when empty) and closes it when replaced or destroyed.
class ScopedFileDescriptor : public impl::ScopedAResource<int, internal::closeWithError, -1> {
    using Base = impl::ScopedAResource<int, internal::closeWithError, -1>;

  public:
    ScopedFileDescriptor() = default;
    // Takes ownership of `fd`.
    explicit ScopedFileDescriptor(int fd) : Base(fd) {}
    ScopedFileDescriptor(ScopedFileDescriptor&&) noexcept = default;
    ScopedFileDescriptor& operator=(ScopedFileDescriptor&&) noexcept = default;

    // A new handle owning a duplicate (close-on-exec) of this descriptor; empty when this one
    // is empty or the duplicate cannot be made.
    ScopedFileDescriptor dup() const {
        return ScopedFileDescriptor(get() < 0 ? -1 : ::fcntl(get(), F_DUPFD_CLOEXEC, 0));
    }

    // Compare the descriptor numbers.
    bool operator==(const ScopedFileDescriptor& rhs) const { return get() == rhs.get(); }
    bool operator!=(const ScopedFileDescriptor& rhs) const { return get() != rhs.get(); }
    bool operator<(const ScopedFileDescriptor& rhs) const { return get() < rhs.get(); }
    bool operator<=(const ScopedFileDescriptor& rhs) const { return get() <= rhs.get(); }
    bool operator>(const ScopedFileDescriptor& rhs) const { return get() > rhs.get(); }
    bool operator>=(const ScopedFileDescriptor& rhs) const { return get() >= rhs.get(); }
};

}  // namespace ndk
