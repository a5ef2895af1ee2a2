// Helpers for the parcel and status tests: owning parcel handles, little-endian byte builders
// and recording allocator callbacks that check every length they are handed against the bytes
// that were left when the read began.
//
// Everything here is used by one test thread at a time.
#pragma once

#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace parcel_test {

using Bytes = std::vector<uint8_t>;

struct ParcelDeleter {
    void operator()(AParcel* p) const { AParcel_delete(p); }
};
using Parcel = std::unique_ptr<AParcel, ParcelDeleter>;

inline Parcel newParcel() { return Parcel(AParcel_create()); }

// The whole data of a parcel that holds no binder entries.
inline Bytes bytesOf(const AParcel* parcel) {
    Bytes out(static_cast<size_t>(AParcel_getDataSize(parcel)));
    EXPECT_EQ(STATUS_OK, AParcel_marshal(parcel, out.data(), 0, out.size()));
    return out;
}

// A parcel holding exactly `bytes`, positioned at 0.
inline Parcel parcelOf(const Bytes& bytes) {
    Parcel p = newParcel();
    EXPECT_EQ(STATUS_OK, AParcel_unmarshal(p.get(), bytes.data(), bytes.size()));
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
    return p;
}

// Concatenates pieces of wire data; each int32 is written little-endian.
class Wire {
  public:
    Wire& i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(u >> (8 * k)));
        return *this;
    }
    Wire& raw(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // UTF-16 units as written on the wire: count, units, terminator, zero padding.
    Wire& str16(std::initializer_list<char16_t> units) {
        i32(static_cast<int32_t>(units.size()));
        for (char16_t u : units) unit(u);
        unit(0);
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    Wire& unit(char16_t u) {
        bytes_.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(u >> 8));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Bytes still unread in a parcel; none when the position lies past the end.
inline size_t leftIn(const AParcel* p) {
    const int32_t size = AParcel_getDataSize(p);
    const int32_t position = AParcel_getDataPosition(p);
    return position < size ? static_cast<size_t>(size - position) : 0;
}

// Receives an array read. Set `left` to leftIn(parcel) just before the read: every count the
// allocator is handed must fit the bytes behind the count word.
template <typename T>
struct ArrayBox {
    std::vector<T> values;
    bool isNull = false;
    bool refuse = false;
    int calls = 0;
    int32_t lastLength = 0;
    size_t left = SIZE_MAX;

    static bool allocate(void* self, int32_t length, T** buffer) {
        auto* box = static_cast<ArrayBox*>(self);
        ++box->calls;
        box->lastLength = length;
        if (length >= 0) {
            EXPECT_LE(static_cast<size_t>(length) * sizeof(T) + sizeof(int32_t), box->left)
                << "allocator handed a count larger than the data left";
        }
        if (box->refuse) return false;
        box->isNull = length < 0;
        if (length < 0) return true;
        box->values.assign(static_cast<size_t>(length), T{});
        *buffer = box->values.data();
        return true;
    }
};

// The most UTF-8 bytes that `wireBytes` bytes of UTF-16 can decode to: three bytes for one unit.
inline size_t maxUtf8For(size_t wireBytes) { return wireBytes / 2 * 3; }

// Receives a string read; see ArrayBox for `left`.
struct StringBox {
    std::string text;
    bool isNull = false;
    bool refuse = false;
    int calls = 0;
    int32_t lastLength = 0;
    size_t left = SIZE_MAX;

    static bool allocate(void* self, int32_t length, char** buffer) {
        auto* box = static_cast<StringBox*>(self);
        ++box->calls;
        box->lastLength = length;
        if (length > 0 && box->left != SIZE_MAX) {
            EXPECT_LE(static_cast<size_t>(length) - 1, maxUtf8For(box->left))
                << "allocator handed a length larger than the data left allows";
        }
        if (box->refuse) return false;
        box->isNull = length < 0;
        if (length <= 0) return length < 0;
        // One byte more than asked, filled with a canary, to see the reader stay in bounds.
        box->text.assign(static_cast<size_t>(length), '\x7f');
        box->text.push_back('#');
        *buffer = &box->text[0];
        box->asked = static_cast<size_t>(length);
        return true;
    }
    // The text as delivered: checks the terminator and the canary behind it.
    std::string delivered() const {
        EXPECT_EQ('\0', text[asked - 1]) << "reader did not terminate the text";
        EXPECT_EQ('#', text[asked]) << "reader wrote past the buffer it was given";
        return text.substr(0, asked - 1);
    }
    size_t asked = 0;
};

// Receives a string-array read; see ArrayBox for `left`.
struct StringArrayBox {
    std::vector<std::string> values;
    std::vector<bool> nullElement;
    bool isNull = false;
    bool refuseArray = false;
    int refuseElement = -1;  // index whose allocation is refused
    int arrayCalls = 0;
    int elementCalls = 0;
    size_t left = SIZE_MAX;

    static bool allocate(void* self, int32_t length) {
        auto* box = static_cast<StringArrayBox*>(self);
        ++box->arrayCalls;
        if (length >= 0) {
            EXPECT_LE(static_cast<size_t>(length) * sizeof(int32_t) + sizeof(int32_t), box->left)
                << "array allocator handed a count larger than the data left";
        }
        if (box->refuseArray) return false;
        box->isNull = length < 0;
        if (length < 0) return true;
        box->values.assign(static_cast<size_t>(length), std::string());
        box->nullElement.assign(static_cast<size_t>(length), false);
        return true;
    }
    static bool allocateElement(void* self, size_t index, int32_t length, char** buffer) {
        auto* box = static_cast<StringArrayBox*>(self);
        ++box->elementCalls;
        EXPECT_LT(index, box->values.size()) << "element index beyond the announced count";
        if (index >= box->values.size()) return false;
        if (length > 0 && box->left != SIZE_MAX) {
            EXPECT_LE(static_cast<size_t>(length) - 1, maxUtf8For(box->left));
        }
        if (static_cast<int>(index) == box->refuseElement) return false;
        box->nullElement[index] = length < 0;
        if (length <= 0) return length < 0;
        box->values[index].assign(static_cast<size_t>(length) - 1, '\x7f');
        *buffer = &box->values[index][0];
        return true;
    }
};

// Receives a bool-array read or a parcelable-array read (element by element); see ArrayBox for
// `left`. Every element takes at least one word, so every count must fit `left` in words.
struct ElementBox {
    std::vector<int32_t> values;  // bools as 0/1; parcelables as the int32 body they carry
    bool isNull = false;
    bool refuse = false;
    int refuseElement = -1;  // index whose read fails (parcelables)
    int calls = 0;
    int elementCalls = 0;
    int32_t lastLength = 0;
    size_t left = SIZE_MAX;

    static bool allocate(void* self, int32_t length) {
        auto* box = static_cast<ElementBox*>(self);
        ++box->calls;
        box->lastLength = length;
        if (length >= 0) {
            EXPECT_LE(static_cast<size_t>(length) * sizeof(int32_t) + sizeof(int32_t), box->left)
                << "allocator handed a count larger than the data left";
        }
        if (box->refuse) return false;
        box->isNull = length < 0;
        box->values.assign(length < 0 ? 0 : static_cast<size_t>(length), -1);
        return true;
    }
    static void setBool(void* self, size_t index, bool value) {
        auto* box = static_cast<ElementBox*>(self);
        ++box->elementCalls;
        EXPECT_LT(index, box->values.size()) << "element index beyond the announced count";
        if (index < box->values.size()) box->values[index] = value ? 1 : 0;
    }
    // A parcelable element: presence word, then one int32 body; a null one reads as -7.
    static binder_status_t readParcelable(const AParcel* parcel, void* self, size_t index) {
        auto* box = static_cast<ElementBox*>(self);
        ++box->elementCalls;
        EXPECT_LT(index, box->values.size()) << "element index beyond the announced count";
        if (index >= box->values.size() || static_cast<int>(index) == box->refuseElement) {
            return STATUS_BAD_VALUE;
        }
        int32_t present = 0;
        binder_status_t s = AParcel_readInt32(parcel, &present);
        if (s != STATUS_OK) return s;
        if (present == 0) {
            box->values[index] = -7;
            return STATUS_OK;
        }
        return AParcel_readInt32(parcel, &box->values[index]);
    }
};

// Source of a bool-array or parcelable-array write.
struct ElementSource {
    std::vector<int32_t> values;  // bools as 0/1; parcelables as their int32 body, -7 for null
    int failAt = -1;              // index whose write fails

    static bool getBool(const void* self, size_t index) {
        return static_cast<const ElementSource*>(self)->values[index] != 0;
    }
    static binder_status_t writeParcelable(AParcel* parcel, const void* self, size_t index) {
        auto* src = static_cast<const ElementSource*>(self);
        if (static_cast<int>(index) == src->failAt) return STATUS_BAD_VALUE;
        const int32_t value = src->values[index];
        if (value == -7) return AParcel_writeInt32(parcel, 0);
        binder_status_t s = AParcel_writeInt32(parcel, 1);
        return s == STATUS_OK ? AParcel_writeInt32(parcel, value) : s;
    }
};

// Source of a string-array write: null entries of `isNull` are written as null elements.
struct StringArraySource {
    std::vector<std::string> values;
    std::vector<bool> isNull;

    static const char* get(const void* self, size_t index, int32_t* outLength) {
        auto* src = static_cast<const StringArraySource*>(self);
        if (index < src->isNull.size() && src->isNull[index]) {
            *outLength = -1;
            return nullptr;
        }
        *outLength = static_cast<int32_t>(src->values[index].size());
        return src->values[index].c_str();
    }
};

}  // namespace parcel_test
