/*
 * Tests the small DSP building blocks one class at a time, each test on freshly built objects so
 * no state passes between tests. ParamSmoother is checked for its one-pole coefficients, for
 * staying bounded on degenerate times and rates, for decaying to exact zero, and for fill()
 * matching next() sample for sample. CrossFader is checked for a length of a hundredth of the
 * rate, its square-root weight curve, and the holdFrame or holdLevel then restart then
 * processSample sequence that fades from a held frame into the input. FourPoleFilter,
 * OnePoleCascade and the pitch tables are checked against hand-worked first samples, steady-state
 * behaviour and clamped ranges.
 */
#include "dsp/CrossFader.h"
#include "dsp/FourPoleFilter.h"
#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"
#include "dsp/PitchTables.h"

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <limits>

namespace r7qx {
namespace {

// ---- ParamSmoother ----

TEST(ParamSmoother, FourMsAt44100)
{
    // 4 ms at 44100 Hz is 176.4 samples, so a = exp(-2π/176.4) ≈ 0.965008 and b ≈ 0.034992; the
    // exact-equality check pins the float expression used.
    ParamSmoother s(4.0f, 44100.0f);
    EXPECT_NEAR(s.a, 0.965008f, 1e-6f);
    EXPECT_EQ(s.a, std::exp(-6.2831855f / (4.0f * 0.001f * 44100.0f)));
    EXPECT_EQ(s.b, 1.0f - s.a);
    // From a zero state the first step gives a·0 + b·1 = b, and the second gives a·b + b.
    const float first = s.next(1.0f);
    EXPECT_EQ(first, s.b);
    EXPECT_NEAR(first, 0.034992f, 1e-6f);
    EXPECT_EQ(s.next(1.0f), s.a * first + s.b);
}

TEST(ParamSmoother, SetupRestartsFromZero)
{
    ParamSmoother s(10.0f, 44100.0f);
    for (int i = 0; i < 1000; ++i)
        s.next(0.7f);
    EXPECT_GT(s.z, 0.69f);
    // At 48 kHz, 10 ms is 480 samples, so a becomes exp(-2π/480), and the state drops back to
    // zero.
    s.setup(10.0f, 48000.0f);
    EXPECT_EQ(s.z, 0.0f);
    EXPECT_NEAR(s.a, std::exp(-6.2831855f / 480.0f), 1e-7f);
}

TEST(ParamSmoother, StableForAnyRateOrTime)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero, negative, huge, infinite and NaN rates and times must each still give a in [0, 1) and
    // a step response that stays finite within [0, 1].
    const struct {
        float ms, rate;
    } cases[] = {
        {4.0f, 0.0f},     {4.0f, -44100.0f},  {4.0f, 1.0e30f}, {4.0f, inf},     {4.0f, nan},
        {0.0f, 44100.0f}, {-10.0f, 44100.0f}, {nan, 44100.0f}, {50.0f, 1.0e9f}, {1.0e-9f, 1.0f},
    };
    for (const auto& c : cases) {
        ParamSmoother s(c.ms, c.rate);
        EXPECT_GE(s.a, 0.0f) << c.ms << " ms at " << c.rate;
        EXPECT_LT(s.a, 1.0f) << c.ms << " ms at " << c.rate;
        EXPECT_EQ(s.b, 1.0f - s.a);
        float y = 0.0f;
        for (int i = 0; i < 100; ++i)
            y = s.next(1.0f);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_GE(y, 0.0f);
        EXPECT_LE(y, 1.0f);
    }
    // A degenerate period passes the target straight through.
    ParamSmoother zero(4.0f, 0.0f);
    EXPECT_EQ(zero.next(0.25f), 0.25f);
}

TEST(ParamSmoother, DecayReachesExactZero)
{
    // This is the slowest decay here at 9600 samples per period; the loop ends as soon as y is
    // exactly zero, and the 20 million cap only bounds the test if it never is.
    ParamSmoother s(50.0f, 192000.0f);
    s.next(1.0f);
    float y = 1.0f;
    for (int i = 0; i < 20000000 && y != 0.0f; ++i)
        y = s.next(0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST(ParamSmoother, FillMatchesStepByStep)
{
    // Gliding, settling onto a target, decaying to zero, a target change after settling.
    const float targets[] = {1.0f, 0.3f, 0.0f, 0.75f};
    // Both smoothers start alike; one advances a block at a time through fill(), the other one
    // sample at a time through next(), and their states must stay bit-equal.
    ParamSmoother stepped(4.0f, 48000.0f), filled(4.0f, 48000.0f);
    for (float t : targets) {
        for (int block : {1, 7, 64, 4096}) {
            std::vector<float> out(static_cast<size_t>(block));
            filled.fill(t, out.data(), block);
            for (int i = 0; i < block; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], stepped.next(t)) << t << " " << block << " " << i;
            EXPECT_EQ(filled.z, stepped.z);
            // settledAt(t) must be true exactly when one further step leaves the value unchanged;
            // that probe moves stepped one sample ahead, so the next line undoes it.
            EXPECT_EQ(filled.settledAt(t), stepped.next(t) == filled.z);
            stepped.z = filled.z;
        }
    }
}

// ---- CrossFader ----

TEST(CrossFader, LengthFollowsRate)
{
    // Length is the rate divided by 100, which is 10 ms. Rates below 100 and non-positive rates
    // give zero, and the largest int rate gives 7680.
    const struct {
        int rate, length;
    } cases[] = {
        {44100, 441},
        {48000, 480},
        {96000, 960},
        {99, 0},
        {100, 1},
        {0, 0},
        {-48000, 0},
        {std::numeric_limits<int>::max(), 7680},
        {std::numeric_limits<int>::min(), 0},
    };
    for (const auto& c : cases) {
        CrossFader f;
        f.setSampleRate(c.rate);
        EXPECT_EQ(f.length, c.length) << c.rate;
        EXPECT_EQ(f.position, f.length) << c.rate;
        // A fade from silence runs exactly its length along the curve.
        f.restart();
        int frames = 0;
        // With a zeroed held frame and an input of 1, each output equals the weight at that frame;
        // the frames ≤ length bound stops a fade that would never end.
        for (; f.isFading() && frames <= c.length; ++frames) {
            float l = 1.0f, r = 1.0f;
            f.processSample(l, r);
            ASSERT_EQ(l, static_cast<float>(f.weightAt(frames))) << c.rate << " frame " << frames;
        }
        EXPECT_EQ(frames, c.length) << c.rate;
    }
    // A default fader is set up for 441 frames with the square-root curve, and it is idle because
    // its position already equals its length.
    CrossFader fresh;
    EXPECT_EQ(fresh.length, 441);
    EXPECT_EQ(fresh.position, 441);
    EXPECT_EQ(fresh.curve, 1);
    EXPECT_FALSE(fresh.isFading());
}

TEST(CrossFader, CurveIsSquareRootFromZero)
{
    // weightAt(i) is sqrt(i/length), so it still falls short of 1 at frame 440. With curve 0 at 48
    // kHz, frame 240 of 480 weighs exactly 0.5.
    CrossFader f;
    EXPECT_EQ(f.weightAt(0), 0.0);
    EXPECT_EQ(f.weightAt(1), std::sqrt(1.0 / 441));
    EXPECT_EQ(f.weightAt(440), std::sqrt(440.0 / 441));
    EXPECT_LT(f.weightAt(440), 1.0);
    f.curve = 0;
    f.setSampleRate(48000);
    EXPECT_EQ(f.weightAt(240), 0.5);
}

TEST(CrossFader, FadeStartsAtHeldFrame)
{
    CrossFader f;
    f.setSampleRate(48000);
    // holdFrame stores the frame and returns the length, but nothing fades until restart.
    const int length = f.holdFrame(0.5f, -0.5f);
    EXPECT_EQ(length, 480);
    EXPECT_EQ(f.position, 480) << "holdFrame leaves the position alone";
    f.restart();
    float l = 0.0f, r = 0.0f;
    // Frame 0 has weight 0, so the output is exactly the held frame.
    f.processSample(l, r);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, -0.5f);

    l = r = 0.0f;
    // At frame 1 the held value has stepped down by 0.5/480 and the weight is sqrt(1/480); with an
    // input of 0 the output is held·(1 − w1).
    f.processSample(l, r);
    const double w1 = std::sqrt(1.0 / 480);
    const float held = static_cast<float>(0.5 - 0.5 / 480);
    EXPECT_EQ(l, static_cast<float>(held * (1.0 - w1)));
    EXPECT_EQ(r, static_cast<float>(-held * (1.0 - w1)));
    for (int i = 2; i < 479; ++i) {
        l = r = 0.0f;
        f.processSample(l, r);
    }
    l = r = 0.0f;
    f.processSample(l, r); // the last frame: the held ramp's last step, nearly silent
    EXPECT_NEAR(l, 0.5 / 480 * (1.0 - f.weightAt(479)), 1e-7); // float steps accumulate
    EXPECT_FALSE(f.isFading());
}

TEST(CrossFader, EndedFadeIsBitIdentical)
{
    CrossFader f;
    // The default 441-frame fade runs out, after which both the float and double overloads pass
    // their input through bit for bit.
    f.holdFrame(0.9f, 0.9f);
    f.restart();
    for (int i = 0; i < f.length; ++i) {
        float l = 0.1f, r = 0.2f;
        f.processSample(l, r);
        ASSERT_TRUE(std::isfinite(l));
    }
    EXPECT_FALSE(f.isFading());
    float l = 0.123456f, r = -0.654321f;
    f.processSample(l, r);
    EXPECT_EQ(l, 0.123456f);
    EXPECT_EQ(r, -0.654321f);
    double dl = 0.3, dr = -0.3;
    f.processSample(dl, dr);
    EXPECT_EQ(dl, 0.3);
    EXPECT_EQ(dr, -0.3);
}

TEST(CrossFader, RestartWithoutHoldFadesFromSilence)
{
    // The held buffers start zeroed, so a fade before any holdFrame comes from silence.
    CrossFader f;
    f.restart();
    float l = 1.0f, r = 1.0f;
    f.processSample(l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    l = r = 1.0f;
    f.processSample(l, r);
    EXPECT_EQ(l, static_cast<float>(std::sqrt(1.0 / 441)));
}

TEST(CrossFader, SetSampleRateEndsRunningFade)
{
    // Changing the rate mid-fade sets the position to the new length of 960, so the very next
    // sample passes through unchanged.
    CrossFader f;
    f.holdFrame(1.0f, 1.0f);
    f.restart();
    float l = 0.0f, r = 0.0f;
    f.processSample(l, r);
    ASSERT_TRUE(f.isFading());
    f.setSampleRate(96000);
    EXPECT_EQ(f.position, 960);
    l = 0.25f;
    f.processSample(l, r);
    EXPECT_EQ(l, 0.25f);
}

TEST(CrossFader, ZeroLengthNeverChangesAnything)
{
    CrossFader f;
    // At 50 Hz the length is 0, so holdFrame returns 0 and restart starts no fade.
    f.setSampleRate(50);
    EXPECT_EQ(f.holdFrame(1.0f, 1.0f), 0);
    f.restart();
    float l = 0.5f, r = -0.5f;
    f.processSample(l, r);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, -0.5f);
}

TEST(CrossFader, RestartRepeatsTheHeldRampAndHeldLevelStays)
{
    // A second restart without a new hold plays the same ramp again; a held level stays put.
    CrossFader f;
    f.setSampleRate(48000);
    // Restarting without a new hold replays the held ramp from its start, not from where it ended;
    // a level set by holdLevel stays constant and only the weight fades it.
    f.holdFrame(0.7f, -0.2f);
    std::vector<float> first;
    for (int pass = 0; pass < 2; ++pass) {
        f.restart();
        for (int i = 0; f.isFading(); ++i) {
            float l = 0.0f, r = 0.0f;
            f.processSample(l, r);
            if (pass == 0)
                first.push_back(l);
            else
                ASSERT_EQ(l, first[static_cast<size_t>(i)]) << i;
        }
    }
    f.holdLevel(0.25f, -0.25f);
    f.restart();
    for (int i = 0; f.isFading(); ++i) {
        float l = 0.0f, r = 0.0f;
        f.processSample(l, r);
        ASSERT_EQ(l, static_cast<float>(0.25f * (1.0 - f.weightAt(i)))) << i;
        ASSERT_EQ(r, static_cast<float>(-0.25f * (1.0 - f.weightAt(i)))) << i;
    }
}

TEST(CrossFader, DoublePathMatchesFloatPath)
{
    // dl and dr start from the same float literals, so both overloads see identical inputs.
    CrossFader a, b;
    a.holdFrame(0.8f, -0.3f);
    b.holdFrame(0.8f, -0.3f);
    a.restart();
    b.restart();
    for (int i = 0; i < 50; ++i) {
        float fl = 0.1f, fr = 0.2f;
        double dl = 0.1f, dr = 0.2f;
        a.processSample(fl, fr);
        b.processSample(dl, dr);
        EXPECT_EQ(fl, static_cast<float>(dl));
        EXPECT_EQ(fr, static_cast<float>(dr));
    }
}

// ---- FourPoleFilter ----

TEST(FourPoleFilter, FirstSampleOfEachMode)
{
    // cutoff 0.5: q = 0.5, p = 0.7, f = 0.4; resonance 0 removes the feedback.
    // The stages see 0.7, 0.49, 0.343, 0.2401 of the input (plus a noise below 2.2e-5).
    const struct {
        // Modes 5 and 0 are not among the named ones and give 0. Notch works out to the band-pass
        // value minus the input.
        int mode;
        float expected;
    } cases[] = {
        {FourPoleFilter::LowPass, 0.2401f},
        {FourPoleFilter::HighPass, 1.0f - 0.2401f},
        {FourPoleFilter::BandPass, 3.0f * (0.343f - 0.2401f)},
        {FourPoleFilter::Notch, 3.0f * (0.343f - 0.2401f) - 1.0f},
        {5, 0.0f},
        {0, 0.0f},
    };
    for (const auto& c : cases) {
        FourPoleFilter f;
        const float y = f.process(c.mode, 1.0f, 0.5f, 0.0f);
        EXPECT_NEAR(y, c.expected, 1e-4f) << c.mode;
        // x1 holds the input plus a small noise term, while y1 and y4 hold the first and last
        // stage outputs.
        EXPECT_NEAR(f.y1, 0.7f, 1e-4f);
        EXPECT_NEAR(f.y4, 0.2401f, 1e-4f);
        EXPECT_NEAR(f.x1, 1.0f, 3e-5f);
        EXPECT_GE(f.x1, 1.0f) << "the noise term is never negative";
    }
}

TEST(FourPoleFilter, UnknownModeStillAdvances)
{
    // An unknown mode outputs 0 but still advances the stages, so clear() is what zeroes them.
    FourPoleFilter f;
    EXPECT_EQ(f.process(5, 1.0f, 0.3f, 0.5f), 0.0f);
    EXPECT_NE(f.y1, 0.0f);
    f.clear();
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(f.y4, 0.0f);
}

TEST(FourPoleFilter, LowPassPassesDcHighPassRemovesIt)
{
    // After 4000 samples of a constant 0.5 at cutoff 0.2, the low pass has settled on 0.5 and the
    // high pass on 0, each within 1e-3.
    FourPoleFilter lp, hp;
    float yl = 0.0f, yh = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        yl = lp.process(FourPoleFilter::LowPass, 0.5f, 0.2f, 0.0f);
        yh = hp.process(FourPoleFilter::HighPass, 0.5f, 0.2f, 0.0f);
    }
    EXPECT_NEAR(yl, 0.5f, 1e-3f);
    EXPECT_NEAR(yh, 0.0f, 1e-3f);
}

TEST(FourPoleFilter, NoiseRangeAndIndependence)
{
    FourPoleFilter a, b;
    for (int i = 0; i < 10000; ++i) {
        const int32_t n = a.nextNoise();
        ASSERT_GE(n, 0);
    }
    // Each instance draws its own sequence: running one does not move the other.
    FourPoleFilter c;
    // b and c are fresh and draw the same first value even after a took 10000 draws.
    EXPECT_EQ(b.nextNoise(), c.nextNoise());
}

TEST(FourPoleFilter, ResonantRingStaysFinite)
{
    // A single impulse at cutoff 0.1 and resonance 0.95 must ring for one second of 44100 samples
    // without going non-finite or above 10.
    FourPoleFilter f;
    float peak = 0.0f;
    for (int i = 0; i < 44100; ++i) {
        const float y = f.process(FourPoleFilter::LowPass, i == 0 ? 1.0f : 0.0f, 0.1f, 0.95f);
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LT(peak, 10.0f);
}

// ---- OnePoleCascade ----

TEST(OnePoleCascade, ZeroCoefficientPassesThroughClamped)
{
    FilterState s;
    // A zero coefficient leaves the cascade transparent apart from the clamp to [-1, 1].
    EXPECT_EQ(OnePoleCascade::highPassClipped(s, 0.0, 0.25), 0.25);
    EXPECT_EQ(OnePoleCascade::highPassClipped(s, 0.0, -0.75), -0.75);
    EXPECT_EQ(OnePoleCascade::highPassClipped(s, 0.0, 3.0), 1.0);
    EXPECT_EQ(OnePoleCascade::highPassClipped(s, 0.0, -3.0), -1.0);
}

TEST(OnePoleCascade, FirstSampleNumbers)
{
    // g = 0.5, x = 1: z0 = 0.5, r1 = 0.5; z1 = 0.25, r2 = 0.25; z2 = 0.125, r3 = 0.125.
    FilterState s;
    EXPECT_EQ(OnePoleCascade::highPassClipped(s, 0.5, 1.0), 0.125);
    EXPECT_EQ(s.z[0], 0.5);
    EXPECT_EQ(s.z[1], 0.25);
    EXPECT_EQ(s.z[2], 0.125);
    // Clamping leaves the states unclamped.
    FilterState big;
    // With g = 0.5 and an input of 40, z[0] is 20; only the returned value is clamped.
    EXPECT_EQ(OnePoleCascade::highPassClipped(big, 0.5, 40.0), 1.0);
    EXPECT_EQ(big.z[0], 20.0);
    clearFilterState(big);
    for (double v : big.z)
        EXPECT_EQ(v, 0.0);
}

TEST(OnePoleCascade, ConstantInputDecaysToZero)
{
    // A constant input of 0.8 with g = 0.01 falls to within 1e-9 of zero after 20000 samples,
    // since the high pass removes DC.
    FilterState s;
    double y = 1.0;
    for (int i = 0; i < 20000; ++i)
        y = OnePoleCascade::highPassClipped(s, 0.01, 0.8);
    EXPECT_NEAR(y, 0.0, 1e-9);
}

// ---- Pitch tables ----

TEST(PitchTables, EqualTemperament)
{
    // Note 69 is 440 Hz and each note is a semitone. Notes are clamped to 0..127, and
    // semitoneRatio clamps above 48, as the 100 and 48 case shows.
    EXPECT_EQ(midiNoteHz(69), 440.0);
    EXPECT_NEAR(midiNoteHz(60), 261.6255653, 1e-6);
    EXPECT_NEAR(midiNoteHz(81), 880.0, 1e-9);
    EXPECT_EQ(midiNoteHz(-5), midiNoteHz(0));
    EXPECT_EQ(midiNoteHz(500), midiNoteHz(127));
    EXPECT_EQ(semitoneRatio(0), 1.0);
    EXPECT_NEAR(semitoneRatio(12), 2.0, 1e-12);
    EXPECT_NEAR(semitoneRatio(-24), 0.25, 1e-12);
    EXPECT_EQ(semitoneRatio(100), semitoneRatio(48));
    EXPECT_EQ(vcoRangeOctaves[0], -8.0);
    EXPECT_EQ(vcoRangeOctaves[4], 0.0);
    EXPECT_EQ(vcoRangeOctaves[6], 2.0);
}

} // namespace
} // namespace r7qx
