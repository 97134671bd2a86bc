#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace r7qx {

// n floats from `from` to `to` (ranges that do not overlap), in a loop of the caller's own: for
// the short spans the audio thread copies, a call into the library's copy and its choice by size
// cost more than the copy itself.
inline void copyFloats(float* to, const float* from, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
#endif
    for (; i < n; ++i)
        to[i] = from[i];
}

} // namespace r7qx
