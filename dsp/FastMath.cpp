#include "dsp/FastMath.h"

#include <cmath>

namespace r7qx::fastmath {

namespace {

struct Derivatives {
    double value, slope, curvature;
};

Derivatives tanhAt(double x)
{
    const double t = std::tanh(x);
    const double d = 1.0 - t * t;
    return {t, d, -2.0 * t * d};
}

// tanh(tanh x): with T = tanh x and F = tanh T, F' = (1 - F^2) T' and
// F'' = -2 F F' T' + (1 - F^2) T''.
Derivatives tanhTanhAt(double x)
{
    const Derivatives inner = tanhAt(x);
    const double f = std::tanh(inner.value);
    const double outerSlope = 1.0 - f * f;
    const double slope = outerSlope * inner.slope;
    return {f, slope, -2.0 * f * slope * inner.slope + outerSlope * inner.curvature};
}

// The quintic Hermite piece on [x0 - h/2, x0 + h/2], x0 = i h, in u = (x - x0) / h.
template <class F>
PiecewiseQuintic build(F derivativesAt)
{
    PiecewiseQuintic t{};
    const double h = 1.0 / PiecewiseQuintic::kPiecesPerUnit;
    for (int i = 0; i < PiecewiseQuintic::kPieces; ++i) {
        const Derivatives a = derivativesAt((i - 0.5) * h);
        const Derivatives b = derivativesAt((i + 0.5) * h);
        const double f0 = a.value, f1 = b.value;
        const double d0 = h * a.slope, d1 = h * b.slope;
        const double s0 = h * h * a.curvature, s1 = h * h * b.curvature;
        // In v = u + 1/2 (0..1) first, then moved to the centre.
        const double p[6] = {f0,
                             d0,
                             0.5 * s0,
                             10.0 * (f1 - f0) - 6.0 * d0 - 4.0 * d1 - 1.5 * s0 + 0.5 * s1,
                             -15.0 * (f1 - f0) + 8.0 * d0 + 7.0 * d1 + 1.5 * s0 - s1,
                             6.0 * (f1 - f0) - 3.0 * d0 - 3.0 * d1 - 0.5 * s0 + 0.5 * s1};
        // sum p_k (u + 1/2)^k = sum_j u^j sum_k>=j p_k C(k, j) 2^(j - k)
        static constexpr double kBinomial[6][6] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
                                                   {1, 3, 3, 1, 0, 0}, {1, 4, 6, 4, 1, 0}, {1, 5, 10, 10, 5, 1}};
        double* c = t.c[i];
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 5; k >= j; --k)
                sum += p[k] * kBinomial[k][j] * std::ldexp(1.0, j - k);
            c[j] = sum;
        }
        // The piece around 0 of an odd function is odd: exactly 0 at 0, and symmetric.
        if (i == 0)
            c[0] = c[2] = c[4] = 0.0;
    }
    return t;
}

} // namespace

const PiecewiseQuintic kTanhPieces = build(tanhAt);
const PiecewiseQuintic kTanhTanhPieces = build(tanhTanhAt);

} // namespace r7qx::fastmath
