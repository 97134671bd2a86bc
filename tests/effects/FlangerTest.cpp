/*
 * Tests a stereo flanger by rendering impulses, noise and silence through it and checking where
 * its echoes land, the sign and decay of its feedback, the range its delay sweeps over, and how it
 * behaves across block sizes, clears and sample rates. Every test drives the effect through
 * render, which cuts a Stereo buffer into blocks and hands process a two-pointer channel array.
 * Most tests start from settled, which prepares a flanger, sets its five parameters and plays half
 * a second of silence so that the smoothed values have reached their targets before anything is
 * measured.
 */
#include "effects/Flanger.h"
#include "tests/effects/EffectTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace r7qx {
namespace {

using test::Stereo;

// Processes in place; a block of 1 lets a test compare per-frame processing against one long
// block.
void render(Flanger& f, Stereo& s, int block = 256)
{
    test::runBlocks(s, block, [&](float* l, float* r, int n) {
        float* io[2] = {l, r};
        f.process(io, 2, n);
    });
}

// A flanger with the given parameters whose smoothers have reached them.
std::unique_ptr<Flanger> settled(double rate, float p0, float p1, float p2, float p3, float p4)
{
    auto f = std::make_unique<Flanger>();
    f->prepare(rate, 256);
    const float p[5] = {p0, p1, p2, p3, p4};
    for (int i = 0; i < 5; ++i)
        f->setParam(i, p[i]);
    // Half a second of silence at any rate, so only the smoothers move and the delay lines stay
    // empty.
    Stereo s(static_cast<size_t>(rate * 0.5));
    render(*f, s);
    return f;
}

struct EchoCase {
    float range;
    // Worked values: range 0 gives 2000 × 0.275² = 151.25; range 0.5 gives 2000 × 0.6375² =
    // 812.8125; range 1 gives 2000.
    float delay; // samples, D = 2000 (0.725 range + 0.275)^2
};

class FlangerEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(FlangerEcho, StoppedSweepRestsAtTheLongestDelay)
{
    const EchoCase ec = GetParam();
    // The same expected delay at both rates shows the delay is a sample count, not a time.
    for (double rate : {44100.0, 96000.0}) { // lengths in samples at every rate
        auto f = settled(rate, 0.0f, ec.range, 1.0f, 0.0f, 1.0f);
        Stereo s(2100);
        s.left[0] = 1.0f;
        render(*f, s);
        const size_t m = static_cast<size_t>(ec.delay);
        EXPECT_NEAR(s.left[0], 0.0f, 1e-6f) << "mix 1 leaves no dry signal";
        // Looks only at a window of a few samples around the expected delay, where the
        // interpolated echo is split across neighbouring samples.
        const auto [centre, sum] = test::echoCentre(s.left, m - 3, m + 4);
        // The smoothed lengths settle in single precision, a fraction of a sample off.
        EXPECT_NEAR(centre, ec.delay, 0.1) << rate;
        EXPECT_NEAR(sum, -0.82, 1e-3) << rate;
        // Nothing may answer before the window, so the echo cannot come early.
        EXPECT_LT(test::peak(s.left, 1, m - 3), 1e-6f) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, FlangerEcho,
                         ::testing::Values(EchoCase{0.0f, 151.25f}, EchoCase{0.5f, 812.8125f}, EchoCase{1.0f, 2000.0f}),
                         [](const ::testing::TestParamInfo<EchoCase>& info) {
                             return "range" + std::to_string(std::lround(info.param.range * 100.0f));
                         });

TEST(Flanger, ZeroSweepShareKeepsTheDelayWhileTheLfoRuns)
{
    auto f = settled(44100.0, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    for (int repeat = 0; repeat < 3; ++repeat) {
        Stereo s(1000);
        s.left[0] = 1.0f;
        render(*f, s);
        // A delay of 151.25 interpolates linearly, giving 0.75 of the echo to sample 151 and 0.25
        // to sample 152; repeating the render shows the delay holds while the LFO keeps running.
        EXPECT_NEAR(s.left[151], -0.82f * 0.75f, 1e-3f) << repeat;
        EXPECT_NEAR(s.left[152], -0.82f * 0.25f, 1e-3f) << repeat;
    }
}

TEST(Flanger, FullSweepMovesBetweenZeroAndTheLongestDelay)
{
    auto f = settled(44100.0, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f);
    float lo = 1e9f, hi = -1e9f;
    float* io[2];
    float l = 0.0f, r = 0.0f;
    // At 10^-0.5 Hz one LFO period is about 3.16 s, so four seconds cover at least one whole
    // cycle.
    for (int i = 0; i < 44100 * 4; ++i) { // the LFO runs at 10^-0.5 Hz
        io[0] = &l;
        io[1] = &r;
        f->process(io, 2, 1);
        // Recomputes the current delay from the flanger's own state after each single-frame call.
        const float delay = (1.0f - f->lfoPhase * f->lfoPhase) * f->sweepDepth + f->sweepOffset;
        lo = std::min(lo, delay);
        hi = std::max(hi, delay);
    }
    EXPECT_LT(lo, 5.0f);
    EXPECT_GT(hi, 1995.0f);
    EXPECT_LE(hi, 2000.0f);
}

TEST(Flanger, FeedbackIsNegativeAndDecays)
{
    auto f = settled(44100.0, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f); // D = 151.25, feedback -0.95
    Stereo s(1000);
    s.left[0] = 1.0f;
    render(*f, s);
    // The first echo is split over 151 and 152; the second, after two trips round the loop, lands
    // near 302.5 and is spread over 302 to 306 by interpolation.
    const float first = s.left[151] + s.left[152];
    const float second = s.left[302] + s.left[303] + s.left[304] + s.left[305] + s.left[306];
    EXPECT_NEAR(second / first, -0.95f, 0.02f);
}

TEST(Flanger, EachChannelKeepsItsFeedbackAcrossBlocks)
{
    // Left silent, right ringing: the right feedback must survive every block end.
    auto one = settled(44100.0, 0.3f, 0.2f, 0.5f, 1.0f, 0.7f);
    auto per = settled(44100.0, 0.3f, 0.2f, 0.5f, 1.0f, 0.7f);
    Stereo a(4000);
    // Only the right channel gets 200 samples of noise; the rest stays silent, so anything after
    // that is feedback.
    test::fillNoise(a.right);
    for (size_t i = 200; i < a.size(); ++i)
        a.right[i] = 0.0f;
    Stereo b = a;
    render(*one, a, 4000);
    render(*per, b, 1);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_FLOAT_EQ(a.right[i], b.right[i]) << i;
    // The tail must still be audible, or matching silence would prove nothing about the feedback.
    EXPECT_GT(test::peak(a.right, 1000), 1e-3f);
}

TEST(Flanger, SetSampleRateRestoresDefaultParameters)
{
    auto f = std::make_unique<Flanger>();
    f->setParam(2, 1.0f);
    f->setParam(9, 0.3f); // ignored
    f->prepare(48000.0, 256);
    // Defaults after prepare: parameter 2 is 0.47, dry is 1 - 0.47, and feedback is -0.95 × 0.9,
    // whatever was set before.
    EXPECT_FLOAT_EQ(f->params[2], 0.47f);
    EXPECT_FLOAT_EQ(f->dry, 0.53f);
    EXPECT_FLOAT_EQ(f->feedback, -0.95f * 0.9f);
}

TEST(Flanger, PrepareAndResetAfterPlayingSoundAsANewFlanger)
{
    // The lines a flanger played into are cleared; a new one's start zero without a clear.
    Stereo impulse(4000);
    impulse.left[0] = impulse.right[0] = 1.0f;
    auto fresh = std::make_unique<Flanger>();
    fresh->prepare(48000.0, 256);
    Stereo expected = impulse;
    // The reference: an impulse through a flanger that has only been prepared.
    render(*fresh, expected);
    for (bool viaReset : {false, true}) {
        auto f = std::make_unique<Flanger>();
        f->prepare(48000.0, 256);
        Stereo noise(3000);
        test::fillNoise(noise.left);
        test::fillNoise(noise.right, 777u);
        render(*f, noise);
        if (viaReset)
            f->reset();
        else
            f->prepare(48000.0, 256);
        // A second prepare with no audio in between must leave the cleared state unchanged.
        f->prepare(48000.0, 256); // again, with nothing played since
        Stereo out = impulse;
        render(*f, out);
        EXPECT_TRUE(test::sameStereo(out, expected)) << (viaReset ? "reset" : "prepare");
    }
}

class FlangerRates : public ::testing::TestWithParam<int> {};

TEST_P(FlangerRates, ImpulseResponseFiniteAtBothEnds)
{
    const int rate = GetParam();
    // All five parameters at 0, then all at 1, cover both ends of every control.
    for (float v : {0.0f, 1.0f}) {
        auto f = std::make_unique<Flanger>();
        f->prepare(rate, 256);
        for (int i = 0; i < 5; ++i)
            f->setParam(i, v);
        Stereo s(static_cast<size_t>(rate / 2));
        s.left[0] = s.right[0] = 1.0f;
        render(*f, s);
        EXPECT_TRUE(test::allFinite(s.left)) << rate << " v " << v;
        EXPECT_TRUE(test::allFinite(s.right)) << rate << " v " << v;
        EXPECT_LT(test::peak(s.left), 2.0f) << rate << " v " << v;
    }
}

TEST_P(FlangerRates, SilenceInDecaysToSilence)
{
    const int rate = GetParam();
    auto f = settled(rate, 0.5f, 1.0f, 0.5f, 1.0f, 1.0f); // strongest feedback
    Stereo burst(static_cast<size_t>(rate / 10));
    test::fillNoise(burst.left);
    test::fillNoise(burst.right, 4);
    render(*f, burst);
    Stereo tail(static_cast<size_t>(rate) * 3);
    render(*f, tail);
    // Only the final tenth of a second of the three-second tail is checked.
    const size_t last = tail.size() - static_cast<size_t>(rate / 10);
    EXPECT_LT(test::peak(tail.left, last), 1e-6f);
    EXPECT_LT(test::peak(tail.right, last), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Rates, FlangerRates, ::testing::ValuesIn(test::testRates()), test::rateCaseName<int>);

} // namespace
} // namespace r7qx
