// Parcels: the byte containers that carry transaction arguments and replies.
//
// Ownership: AParcel_create's result is owned by the caller (AParcel_delete). Parcels that
// the platform hands to a transaction hook are owned by the platform for the duration of
// the hook. A parcel is not synchronised: one thread at a time.
//
// Every read checks each count or length against the bytes really left before it calls an
// allocator callback: a short parcel gives STATUS_NOT_ENOUGH_DATA (or STATUS_BAD_VALUE for a
// malformed value), never a large allocation. A failed read leaves the position where the
// failure was found. Callbacks run inside the operation and must not use the parcel. A failed
// write of a single value changes nothing; a string array whose element fails keeps the
// elements written before it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

// Array readers call this with the announced count (-1 for a null array). Returning true
// with *outBuffer set to room for `length` elements lets the read fill it in place (for
// length 0 the buffer may be null); false fails the read.
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** outBuffer);
typedef bool (*AParcel_int32ArrayAllocator)(void* arrayData, int32_t length, int32_t** outBuffer);
// String readers call this with the UTF-8 length plus one (-1 for a null string); the
// buffer must hold `length` bytes: the text and its terminating zero.
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);
// String-array readers: first the element count (-1 for null), then each element.
typedef bool (*AParcel_stringArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_stringArrayElementAllocator)(void* arrayData, size_t index, int32_t length,
                                                    char** buffer);
// String-array writers: the element's UTF-8 text (null for a null element) and its length.
typedef const char* (*AParcel_stringArrayElementGetter)(const void* arrayData, size_t index,
                                                        int32_t* outLength);

AParcel* AParcel_create(void);
// Accepts null. Releases the binder references the parcel holds.
void AParcel_delete(AParcel* parcel);

int32_t AParcel_getDataPosition(const AParcel* parcel);
// STATUS_BAD_VALUE for a negative position. A position past the data size is accepted: a
// read there fails with STATUS_NOT_ENOUGH_DATA, a write there grows the data, filling the
// gap with zeros.
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);
int32_t AParcel_getDataSize(const AParcel* parcel);

// Copies `len` bytes from position `start` into `buffer`. STATUS_BAD_VALUE when the range
// is outside the data; STATUS_INVALID_OPERATION when the parcel holds binder entries.
binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len);
// Replaces the parcel's contents with `len` bytes from `buffer`: afterwards the data is exactly
// those bytes, the position is 0 and the binder references the parcel held are released. A
// parcel prepared for a binder stays prepared for it. STATUS_UNEXPECTED_NULL for a null
// parcel, or a null buffer with len > 0; STATUS_BAD_VALUE for len over INT32_MAX; on any
// failure the parcel is unchanged.
binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len);

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);

// `length` -1 writes a null array; otherwise `data` must hold `length` elements (may be null
// for length 0).
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* data, int32_t length);
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator);
binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* data, int32_t length);
binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator);

// `string` is UTF-8 of `length` bytes; null with length -1 writes a null string. Text that
// is not valid UTF-8 gives STATUS_BAD_VALUE.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length);
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator);
// `length` -1 writes a null array.
binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter);
binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator);

// Null writes a null entry. The parcel takes its own strong reference; the caller keeps its.
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
// On success the caller owns one strong reference in *binder (null for a null entry).
// STATUS_BAD_TYPE when the position holds no binder entry.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);

// Writes a reply's status header. A transport-error status (EX_TRANSACTION_FAILED) is not
// written: its code is returned instead.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
// On success the caller owns *status.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

#ifdef __cplusplus
}  // extern "C"
#endif
