#pragma once

#include <emmintrin.h>

namespace r7qx {

// States that feed back into themselves (delay lines, allpasses, phaser stages) are set to zero
// below 1e-20 (-400 dB), far above the subnormal range and far below anything audible. NaN
// passes unchanged.
inline float flushTiny(float x)
{
    return (x < 1.0e-20f && x > -1.0e-20f) ? 0.0f : x;
}

// flushTiny on four values, lane by lane.
inline __m128 flushTiny4(__m128 v)
{
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(1.0e-20f)), v);
}

} // namespace r7qx
