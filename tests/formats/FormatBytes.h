#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ByteCursor.h"

namespace r7qx::test {

// Little-endian byte builder for hand-made files and payloads.
struct Bytes {
    std::vector<uint8_t> v;

    Bytes& text(const std::string& s)
    {
        for (char c : s)
            v.push_back(static_cast<uint8_t>(c));
        return *this;
    }
    Bytes& u8(int x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes& u32(uint32_t x)
    {
        putU32(v, x);
        return *this;
    }
    Bytes& i32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
    Bytes& f32(float x)
    {
        putF32(v, x);
        return *this;
    }
    Bytes& f64(double x)
    {
        putF64(v, x);
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        v.insert(v.end(), n, 0);
        return *this;
    }
    // A fixed field of n bytes holding s (cut or zero-filled).
    Bytes& field(const std::string& s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            v.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    const uint8_t* data() const { return v.data(); }
    size_t size() const { return v.size(); }
};

} // namespace r7qx::test
