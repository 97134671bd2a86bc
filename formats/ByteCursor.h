#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace r7qx {

// Bounded little-endian reader over outside bytes. Every read reports whether
// the whole field was there; nothing is ever read past the end.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    bool bytes(size_t n, const uint8_t*& p)
    {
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
        v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
        return true;
    }
    bool i32(int32_t& v)
    {
        uint32_t u = 0;
        if (!u32(u))
            return false;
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

// Writers and checks shared by the byte formats.
inline uint32_t readU32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putF32(std::vector<uint8_t>& out, float v)
{
    uint32_t u = 0;
    std::memcpy(&u, &v, sizeof(u));
    putU32(out, u);
}
inline void putF64(std::vector<uint8_t>& out, double v)
{
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof(u));
    putU32(out, static_cast<uint32_t>(u));
    putU32(out, static_cast<uint32_t>(u >> 32));
}

// A normalized value as every stored form must carry it: finite and within [0, 1].
inline bool isUnitValue(double v)
{
    return v >= 0.0 && v <= 1.0;
} // false for NaN

// A text payload: the bytes up to the first zero byte or the end, whichever comes first.
inline std::string textUpToZero(const uint8_t* p, size_t n)
{
    if (!p)
        return std::string();
    const void* zero = std::memchr(p, 0, n);
    const size_t len = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Whether data starts with the 8 ASCII bytes of magic.
inline bool startsWithMagic(const uint8_t* data, size_t size, const char* magic)
{
    return data && size >= 8 && std::memcmp(data, magic, 8) == 0;
}

} // namespace r7qx
