// Parcels: little-endian values, each padded to 4 bytes, with one position shared by reads and
// writes. Every length taken from the data is checked against the bytes really left before a
// callback runs or anything is allocated, so a hostile peer cannot make a read allocate more
// than the parcel holds or step outside it.
#include "core/parcel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/binder.h"
#include "core/parcel_io.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "parcel data is little-endian and copied to and from memory as is");

namespace binder_host {

void releaseObject(const ParcelObject& object) {
    if (object.binder != nullptr) {
        object.binder->decStrong();
    } else {
        ::close(object.fd);
    }
}

namespace {

void putUnit(uint8_t* at, char16_t unit) { std::memcpy(at, &unit, sizeof unit); }
char16_t getUnit(const uint8_t* at) {
    char16_t unit;
    std::memcpy(&unit, at, sizeof unit);
    return unit;
}

// Releases the entries that overlap [start, end): their bytes are being overwritten.
void dropEntries(AParcel* parcel, size_t start, size_t end) {
    auto& objects = parcel->objects;
    if (objects.empty()) return;
    // Entries are sorted and never overlap one another, so both bounds are binary searches.
    auto first = std::partition_point(objects.begin(), objects.end(), [&](const ParcelObject& o) {
        return o.offset + kEntrySize <= start;
    });
    auto last = std::partition_point(first, objects.end(),
                                     [&](const ParcelObject& o) { return o.offset < end; });
    if (first == last) return;
    // Each entry leaves the table before its reference goes, so that a destruction hook run
    // by the release finds a consistent parcel. Nothing is allocated.
    size_t dropped = static_cast<size_t>(last - first);
    std::rotate(first, last, objects.end());
    while (dropped-- > 0) {
        const ParcelObject object = objects.back();
        objects.pop_back();
        releaseObject(object);
    }
}

// The recorded entry at `offset`, or null.
const ParcelObject* objectAt(const AParcel* parcel, size_t offset) {
    const auto& objects = parcel->objects;
    auto at =
        std::lower_bound(objects.begin(), objects.end(), offset,
                         [](const ParcelObject& o, size_t value) { return o.offset < value; });
    return at != objects.end() && at->offset == offset ? &*at : nullptr;
}

}  // namespace

binder_status_t beginWrite(AParcel* parcel, size_t size, uint8_t** out) {
    const size_t start = parcel->position;
    if (size > kMaxDataSize - start) return STATUS_BAD_VALUE;
    const size_t end = start + size;
    const size_t oldSize = parcel->data.size();
    if (end > oldSize) {
        if (!parcel->data.resizeForOverwrite(end)) return STATUS_NO_MEMORY;
        // A position set past the end leaves a gap that reads as zeros; the value's own
        // bytes are the caller's to fill.
        if (start > oldSize) std::memset(parcel->data.data() + oldSize, 0, start - oldSize);
    }
    dropEntries(parcel, start, end);
    parcel->position = end;
    *out = parcel->data.data() + start;
    return STATUS_OK;
}

binder_status_t writeEntry(AParcel* parcel, int32_t kind, int32_t stability, ParcelObject object,
                           bool withPresence) {
    auto& objects = parcel->objects;
    const bool recorded = kind != kEntryNull;
    try {
        // Room in the table first, so that recording the entry below cannot fail.
        if (recorded && objects.size() == objects.capacity()) {
            objects.reserve(std::max<size_t>(4, 2 * objects.capacity()));
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    const size_t lead = withPresence ? sizeof(int32_t) : 0;
    const size_t offset = parcel->position + lead;
    uint8_t* out;
    binder_status_t status = beginWrite(parcel, lead + kEntrySize, &out);
    if (status != STATUS_OK) return status;
    if (withPresence) putInt32(out, 1);
    putInt32(out + lead, kind);
    putInt32(out + lead + 4, stability);
    putInt32(out + lead + 8, 0);
    putInt32(out + lead + 12, 0);
    if (recorded) {
        object.offset = static_cast<uint32_t>(offset);
        auto at =
            std::lower_bound(objects.begin(), objects.end(), offset,
                             [](const ParcelObject& o, size_t value) { return o.offset < value; });
        objects.insert(at, object);
    }
    return STATUS_OK;
}

binder_status_t readEntry(const AParcel* parcel, int32_t kind, const ParcelObject** found) {
    if (bytesLeft(parcel) < kEntrySize) return STATUS_NOT_ENOUGH_DATA;
    const size_t offset = parcel->position;
    const int32_t word = getInt32(parcel->data.data() + offset);
    const ParcelObject* object = nullptr;
    if (word == kind && word != kEntryNull) {
        object = objectAt(parcel, offset);
        const bool isBinder = object != nullptr && object->binder != nullptr;
        if (object == nullptr || isBinder != (kind == kEntryBinder)) return STATUS_BAD_TYPE;
    } else if (word != kEntryNull) {
        return STATUS_BAD_TYPE;
    }
    parcel->position += kEntrySize;
    *found = object;
    return STATUS_OK;
}

namespace {

// ---- UTF-8 and UTF-16 -----------------------------------------------------------------------

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Hands each code point of well-formed UTF-8 to `sink`. False at the first ill-formed sequence:
// stray or missing continuation bytes, overlong forms, surrogates, values past U+10FFFF.
template <typename Sink>
bool forEachCodePointOfUtf8(const uint8_t* text, size_t length, Sink&& sink) {
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = text[i];
        char32_t cp;
        size_t extra;
        char32_t min;
        if (lead < 0x80) {
            sink(char32_t{lead});
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            extra = 2;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (extra > length - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if (!isContinuation(text[i + k])) return false;
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        sink(cp);
        i += extra + 1;
    }
    return true;
}

// Hands each code point of well-formed UTF-16 (`count` little-endian units) to `sink`. False
// at an unpaired surrogate.
template <typename Sink>
bool forEachCodePointOfUtf16(const uint8_t* units, size_t count, Sink&& sink) {
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = getUnit(units + 2 * i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            sink(char32_t{unit});
            continue;
        }
        if (unit > 0xDBFF || i + 1 == count) return false;
        const char16_t low = getUnit(units + 2 * (i + 1));
        if (low < 0xDC00 || low > 0xDFFF) return false;
        sink(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
        ++i;
    }
    return true;
}

size_t utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

size_t encodeUtf8(char32_t cp, char* out) {
    const size_t n = utf8Length(cp);
    if (n == 1) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    static constexpr uint8_t kLeadMark[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t k = n - 1; k > 0; --k) {
        out[k] = static_cast<char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<char>(kLeadMark[n] | cp);
    return n;
}

size_t utf16Length(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// ---- strings ---------------------------------------------------------------------------------

// UTF-16 code units needed for UTF-8 text, or false when the text is not valid UTF-8.
bool measureUtf8(const char* text, size_t length, size_t* units) {
    size_t n = 0;
    const bool ok = forEachCodePointOfUtf8(reinterpret_cast<const uint8_t*>(text), length,
                                           [&](char32_t cp) { n += utf16Length(cp); });
    *units = n;
    return ok;
}

// Writes text already measured by measureUtf8: count, units, terminator, zero padding. The
// text is at most INT32_MAX bytes, and never has more units than bytes, so the count fits.
binder_status_t writeMeasuredString(AParcel* parcel, const char* text, size_t length,
                                    size_t units) {
    const size_t payload = (units + 1) * 2;
    uint8_t* out;
    binder_status_t status = beginWrite(parcel, sizeof(int32_t) + pad4(payload), &out);
    if (status != STATUS_OK) return status;
    putInt32(out, static_cast<int32_t>(units));
    uint8_t* unit = out + sizeof(int32_t);
    forEachCodePointOfUtf8(reinterpret_cast<const uint8_t*>(text), length, [&](char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(unit, static_cast<char16_t>(0xD800 + (cp >> 10)));
            putUnit(unit + 2, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            unit += 4;
        } else {
            putUnit(unit, static_cast<char16_t>(cp));
            unit += 2;
        }
    });
    // Terminator and padding; the room may hold older bytes when writing in place.
    std::memset(unit, 0, out + sizeof(int32_t) + pad4(payload) - unit);
    return STATUS_OK;
}

binder_status_t writeString(AParcel* parcel, const char* text, int32_t length) {
    if (text == nullptr) {
        return length == -1 ? writeWord(parcel, -1) : STATUS_UNEXPECTED_NULL;
    }
    if (length < 0) return STATUS_BAD_VALUE;
    size_t units;
    if (!measureUtf8(text, static_cast<size_t>(length), &units)) return STATUS_BAD_VALUE;
    return writeMeasuredString(parcel, text, static_cast<size_t>(length), units);
}

// Takes a whole string off the parcel without decoding it: *count is -1 for a null string,
// else the number of UTF-16 units at *units, whose terminator has been checked.
binder_status_t takeString16(const AParcel* parcel, int32_t* count, const uint8_t** units) {
    binder_status_t status = readCount(parcel, count);
    if (status != STATUS_OK || *count == -1) return status;
    const size_t n = static_cast<size_t>(*count);
    if (pad4((n + 1) * 2) > bytesLeft(parcel)) return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* at = parcel->data.data() + parcel->position;
    if (getUnit(at + 2 * n) != 0) return STATUS_BAD_VALUE;
    parcel->position += pad4((n + 1) * 2);
    *units = at;
    return STATUS_OK;
}

// Reads a string into the buffer that `allocate(length, &buffer)` hands out, where length is
// the UTF-8 length plus one (-1 for null). The text is decoded straight into that buffer.
template <typename Allocate>
binder_status_t readStringWith(const AParcel* parcel, Allocate&& allocate) {
    int32_t count;
    const uint8_t* units = nullptr;
    binder_status_t status = takeString16(parcel, &count, &units);
    if (status != STATUS_OK) return status;
    char* buffer = nullptr;
    if (count == -1) return nullResult(allocate(-1, &buffer));
    const size_t n = static_cast<size_t>(count);
    size_t bytes = 0;
    if (!forEachCodePointOfUtf16(units, n, [&](char32_t cp) { bytes += utf8Length(cp); })) {
        return STATUS_BAD_VALUE;
    }
    if (bytes >= INT32_MAX) return STATUS_BAD_VALUE;
    if (!allocate(static_cast<int32_t>(bytes + 1), &buffer) || buffer == nullptr) {
        return STATUS_NO_MEMORY;
    }
    char* out = buffer;
    forEachCodePointOfUtf16(units, n, [&](char32_t cp) { out += encodeUtf8(cp, out); });
    *out = '\0';
    return STATUS_OK;
}

}  // namespace

}  // namespace binder_host

using namespace binder_host;

AParcel::~AParcel() {
    for (const ParcelObject& o : objects) releaseObject(o);
}

void* AParcel::operator new(size_t size) {
    if (void* storage = takeCachedBlock(size)) return storage;
    throw std::bad_alloc();
}

void* AParcel::operator new(size_t size, const std::nothrow_t&) noexcept {
    return takeCachedBlock(size);
}

void AParcel::operator delete(void* parcel, size_t size) noexcept { giveCachedBlock(parcel, size); }

extern "C" {

AParcel* AParcel_create(void) { return new (std::nothrow) AParcel; }

void AParcel_delete(AParcel* parcel) { delete parcel; }

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->position);
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (position < 0) return STATUS_BAD_VALUE;
    // Past the end is allowed: reads there find no data, writes grow the data up to it.
    parcel->position = static_cast<size_t>(position);
    return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->data.size());
}

binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
    if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
    // Entries mean something only together with the object table; raw bytes would lose the
    // references and descriptors.
    if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
    if (start > parcel->data.size() || len > parcel->data.size() - start) return STATUS_BAD_VALUE;
    if (len > 0) std::memcpy(buffer, parcel->data.data() + start, len);
    return STATUS_OK;
}

binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
    if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
    if (len > kMaxDataSize) return STATUS_BAD_VALUE;
    // The new data is complete before anything of the old goes, so a failed allocation
    // leaves the parcel as it was.
    Buffer data;
    if (!data.assign(buffer, len)) return STATUS_NO_MEMORY;
    // The entries leave the table before their references go, so that a destruction hook
    // run by a release finds the parcel already holding just the new bytes.
    std::vector<ParcelObject> released;
    released.swap(parcel->objects);
    parcel->data.swap(data);
    parcel->position = 0;
    for (const ParcelObject& o : released) releaseObject(o);
    return STATUS_OK;
}

binder_status_t AParcel_reset(AParcel* parcel) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    // As in unmarshal: the entries leave the table before their references go.
    std::vector<ParcelObject> released;
    released.swap(parcel->objects);
    parcel->data.clear();
    parcel->position = 0;
    for (const ParcelObject& o : released) releaseObject(o);
    return STATUS_OK;
}

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size) {
    if (from == nullptr || to == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t fromSize = from->data.size();
    if (start < 0 || size < 0 || static_cast<size_t>(start) > fromSize ||
        static_cast<size_t>(size) > fromSize - static_cast<size_t>(start)) {
        return STATUS_BAD_VALUE;
    }
    const size_t begin = static_cast<size_t>(start);
    const size_t end = begin + static_cast<size_t>(size);
    const size_t oldSize = to->data.size();
    if (static_cast<size_t>(size) > kMaxDataSize - oldSize) return STATUS_BAD_VALUE;

    // The entries of the range, each with its own reference or descriptor for `to`: made
    // before anything of `to` changes, so that every failure leaves it as it was. Indexes, not
    // iterators: when `from` is `to`, growing the table moves it.
    const auto& objects = from->objects;
    const size_t first =
        static_cast<size_t>(std::partition_point(objects.begin(), objects.end(),
                                                 [&](const ParcelObject& o) {
                                                     return o.offset + kEntrySize <= begin;
                                                 }) -
                            objects.begin());
    const size_t last = static_cast<size_t>(
        std::partition_point(objects.begin() + first, objects.end(),
                             [&](const ParcelObject& o) { return o.offset < end; }) -
        objects.begin());
    if (first != last &&
        (objects[first].offset < begin || objects[last - 1].offset + kEntrySize > end)) {
        return STATUS_BAD_VALUE;  // the range would cut an entry in half
    }
    std::vector<ParcelObject> added;
    try {
        added.reserve(last - first);
        to->objects.reserve(to->objects.size() + (last - first));
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    auto releaseAdded = [&] {
        for (const ParcelObject& o : added) releaseObject(o);
    };
    for (size_t i = first; i < last; ++i) {
        const ParcelObject& original = from->objects[i];
        ParcelObject copy{static_cast<uint32_t>(original.offset - begin + oldSize),
                          original.binder};
        if (original.binder != nullptr) {
            original.binder->incStrong();
        } else {
            copy.fd = ::fcntl(original.fd, F_DUPFD_CLOEXEC, 0);
            if (copy.fd < 0) {
                releaseAdded();
                return STATUS_NO_MEMORY;
            }
        }
        added.push_back(copy);
    }
    if (!to->data.resizeForOverwrite(oldSize + static_cast<size_t>(size))) {
        releaseAdded();
        return STATUS_NO_MEMORY;
    }
    // Read from `from` only now: when it is `to`, the resize may have moved its bytes. The
    // range lies below oldSize, so source and destination never overlap.
    if (size > 0) std::memcpy(to->data.data() + oldSize, from->data.data() + begin, size);
    // Every new entry lies behind every old one, so the table stays sorted.
    to->objects.insert(to->objects.end(), added.begin(), added.end());
    to->position = to->data.size();
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeWord(parcel, value);
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
    return readWord(parcel, value);
}

binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}

binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* data, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeArray(parcel, data, length);
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return readArray(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeString(parcel, string, length);
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    return readStringWith(parcel, [&](int32_t length, char** buffer) {
        return allocator(stringData, length, buffer);
    });
}

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (length == -1) return writeWord(parcel, -1);
    if (length < -1 || (length > 0 && getter == nullptr)) return STATUS_BAD_VALUE;
    binder_status_t status = writeWord(parcel, length);
    for (int32_t i = 0; status == STATUS_OK && i < length; ++i) {
        int32_t elementLength = -1;
        const char* element = getter(arrayData, static_cast<size_t>(i), &elementLength);
        status = writeString(parcel, element, element != nullptr ? elementLength : -1);
    }
    return status;
}

binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
    if (parcel == nullptr || allocator == nullptr || elementAllocator == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    int32_t count;
    binder_status_t status = readCount(parcel, &count);
    if (status != STATUS_OK) return status;
    if (count == -1) return nullResult(allocator(arrayData, -1));
    // Even a null element takes one word.
    if (!countFits(parcel, count, sizeof(int32_t))) return STATUS_NOT_ENOUGH_DATA;
    if (!allocator(arrayData, count)) return STATUS_NO_MEMORY;
    for (size_t i = 0; status == STATUS_OK && i < static_cast<size_t>(count); ++i) {
        status = readStringWith(parcel, [&](int32_t length, char** buffer) {
            return elementAllocator(arrayData, i, length, buffer);
        });
    }
    return status;
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (binder == nullptr) return writeEntry(parcel, kEntryNull, 0, {}, false);
    binder_status_t status =
        writeEntry(parcel, kEntryBinder, binder->stability(), ParcelObject{0, binder}, false);
    if (status == STATUS_OK) binder->incStrong();
    return status;
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
    const ParcelObject* found = nullptr;
    binder_status_t status = readEntry(parcel, kEntryBinder, &found);
    if (status != STATUS_OK) return status;
    AIBinder* read = found != nullptr ? found->binder : nullptr;
    if (read != nullptr) read->incStrong();
    *binder = read;
    return STATUS_OK;
}

// Layout: exception code; for anything but EX_NONE the message, a zero-length remote stack
// trace header and, for EX_SERVICE_SPECIFIC, the error code.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
    const binder_exception_t exception = AStatus_getExceptionCode(status);
    if (exception == EX_TRANSACTION_FAILED) return AStatus_getStatus(status);
    if (exception == EX_NONE) return writeWord(parcel, EX_NONE);
    const char* message = AStatus_getMessage(status);
    const size_t messageLength = std::strlen(message);
    size_t units;
    // Checked before anything is written, so that a refused message leaves no partial header.
    if (messageLength > INT32_MAX || !measureUtf8(message, messageLength, &units)) {
        return STATUS_BAD_VALUE;
    }
    binder_status_t result = writeWord(parcel, exception);
    if (result == STATUS_OK) result = writeMeasuredString(parcel, message, messageLength, units);
    if (result == STATUS_OK) result = writeWord(parcel, 0);
    if (result == STATUS_OK && exception == EX_SERVICE_SPECIFIC) {
        result = writeWord(parcel, AStatus_getServiceSpecificError(status));
    }
    return result;
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t exception;
    binder_status_t result = readWord(parcel, &exception);
    if (result != STATUS_OK) return result;
    if (exception == EX_NONE) {
        *status = AStatus_newOk();
        return *status != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
    }
    std::string message;
    result = readStringWith(parcel, [&](int32_t length, char** buffer) {
        if (length < 0) return true;  // a null message reads as none
        try {
            message.resize(static_cast<size_t>(length) - 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        *buffer = &message[0];
        return true;
    });
    if (result != STATUS_OK) return result;
    int32_t traceSize;
    result = readWord(parcel, &traceSize);
    if (result != STATUS_OK) return result;
    if (traceSize < 0 || static_cast<size_t>(traceSize) > bytesLeft(parcel)) {
        return STATUS_BAD_VALUE;
    }
    parcel->position += static_cast<size_t>(traceSize);
    AStatus* made;
    if (exception == EX_SERVICE_SPECIFIC) {
        int32_t code;
        result = readWord(parcel, &code);
        if (result != STATUS_OK) return result;
        made = AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str());
    } else {
        made = AStatus_fromExceptionCodeWithMessage(exception, message.c_str());
    }
    if (made == nullptr) return STATUS_NO_MEMORY;
    *status = made;
    return STATUS_OK;
}

}  // extern "C"
