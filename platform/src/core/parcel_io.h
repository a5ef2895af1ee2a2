// The read and write primitives that every parcel unit shares (parcel.cpp: the position,
// strings, binders and the object table; parcel_values.cpp: scalars, arrays, parcelable arrays
// and descriptors). Private to the parcel code; one thread at a time per parcel.
//
// Rules every kind keeps: values are little-endian and padded to 4 bytes; a write lands at the
// position, overwriting in place and growing the data past the end, and moves the position
// behind it; a failed write of a single value changes nothing; a read checks every count against
// the bytes really left before any callback runs or anything is allocated.
#pragma once

#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/parcel.h"

namespace binder_host {

// Data never grows past this, so every position and size fits the API's int32.
constexpr size_t kMaxDataSize = INT32_MAX;

inline size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

inline void putInt32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }
inline int32_t getInt32(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The position may lie past the end (AParcel_setDataPosition allows it, as the device does);
// there nothing is left to read. It never exceeds kMaxDataSize: writes end at most there,
// and a set position is a non-negative int32.
inline size_t bytesLeft(const AParcel* parcel) {
    const size_t size = parcel->data.size();
    return parcel->position < size ? size - parcel->position : 0;
}

// Room for a value of `size` bytes at the position: overwrites in place and grows the data
// where it runs past the end, zero-filling any gap between the old end and a position set
// beyond it; entries the value overlaps are released. Moves the position behind the value.
// The caller fills all `size` bytes.
binder_status_t beginWrite(AParcel* parcel, size_t size, uint8_t** out);

// The next `size` bytes, moving the position behind them; nothing moves when fewer are left.
inline binder_status_t beginRead(const AParcel* parcel, size_t size, const uint8_t** out) {
    if (size > bytesLeft(parcel)) return STATUS_NOT_ENOUGH_DATA;
    *out = parcel->data.data() + parcel->position;
    parcel->position += size;
    return STATUS_OK;
}

inline binder_status_t writeWord(AParcel* parcel, int32_t value) {
    uint8_t* out;
    binder_status_t status = beginWrite(parcel, sizeof value, &out);
    if (status == STATUS_OK) putInt32(out, value);
    return status;
}

inline binder_status_t readWord(const AParcel* parcel, int32_t* value) {
    const uint8_t* in;
    binder_status_t status = beginRead(parcel, sizeof *value, &in);
    if (status == STATUS_OK) *value = getInt32(in);
    return status;
}

// An element count or length: -1 announces a null value; below that is malformed.
inline binder_status_t readCount(const AParcel* parcel, int32_t* count) {
    binder_status_t status = readWord(parcel, count);
    if (status == STATUS_OK && *count < -1) return STATUS_BAD_VALUE;
    return status;
}

// A callback that turns down the null value makes the read fail as the device's does.
inline binder_status_t nullResult(bool accepted) {
    return accepted ? STATUS_OK : STATUS_UNEXPECTED_NULL;
}

// A count of elements that take at least `minBytes` each: whether that many can be left.
inline bool countFits(const AParcel* parcel, int32_t count, size_t minBytes) {
    return static_cast<size_t>(count) <= bytesLeft(parcel) / minBytes;
}

// ---- contiguous arrays: count (-1 null), then the elements packed, padded to 4 -------------

template <typename T>
binder_status_t writeArray(AParcel* parcel, const T* data, int32_t length) {
    if (length == -1) return writeWord(parcel, -1);
    if (length < -1 || (length > 0 && data == nullptr)) return STATUS_BAD_VALUE;
    const size_t bytes = static_cast<size_t>(length) * sizeof(T);
    uint8_t* out;
    binder_status_t status = beginWrite(parcel, sizeof(int32_t) + pad4(bytes), &out);
    if (status != STATUS_OK) return status;
    putInt32(out, length);
    if (bytes > 0) std::memcpy(out + sizeof(int32_t), data, bytes);
    std::memset(out + sizeof(int32_t) + bytes, 0, pad4(bytes) - bytes);
    return STATUS_OK;
}

template <typename T>
binder_status_t readArray(const AParcel* parcel, void* arrayData,
                          bool (*allocator)(void*, int32_t, T**)) {
    if (allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t count;
    binder_status_t status = readCount(parcel, &count);
    if (status != STATUS_OK) return status;
    T* buffer = nullptr;
    if (count == -1) return nullResult(allocator(arrayData, -1, &buffer));
    const size_t bytes = static_cast<size_t>(count) * sizeof(T);
    const uint8_t* in = nullptr;
    status = beginRead(parcel, pad4(bytes), &in);
    if (status != STATUS_OK) return status;
    if (!allocator(arrayData, count, &buffer) || (count > 0 && buffer == nullptr)) {
        return STATUS_NO_MEMORY;
    }
    if (bytes > 0) std::memcpy(buffer, in, bytes);
    return STATUS_OK;
}

// ---- entries: binders and descriptors, recorded in the object table ------------------------

// Writes an entry of `kind` with `stability` at the position (behind a presence word 1 when
// `withPresence`), and records `object` for it unless the kind is kEntryNull. The table has
// room before any byte is written, so on failure nothing changes and the caller still owns
// what `object` holds; on success the parcel owns it.
binder_status_t writeEntry(AParcel* parcel, int32_t kind, int32_t stability, ParcelObject object,
                           bool withPresence);

// The entry at the position: a null entry gives *found = null; an entry of `kind` gives its
// recorded object. STATUS_NOT_ENOUGH_DATA when no whole entry is left, STATUS_BAD_TYPE when the
// position holds neither (the bytes alone never make an entry: only a recorded one counts). The
// position moves behind the entry on success only.
binder_status_t readEntry(const AParcel* parcel, int32_t kind, const ParcelObject** found);

}  // namespace binder_host
