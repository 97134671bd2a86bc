#pragma once
#include "engine/ByteCursor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace r7qx {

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
inline bool isUnitValue(double v) { return v >= 0.0 && v <= 1.0; } // false for NaN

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
