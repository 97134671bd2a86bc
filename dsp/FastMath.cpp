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

// The quintic Hermite piece on [x0, x0 + h] in u = (x - x0) / h.
template <class F>
PiecewiseQuintic build(F derivativesAt)
{
    PiecewiseQuintic t{};
    const double h = 1.0 / PiecewiseQuintic::kPiecesPerUnit;
    for (int i = 0; i < PiecewiseQuintic::kPieces; ++i) {
        const Derivatives a = derivativesAt(i * h);
        const Derivatives b = derivativesAt((i + 1) * h);
        const double f0 = a.value, f1 = b.value;
        const double d0 = h * a.slope, d1 = h * b.slope;
        const double s0 = h * h * a.curvature, s1 = h * h * b.curvature;
        double* c = t.c[i];
        c[0] = f0;
        c[1] = d0;
        c[2] = 0.5 * s0;
        c[3] = 10.0 * (f1 - f0) - 6.0 * d0 - 4.0 * d1 - 1.5 * s0 + 0.5 * s1;
        c[4] = -15.0 * (f1 - f0) + 8.0 * d0 + 7.0 * d1 + 1.5 * s0 - s1;
        c[5] = 6.0 * (f1 - f0) - 3.0 * d0 - 3.0 * d1 - 0.5 * s0 + 0.5 * s1;
    }
    return t;
}

} // namespace

const PiecewiseQuintic kTanhPieces = build(tanhAt);
const PiecewiseQuintic kTanhTanhPieces = build(tanhTanhAt);

} // namespace r7qx::fastmath
