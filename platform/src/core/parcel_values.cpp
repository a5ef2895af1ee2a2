// The parcel kinds beyond int32, strings and binders: the other scalars, their arrays,
// parcelable arrays and file descriptors. Layouts: docs/parcel-layout.md.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "core/parcel.h"
#include "core/parcel_io.h"

namespace binder_host {
namespace {

// ---- scalars ----------------------------------------------------------------------------------

// A value of 4 or 8 bytes, as it lies in memory.
template <typename T>
binder_status_t writeRaw(AParcel* parcel, T value) {
    // Each kind handled here keeps the parcel on 4-byte steps; a bool (1 byte) or char16_t (2
    // bytes) stops the build at this line and has to go through wordOf instead.
    static_assert(sizeof(T) % 4 == 0, "raw values fill whole words");
    uint8_t* out;
    binder_status_t status = beginWrite(parcel, sizeof value, &out);
    // The target is a plain byte pointer that may sit on a 4-byte boundary, so an 8-byte value is
    // copied rather than stored through a cast pointer, which would need 8-byte alignment.
    if (status == STATUS_OK) std::memcpy(out, &value, sizeof value);
    return status;
}

// Mirror of writeRaw: the bytes come back unconverted, and *value keeps its old content when the
// read is refused.
template <typename T>
binder_status_t readRaw(const AParcel* parcel, T* value) {
    // Tested before beginRead, so a call without a place for the result does not touch the parcel.
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    const uint8_t* in;
    binder_status_t status = beginRead(parcel, sizeof *value, &in);
    if (status == STATUS_OK) std::memcpy(value, in, sizeof *value);
    return status;
}

// Narrow kinds widened to one word, and narrowed back to the low bits when read.
int32_t wordOf(bool value) { return value ? 1 : 0; }
// -1 (0xFF) becomes the word 0xFFFFFFFF, so a reader that takes the whole word as an int32 still
// sees -1.
int32_t wordOf(int8_t value) { return value; }    // sign-extended
// 0xFFFF becomes 0x0000FFFF, which is 65535 and not -1.
int32_t wordOf(char16_t value) { return value; }  // zero-extended
template <typename T>
T fromWord(int32_t word) {
    // Bool needs its own branch: any nonzero word is true, whereas keeping the low byte would turn
    // 256 into false. The branch is chosen at compile time because make_unsigned does not accept
    // bool.
    if constexpr (std::is_same_v<T, bool>) {
        return word != 0;
    } else {
        // High bits are dropped without an error: for int8_t the word 0x1FF becomes 0xFF and then
        // -1, and for char16_t the word 0x10041 becomes 0x0041.
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint32_t>(word)));
    }
}

// T follows from the caller's pointer and selects the fromWord conversion, so bool, int8_t and
// char16_t share this path. *value is assigned only after the word was read.
template <typename T>
binder_status_t readNarrow(const AParcel* parcel, T* value) {
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t word;
    binder_status_t status = readWord(parcel, &word);
    if (status == STATUS_OK) *value = fromWord<T>(word);
    return status;
}

// ---- arrays of one word per element --------------------------------------------------------

// The count (-1 null), then `wordAt(i)` for each element: one write, so a refused one changes
// nothing.
template <typename WordAt>
binder_status_t writeWordArray(AParcel* parcel, int32_t length, WordAt&& wordAt) {
    // The null array is this single word. wordAt is not called for it, so callers may pass null
    // data along with -1.
    if (length == -1) return writeWord(parcel, -1);
    if (length < -1) return STATUS_BAD_VALUE;
    // The length is not negative here, so the cast keeps its value, and the + 1 below is done in
    // size_t, where INT32_MAX + 1 does not overflow.
    const size_t count = static_cast<size_t>(length);
    uint8_t* out;
    // Three elements take 4 * (3 + 1) = 16 bytes: the count at offset 0 and the elements at 4, 8
    // and 12. An empty array takes the 4 bytes of its count.
    binder_status_t status = beginWrite(parcel, sizeof(int32_t) * (count + 1), &out);
    if (status != STATUS_OK) return status;
    putInt32(out, length);
    for (size_t i = 0; i < count; ++i) putInt32(out + 4 * (i + 1), wordAt(i));
    return STATUS_OK;
}

// Reads the count and checks it against the bytes left, then `accept(count)` (which allocates,
// false refuses) and `store(i, word)` for each element. -1 reaches accept as the null array.
template <typename Accept, typename Store>
binder_status_t readWordArray(const AParcel* parcel, Accept&& accept, Store&& store) {
    int32_t count;
    binder_status_t status = readCount(parcel, &count);
    if (status != STATUS_OK) return status;
    // A null array has no element words to read. The callback still hears about it and can refuse,
    // and nullResult turns its answer into the status.
    if (count == -1) return nullResult(accept(-1));
    const uint8_t* in;
    // The element bytes are claimed before accept runs, so a count larger than the remaining data
    // ends here and causes no allocation.
    status = beginRead(parcel, sizeof(int32_t) * static_cast<size_t>(count), &in);
    if (status != STATUS_OK) return status;
    // store is not called after a refusal, so it can rely on whatever accept has set up.
    if (!accept(count)) return STATUS_NO_MEMORY;
    // No + 1 in this offset, unlike writeWordArray: readCount has already taken the count word, so
    // element 0 is at in.
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) store(i, getInt32(in + 4 * i));
    return STATUS_OK;
}

// ---- descriptors -----------------------------------------------------------------------------

// A close-on-exec duplicate of `fd` into *copy, or the status for why there is none.
binder_status_t duplicate(int fd, int* copy) {
    *copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // A successful copy belongs to the caller, who has to close it or hand it on; after a failure
    // *copy is -1 and there is nothing to close.
    if (*copy >= 0) return STATUS_OK;
    // EBADF means the number passed in is not an open descriptor, which is the caller's mistake.
    // Other failures, such as the process being at its descriptor limit, are reported as a lack of
    // resources.
    return errno == EBADF ? STATUS_BAD_VALUE : STATUS_NO_MEMORY;
}

}  // namespace
}  // namespace binder_host

using namespace binder_host;

extern "C" {

// Division of checks for the scalar calls: the entry point tests the parcel, and readRaw or
// readNarrow tests the result pointer.
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeRaw(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readRaw(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeRaw(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readRaw(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeRaw(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readRaw(parcel, value);
}
// The bit pattern is stored, not a converted number: 1.0f goes in as 0x3F800000, and -0.0f keeps
// its sign.
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeRaw(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readRaw(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeRaw(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readRaw(parcel, value);
}

// A bool takes a full word, 0 or 1, so whatever is written next stays on a 4-byte boundary.
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeWord(parcel, wordOf(value));
}
// Accepts more than writeBool produces: a word of 2 also reads as true.
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readNarrow(parcel, value);
}
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeWord(parcel, wordOf(value));
}
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readNarrow(parcel, value);
}
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeWord(parcel, wordOf(value));
}
// Keeps the low 16 bits of the word, so a larger number is cut down and not refused.
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readNarrow(parcel, value);
}

// The elements of this and the other arrays up to double are whole words already, so they go to
// writeArray without the widening that char and bool arrays need.
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}

// Each UTF-16 unit is widened to its own word, so three units take 16 bytes with the count, not
// 10.
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    // Null data is refused only when there is something to read from it; for 0 and -1 the lambda
    // below does not run.
    if (length > 0 && data == nullptr) return STATUS_BAD_VALUE;
    return writeWordArray(parcel, length, [&](size_t i) { return wordOf(data[i]); });
}

binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    // Both lambdas hold this variable by reference: the allocator fills it in during accept, and
    // store then writes through it.
    char16_t* buffer = nullptr;
    // An allocator that reports success but leaves the buffer null is treated as out of memory
    // when count is above 0. For an empty or null array a null buffer is fine, since no element is
    // stored.
    return readWordArray(
        parcel,
        [&](int32_t count) {
            return allocator(arrayData, count, &buffer) && (count <= 0 || buffer != nullptr);
        },
        [&](size_t i, int32_t word) { buffer[i] = fromWord<char16_t>(word); });
}

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (length > 0 && getter == nullptr) return STATUS_BAD_VALUE;
    // arrayData is handed to the getter untouched, so its type and whether it may be null are
    // between the caller and the getter. The getter runs once per element, in index order.
    return writeWordArray(parcel, length, [&](size_t i) { return wordOf(getter(arrayData, i)); });
}

binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
    // Both callbacks are required up front, even if the parcel turns out to hold an empty or null
    // array, because the count has not been read yet.
    if (parcel == nullptr || allocator == nullptr || setter == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    // The allocator only learns the size, and the values arrive one by one through the setter, so
    // the caller may keep them in a container that has no plain bool buffer.
    return readWordArray(
        parcel, [&](int32_t count) { return allocator(arrayData, count); },
        [&](size_t i, int32_t word) { setter(arrayData, i, fromWord<bool>(word)); });
}

// Element sizes are not known in advance, so this is not the single write of writeWordArray. If
// element 2 fails, the count and elements 0 and 1 have already been written, and this function
// does not take them back.
binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (length == -1) return writeWord(parcel, -1);
    if (length < -1 || (length > 0 && elementWriter == nullptr)) return STATUS_BAD_VALUE;
    binder_status_t status = writeWord(parcel, length);
    // The status of the count write also guards the loop, so no element is written after a refused
    // count, and the first failing element ends it with its own status.
    for (int32_t i = 0; status == STATUS_OK && i < length; ++i) {
        status = elementWriter(parcel, arrayData, static_cast<size_t>(i));
    }
    return status;
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
    if (parcel == nullptr || allocator == nullptr || elementReader == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    int32_t count;
    binder_status_t status = readCount(parcel, &count);
    if (status != STATUS_OK) return status;
    if (count == -1) return nullResult(allocator(arrayData, -1));
    // Even a null element takes its presence word.
    if (!countFits(parcel, count, sizeof(int32_t))) return STATUS_NOT_ENOUGH_DATA;
    // Reached only if at least 4 bytes per element remain: a count of 1000 needs 4000 bytes left
    // before the allocator is asked for 1000 elements.
    if (!allocator(arrayData, count)) return STATUS_NO_MEMORY;
    // Each reader continues where the previous one left the parcel, so the elements must be read
    // in order, and the first failure stops the loop.
    for (size_t i = 0; status == STATUS_OK && i < static_cast<size_t>(count); ++i) {
        status = elementReader(parcel, arrayData, i);
    }
    return status;
}

// The parcel gets its own duplicate, so the caller keeps fd and may close it as soon as this
// returns.
binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    // -1 stands for no descriptor: just a presence word of 0, which the reader turns back into -1.
    if (fd == -1) return writeWord(parcel, 0);
    if (fd < -1) return STATUS_BAD_VALUE;
    int copy;
    binder_status_t status = duplicate(fd, &copy);
    if (status != STATUS_OK) return status;
    status = writeEntry(parcel, kEntryFd, 0, ParcelObject{0, nullptr, copy}, true);
    // The copy is closed only when the entry was refused. After a success the parcel's entry holds
    // it, and closing it here would leave the entry with a dead number.
    if (status != STATUS_OK) ::close(copy);
    return status;
}

// Gives the caller a duplicate of its own to close; the descriptor in the parcel stays where it
// is, so the two lifetimes are independent.
binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
    if (parcel == nullptr || fd == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t present;
    binder_status_t status = readWord(parcel, &present);
    if (status != STATUS_OK) return status;
    if (present == 0) {
        *fd = -1;
        return STATUS_OK;
    }
    // Taken after the presence word and before the entry. Reading moves position even through a
    // const parcel, so a failure further down has to put it back by hand.
    const size_t entryAt = parcel->position;
    const ParcelObject* found = nullptr;
    status = readEntry(parcel, kEntryFd, &found);
    if (status != STATUS_OK) return status;
    int copy = -1;
    // A null entry is no descriptor: presence says there is one.
    status = found != nullptr ? duplicate(found->fd, &copy) : STATUS_BAD_TYPE;
    // Covers both a null entry and a failed duplicate. The position returns to the entry, not to
    // the presence word before it, and *fd is left unchanged.
    if (status != STATUS_OK) {
        parcel->position = entryAt;
        return status;
    }
    *fd = copy;
    return STATUS_OK;
}

}  // extern "C"
