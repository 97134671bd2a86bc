// The fast transcendental functions against the C library over the ranges the voice uses them in,
// densely sampled: the error bounds the comments of dsp/FastMath.h promise.

#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace r7qx {
namespace {

struct Range {
    const char* name;
    std::function<double(double)> fast, reference;
    double lo, hi;
    bool relative;
    double bound;
};

// Largest error over n + 1 evenly spaced points and n pseudo-random ones in [lo, hi].
double largestError(const Range& r, int n)
{
    double worst = 0.0;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i <= 2 * n; ++i) {
        double x;
        if (i <= n) {
            x = r.lo + (r.hi - r.lo) * i / n;
        } else {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            x = r.lo + (r.hi - r.lo) * static_cast<double>(seed >> 11) * 0x1p-53;
        }
        const double want = r.reference(x);
        const double got = r.fast(x);
        double e = std::fabs(got - want);
        if (r.relative && want != 0.0)
            e /= std::fabs(want);
        worst = std::max(worst, e);
    }
    return worst;
}

TEST(FastMath, StaysWithinItsErrorBounds)
{
    const double pi = 3.14159265358979323846;
    const Range ranges[] = {
        {"exp2", fastExp2, [](double x) { return std::exp2(x); }, -1000.0, 1000.0, true, 8e-16},
        {"exp2 near 0", fastExp2, [](double x) { return std::exp2(x); }, -1.0, 1.0, true, 8e-16},
        {"exp", fastExp, [](double x) { return std::exp(x); }, -20.0, 5.0, true, 3e-15},
        {"tanh", fastTanh, [](double x) { return std::tanh(x); }, -30.0, 30.0, false, 4e-16},
        {"tanh near 0", fastTanh, [](double x) { return std::tanh(x); }, -0.01, 0.01, false, 4e-16},
        {"shaper tanh", shaperTanh, [](double x) { return std::tanh(x); }, -12.0, 12.0, false, 1e-9},
        {"shaper tanh2", shaperTanhTanh, [](double x) { return std::tanh(std::tanh(x)); }, -12.0, 12.0, false, 3e-9},
        // pi fc / fs for every cutoff the voice asks for (at most 0.2 pi).
        {"tan", fastTan, [](double x) { return std::tan(x); }, 0.0, 0.2 * pi, true, 1e-14},
        // A phase in turns, over the voice's 0..1 and beyond.
        {"sin turns", fastSinTurns, [pi](double x) { return std::sin(2.0 * pi * (x - std::round(x))); }, -3.0, 3.0,
         false, 2e-15},
        // Both cutoff coefficients over every ratio fc / fs the voice asks for (33 Hz at 768 kHz up
        // to 0.2), in octaves.
        {"one pole", [](double l) { return cutoffCoefficients(l).onePole; },
         [pi](double l) { return -std::expm1(-2.0 * pi * std::exp2(l)); }, -15.6, std::log2(0.2), true, 1e-12},
        {"tangent", [](double l) { return cutoffCoefficients(l).tangent; },
         [pi](double l) { return std::tan(pi * std::exp2(l)); }, -15.6, std::log2(0.2), true, 2e-10},
    };
    for (const Range& r : ranges) {
        const double e = largestError(r, 200000);
        EXPECT_LE(e, r.bound) << r.name;
        RecordProperty(r.name, std::to_string(e));
        std::printf("%-12s largest %s error %.3g\n", r.name, r.relative ? "relative" : "absolute", e);
    }
}

TEST(FastMath, EdgesAndNaN)
{
    EXPECT_EQ(fastTanh(0.0), 0.0);
    EXPECT_EQ(fastTanh(50.0), 1.0);
    EXPECT_EQ(fastTanh(-1e300), -1.0);
    EXPECT_EQ(fastTanh(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(fastSinTurns(0.0), 0.0);
    EXPECT_EQ(fastSinTurns(0.5), 0.0);
    EXPECT_NEAR(fastSinTurns(0.25), 1.0, 2e-15);
    EXPECT_NEAR(fastSinTurns(-0.25), -1.0, 2e-15);
    EXPECT_EQ(fastExp2(0.0), 1.0);
    EXPECT_EQ(fastExp2(3.0), 8.0);
    EXPECT_EQ(fastExp2(-5.0), 1.0 / 32.0);
    EXPECT_GT(fastExp2(-5000.0), 0.0); // held at 2^-1020, never a subnormal
    EXPECT_TRUE(std::isfinite(fastExp2(5000.0)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(fastExp2(nan)));
    EXPECT_TRUE(std::isnan(fastTanh(nan)));
    EXPECT_TRUE(std::isnan(fastTan(nan)));
    EXPECT_TRUE(std::isnan(shaperTanh(nan)));
    EXPECT_TRUE(std::isnan(shaperTanhTanh(nan)));
    EXPECT_EQ(shaperTanh(0.0), 0.0);
    EXPECT_EQ(shaperTanh(-100.0), -1.0);
    EXPECT_NEAR(shaperTanhTanh(1e9), std::tanh(1.0), 1e-15);
}

} // namespace
} // namespace r7qx
