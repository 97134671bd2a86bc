#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace r7qx {

// Six doubles of filter memory, cleared together; the cascade uses the first three.
struct FilterState {
    double z[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

inline void clearFilterState(FilterState& state)
{
    for (double& v : state.z)
        v = 0.0;
}

// Third-order high-pass made of three one-pole stages. Inline: the callers run it once per
// sample, at up to four times the base rate.
class OnePoleCascade {
public:
    // g: one-pole coefficient 0..1. The output is clamped to [-1, 1]; the states
    // keep their unclamped values.
    static double highPassClipped(FilterState& state, double g, double x)
    {
        double* z = state.z;
        return highPassClipped(z[0], z[1], z[2], g, x);
    }

    // The same on three states held by the caller (in registers through a loop).
    static double highPassClipped(double& z0, double& z1, double& z2, double g, double x)
    {
        z0 = flushTiny(z0 + (x - z0) * g);
        const double r1 = x - z0;
        z1 = flushTiny(z1 + (r1 - z1) * g);
        const double r2 = r1 - z1;
        z2 = flushTiny(z2 + (r2 - z2) * g);
        return clampUnitRange(r2 - z2);
    }

private:
    // r > 1 gives 1, r < -1 gives -1, anything else (NaN too) passes; min and max without a branch.
    static double clampUnitRange(double r)
    {
#if defined(__SSE2__)
        // minsd(a, b) is a < b ? a : b, maxsd(a, b) is a > b ? a : b.
        return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(-1.0), _mm_min_sd(_mm_set_sd(1.0), _mm_set_sd(r))));
#else
        return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
#endif
    }

    // Zeroes |v| < 1e-300 (NaN passes). A compare and a mask where SSE2 is available, so that
    // no branch sits on the recursion.
    static double flushTiny(double v)
    {
#if defined(__SSE2__)
        const __m128d x = _mm_set_sd(v);
        const __m128d tiny = _mm_cmplt_sd(_mm_andnot_pd(_mm_set_sd(-0.0), x), _mm_set_sd(1e-300));
        return _mm_cvtsd_f64(_mm_andnot_pd(tiny, x));
#else
        return std::fabs(v) < 1e-300 ? 0.0 : v;
#endif
    }
};

} // namespace r7qx
