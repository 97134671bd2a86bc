#pragma once

// Fast replacements for the transcendental calls of the per-sample paths (measured bounds in
// tests/engine/FastMathTest.cpp): the exponentials, tanh, tan and sine to a few units in the last
// place of a double; the voice's shapers and cutoff coefficients as pieces of polynomials from
// tables built once at start. Inline, no state. NaN in gives NaN out.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace r7qx {

namespace fastmath {

// 2^(j / 64), j = 0..63, correctly rounded.
inline constexpr double kExp2Table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0, 0x1.0b5586cf9890fp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0, 0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0,
    0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0, 0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0,
    0x1.2d285a6e4030bp+0, 0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0, 0x1.4bfdad5362a27p+0,
    0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0, 0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0, 0x1.6623882552225p+0, 0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0,
    0x1.75feb564267c9p+0, 0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0, 0x1.9c49182a3f090p+0,
    0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0, 0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0, 0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0,
    0x1.d072d4a07897cp+0, 0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// Taylor coefficients of 2^f = e^(f ln 2): (ln 2)^k / k!.
inline constexpr double kC1 = 0x1.62e42fefa39efp-1;
inline constexpr double kC2 = 0x1.ebfbdff82c58ep-3;
inline constexpr double kC3 = 0x1.c6b08d704a0bfp-5;
inline constexpr double kC4 = 0x1.3b2ab6fba4e77p-7;
inline constexpr double kC5 = 0x1.5d87fe78a6730p-10;

inline constexpr double kLog2E = 1.4426950408889634;

} // namespace fastmath

// 2^y. Relative error below 8e-16 over the whole range; results beyond 2^+-1020 are held there.
inline double fastExp2(double y)
{
    using namespace fastmath;
    y = std::min(std::max(y, -1020.0), 1020.0);
    // Adding 1.5 x 2^46 rounds y to a multiple of 1/64, which lands in the low bits: y = m / 64 + f.
    constexpr double kShift = 0x1.8p46;
    const double t = y + kShift;
    const double f = y - (t - kShift); // |f| <= 1/128
    uint64_t tBits;
    std::memcpy(&tBits, &t, sizeof tBits);
    uint64_t shiftBits;
    std::memcpy(&shiftBits, &kShift, sizeof shiftBits);
    const int64_t m = static_cast<int64_t>(tBits - shiftBits);
    const int j = static_cast<int>(m & 63);
    const int64_t k = m >> 6; // floor(m / 64): m - j is 64 k exactly
    // 2^(k + j / 64): the table entry with k added to its exponent.
    uint64_t scaleBits;
    std::memcpy(&scaleBits, &kExp2Table[j], sizeof scaleBits);
    scaleBits += static_cast<uint64_t>(k) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    // 2^f to fifth order (the sixth-order term is below 4e-17), in Estrin's order for a short chain.
    const double f2 = f * f;
    const double p = (1.0 + f * kC1) + f2 * (kC2 + f * kC3) + (f2 * f2) * (kC4 + f * kC5);
    return scale * p;
}

// e^x; the rounding of x log2(e) adds about x x 1e-16 to the relative error.
inline double fastExp(double x)
{
    return fastExp2(x * fastmath::kLog2E);
}

// tanh x = (1 - e^-2|x|) / (1 + e^-2|x|) with the sign of x; absolute error below 3e-16.
inline double fastTanh(double x)
{
    const double e = fastExp2(std::fabs(x) * (-2.0 * fastmath::kLog2E));
    return std::copysign((1.0 - e) / (1.0 + e), x);
}

// tan x for |x| <= 0.7 (a filter's pi fc / fs below 0.22 fs), the [7/6] Pade approximant;
// error below 1e-14 there.
inline double fastTan(double x)
{
    const double x2 = x * x;
    const double num = x * (135135.0 + x2 * (-17325.0 + x2 * (378.0 - x2)));
    const double den = 135135.0 + x2 * (-62370.0 + x2 * (3150.0 - 28.0 * x2));
    return num / den;
}

// sin(2 pi p) for a phase p in turns, |p| <= 2^50; absolute error below 2e-15. Folded to
// |q| <= 1/4 turn, then an odd polynomial to the 15th power, fitted to sin(2 pi q) / q in q^2 at
// Chebyshev points (its error is below 1e-15 there, that of the rounding about as large).
inline double fastSinTurns(double p)
{
    constexpr double kShift = 0x1.8p52;
    double q = p - ((p + kShift) - kShift); // -1/2 .. 1/2
    if (q > 0.25)
        q = 0.5 - q;
    else if (q < -0.25)
        q = -0.5 - q;
    constexpr double kC[8] = {6.283185307179585, -41.341702240398284, 81.60524927557977, -76.70585968962867,
                              42.05868995395094, -15.09450614073429,  3.817365633469135, -0.6925067010720717};
    // Estrin's order: pairs, then pairs of pairs, on q^2, q^4 and q^8, so the voice's
    // sub-oscillator waits three products and three sums for it instead of eight of each.
    const double q2 = q * q;
    const double q4 = q2 * q2;
    const double q8 = q4 * q4;
    const double p01 = kC[0] + kC[1] * q2;
    const double p23 = kC[2] + kC[3] * q2;
    const double p45 = kC[4] + kC[5] * q2;
    const double p67 = kC[6] + kC[7] * q2;
    const double sum = (p01 + p23 * q4) + (p45 + p67 * q4) * q8;
    return sum * q;
}

// Piecewise cubic approximations for the shapers of the voice's filter chain, where one output
// waits for the next: no division, a short chain. Pieces of width 1/64 centred on the multiples
// of 1/64 over -8 <= x <= 8, each the cubic through the function's value and slope at both ends
// (dsp/FastMath.cpp builds them, odd about 0 to the last bit); beyond, fastTanh. Error below
// 1e-9 for tanh, 3e-9 for tanh(tanh x).
namespace fastmath {

struct PiecewiseCubic {
    static constexpr double kPiecesPerUnit = 64.0;
    static constexpr double kCentre = 512.0; // the position of x = 0
    static constexpr int kPieces = 1025;
    // In powers of x itself, one array per power: the piece's number indexes them directly. A
    // caller on a chain has x and its powers long before the piece's number has found its
    // coefficients, so that the sum waits one product and two sums for them (in powers of the
    // offset from the piece's centre, that offset would wait for the number first).
    double a0[kPieces], a1[kPieces], a2[kPieces], a3[kPieces];
};

extern const PiecewiseCubic kTanhPieces;     // tanh x
extern const PiecewiseCubic kTanhTanhPieces; // tanh(tanh x)

// The piece of position p = 64 x + 512: p + 1.5 x 2^52 rounds p to the nearest integer in its
// low bits, a shorter chain than a conversion to int. Pieces 1 .. 1023 are used; anything else
// (|x| beyond 7.99, NaN) is out of reach.
inline uint64_t pieceAt(double p)
{
    constexpr double kShift = 0x1.8p52;
    constexpr uint64_t kShiftBits = 0x4338000000000000ull;
    const double r = p + kShift;
    uint64_t rBits;
    std::memcpy(&rBits, &r, sizeof rBits);
    return rBits - kShiftBits;
}

inline bool pieceInReach(uint64_t piece)
{
    return piece - 1 < static_cast<uint64_t>(PiecewiseCubic::kPieces - 2);
}

inline double evaluatePiece(const PiecewiseCubic& t, uint64_t i, double x)
{
    const double x2 = x * x;
    const double x3 = x2 * x;
    return (t.a0[i] + t.a1[i] * x) + (t.a2[i] * x2 + t.a3[i] * x3);
}

// Beyond the pieces (|x| >= 8, or NaN), out of the callers' lines: signals rarely go there.
[[gnu::cold, gnu::noinline]] double tanhBeyondPieces(double x);
[[gnu::cold, gnu::noinline]] double tanhTanhBeyondPieces(double x);

} // namespace fastmath

// The ...At forms take x and its position p = kShaperScale x + kShaperCentre, which a caller on a
// chain forms beside x (from parts it has ahead) to save the scaling.
inline constexpr double kShaperScale = fastmath::PiecewiseCubic::kPiecesPerUnit;
inline constexpr double kShaperCentre = fastmath::PiecewiseCubic::kCentre;

inline double shaperTanhAt(double x, double position)
{
    const uint64_t piece = fastmath::pieceAt(position);
    if (__builtin_expect(!fastmath::pieceInReach(piece), 0))
        return fastmath::tanhBeyondPieces(x);
    return fastmath::evaluatePiece(fastmath::kTanhPieces, piece, x);
}

inline double shaperTanh(double x)
{
    return shaperTanhAt(x, x * kShaperScale + kShaperCentre);
}

// tanh(tanh x).
inline double shaperTanhTanhAt(double x, double position)
{
    const uint64_t piece = fastmath::pieceAt(position);
    if (__builtin_expect(!fastmath::pieceInReach(piece), 0))
        return fastmath::tanhTanhBeyondPieces(x);
    return fastmath::evaluatePiece(fastmath::kTanhTanhPieces, piece, x);
}

inline double shaperTanhTanh(double x)
{
    return shaperTanhTanhAt(x, x * kShaperScale + kShaperCentre);
}

// The two filter coefficients of a cutoff, from l = log2(fc / fs): the one-pole gain
// 1 - e^(-2 pi fc / fs) of the ladder's stages and the prewarped tan(pi fc / fs) of the
// state-variable filter. Quintic pieces through values, slopes and curvatures, 16 per octave
// over -16 <= l < 0; the caller keeps l in -16 .. log2(0.2) (33 Hz at 768 kHz up to 0.2 fs).
// Relative error there below 1e-12 for the one pole and 2e-10 for the tangent.
struct CutoffCoefficients {
    double onePole; // 1 - e^(-2 pi fc / fs)
    double tangent; // tan(pi fc / fs)
};

namespace fastmath {

struct CutoffPieces {
    static constexpr double kLowest = -16.0;
    static constexpr double kPiecesPerOctave = 16.0;
    static constexpr int kPieces = 256;
    double c[kPieces][2][6]; // one pole, tangent; in powers of u as above
};

extern const CutoffPieces kCutoffPieces;

} // namespace fastmath

// The piece of l and the powers of the position in it, shared by the two coefficients: a caller
// that needs the tangent only now and then keeps this and asks for it then.
struct CutoffPosition {
    int piece;
    double u, u2, u4;
};

inline CutoffPosition cutoffPosition(double log2Ratio)
{
    using fastmath::CutoffPieces;
    const double y = (log2Ratio - CutoffPieces::kLowest) * CutoffPieces::kPiecesPerOctave;
    constexpr double kShift = 0x1.8p52;
    const double r = y + kShift;
    uint64_t rBits;
    std::memcpy(&rBits, &r, sizeof rBits);
    const int i = static_cast<int>(rBits & (CutoffPieces::kPieces - 1));
    const double u = y - (r - kShift);
    const double u2 = u * u;
    return {i, u, u2, u2 * u2};
}

inline double cutoffOnePoleAt(const CutoffPosition& at)
{
    const double* a = fastmath::kCutoffPieces.c[at.piece][0];
    return (a[0] + at.u * a[1]) + at.u2 * (a[2] + at.u * a[3]) + at.u4 * (a[4] + at.u * a[5]);
}

inline double cutoffTangentAt(const CutoffPosition& at)
{
    const double* b = fastmath::kCutoffPieces.c[at.piece][1];
    return (b[0] + at.u * b[1]) + at.u2 * (b[2] + at.u * b[3]) + at.u4 * (b[4] + at.u * b[5]);
}

inline CutoffCoefficients cutoffCoefficients(double log2Ratio)
{
    const CutoffPosition at = cutoffPosition(log2Ratio);
    return {cutoffOnePoleAt(at), cutoffTangentAt(at)};
}

} // namespace r7qx
