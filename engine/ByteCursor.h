/*
 * Reads fixed-width little-endian fields from a byte span by moving one position forward. Every
 * read goes through bytes, which checks the length before it advances, so a failed read leaves the
 * position where it was.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r7qx {

// Bounded little-endian reader over outside bytes. Every read reports whether
// the whole field was there; nothing is ever read past the end.
class ByteCursor {
public:
    // With null data the size is taken as zero, so every read fails instead of touching memory.
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    size_t position() const { return pos_; }
    // This cannot wrap, because pos_ only grows by amounts bytes has already checked against what
    // remains.
    size_t remaining() const { return size_ - pos_; }

    bool bytes(size_t n, const uint8_t*& p)
    {
        // The check compares against what remains rather than computing pos_ + n, so a huge n
        // cannot overflow.
        if (n > remaining())
            return false;
        p = data_ + pos_;
        pos_ += n;
        return true;
    }
    bool skip(size_t n)
    {
        const uint8_t* p = nullptr;
        return bytes(n, p);
    }
    bool u8(uint8_t& v)
    {
        const uint8_t* p = nullptr;
        if (!bytes(1, p))
            return false;
        v = *p;
        return true;
    }
    bool i8(int8_t& v)
    {
        uint8_t u = 0;
        if (!u8(u))
            return false;
        v = static_cast<int8_t>(u);
        return true;
    }
    bool u32(uint32_t& v)
    {
        const uint8_t* p = nullptr;
        if (!bytes(4, p))
            return false;
        // The first byte is the lowest, so bytes 01 02 00 00 give 0x0201 = 513.
        v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
        return true;
    }
    bool i32(int32_t& v)
    {
        uint32_t u = 0;
        if (!u32(u))
            return false;
        // memcpy moves the raw bits into the signed type, and f32 and the 64-bit readers do the
        // same.
        std::memcpy(&v, &u, sizeof(v));
        return true;
    }
    bool f32(float& v)
    {
        uint32_t u = 0;
        if (!u32(u))
            return false;
        std::memcpy(&v, &u, sizeof(v));
        return true;
    }
    bool u64(uint64_t& v)
    {
        uint32_t lo = 0, hi = 0;
        // Checking all 8 bytes first matters: without it, a 4-byte tail would let lo succeed, hi
        // fail, and the position move anyway.
        if (remaining() < 8 || !u32(lo) || !u32(hi))
            return false;
        v = static_cast<uint64_t>(hi) << 32 | lo;
        return true;
    }
    bool i64(int64_t& v)
    {
        uint64_t u = 0;
        if (!u64(u))
            return false;
        std::memcpy(&v, &u, sizeof(v));
        return true;
    }
    bool f64(double& v)
    {
        uint64_t u = 0;
        if (!u64(u))
            return false;
        std::memcpy(&v, &u, sizeof(v));
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace r7qx
