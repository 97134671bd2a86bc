/*
 * Checks a two-stage 4x polyphase half-band upsampler and downsampler. It tests the coefficient
 * designer against fixed tables, settling to a constant, passband flatness and group delay against
 * a delay computed from the designed allpass coefficients. It also checks that images and aliases
 * fall below -65 dB, what prepare keeps and clears, and that states hold no denormals after
 * silence. Resampler4x drives one channel of each sampler in chunks, so filter state carries
 * across calls and across the up and down passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/Downsampler4x.h"
#include "dsp/HalfbandDesigner.h"
#include "dsp/Upsampler4x.h"
#include "tests/support/SignalAnalysis.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

constexpr double kRate = 44100.0;

// Each instance keeps its filter state between calls, so the tests build a fresh one for every
// independent measurement to keep one signal's tail out of the next.
struct Resampler4x {
    Upsampler4x up;
    Downsampler4x down;
    Resampler4x()
    {
        up.prepare(1);
        down.prepare(1);
    }
    std::vector<float> upsample(const std::vector<float>& in)
    {
        std::vector<float> out(in.size() * 4);
        // Works in chunks of at most 64 base-rate frames: 100 frames run as 64 then 36. The output
        // offset is 4 * i because each input frame yields four output samples.
        for (size_t i = 0; i < in.size(); i += 64) {
            const int n = int(std::min<size_t>(64, in.size() - i));
            up.process(0, out.data() + 4 * i, in.data() + i, n);
        }
        return out;
    }
    std::vector<float> downsample(const std::vector<float>& in)
    {
        // The output length truncates, so up to three trailing high-rate samples are dropped. The
        // loop counts output frames and reads four input samples per frame.
        std::vector<float> out(in.size() / 4);
        for (size_t i = 0; i < out.size(); i += 64) {
            const int n = int(std::min<size_t>(64, out.size() - i));
            down.process(0, out.data() + i, in.data() + 4 * i, n);
        }
        return out;
    }
    std::vector<float> roundTrip(const std::vector<float>& in) { return downsample(upsample(in)); }
};

// DC group delay of a polyphase half-band stage, in samples of its higher rate: the mean
// of its two branches' delays, each section (c + z^-1) / (1 + c z^-1) adding (1 - c) / (1 + c)
// lower-rate samples, plus half a sample for the branch offset.
double stageDelay(const float* coefs, int count)
{
    double branch[2] = {0.0, 0.0};
    for (int k = 0; k < count; ++k)
        branch[k % 2] += (1.0 - coefs[k]) / (1.0 + coefs[k]);
    // The sum of the two branches' lower-rate delays equals their mean in higher-rate samples,
    // since one lower-rate sample is two higher-rate ones.
    return branch[0] + branch[1] + 0.5;
}

} // namespace

TEST(HalfbandDesigner, DesignsTheSteepAndGentleStages)
{
    struct Case {
        double transition;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {0.01,
         {0.077115080, 0.265968527, 0.482070625, 0.665104153, 0.796820471, 0.884101509, 0.941251428, 0.982005414}},
        {0.2, {0.081430023, 0.315659840, 0.709770800}},
    };
    for (const Case& c : cases) {
        double coefs[16] = {};
        // Returns the number of coefficients the design needs. The narrow 0.01 transition needs
        // eight coefficients and the wide 0.2 transition only three.
        const int count = HalfbandDesigner::computeCoefs(coefs, 16, 69.0, c.transition);
        ASSERT_EQ(count, int(c.expected.size())) << "transition " << c.transition;
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(coefs[i], c.expected[size_t(i)], 1e-8) << i;
    }
}

TEST(HalfbandDesigner, NeverWritesPastTheCallersArray)
{
    double coefs[4] = {-1, -1, -1, -1};
    // With room for two entries the designer still reports the full count of 8, but writes only
    // the first two slots; the sentinels in slots 2 and 3 must survive.
    EXPECT_EQ(HalfbandDesigner::computeCoefs(coefs, 2, 69.0, 0.01), 8);
    EXPECT_NE(coefs[1], -1.0);
    EXPECT_EQ(coefs[2], -1.0);
    EXPECT_EQ(coefs[3], -1.0);
}

TEST(Oversampler, ConstantSettlesToTheSameConstantEverywhere)
{
    Resampler4x rs;
    const std::vector<float> in(2048, 0.375f);
    const std::vector<float> up = rs.upsample(in);
    // Only the last 64 high-rate samples are checked, after 8192 outputs have let the allpass
    // chains settle.
    for (size_t i = up.size() - 64; i < up.size(); ++i)
        EXPECT_NEAR(up[i], 0.375f, 1e-5f) << i;
    const std::vector<float> down = rs.downsample(up);
    for (size_t i = down.size() - 16; i < down.size(); ++i)
        EXPECT_NEAR(down[i], 0.375f, 1e-5f) << i;
}

TEST(Oversampler, RoundTripIsFlatThroughThePassband)
{
    for (double freq : {50.0, 440.0, 2000.0, 8000.0, 14000.0, 18000.0, 20000.0}) {
        Resampler4x rs;
        const std::vector<float> out = rs.roundTrip(sine(8192, freq, kRate, 0.5));
        const Tone t = measureTone(out, freq, kRate, 2048, 8192);
        EXPECT_NEAR(toDb(t.amplitude / 0.5), 0.0, 0.05) << freq << " Hz";
    }
}

TEST(Oversampler, RoundTripDelayMatchesTheAllpassChains)
{
    Resampler4x rs;
    const HalfbandChannelState* s = rs.up.channel(0);
    ASSERT_NE(s, nullptr);
    // The steep stage's coefficients live in coefsA and give a delay in 2x samples. The gentle
    // stage's live in coefsB and give a delay in 4x samples.
    const double steep = stageDelay(s->coefsA, HalfbandChannelState::kSteepCount);   // 2x samples
    const double gentle = stageDelay(s->coefsB, HalfbandChannelState::kGentleCount); // 4x samples
    // Up: steep then gentle; down: gentle then steep, each decimator one high-rate sample early.
    const double expected = (2.0 * steep - 1.0) / 2.0 + (2.0 * gentle - 1.0) / 4.0;

    const double freq = 100.0;
    const std::vector<float> out = rs.roundTrip(sine(16384, freq, kRate, 0.5));
    const Tone t = measureTone(out, freq, kRate, 4096, 16384);
    // Converts the tone's phase lag to a delay in base-rate samples by dividing by the phase step
    // per sample. At 100 Hz that step is about 0.01425 rad, so a phase of -0.0427 rad reads as 3
    // samples.
    const double measured = -t.phase / (2.0 * kPi * freq / kRate);
    EXPECT_NEAR(measured, expected, 0.02);
    EXPECT_GT(measured, 2.0); // a few base-rate samples, well under a millisecond
    EXPECT_LT(measured, 5.0);
}

TEST(Oversampler, UpsamplingRejectsTheImages)
{
    const double rate4 = 4.0 * kRate;
    for (double freq : {1000.0, 10000.0, 19000.0}) {
        Resampler4x rs;
        const std::vector<float> up = rs.upsample(sine(8192, freq, kRate, 1.0));
        const Tone wanted = measureTone(up, freq, rate4, 8192, 32768);
        EXPECT_NEAR(wanted.amplitude, 1.0, 0.01) << freq;
        // Upsampling a base-rate tone leaves images at kRate - f, kRate + f and 2 kRate - f. For
        // 1000 Hz these are 43100, 45100 and 87200 Hz, all below the 88200 Hz Nyquist of the 4x
        // rate.
        for (double image : {kRate - freq, kRate + freq, 2 * kRate - freq}) {
            const Tone t = measureTone(up, image, rate4, 8192, 32768);
            EXPECT_LT(toDb(t.amplitude), -65.0) << freq << " Hz, image at " << image;
        }
    }
}

TEST(Oversampler, DownsamplingRejectsContentAboveTheBaseNyquist)
{
    const double rate4 = 4.0 * kRate;
    // Content that a 4x distortion produces above 22050 Hz must not fold back.
    for (double freq : {24000.0, 30000.0, 45000.0, 60000.0, 87000.0}) {
        Resampler4x rs;
        const std::vector<float> down = rs.downsample(sine(32768, freq, rate4, 1.0));
        // Folds the high-rate frequency into the base band. 60000 Hz gives 15900 Hz, 30000 Hz
        // gives 14100 Hz and 87000 Hz gives 1200 Hz.
        double alias = std::fmod(freq, kRate);
        if (alias > kRate / 2)
            alias = kRate - alias;
        const Tone t = measureTone(down, alias, kRate, 2048, 8192);
        EXPECT_LT(toDb(t.amplitude), -65.0) << freq << " Hz folds to " << alias;
    }
}

TEST(Oversampler, SetupWithTheSameCountKeepsCoefficientsAndClearsStates)
{
    Upsampler4x up;
    up.prepare(1);
    std::vector<float> out(256);
    const std::vector<float> in(64, 0.9f);
    up.process(0, out.data(), in.data(), 64);
    // A copy taken after processing, so its states are nonzero and its coefficients can be
    // compared once prepare runs again.
    const HalfbandChannelState before = *up.channel(0);
    up.prepare(1);
    const HalfbandChannelState* after = up.channel(0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(after->coefsA[k], before.coefsA[k]);
    for (float v : after->stateA)
        EXPECT_EQ(v, 0.0f);
    for (float v : after->stateB)
        EXPECT_EQ(v, 0.0f);

    // Growing designs the new records only; an unknown channel is ignored.
    up.prepare(2);
    EXPECT_EQ(up.channelCount(), 2);
    EXPECT_EQ(up.channel(1)->coefsB[2], before.coefsB[2]);
    std::vector<float> untouched(256, 7.0f);
    // Channel 5 was never prepared, so the call must leave the output buffer untouched.
    up.process(5, untouched.data(), in.data(), 64);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(Oversampler, SilenceAfterSignalLeavesNoDenormals)
{
    Resampler4x rs;
    std::vector<float> in = sine(1024, 1000.0, kRate, 1.0);
    // Appends one second of silence at 44100 Hz after the tone.
    in.resize(1024 + 44100, 0.0f);
    const std::vector<float> out = rs.roundTrip(in);
    // Any nonzero state value within 1e-30 of zero counts as a leftover denormal.
    for (float v : rs.up.channel(0)->stateA)
        EXPECT_TRUE(v == 0.0f || std::fabs(v) > 1e-30f);
    for (float v : rs.down.channel(0)->stateA)
        EXPECT_TRUE(v == 0.0f || std::fabs(v) > 1e-30f);
    // After a second of silence the final output must be exactly zero.
    EXPECT_EQ(out.back(), 0.0f);
}
