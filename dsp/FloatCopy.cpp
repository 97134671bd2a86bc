#include "dsp/FloatCopy.h"

#include <emmintrin.h>

namespace r7qx {

void copyFloats(float* to, const float* from, int n)
{
    int i = 0;
    // Each group of four is stored a step after it is loaded, and the last one to three floats
    // are taken one by one, so that the compiler does not turn the loop back into a library call.
    if (n >= 4) {
        __m128 v = _mm_loadu_ps(from);
        for (i = 4; i + 4 <= n; i += 4) {
            const __m128 next = _mm_loadu_ps(from + i);
            _mm_storeu_ps(to + i - 4, v);
            v = next;
        }
        _mm_storeu_ps(to + i - 4, v);
    }
    switch (n - i) {
    case 3:
        to[i + 2] = from[i + 2];
        [[fallthrough]];
    case 2:
        to[i + 1] = from[i + 1];
        [[fallthrough]];
    case 1:
        to[i] = from[i];
        break;
    default:
        break;
    }
}

} // namespace r7qx
