// Container callbacks for the parcel array and string calls, small wrappers that read and
// write std::vector and std::string with them, binder handles (nullable and required), and
// parcelables: any type with `binder_status_t writeToParcel(AParcel*) const` and
// `binder_status_t readFromParcel(const AParcel*)`, written behind a presence word (1, or 0 for
// a null one), as a parcelable argument travels.
//
// The platform calls each allocator synchronously, on the caller's thread, from inside the
// read that was handed the container; a negative count or length announces a null value.
// The callbacks only touch the container they are given: a container must not be used by
// another thread during the read or write. Allocation failure makes a callback return false
// (the read then fails); no exception leaves a callback.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ndk {
namespace impl {

// Resizes in place; false (container unchanged) when the memory cannot be had.
template <typename Container>
bool tryResize(Container* container, size_t size) {
    try {
        container->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// The vector that AParcel_stdVectorAllocator<T> fills unless told otherwise. Byte arrays
// live in std::vector<uint8_t>, while the parcel call hands out int8_t buffers.
template <typename T>
struct DefaultVectorOf {
    using type = std::vector<T>;
};
template <>
struct DefaultVectorOf<int8_t> {
    using type = std::vector<uint8_t>;
};

// A container size as a parcel count; false when it does not fit in int32_t (sending a
// truncated count would announce the wrong data).
inline bool toParcelCount(size_t size, int32_t* count) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    *count = static_cast<int32_t>(size);
    return true;
}

// Whether an array of Element may be handed out as T*: the same type, or an integer type's
// signed/unsigned counterpart (see AParcel_stdVectorAllocator).
template <typename T, typename Element, typename = void>
struct SameStorage : std::is_same<T, Element> {};
template <typename T, typename Element>
struct SameStorage<
    T, Element,
    std::enable_if_t<std::is_integral<T>::value && std::is_integral<Element>::value &&
                     !std::is_same<T, bool>::value && !std::is_same<Element, bool>::value>>
    : std::is_same<std::make_signed_t<T>, std::make_signed_t<Element>> {};

// Writes a vector with the contiguous array writer of its element type.
template <typename T>
binder_status_t writeContiguous(AParcel* parcel, const std::vector<T>& vec,
                                binder_status_t (*write)(AParcel*, const T*, int32_t)) {
    int32_t count = 0;
    if (!toParcelCount(vec.size(), &count)) {
        return STATUS_BAD_VALUE;
    }
    return write(parcel, vec.data(), count);
}

// A parcelable: what the parcelable helpers below write and read.
template <typename P, typename = void>
struct IsParcelable : std::false_type {};
template <typename P>
struct IsParcelable<
    P, std::void_t<decltype(std::declval<const P&>().writeToParcel(std::declval<AParcel*>())),
                   decltype(std::declval<P&>().readFromParcel(std::declval<const AParcel*>()))>>
    : std::true_type {};

}  // namespace impl

// Array allocator for the contiguous array reads: AParcel_readByteArray (T = int8_t),
// AParcel_readInt32Array (T = int32_t), and likewise for uint32_t, int64_t, uint64_t, float,
// double and char16_t. `vectorData` points to a Vector: by default std::vector<uint8_t> for
// int8_t and std::vector<T> otherwise; name Vector explicitly for anything else (e.g.
// AParcel_stdVectorAllocator<int8_t, std::vector<int8_t>>).
//
// The element type of Vector may be T or, for an integer T, T's signed/unsigned counterpart.
// Handing out a uint8_t vector's storage as int8_t* is well defined: an object may be accessed
// through the signed or unsigned type corresponding to its own, and both byte types have no
// padding, so every byte value the platform stores reads back unchanged (-1 arrives as 255). The
// vector object itself is always accessed as its real type.
//
// A negative count touches neither the vector nor *outBuffer and returns false. Otherwise the
// vector is resized to exactly `length` elements (cut, or grown with zeros), *outBuffer gets
// its data pointer (possibly null for 0) and the result is true.
template <typename T, typename Vector = typename impl::DefaultVectorOf<T>::type>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    using Element = typename Vector::value_type;
    static_assert(impl::SameStorage<T, Element>::value,
                  "the vector's elements must be T or T's signed/unsigned counterpart");
    if (length < 0) {
        return false;
    }
    Vector* vector = static_cast<Vector*>(vectorData);
    if (!impl::tryResize(vector, static_cast<size_t>(length))) {
        return false;
    }
    *outBuffer = reinterpret_cast<T*>(vector->data());
    return true;
}

// String allocator for AParcel_readString; `stringData` points to a std::string. `length`
// counts the text and one terminating byte: 0 or below (a null string) returns false and
// touches nothing; otherwise the string is resized to length - 1 bytes and its buffer, which
// has room for the terminator behind them, is handed out.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) {
        return false;
    }
    std::string* string = static_cast<std::string*>(stringData);
    if (!impl::tryResize(string, static_cast<size_t>(length) - 1)) {
        return false;
    }
    *buffer = string->data();
    return true;
}

// Array callback of AParcel_readStringArray; `vectorData` points to a std::vector<T>.
// A negative count returns false and touches nothing; otherwise the vector is resized to
// exactly `length` elements (surplus destroyed, new ones empty).
template <typename T>
bool AParcel_stdVectorExternalAllocator(void* vectorData, int32_t length) {
    if (length < 0) {
        return false;
    }
    return impl::tryResize(static_cast<std::vector<T>*>(vectorData), static_cast<size_t>(length));
}

// Element callback of AParcel_readStringArray: AParcel_stdStringAllocator on element `index`
// of the std::vector<std::string> behind `vectorData`. The platform passes only indexes
// below the count it gave the array callback.
inline bool AParcel_stdVectorStringElementAllocator(void* vectorData, size_t index, int32_t length,
                                                    char** buffer) {
    std::vector<std::string>& vector = *static_cast<std::vector<std::string>*>(vectorData);
    return AParcel_stdStringAllocator(&vector[index], length, buffer);
}

// Element getter of AParcel_writeStringArray: the text of element `index` of the
// std::vector<std::string> behind `vectorData` (never null, zero byte behind it) and, in
// *outLength, its byte length without the terminator, cut to 32 bits.
inline const char* AParcel_stdVectorStringElementGetter(const void* vectorData, size_t index,
                                                        int32_t* outLength) {
    const std::vector<std::string>& vector =
        *static_cast<const std::vector<std::string>*>(vectorData);
    const std::string& element = vector[index];
    *outLength = static_cast<int32_t>(element.size());
    return element.c_str();
}

// Element getter and setter of AParcel_writeBoolArray / AParcel_readBoolArray on the
// std::vector<T> behind `vectorData` (which AParcel_stdVectorExternalAllocator<T> sizes).
template <typename T>
T AParcel_stdVectorGetter(const void* vectorData, size_t index) {
    return (*static_cast<const std::vector<T>*>(vectorData))[index];
}
template <typename T>
void AParcel_stdVectorSetter(void* vectorData, size_t index, T value) {
    (*static_cast<std::vector<T>*>(vectorData))[index] = value;
}

// Element writer and reader of AParcel_writeParcelableArray / AParcel_readParcelableArray on
// the std::vector<P> behind `vectorData`: each element as a parcelable argument (presence word
// and body; AParcel_writeParcelable below).
template <typename P>
binder_status_t AParcel_writeStdVectorParcelableElement(AParcel* parcel, const void* vectorData,
                                                        size_t index);
template <typename P>
binder_status_t AParcel_readStdVectorParcelableElement(const AParcel* parcel, void* vectorData,
                                                       size_t index);

// Writers refuse a container longer than an int32_t count with STATUS_BAD_VALUE. Readers fill
// the container in place and fail on a null value; after a failed read the container holds
// whatever the failed read left in it.

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vec) {
    int32_t count = 0;
    if (!impl::toParcelCount(vec.size(), &count)) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(vec.data()), count);
}

inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vec) {
    return AParcel_readByteArray(parcel, vec, AParcel_stdVectorAllocator<int8_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int32_t>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeInt32Array);
}

inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int32_t>* vec) {
    return AParcel_readInt32Array(parcel, vec, AParcel_stdVectorAllocator<int32_t>);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
    int32_t length = 0;
    if (!impl::toParcelCount(str.size(), &length)) {
        return STATUS_BAD_VALUE;
    }
    return ::AParcel_writeString(parcel, str.c_str(), length);
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
    return ::AParcel_readString(parcel, str, AParcel_stdStringAllocator);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<std::string>& vec) {
    int32_t count = 0;
    if (!impl::toParcelCount(vec.size(), &count)) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeStringArray(parcel, &vec, count, AParcel_stdVectorStringElementGetter);
}

inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<std::string>* vec) {
    return AParcel_readStringArray(parcel, vec, AParcel_stdVectorExternalAllocator<std::string>,
                                   AParcel_stdVectorStringElementAllocator);
}

// The other scalar kinds, element by element or packed as the platform lays each out.
inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<bool>& vec) {
    int32_t count = 0;
    if (!impl::toParcelCount(vec.size(), &count)) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeBoolArray(parcel, &vec, count, AParcel_stdVectorGetter<bool>);
}

inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<bool>* vec) {
    return AParcel_readBoolArray(parcel, vec, AParcel_stdVectorExternalAllocator<bool>,
                                 AParcel_stdVectorSetter<bool>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<char16_t>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeCharArray);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<char16_t>* vec) {
    return AParcel_readCharArray(parcel, vec, AParcel_stdVectorAllocator<char16_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint32_t>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeUint32Array);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint32_t>* vec) {
    return AParcel_readUint32Array(parcel, vec, AParcel_stdVectorAllocator<uint32_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int64_t>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeInt64Array);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int64_t>* vec) {
    return AParcel_readInt64Array(parcel, vec, AParcel_stdVectorAllocator<int64_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint64_t>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeUint64Array);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint64_t>* vec) {
    return AParcel_readUint64Array(parcel, vec, AParcel_stdVectorAllocator<uint64_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<float>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeFloatArray);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<float>* vec) {
    return AParcel_readFloatArray(parcel, vec, AParcel_stdVectorAllocator<float>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<double>& vec) {
    return impl::writeContiguous(parcel, vec, AParcel_writeDoubleArray);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<double>* vec) {
    return AParcel_readDoubleArray(parcel, vec, AParcel_stdVectorAllocator<double>);
}

// A vector of parcelables: the count, then each element as a parcelable argument.
template <typename P, std::enable_if_t<impl::IsParcelable<P>::value, int> = 0>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<P>& vec) {
    int32_t count = 0;
    if (!impl::toParcelCount(vec.size(), &count)) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeParcelableArray(parcel, &vec, count,
                                        AParcel_writeStdVectorParcelableElement<P>);
}

template <typename P, std::enable_if_t<impl::IsParcelable<P>::value, int> = 0>
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<P>* vec) {
    return AParcel_readParcelableArray(parcel, vec, AParcel_stdVectorExternalAllocator<P>,
                                       AParcel_readStdVectorParcelableElement<P>);
}

// ---- file descriptors ------------------------------------------------------------------------

// An empty handle writes the null descriptor.
inline binder_status_t AParcel_writeNullableParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

// STATUS_UNEXPECTED_NULL, writing nothing, for an empty handle.
inline binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    if (fd.get() < 0) {
        return STATUS_UNEXPECTED_NULL;
    }
    return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

// On success *fd owns the new descriptor (empty for a null one); on failure it is untouched.
inline binder_status_t AParcel_readNullableParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    int read = -1;
    const binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &read);
    if (status == STATUS_OK) {
        fd->set(read);
    }
    return status;
}

// A null descriptor is consumed and gives STATUS_UNEXPECTED_NULL; *fd changes only on success.
inline binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    ScopedFileDescriptor read;
    const binder_status_t status = AParcel_readNullableParcelFileDescriptor(parcel, &read);
    if (status != STATUS_OK) {
        return status;
    }
    if (read.get() < 0) {
        return STATUS_UNEXPECTED_NULL;
    }
    *fd = std::move(read);
    return STATUS_OK;
}

// ---- binders ---------------------------------------------------------------------------------

// A null handle writes the null entry.
inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    return AParcel_writeStrongBinder(parcel, binder.get());
}

// On success *binder holds what the entry named (empty for a null entry); on failure it is
// untouched.
inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    AIBinder* read = nullptr;
    const binder_status_t status = AParcel_readStrongBinder(parcel, &read);
    if (status == STATUS_OK) {
        binder->set(read);
    }
    return status;
}

// STATUS_UNEXPECTED_NULL, writing nothing, for an empty handle.
inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    if (binder.get() == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    return AParcel_writeStrongBinder(parcel, binder.get());
}

// A null entry is consumed and gives STATUS_UNEXPECTED_NULL; *binder changes only on success.
inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    SpAIBinder read;
    const binder_status_t status = AParcel_readNullableStrongBinder(parcel, &read);
    if (status != STATUS_OK) {
        return status;
    }
    if (read.get() == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    *binder = std::move(read);
    return STATUS_OK;
}

// ---- parcelables -----------------------------------------------------------------------------

// The presence word 1, then the body.
template <typename P>
binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& p) {
    const binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK) {
        return status;
    }
    return p.writeToParcel(parcel);
}

// A presence word of 0 gives STATUS_UNEXPECTED_NULL; any other is taken as present and the
// body is read into *p.
template <typename P>
binder_status_t AParcel_readParcelable(const AParcel* parcel, P* p) {
    int32_t present = 0;
    const binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK) {
        return status;
    }
    if (present == 0) {
        return STATUS_UNEXPECTED_NULL;
    }
    return p->readFromParcel(parcel);
}

// An empty value writes the presence word 0 alone.
template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::optional<P>& p) {
    if (!p) {
        return AParcel_writeInt32(parcel, 0);
    }
    return AParcel_writeParcelable(parcel, *p);
}

template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::unique_ptr<P>& p) {
    if (p == nullptr) {
        return AParcel_writeInt32(parcel, 0);
    }
    return AParcel_writeParcelable(parcel, *p);
}

// Presence word 0 empties *p; otherwise *p becomes a fresh default value read from the body.
template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::optional<P>* p) {
    int32_t present = 0;
    const binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK) {
        return status;
    }
    if (present == 0) {
        p->reset();
        return STATUS_OK;
    }
    p->emplace();
    return (*p)->readFromParcel(parcel);
}

template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::unique_ptr<P>* p) {
    int32_t present = 0;
    const binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK) {
        return status;
    }
    if (present == 0) {
        p->reset();
        return STATUS_OK;
    }
    std::unique_ptr<P> made(new (std::nothrow) P());
    if (made == nullptr) {
        return STATUS_NO_MEMORY;
    }
    *p = std::move(made);
    return (*p)->readFromParcel(parcel);
}

template <typename P>
binder_status_t AParcel_writeStdVectorParcelableElement(AParcel* parcel, const void* vectorData,
                                                        size_t index) {
    return AParcel_writeParcelable(parcel,
                                   (*static_cast<const std::vector<P>*>(vectorData))[index]);
}

template <typename P>
binder_status_t AParcel_readStdVectorParcelableElement(const AParcel* parcel, void* vectorData,
                                                       size_t index) {
    return AParcel_readParcelable(parcel, &(*static_cast<std::vector<P>*>(vectorData))[index]);
}

}  // namespace ndk
