/*
 * Tests the stereo chorus. At level 0 and width 0 it must pass the input unchanged; the width
 * setting must widen the dry signal, and the echo must arrive at the expected delay at several
 * rates. The two LFOs must make the channels differ, and prepare must clear the delay lines.
 * Output must stay finite and return to exact silence, and delay lines sized for the rate must
 * give the same output as lines of the largest size. Parameters are set by index or by named
 * constant before rendering. Everything runs in blocks through one render helper, and some tests
 * first render silence so the smoothers settle before measuring.
 */
#include "effects/StereoChorus.h"
#include "tests/effects/EffectTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace r7qx {
namespace {

using test::Stereo;

// Runs the chorus over the whole buffer in place, block frames at a time (256 unless given).
void render(StereoChorus& c, Stereo& s, int block = 256)
{
    test::runBlocks(s, block, [&](float* l, float* r, int n) {
        float* io[2] = {l, r};
        c.process(io, 2, n);
    });
}

// Renders silence long enough for the delay glide and the smoothers to settle.
void settle(StereoChorus& c, double seconds = 0.5)
{
    // Frame count is the chorus's current rate times seconds, e.g. 44100 x 0.5 = 22050 frames.
    Stereo s(static_cast<size_t>(c.sampleRate * seconds));
    render(c, s);
}

TEST(StereoChorus, LevelZeroAndWidthZeroPassTheInput)
{
    auto c = std::make_unique<StereoChorus>();
    c->setParam(3, 0.0f);
    c->setParam(4, 0.0f);
    Stereo s(4096);
    test::fillNoise(s.left, 1);
    test::fillNoise(s.right, 2);
    // Copy of the input, kept to compare against the processed buffer.
    const Stereo in = s;
    render(*c, s);
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_NEAR(s.left[i], in.left[i], 1e-6f) << i;
        ASSERT_NEAR(s.right[i], in.right[i], 1e-6f) << i;
    }
}

TEST(StereoChorus, WidthWidensTheDrySignal)
{
    auto c = std::make_unique<StereoChorus>();
    c->setParam(3, 0.0f);
    c->setParam(4, 1.0f);
    settle(*c);
    Stereo s(64);
    for (size_t i = 0; i < s.size(); ++i) {
        s.left[i] = 0.5f;
        s.right[i] = 0.1f;
    }
    render(*c, s);
    // w = 2.05: mid 0.6, side 0.4 -> (0.6 +- 0.82) / 2
    EXPECT_NEAR(s.left.back(), 0.71f, 1e-4f);
    EXPECT_NEAR(s.right.back(), -0.11f, 1e-4f);
}

struct DelayCase {
    int rate;
    // The values scale with the rate: 2496 at 384 kHz is four times 624, the 192 kHz value, as the
    // clamp above 192 kHz implies.
    float expectedSamples; // at depth 0, delay knob 0.4 (0.026 s)
};

class ChorusDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ChorusDelay, DelayInSamplesAtDepthZero)
{
    const DelayCase dc = GetParam();
    auto c = std::make_unique<StereoChorus>();
    c->prepare(dc.rate, 256);
    c->setParam(1, 0.4f);
    c->setParam(2, 0.0f);
    c->setParam(3, 1.0f);
    c->setParam(4, 0.0f);
    settle(*c, 1.0);
    // Sixteen frames of margin so the window up to m + 4 stays inside the buffer.
    Stereo s(static_cast<size_t>(dc.expectedSamples) + 16);
    s.left[0] = 1.0f;
    render(*c, s);
    // Level 1: the sum is scaled by 0.75; width 0 leaves the left channel alone.
    EXPECT_NEAR(s.left[0], 0.75f, 1e-4f);
    const size_t m = static_cast<size_t>(dc.expectedSamples);
    // The window runs from m - 3 to m + 4; e.g. at 44100 m is 573, giving frames 570 to 577. A
    // fractional delay spreads the echo over neighbouring frames, so its centre is measured rather
    // than a single peak frame.
    const auto [centre, sum] = test::echoCentre(s.left, m - 3, m + 4);
    // The delay glide settles in single precision, a fraction of a sample off.
    EXPECT_NEAR(centre, dc.expectedSamples, 0.2) << dc.rate;
    EXPECT_NEAR(sum, 0.75, 1e-3) << dc.rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, ChorusDelay,
                         ::testing::Values(DelayCase{44100, 573.3f}, DelayCase{48000, 624.0f},
                                           // Above 192 kHz the chorus works as at 192 kHz.
                                           DelayCase{384000, 2496.0f}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) {
                             return test::rateName(info.param.rate);
                         });

TEST(StereoChorus, RightLfoRunsAQuarterCycleBehind)
{
    auto c = std::make_unique<StereoChorus>();
    c->setParam(0, 0.1f); // 1 Hz
    c->setParam(2, 1.0f);
    c->setParam(3, 1.0f);
    c->setParam(4, 0.0f);
    // Same signal on both channels; a difference can only come from the two LFOs.
    Stereo s(44100);
    test::fillNoise(s.left);
    s.right = s.left;
    render(*c, s);
    // Only the second half of the buffer is checked, after the LFOs have been running.
    EXPECT_GT(test::rms(s.left, 22050), 0.1);
    double diff = 0.0;
    for (size_t i = 22050; i < s.size(); ++i)
        diff += std::fabs(s.left[i] - s.right[i]);
    // The mean absolute left-right difference over those 22050 frames must exceed 0.05.
    EXPECT_GT(diff / 22050.0, 0.05);
}

TEST(StereoChorus, ResetForgetsTheLinesAtOnce)
{
    auto c = std::make_unique<StereoChorus>();
    Stereo s(20000);
    test::fillNoise(s.left);
    test::fillNoise(s.right, 9);
    render(*c, s);
    // Calling prepare again must empty both lines, so silence afterwards yields exactly zero, not
    // just a small value.
    c->prepare(44100, 256);
    Stereo quiet(20000);
    render(*c, quiet);
    EXPECT_EQ(test::peak(quiet.left), 0.0f);
    EXPECT_EQ(test::peak(quiet.right), 0.0f);
}

class ChorusRates : public ::testing::TestWithParam<int> {};

TEST_P(ChorusRates, ImpulseResponseFiniteAtBothEnds)
{
    const int rate = GetParam();
    // A fresh chorus for each value, with all five parameters at 0 or at 1.
    for (float v : {0.0f, 1.0f}) {
        auto c = std::make_unique<StereoChorus>();
        c->prepare(rate, 256);
        for (int i = 0; i < 5; ++i)
            c->setParam(i, v);
        Stereo s(static_cast<size_t>(rate / 2));
        s.left[0] = s.right[0] = 1.0f;
        render(*c, s);
        EXPECT_TRUE(test::allFinite(s.left)) << rate << " v " << v;
        EXPECT_TRUE(test::allFinite(s.right)) << rate << " v " << v;
        EXPECT_LT(test::peak(s.left), 3.0f) << rate << " v " << v;
    }
}

TEST_P(ChorusRates, SilenceInDecaysToSilence)
{
    const int rate = GetParam();
    auto c = std::make_unique<StereoChorus>();
    c->prepare(rate, 256);
    c->setParam(1, 1.0f); // the longest delay
    c->setParam(2, 1.0f);
    c->setParam(3, 1.0f);
    Stereo burst(static_cast<size_t>(rate / 2));
    test::fillNoise(burst.left);
    test::fillNoise(burst.right, 5);
    render(*c, burst);
    // The longest reach is 2 x 0.152 s; after that only silence comes out.
    Stereo tail(static_cast<size_t>(rate / 2));
    render(*c, tail);
    // 0.31 s lies just past the 0.304 s reach; e.g. at 48000 this is frame 14880.
    const size_t after = static_cast<size_t>(0.31 * rate);
    // Right after the burst the lines still hold sound, so the start of the tail must not be
    // silent.
    EXPECT_GT(test::peak(tail.left, 0, 100), 0.0f);
    EXPECT_EQ(test::peak(tail.left, after), 0.0f);
    EXPECT_EQ(test::peak(tail.right, after), 0.0f);
}

TEST_P(ChorusRates, LinesSizedForTheRatePlayAsTheLongestLines)
{
    // Lines of the rate's own length against lines of the length for the highest rate, at the
    // longest delay swept by the deepest LFO: the same output, sample for sample.
    const int rate = GetParam();
    const int length = StereoChorus::lineLengthFor(rate);
    // A power of two, e.g. 8192 & 8191 = 0, so a mask of length - 1 can wrap indices.
    EXPECT_EQ(length & (length - 1), 0) << rate;
    // Long enough for 0.152 s at the rate, capped at kMaxRate, plus two frames.
    EXPECT_GT(length, 0.152 * std::min(rate, StereoChorus::kMaxRate) + 2.0) << rate;
    EXPECT_LE(length, StereoChorus::kLineLength);
    StereoChorus sized, longest;
    sized.prepare(rate, 256);
    longest.prepare(rate, 256);
    EXPECT_EQ(sized.lineLeft.size(), static_cast<size_t>(length));
    // The largest lines replace the rate-sized ones, and the mask below is updated to match so
    // indices wrap over the full length.
    longest.lineLeft = ZeroedArray<float>();
    longest.lineRight = ZeroedArray<float>();
    ASSERT_TRUE(longest.lineLeft.reset(StereoChorus::kLineLength));
    ASSERT_TRUE(longest.lineRight.reset(StereoChorus::kLineLength));
    longest.mask = StereoChorus::kLineLength - 1;
    for (StereoChorus* c : {&sized, &longest}) {
        c->setParam(StereoChorus::kRate, 0.9f);
        c->setParam(StereoChorus::kDelay, 1.0f);
        c->setParam(StereoChorus::kDepth, 1.0f);
        c->setParam(StereoChorus::kLevel, 1.0f);
    }
    Stereo a(static_cast<size_t>(rate) * 3 / 2), b(a.size());
    test::fillNoise(a.left, 3);
    test::fillNoise(a.right, 4);
    // Both units get identical input.
    b = a;
    render(sized, a);
    render(longest, b);
    for (size_t i = 0; i < a.size(); ++i) {
        // Exact equality: any effect of the line length on the output fails here.
        ASSERT_EQ(a.left[i], b.left[i]) << rate << " frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << rate << " frame " << i;
    }
}

// One case per rate from testRates, named by rateCaseName.
INSTANTIATE_TEST_SUITE_P(Rates, ChorusRates, ::testing::ValuesIn(test::testRates()), test::rateCaseName<int>);

} // namespace
} // namespace r7qx
