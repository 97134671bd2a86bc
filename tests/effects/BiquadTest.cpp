/*
 * Tests Biquad with frequencies given as fractions of Nyquist. measuredGain runs a copy of a
 * configured filter over a settled tone and returns the output-to-input RMS ratio. Parameterised
 * cases check that ratio at DC, at the corner and at Nyquist for each filter type, and the edge
 * cases check that limit settings give exactly the input or exactly silence. Two plain tests cover
 * a default filter, which is an identity in place, and a filter's decay to exact zeros.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/Biquad.h"

namespace r7qx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Steady-state gain of the filter for a sine at `frequency` (fraction of
// Nyquist); 0 gives a constant input, 1 the alternating Nyquist sequence.
double measuredGain(Biquad filter, double frequency)
{
    // The first 4000 samples let the start-up transient die out. Energy is summed only over the
    // following 8000.
    constexpr int kSettle = 4000;
    constexpr int kMeasure = 8000;
    std::vector<float> in(kSettle + kMeasure), out(in.size());
    for (size_t n = 0; n < in.size(); ++n) {
        if (frequency == 0.0)
            in[n] = 1.0f;
        else if (frequency == 1.0)
            in[n] = (n % 2) ? -1.0f : 1.0f;
        else
            in[n] = static_cast<float>(std::sin(kPi * frequency * static_cast<double>(n)));
    }
    // The filter is taken by value and reset, so every measurement starts from cleared state.
    filter.reset();
    filter.process(in.data(), out.data(), in.size());
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t n = kSettle; n < in.size(); ++n) {
        inEnergy += static_cast<double>(in[n]) * in[n];
        outEnergy += static_cast<double>(out[n]) * out[n];
    }
    return std::sqrt(outEnergy / inEnergy);
}

enum class Type { Lowpass, Highpass, Bandpass };

struct ResponseCase {
    const char* name;
    Type type;
    double frequency;
    double shape; // resonance in dB, or Q for the band-pass
    double dcGain;
    double cornerGain;
    double nyquistGain;
};

// Serves both ResponseCase and EdgeCase, which share the type, frequency and shape fields.
template <class Case>
Biquad makeFilter(const Case& c)
{
    Biquad f;
    switch (c.type) {
    case Type::Lowpass:
        f.setLowpassParams(c.frequency, c.shape);
        break;
    case Type::Highpass:
        f.setHighpassParams(c.frequency, c.shape);
        break;
    case Type::Bandpass:
        f.setBandpassParams(c.frequency, c.shape);
        break;
    }
    return f;
}

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BiquadResponse, GainAtDcCornerAndNyquist)
{
    const ResponseCase& c = GetParam();
    const Biquad f = makeFilter(c);
    EXPECT_NEAR(measuredGain(f, 0.0), c.dcGain, 1e-3) << "DC";
    // The corner tolerance is 1% of the expected gain once that gain is above 1. For 12 dB of
    // resonance, the gain 10^0.6 ≈ 3.98 allows about ±0.04.
    EXPECT_NEAR(measuredGain(f, c.frequency), c.cornerGain, 0.01 * std::max(1.0, c.cornerGain)) << "corner";
    EXPECT_NEAR(measuredGain(f, 1.0), c.nyquistGain, 1e-3) << "Nyquist";
}

// The corner gain of the low- and high-pass is the resonance (alpha = sin(w) g / 2
// makes Q = 1 / g); the band-pass peaks at unity.
INSTANTIATE_TEST_SUITE_P(
    Types, BiquadResponse,
    ::testing::Values(ResponseCase{"LowpassFlat", Type::Lowpass, 0.25, 0.0, 1.0, 1.0, 0.0},
                      ResponseCase{"LowpassResonant", Type::Lowpass, 0.1, 12.0, 1.0, std::pow(10.0, 0.6), 0.0},
                      ResponseCase{"LowpassNegativeResonanceIsFlat", Type::Lowpass, 0.25, -6.0, 1.0, 1.0, 0.0},
                      ResponseCase{"HighpassFlat", Type::Highpass, 0.25, 0.0, 0.0, 1.0, 1.0},
                      ResponseCase{"HighpassResonant", Type::Highpass, 0.4, 6.0, 0.0, std::pow(10.0, 0.3), 1.0},
                      ResponseCase{"BandpassWide", Type::Bandpass, 0.25, 0.7071067811865476, 0.0, 1.0, 0.0},
                      ResponseCase{"BandpassNarrow", Type::Bandpass, 0.05, 8.0, 0.0, 1.0, 0.0}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

struct EdgeCase {
    const char* name;
    Type type;
    double frequency;
    double shape;
    bool passes; // true: the input comes out unchanged; false: silence
};

class BiquadEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(BiquadEdge, PassesOrSilences)
{
    const EdgeCase& c = GetParam();
    Biquad f = makeFilter(c);
    std::vector<float> in(64), out(64);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.37f * static_cast<float>(i)) + 0.2f;
    f.process(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], c.passes ? in[i] : 0.0f) << i;
}

// Frequency 2.0 acts like 1.0 and -0.5 like 0. A low-pass at Nyquist and a high-pass at 0 pass
// everything, and the opposite ends silence.
INSTANTIATE_TEST_SUITE_P(Limits, BiquadEdge,
                         ::testing::Values(EdgeCase{"LowpassOpen", Type::Lowpass, 1.0, 3.0, true},
                                           EdgeCase{"LowpassAboveOneClamped", Type::Lowpass, 2.0, 3.0, true},
                                           EdgeCase{"LowpassClosed", Type::Lowpass, 0.0, 3.0, false},
                                           EdgeCase{"HighpassOpen", Type::Highpass, 0.0, 3.0, true},
                                           EdgeCase{"HighpassClosed", Type::Highpass, 1.0, 3.0, false},
                                           EdgeCase{"BandpassZeroQPasses", Type::Bandpass, 0.3, 0.0, true},
                                           EdgeCase{"BandpassAtNyquistSilences", Type::Bandpass, 1.0, 1.0, false},
                                           EdgeCase{"BandpassAtZeroSilences", Type::Bandpass, -0.5, 1.0, false}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(Biquad, NewFilterPassesInputUnchangedInPlace)
{
    Biquad f;
    std::vector<float> buf = {0.5f, -1.0f, 0.25f, 3.0f};
    const std::vector<float> expected = buf;
    // Input and output are the same buffer.
    f.process(buf.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, expected);
}

TEST(Biquad, SilenceAfterSignalSettlesToExactZeros)
{
    Biquad f;
    // The very low corner of 0.01 gives a slow decay, so the tail lasts well into the zero blocks.
    f.setLowpassParams(0.01, 0.0);
    std::vector<float> buf(512, 1.0f);
    f.process(buf.data(), buf.data(), buf.size());
    std::vector<float> zeros(512, 0.0f);
    for (int block = 0; block < 400; ++block) {
        // The buffer is refilled each block because process overwrote it in place.
        std::fill(zeros.begin(), zeros.end(), 0.0f);
        f.process(zeros.data(), zeros.data(), zeros.size());
    }
    for (float v : zeros)
        EXPECT_EQ(v, 0.0f);
    // The state itself must reach exact zero, not just round to zero in the float output.
    EXPECT_EQ(f.y1, 0.0);
    EXPECT_EQ(f.y2, 0.0);
}

} // namespace
} // namespace r7qx
