/*
 * Turns a frequency, given as a fraction of Nyquist, into normalized coefficients for a low-pass,
 * high-pass or band-pass response, and runs the section in direct form I. Each setter works with w
 * = pi * frequency and maps the edge frequencies to fixed sets: pass-through (b0 = 1, all else 0)
 * or silence (all zero). process works on local copies of the state and writes them back after
 * flushing a subnormal output tail.
 */
#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace r7qx {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The smallest positive normal float; process compares its state against it.
constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;

// Resonance in dB turned into the damping factor of the cookbook's alpha;
// anything below 0 dB counts as 0 dB.
double resonanceDamping(double resonanceDb)
{
    // 20 dB gives 10^-1 = 0.1, so the damping shrinks and the peak grows; 0 dB or less gives 1.
    return std::pow(10.0, -0.05 * std::max(resonanceDb, 0.0));
}
} // namespace

void Biquad::setCoefficients(double nb0, double nb1, double nb2, double na1, double na2)
{
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
}

void Biquad::setLowpassParams(double cutoff, double resonanceDb)
{
    cutoff = std::clamp(cutoff, 0.0, 1.0);
    // At Nyquist the low-pass becomes a plain pass-through.
    if (cutoff == 1.0) {
        setCoefficients(1.0, 0.0, 0.0, 0.0, 0.0);
    } else if (cutoff > 0.0) {
        const double w = kPi * cutoff;
        const double alpha = 0.5 * std::sin(w) * resonanceDamping(resonanceDb);
        const double c = std::cos(w);
        const double n = 1.0 / (1.0 + alpha);
        const double b = (1.0 - c) * n;
        // At cutoff 0.5 and 0 dB: w = pi/2, c = 0, alpha = 0.5, n = 2/3, giving b = 1/3, 2/3, 1/3,
        // a1 = 0, a2 = 1/3, so the DC gain is (4/3) / (4/3) = 1.
        setCoefficients(0.5 * b, b, 0.5 * b, -2.0 * c * n, (1.0 - alpha) * n);
    } else {
        // Also reached by NaN, which the clamp lets through.
        setCoefficients(0.0, 0.0, 0.0, 0.0, 0.0);
    }
}

void Biquad::setHighpassParams(double cutoff, double resonanceDb)
{
    cutoff = std::clamp(cutoff, 0.0, 1.0);
    if (cutoff == 1.0) {
        // The high-pass mirrors the low-pass: Nyquist silences it and 0 passes everything.
        setCoefficients(0.0, 0.0, 0.0, 0.0, 0.0);
    } else if (cutoff > 0.0) {
        const double w = kPi * cutoff;
        const double alpha = 0.5 * std::sin(w) * resonanceDamping(resonanceDb);
        const double c = std::cos(w);
        const double n = 1.0 / (1.0 + alpha);
        const double b = (1.0 + c) * n;
        setCoefficients(0.5 * b, -b, 0.5 * b, -2.0 * c * n, (1.0 - alpha) * n);
    } else if (cutoff == 0.0) {
        setCoefficients(1.0, 0.0, 0.0, 0.0, 0.0);
    } else {
        // Only NaN gets here, since the clamp lets it through and every comparison above is false.
        setCoefficients(0.0, 0.0, 0.0, 0.0, 0.0);
    }
}

void Biquad::setBandpassParams(double frequency, double q)
{
    // A NaN frequency survives this max, fails the range test and silences the filter, as does any
    // frequency of 1 or more.
    frequency = std::max(frequency, 0.0);
    if (frequency > 0.0 && frequency < 1.0) {
        if (q > 0.0) {
            const double w = kPi * frequency;
            const double alpha = std::sin(w) / (2.0 * q);
            const double c = std::cos(w);
            const double n = 1.0 / (1.0 + alpha);
            // With b0 = alpha * n and b2 = -alpha * n, the gain at the centre frequency is 1.
            setCoefficients(alpha * n, 0.0, -alpha * n, -2.0 * c * n, (1.0 - alpha) * n);
        } else {
            // A q of zero or less, or NaN, gives a pass-through.
            setCoefficients(1.0, 0.0, 0.0, 0.0, 0.0);
        }
    } else {
        setCoefficients(0.0, 0.0, 0.0, 0.0, 0.0);
    }
}

void Biquad::reset()
{
    x1 = x2 = y1 = y2 = 0.0;
}

void Biquad::process(const float* in, float* out, int n)
{
    // Each input is read before its output is written, so in == out works.
    double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        const double y = b0 * x + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2;
        out[i] = static_cast<float>(y);
        sx2 = sx1;
        sx1 = x;
        sy2 = sy1;
        sy1 = y;
    }
    // Silence must settle to exact zeros rather than a tail of subnormals.
    if (sx1 == 0.0 && sx2 == 0.0 && std::fabs(sy1) < kSmallestNormalFloat && std::fabs(sy2) < kSmallestNormalFloat &&
        (sy1 != 0.0 || sy2 != 0.0)) {
        // Cleared only when both inputs are exactly zero and both outputs are nonzero but below
        // the smallest normal float.
        sy1 = sy2 = 0.0;
    }
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

} // namespace r7qx
