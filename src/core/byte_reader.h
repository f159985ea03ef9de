// The bounds-checked little-endian reader that every reader of outside data
// uses. A read past the end sets the failed flag and yields zeros; callers
// check `ok()` once after a group of reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace core {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> data) : mData(data) {}
    ByteReader(const void* data, size_t size) : mData(static_cast<const uint8_t*>(data), size) {}

    bool ok() const { return !mFailed; }
    size_t size() const { return mData.size(); }
    size_t pos() const { return mPos; }
    size_t remaining() const { return mPos <= mData.size() ? mData.size() - mPos : 0; }
    std::span<const uint8_t> data() const { return mData; }

    bool Seek(size_t pos) {
        if (pos > mData.size()) return Fail();
        mPos = pos;
        return true;
    }
    bool Skip(size_t n) {
        if (n > remaining()) return Fail();
        mPos += n;
        return true;
    }
    bool Has(size_t n) const { return !mFailed && n <= remaining(); }

    uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Fixed(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
    uint64_t U64() { return Fixed(8); }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    double F64() {
        uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    float F32() {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A view of the next n bytes; empty (and failed) when they are not there.
    std::span<const uint8_t> Bytes(size_t n) {
        if (n > remaining()) {
            Fail();
            return {};
        }
        std::span<const uint8_t> out = mData.subspan(mPos, n);
        mPos += n;
        return out;
    }
    bool Copy(void* out, size_t n) {
        std::span<const uint8_t> b = Bytes(n);
        if (b.size() != n) return false;
        if (n) std::memcpy(out, b.data(), n);
        return true;
    }
    // A NUL-terminated text; the terminator must lie inside the data.
    std::string_view CString() {
        for (size_t i = mPos; i < mData.size(); ++i) {
            if (mData[i] == 0) {
                std::string_view s(reinterpret_cast<const char*>(mData.data() + mPos), i - mPos);
                mPos = i + 1;
                return s;
            }
        }
        Fail();
        return {};
    }

    // Reads without moving; out of range reads fail the reader.
    uint32_t U32At(size_t offset) {
        if (offset > mData.size() || mData.size() - offset < 4) {
            Fail();
            return 0;
        }
        return static_cast<uint32_t>(Load(offset, 4));
    }

    bool Fail() {
        mFailed = true;
        return false;
    }

private:
    uint64_t Load(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(mData[at + i]) << (8 * i);
        return v;
    }
    uint64_t Fixed(size_t n) {
        if (mFailed || n > remaining()) {
            mFailed = true;
            return 0;
        }
        uint64_t v = Load(mPos, n);
        mPos += n;
        return v;
    }

    std::span<const uint8_t> mData;
    size_t mPos = 0;
    bool mFailed = false;
};

// Little-endian stores for writers of files.
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutU32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void PutU64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

}  // namespace core
