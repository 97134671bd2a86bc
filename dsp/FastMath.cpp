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

// The quintic Hermite piece on [x0 - h/2, x0 + h/2] through the values, slopes and curvatures at
// both ends, in powers of u = (x - x0) / h.
void quinticPiece(const Derivatives& a, const Derivatives& b, double h, double* c)
{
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
    for (int j = 0; j < 6; ++j) {
        double sum = 0.0;
        for (int k = 5; k >= j; --k)
            sum += p[k] * kBinomial[k][j] * std::ldexp(1.0, j - k);
        c[j] = sum;
    }
}

// The cubic Hermite piece on [x0 - h/2, x0 + h/2] through the values and slopes at both ends,
// in powers of u = (x - x0) / h.
void cubicPiece(const Derivatives& a, const Derivatives& b, double h, double* c)
{
    const double f0 = a.value, f1 = b.value;
    const double d0 = h * a.slope, d1 = h * b.slope;
    // In v = u + 1/2 (0..1) first, then moved to the centre.
    const double p[4] = {f0, d0, 3.0 * (f1 - f0) - 2.0 * d0 - d1, 2.0 * (f0 - f1) + d0 + d1};
    static constexpr double kBinomial[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
    for (int j = 0; j < 4; ++j) {
        double sum = 0.0;
        for (int k = 3; k >= j; --k)
            sum += p[k] * kBinomial[k][j] * std::ldexp(1.0, j - k);
        c[j] = sum;
    }
}

// Pieces centred on x0 = (i - kCentre) h. An odd function's pieces are built for x0 >= 0 and
// mirrored, so that f(-x) = -f(x) to the last bit; the piece around 0 is exactly 0 there.
template <class F>
PiecewiseCubic build(F derivativesAt)
{
    PiecewiseCubic t{};
    const double h = 1.0 / PiecewiseCubic::kPiecesPerUnit;
    const int centre = static_cast<int>(PiecewiseCubic::kCentre);
    for (int j = 0; j <= centre; ++j) {
        double c[4];
        cubicPiece(derivativesAt((j - 0.5) * h), derivativesAt((j + 0.5) * h), h, c);
        if (j == 0)
            c[0] = c[2] = 0.0;
        // In powers of x = (u + j) / 64: sum c_k (64 x - j)^k, expanded in extended precision.
        const long double n = j, s = PiecewiseCubic::kPiecesPerUnit;
        const long double k0 = c[0], k1 = c[1], k2 = c[2], k3 = c[3];
        const double a[4] = {static_cast<double>(k0 - n * k1 + n * n * k2 - n * n * n * k3),
                             static_cast<double>(s * (k1 - 2 * n * k2 + 3 * n * n * k3)),
                             static_cast<double>(s * s * (k2 - 3 * n * k3)), static_cast<double>(s * s * s * k3)};
        // f(-x) = -f(x): the mirrored piece has the odd powers as they are and the even ones negated.
        t.a0[centre + j] = a[0];
        t.a1[centre + j] = a[1];
        t.a2[centre + j] = a[2];
        t.a3[centre + j] = a[3];
        t.a0[centre - j] = -a[0];
        t.a1[centre - j] = a[1];
        t.a2[centre - j] = -a[2];
        t.a3[centre - j] = a[3];
    }
    return t;
}

// In l = log2(fc / fs), with w = 2^l and dw/dl = w ln 2:
// 1 - e^(-a w), a = 2 pi: g' = a w ln2 e^(-a w), g'' = ln2 g' (1 - a w).
Derivatives onePoleAt(double l)
{
    const double ln2 = 0.69314718055994530942;
    const double aw = 2.0 * 3.14159265358979323846 * std::exp2(l);
    const double e = std::exp(-aw);
    const double slope = aw * ln2 * e;
    return {-std::expm1(-aw), slope, ln2 * slope * (1.0 - aw)};
}

// tan(b w), b = pi: G' = b w ln2 (1 + G^2), G'' = ln2 G' + b w ln2 2 G G'.
Derivatives tangentAt(double l)
{
    const double ln2 = 0.69314718055994530942;
    const double bw = 3.14159265358979323846 * std::exp2(l);
    const double t = std::tan(bw);
    const double slope = bw * ln2 * (1.0 + t * t);
    return {t, slope, ln2 * slope + bw * ln2 * 2.0 * t * slope};
}

CutoffPieces buildCutoffPieces()
{
    CutoffPieces t{};
    const double h = 1.0 / CutoffPieces::kPiecesPerOctave;
    for (int i = 0; i < CutoffPieces::kPieces; ++i) {
        const double lo = CutoffPieces::kLowest + (i - 0.5) * h;
        const double hi = CutoffPieces::kLowest + (i + 0.5) * h;
        quinticPiece(onePoleAt(lo), onePoleAt(hi), h, t.c[i][0]);
        quinticPiece(tangentAt(lo), tangentAt(hi), h, t.c[i][1]);
    }
    return t;
}

} // namespace

double tanhBeyondPieces(double x)
{
    return fastTanh(x);
}

double tanhTanhBeyondPieces(double x)
{
    return fastTanh(fastTanh(x));
}

const PiecewiseCubic kTanhPieces = build(tanhAt);
const PiecewiseCubic kTanhTanhPieces = build(tanhTanhAt);
const CutoffPieces kCutoffPieces = buildCutoffPieces();

} // namespace r7qx::fastmath
