// A 64-bit hash built eight bytes a step: what decides a drawing operation's pixels, or what
// the panel shows from the controller. For telling a change from no change, not for storing.
#pragma once

#include "ui/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r7qx::ui {

struct Hasher {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    void word(uint64_t w)
    {
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    void bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (; n >= 8; n -= 8, b += 8) {
            uint64_t w = 0;
            std::memcpy(&w, b, 8);
            word(w);
        }
        uint64_t tail = n;
        for (size_t i = 0; i < n; ++i)
            tail = (tail << 8) | b[i];
        word(tail);
    }
    template <class T>
    void value(const T& v)
    {
        bytes(&v, sizeof(v));
    }
    void color(Color c)
    {
        word(static_cast<uint64_t>(c.r) | static_cast<uint64_t>(c.g) << 8 | static_cast<uint64_t>(c.b) << 16 |
             static_cast<uint64_t>(c.a) << 24);
    }
};

} // namespace r7qx::ui
