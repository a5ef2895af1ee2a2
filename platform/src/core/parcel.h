// Private layout of parcels, shared by the parcel code and the connection code that turns
// parcels into frames and back.
#pragma once

#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/buffer.h"

// An entry occupies kEntrySize bytes of data, four little-endian int32 words:
//   [0] kind: kEntryNull, kEntryBinder or kEntryFd
//   [1] stability of the binder (0 for null and for a descriptor)
//   [2], [3] zero
// A kEntryBinder or kEntryFd entry is valid only where `objects` records it: the bytes alone
// never make a binder or a descriptor, so a peer cannot forge one. Connections carry the object
// table beside the data, and a descriptor entry's descriptor beside the frame.
namespace binder_host {
constexpr size_t kEntrySize = 16;
constexpr int32_t kEntryNull = 0;
constexpr int32_t kEntryBinder = 1;
constexpr int32_t kEntryFd = 2;

struct ParcelObject {
    uint32_t offset;   // of the entry in data; objects are kept sorted by offset
    AIBinder* binder;  // one strong reference owned by the parcel; null for a descriptor
    int fd = -1;       // a descriptor owned by the parcel, for a descriptor entry
};

// Lets go of what the parcel held for the entry: its binder reference or its descriptor.
void releaseObject(const ParcelObject& object);

// Largest transaction data the platform sends: 1 MiB less two 4 KiB pages.
constexpr size_t kMaxTransactionData = 1040384;
}  // namespace binder_host

struct AParcel {
    AParcel() = default;
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ~AParcel();  // releases the objects' references and descriptors

    // Parcels come and go with every call; their own storage is recycled like buffers'.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* parcel, size_t size) noexcept;

    binder_host::Buffer data;  // data.size() is the data size
    mutable size_t position = 0;
    std::vector<binder_host::ParcelObject> objects;
    // The binder this parcel was prepared for by AIBinder_prepareTransaction, unowned;
    // transact refuses a parcel prepared for another binder.
    const AIBinder* preparedFor = nullptr;
};
