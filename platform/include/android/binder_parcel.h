// Parcels: the byte containers that carry transaction arguments and replies.
//
// Ownership: AParcel_create's result is owned by the caller (AParcel_delete). Parcels that
// the platform hands to a transaction hook are owned by the platform for the duration of
// the hook. A parcel is not synchronised: one thread at a time. A parcel owns the binder
// references and file descriptors its entries hold, and lets them go when the entry is
// overwritten, the parcel reset or replaced, or the parcel deleted. docs/parcel-layout.md shows
// the bytes of every kind.
//
// Every read checks each count or length against the bytes really left before it calls an
// allocator callback: a short parcel gives STATUS_NOT_ENOUGH_DATA (or STATUS_BAD_VALUE for a
// malformed value), never a large allocation. A failed read leaves the position where the
// failure was found. Callbacks run inside the operation and must not use the parcel. A failed
// write of a single value changes nothing; a string array whose element fails keeps the
// elements written before it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>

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
typedef bool (*AParcel_uint32ArrayAllocator)(void* arrayData, int32_t length, uint32_t** outBuffer);
typedef bool (*AParcel_int64ArrayAllocator)(void* arrayData, int32_t length, int64_t** outBuffer);
typedef bool (*AParcel_uint64ArrayAllocator)(void* arrayData, int32_t length, uint64_t** outBuffer);
typedef bool (*AParcel_floatArrayAllocator)(void* arrayData, int32_t length, float** outBuffer);
typedef bool (*AParcel_doubleArrayAllocator)(void* arrayData, int32_t length, double** outBuffer);
typedef bool (*AParcel_charArrayAllocator)(void* arrayData, int32_t length, char16_t** outBuffer);
// Bool arrays go element by element, so that any container (a bit set, say) can hold them: the
// allocator sees the count (-1 for null) and returns whether the container took it; the getter
// and setter read and write one element.
typedef bool (*AParcel_boolArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_boolArrayGetter)(const void* arrayData, size_t index);
typedef void (*AParcel_boolArraySetter)(void* arrayData, size_t index, bool value);
// Parcelable arrays: the allocator as for bool arrays, then one writer or reader call per
// element, which writes or reads the element whole (presence word and body, see
// AParcel_writeParcelable in binder_parcel_utils.h) and returns its status.
typedef bool (*AParcel_parcelableArrayAllocator)(void* arrayData, int32_t length);
typedef binder_status_t (*AParcel_writeParcelableElement)(AParcel* parcel, const void* arrayData,
                                                          size_t index);
typedef binder_status_t (*AParcel_readParcelableElement)(const AParcel* parcel, void* arrayData,
                                                         size_t index);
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
// is outside the data; STATUS_INVALID_OPERATION when the parcel holds binder or descriptor
// entries.
binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len);
// Replaces the parcel's contents with `len` bytes from `buffer`: afterwards the data is exactly
// those bytes, the position is 0 and the binder references the parcel held are released. A
// parcel prepared for a binder stays prepared for it. STATUS_UNEXPECTED_NULL for a null
// parcel, or a null buffer with len > 0; STATUS_BAD_VALUE for len over INT32_MAX; on any
// failure the parcel is unchanged.
binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len);

// Empties the parcel: no data, position 0, every entry's binder reference and descriptor let
// go. A parcel prepared for a binder stays prepared for it. STATUS_UNEXPECTED_NULL for null.
binder_status_t AParcel_reset(AParcel* parcel);
// Appends the `size` bytes of `from` at `start` to the end of `to`, with every entry inside
// that range (the new entries hold their own binder references and duplicated descriptors);
// `to`'s position then lies at its new end, behind the appended bytes. `from` and `to` may be
// the same parcel. STATUS_BAD_VALUE for a negative or out-of-range start or size, a range that
// cuts an entry, or data that would pass INT32_MAX bytes; on any failure `to` is unchanged.
binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size);

// Scalars. bool, int8_t and char16_t take one 32-bit word each (a bool is written 1 or 0 and
// reads true for any non-zero word; a byte is sign-extended, a char zero-extended, and a read
// keeps the low bits); int32 and uint32 one word; float 4 bytes; int64, uint64 and double 8.
binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value);
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value);
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value);
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value);
binder_status_t AParcel_writeFloat(AParcel* parcel, float value);
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value);
binder_status_t AParcel_writeDouble(AParcel* parcel, double value);
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value);
binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value);
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value);
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value);
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value);

// `length` -1 writes a null array; otherwise `data` must hold `length` elements (may be null
// for length 0).
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* data, int32_t length);
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator);
binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* data, int32_t length);
binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator);
// Likewise, the elements packed behind the count: 4 bytes each for uint32 and float, 8 for
// int64, uint64 and double.
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* data, int32_t length);
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator);
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* data, int32_t length);
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator);
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* data, int32_t length);
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator);
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* data, int32_t length);
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator);
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* data, int32_t length);
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator);
// Contiguous in memory, but each char takes one 32-bit word on the wire.
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* data, int32_t length);
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator);
// The count, then each element as one word (1 or 0). `length` -1 writes a null array (the
// getter is then not called). A read checks the count against the bytes left, then calls the
// allocator, then the setter once per element in order.
binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter);
binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter);
// The count (-1 null), then each element as the element writer writes it. A failing element
// ends the write with its status, keeping the elements written before it. A read checks the
// count against the bytes left (every element takes at least its presence word), calls the
// allocator, then the element reader for each index in order, stopping at the first failure.
binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter);
binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader);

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

// A file descriptor: the presence word 1 and a descriptor entry, or the word 0 alone for -1.
// The parcel keeps its own duplicate (close-on-exec) of `fd`; the caller keeps `fd`.
// Descriptors travel with the transaction: the far side reads a descriptor of the same open
// file. STATUS_BAD_VALUE for a descriptor that is not open or below -1.
binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd);
// On success *fd is a new descriptor (close-on-exec) owned by the caller, or -1 for a null one;
// the parcel keeps its own. STATUS_BAD_TYPE when the presence word is not followed by a
// descriptor entry; STATUS_NO_MEMORY when no descriptor can be made.
binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd);

// Writes a reply's status header. A transport-error status (EX_TRANSACTION_FAILED) is not
// written: its code is returned instead.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
// On success the caller owns *status.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

#ifdef __cplusplus
}  // extern "C"
#endif
