/*
 * Tests the three-slot effect rack. Each slot's knobs are a run of kParamsPerSlot floats starting
 * at kFirstSlotParam in one flat parameter array. A type knob picks one of six types, and changes
 * of type and bypass fade through fadeGain. A Delay type in the first slot plays the engine's
 * shared TempoDelay instead of the slot's own. RackFixture owns a rack, a main delay and the
 * parameter array, and drives process the way the engine does. Further tests cover sub-block
 * splitting, mono folding, sample-rate changes, random automation and the phaser channel's paired
 * processing and LFO sine.
 */
#include "effects/FxRack.h"
#include "tests/effects/EffectTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace r7qx {
namespace {

using test::Stereo;

// Size of the flat parameter array; it must reach past kFirstSlotParam + 3 × kParamsPerSlot and
// kMainDelayOnParam, or slot() and the main-delay switch would index out of bounds.
constexpr int kParamCount = 194;

// A rack, its parameter values (slot defaults: FX 1 DELAY, the others off) and a
// main delay, as the engine holds them.
struct RackFixture {
    std::unique_ptr<FxRack> rack = std::make_unique<FxRack>();
    std::unique_ptr<TempoDelay> mainDelay = std::make_unique<TempoDelay>();
    float params[kParamCount] = {};
    double rate;

    explicit RackFixture(double sampleRate = 44100.0) : rate(sampleRate)
    {
        for (int s = 0; s < 3; ++s) {
            // Slot 0 gets 0.2 in its first knob, which typeFromValue maps to type 1 (the test
            // below finds that to be FxDelay); slots 1 and 2 get 0, which is off.
            const float defaults[9] = {s == 0 ? 0.2f : 0.0f, 0.0f, 0.3f, 0.45f, 0.35f, 0.5f, 0.5f, 1.0f, 0.0f};
            for (int k = 0; k < 9; ++k)
                slot(s, k) = defaults[k];
        }
        rack->setSampleRate(rate);
        mainDelay->setSampleRate(static_cast<float>(rate));
    }

    float& slot(int s, int knob) { return params[FxRack::kFirstSlotParam + FxRack::kParamsPerSlot * s + knob]; }
    // Inverse of typeFromValue's steps: type 2 is stored as 0.4 and type 5 as 1.0, both landing on
    // the value the mapping table expects.
    void setType(int s, int type) { slot(s, FxRack::Type) = type / 5.0f; }

    // Stereo run in blocks of 512 by default at 120 BPM; a block size argument lets a test control
    // where fades and glides are sampled.
    void process(Stereo& s, int block = 512, double tempo = 120.0)
    {
        test::runBlocks(s, block, [&](float* l, float* r, int n) {
            float* io[2] = {l, r};
            rack->process(io, n, 2, params, *mainDelay, tempo);
        });
    }
    // Passes one channel pointer so the rack takes its mono path; tempo is fixed at 120 and the
    // last block may be shorter.
    void processMono(std::vector<float>& v, int block = 512)
    {
        for (size_t pos = 0; pos < v.size(); pos += static_cast<size_t>(block)) {
            const int n = static_cast<int>(std::min(v.size() - pos, static_cast<size_t>(block)));
            float* io[1] = {v.data() + pos};
            rack->process(io, n, 1, params, *mainDelay, 120.0);
        }
    }
};

// Fixed seeds 11 and 12 make every call return the same buffers, which the tests that compare two
// fixtures rely on.
Stereo noise(size_t n)
{
    Stereo s(n);
    test::fillNoise(s.left, 11);
    test::fillNoise(s.right, 12);
    return s;
}

// Type steps start at multiples of 0.2 with 0.1 already rounding to type 1 (0.09 does not); values
// above 1 stay at 5, and negatives and NaN give 0.
TEST(FxRack, TypeFromValue)
{
    struct Case {
        float v;
        int type;
    };
    const Case cases[] = {{0.0f, 0}, {0.09f, 0}, {0.1f, 1}, {0.2f, 1},  {0.4f, 2},         {0.6f, 3},
                          {0.8f, 4}, {1.0f, 5},  {2.0f, 5}, {-1.0f, 0}, {std::nanf(""), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FxRack::typeFromValue(c.v), c.type) << c.v;
}

TEST(FxRack, DefaultsRunTheMainDelaySlotOnly)
{
    RackFixture f;
    Stereo s = noise(2000);
    const Stereo in = s;
    f.process(s);
    EXPECT_EQ(f.rack->units[0].type, FxDelay);
    EXPECT_EQ(f.rack->units[1].type, FxOff);
    EXPECT_EQ(f.rack->units[2].type, FxOff);
    // "Delay" is off: the main delay is idle and the signal passes untouched.
    EXPECT_FALSE(f.mainDelay->isRunning());
    EXPECT_EQ(s.left, in.left);
    EXPECT_EQ(s.right, in.right);
}

// Zero or three channels, zero frames, a null channel pointer and a null array must each leave
// both buffers as they were.
TEST(FxRack, InvalidCallsLeaveTheBuffersUntouched)
{
    RackFixture f;
    f.setType(0, FxChorus);
    Stereo s = noise(64);
    const Stereo in = s;
    float* io[2] = {s.left.data(), s.right.data()};
    float* half[2] = {s.left.data(), nullptr};
    f.rack->process(io, 64, 0, f.params, *f.mainDelay, 120.0);
    f.rack->process(io, 64, 3, f.params, *f.mainDelay, 120.0);
    f.rack->process(io, 0, 2, f.params, *f.mainDelay, 120.0);
    f.rack->process(half, 64, 2, f.params, *f.mainDelay, 120.0);
    f.rack->process(nullptr, 64, 2, f.params, *f.mainDelay, 120.0);
    EXPECT_EQ(s.left, in.left);
    EXPECT_EQ(s.right, in.right);
}

// A second chorus slot must fall to off with fadeGain 0, so output equals a rack with one chorus;
// switching it to a flanger then raises fadeGain by 1/441 after one frame at 44100 Hz.
TEST(FxRack, ATypeRunsInOneSlotOnly)
{
    RackFixture a, b;
    a.setType(0, FxChorus);
    a.setType(1, FxChorus);
    b.setType(0, FxChorus);
    Stereo sa = noise(3000), sb = noise(3000);
    a.process(sa);
    b.process(sb);
    EXPECT_EQ(a.rack->units[1].type, FxOff);
    EXPECT_EQ(a.rack->units[1].fadeGain, 0.0);
    EXPECT_EQ(sa.left, sb.left) << "the second chorus passes the signal unchanged";

    // Once it gets a free type, the second slot fades in from the dry signal.
    a.setType(1, FxFlanger);
    Stereo one(1);
    a.process(one);
    EXPECT_EQ(a.rack->units[1].type, FxFlanger);
    EXPECT_NEAR(a.rack->units[1].fadeGain, 1.0 / 441.0, 1e-12);
}

// out = dry + (wet - dry) g, with g rising by 1 / (10 ms) per frame. The wet signal
// comes from a flanger set up exactly as the rack sets up its own.
TEST(FxRack, FadeInLengthAndMixLaw)
{
    // The reference flanger copies the rack's scaling (depth knob ×0.9, tone knob ×0.85) and is
    // run in 256-frame pieces; the mix law is then checked per frame.
    for (double rate : {44100.0, 48000.0}) {
        RackFixture f(rate);
        f.setType(0, FxFlanger);
        Stereo s = noise(1024);
        const Stereo dry = s;
        f.process(s, 1024);

        auto ref = std::make_unique<Flanger>();
        ref->prepare(rate, 256);
        ref->setParam(2, f.slot(0, FxRack::Mix));
        ref->setParam(0, f.slot(0, FxRack::TimeRateSize));
        ref->setParam(1, 0.9f * f.slot(0, FxRack::FeedbackDepth));
        ref->setParam(3, 0.85f * f.slot(0, FxRack::ToneDelay));
        ref->setParam(4, f.slot(0, FxRack::Width));
        Stereo wet = dry;
        float* io[2] = {wet.left.data(), wet.right.data()};
        for (int pos = 0; pos < 1024; pos += 256) {
            float* sub[2] = {io[0] + pos, io[1] + pos};
            ref->process(sub, 2, 256);
        }
        const int fadeFrames = static_cast<int>(0.01 * rate);
        for (int i = 0; i < 1024; ++i) {
            // Frame i has gone through i + 1 fade steps, e.g. frame 0 at 44100 Hz gets 1/441 and
            // frame 479 at 48000 Hz reaches 480/480 = 1.
            const double g = std::min(1.0, (i + 1) / (0.01 * rate));
            const double expected = dry.left[i] + (wet.left[i] - dry.left[i]) * g;
            ASSERT_NEAR(s.left[i], expected, 1e-5) << i << " at " << rate;
        }
        EXPECT_NEAR(f.rack->units[0].fadeGain, 1.0, 1e-12);
        EXPECT_EQ(fadeFrames, rate == 44100.0 ? 441 : 480);
    }
}

// At 48000 Hz a fade takes 480 frames: 470 bypassed frames leave fadeGain above 0, the next block
// finishes the fade, and 240 frames after un-bypassing give 240/480 = 0.5.
TEST(FxRack, BypassFadesToDryAndBack)
{
    RackFixture f(48000.0);
    f.setType(0, FxChorus);
    Stereo warm = noise(4800);
    f.process(warm);
    f.slot(0, FxRack::Bypass) = 1.0f;
    Stereo a(470);
    f.process(a, 470);
    EXPECT_GT(f.rack->units[0].fadeGain, 0.0);
    Stereo b = noise(600);
    const Stereo in = b;
    f.process(b);
    EXPECT_EQ(f.rack->units[0].fadeGain, 0.0);
    // Fully bypassed: the dry signal, exactly.
    for (size_t i = 20; i < b.size(); ++i)
        ASSERT_EQ(b.left[i], in.left[i]) << i;

    f.slot(0, FxRack::Bypass) = 0.0f;
    Stereo c(240);
    f.process(c);
    EXPECT_NEAR(f.rack->units[0].fadeGain, 0.5, 1e-9);
}

// With the main switch on and slot 0 set to Delay, the main delay's own settings decide the echo;
// the slot's Mix 0 and time 1 must not reach it.
TEST(FxRack, FirstSlotDelayIsTheMainDelay)
{
    RackFixture f;
    f.params[FxRack::kMainDelayOnParam] = 1.0f; // "Delay" on
    f.mainDelay->setVolume(1.0f);
    f.mainDelay->setSync(false);
    f.mainDelay->setTime(0.0f);    // 176 samples
    f.slot(0, FxRack::Mix) = 0.0f; // slot knobs do not reach the main delay
    f.slot(0, FxRack::TimeRateSize) = 1.0f;
    Stereo warm(2000);
    f.process(warm);
    EXPECT_TRUE(f.mainDelay->isEnabled());
    EXPECT_EQ(f.mainDelay->delaySamples, 176);
    Stereo s(400);
    s.left[0] = 1.0f;
    f.process(s);
    // Mixed in at once (no bypass fade), the echo at full level.
    EXPECT_NEAR(s.left[176], 1.0f, 1e-3f);
    EXPECT_EQ(f.rack->units[0].delay.isRunning(), false) << "the slot's own delay stays unused";

    // "Delay" off: the main delay fades out and goes idle.
    f.params[FxRack::kMainDelayOnParam] = 0.0f;
    Stereo off(2000);
    f.process(off);
    EXPECT_FALSE(f.mainDelay->isRunning());

    // Bypass fades even the main delay.
    f.params[FxRack::kMainDelayOnParam] = 1.0f;
    f.slot(0, FxRack::Bypass) = 1.0f;
    Stereo byp(1000);
    f.process(byp);
    EXPECT_EQ(f.rack->units[0].fadeGain, 0.0);
}

TEST(FxRack, MainDelayDoesNotRunWhenTheFirstSlotIsAnotherType)
{
    RackFixture f;
    f.params[FxRack::kMainDelayOnParam] = 1.0f;
    f.setType(0, FxPhaser);
    f.setType(1, FxDelay);
    Stereo s = noise(2000);
    f.process(s);
    EXPECT_FALSE(f.mainDelay->isEnabled());
    // A delay in slot 2 is the slot's own, set from its knobs.
    const TempoDelay& d = f.rack->units[1].delay;
    EXPECT_TRUE(d.isEnabled());
    EXPECT_FLOAT_EQ(d.volume, 0.3f);
    EXPECT_FLOAT_EQ(d.feedback, 0.85f * 0.35f);
    EXPECT_TRUE(d.sync);
    EXPECT_FALSE(d.pingPong);
    EXPECT_EQ(d.delaySamples, 11025); // 0.45 -> half a beat at 120 BPM
    Stereo t(1);
    f.process(t, 1, 60.0); // the slot delay follows the tempo it is given
    // At 60 BPM a beat is 44100 samples, so the same half beat becomes 22050.
    EXPECT_EQ(d.delaySamples, 22050);
}

// The sweep runs between 150 + 850 w and 900 + 5100 w Hz, scaled by 22050 (half the rate), with w
// the width knob. Each stage coefficient is (1 − f)/(1 + f) for the scaled frequency f, so the
// lowest frequency gives the largest coefficient. The 10000 single frames cover one 5.03 Hz cycle
// of about 8767 frames.
TEST(FxRack, PhaserSweepRangeAndSettings)
{
    for (float width : {0.0f, 1.0f}) {
        RackFixture f;
        f.setType(0, FxPhaser);
        f.slot(0, FxRack::TimeRateSize) = 1.0f; // 5.03 Hz
        f.slot(0, FxRack::FeedbackDepth) = 0.6f;
        f.slot(0, FxRack::ToneDelay) = 1.0f;
        f.slot(0, FxRack::Width) = width;
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 10000; ++i) { // more than one LFO cycle
            Stereo s(1);
            f.process(s, 1);
            const float a = f.rack->units[0].phaser[0].stages[0].coefficient;
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        const PhaserChannel& ch = f.rack->units[0].phaser[1];
        const float wMin = (150.0f + 850.0f * width) / 22050.0f;
        const float wMax = (900.0f + 5100.0f * width) / 22050.0f;
        EXPECT_FLOAT_EQ(ch.sweepMin, wMin);
        EXPECT_FLOAT_EQ(ch.sweepMax, wMax);
        EXPECT_NEAR(hi, (1.0f - wMin) / (1.0f + wMin), 1e-4f) << width;
        EXPECT_NEAR(lo, (1.0f - wMax) / (1.0f + wMax), 1e-4f) << width;
        EXPECT_FLOAT_EQ(ch.feedback, 0.85f);
        EXPECT_FLOAT_EQ(ch.depth, 0.6f);
        EXPECT_NEAR(ch.lfoIncrement, 5.03f / 44100.0f * 6.28318f, 1e-9f);
    }
}

// With depth 0 and mix 1 the phaser reduces to a plain 0.8 gain; the tone knob then acts as
// feedback, and at 1 the impulse tail after frame 200 must be over three times louder than at 0.
TEST(FxRack, PhaserMixAndFeedback)
{
    // Depth 0 and mix 1: only the 0.8 output gain remains.
    {
        RackFixture f;
        f.setType(0, FxPhaser);
        f.slot(0, FxRack::Mix) = 1.0f;
        f.slot(0, FxRack::FeedbackDepth) = 0.0f;
        Stereo warm = noise(1000);
        f.process(warm);
        Stereo s = noise(500);
        const Stereo in = s;
        f.process(s);
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_NEAR(s.left[i], 0.8f * in.left[i], 1e-6f) << i;
    }
    // Feedback lengthens the ringing of an impulse.
    auto tail = [](float feedbackKnob) {
        RackFixture f;
        f.setType(0, FxPhaser);
        f.slot(0, FxRack::Mix) = 1.0f;
        f.slot(0, FxRack::FeedbackDepth) = 1.0f;
        f.slot(0, FxRack::ToneDelay) = feedbackKnob;
        f.slot(0, FxRack::TimeRateSize) = 0.0f;
        Stereo warm(1000);
        f.process(warm);
        Stereo s(2000);
        s.left[0] = 1.0f;
        f.process(s);
        return test::rms(s.left, 200);
    };
    EXPECT_GT(tail(1.0f), 3.0 * tail(0.0f));
}

// Each knob moves to 0.1 or 0.9, whichever is farther from its rest value, so the change is large.
// The reverb value must change and then return exactly to its resting value. Mix is checked
// against both the wet and the dry level.
TEST(FxRack, SynthVerbFollowsEveryKnobMoveAndItsReturn)
{
    // Each knob moved after blocks with the knobs at rest, then moved back: the reverb's setting
    // follows both moves.
    const struct {
        int knob;
        int param;
    } cases[] = {{FxRack::Mix, Reverb2::kWet},
                 {FxRack::Mix, Reverb2::kDry},
                 {FxRack::TimeRateSize, Reverb2::kDecay},
                 {FxRack::FeedbackDepth, Reverb2::kCutoff},
                 {FxRack::ToneDelay, Reverb2::kPreDelay},
                 {FxRack::Width, Reverb2::kSpread}};
    for (const auto& c : cases) {
        RackFixture f;
        f.setType(1, FxSynthVerb);
        const Reverb2& reverb = f.rack->units[1].reverb;
        Stereo s(256);
        f.process(s, 64);
        const int atRest = reverb.param(c.param);
        const float before = f.slot(1, c.knob);
        f.slot(1, c.knob) = before > 0.5f ? 0.1f : 0.9f;
        f.process(s, 64);
        EXPECT_NE(reverb.param(c.param), atRest) << c.knob << " " << c.param;
        f.slot(1, c.knob) = before;
        f.process(s, 64);
        EXPECT_EQ(reverb.param(c.param), atRest) << c.knob << " " << c.param;
    }
}

// With identical channels in, the mono path must give the mean of the stereo outputs; both
// fixtures keep their state across types, so they share the same history.
TEST(FxRack, MonoFoldsTheStereoResult)
{
    RackFixture stereo, mono;
    for (int type : {FxChorus, FxPhaser, FxFlanger, FxSynthVerb}) {
        stereo.setType(0, type);
        mono.setType(0, type);
        Stereo s = noise(3000);
        s.right = s.left;
        std::vector<float> m = s.left;
        stereo.process(s);
        mono.processMono(m);
        for (size_t i = 0; i < m.size(); ++i)
            ASSERT_NEAR(m[i], 0.5f * (s.left[i] + s.right[i]), 1e-6f) << "type " << type << " frame " << i;
    }
}

// A 600-frame call must match calls of 256, 256 and 88 frames bit for bit, with chorus, reverb and
// delay all active.
TEST(FxRack, LongBlocksRunInSubBlocks)
{
    RackFixture whole, parts;
    for (RackFixture* f : {&whole, &parts}) {
        f->setType(0, FxChorus);
        f->setType(1, FxSynthVerb);
        f->setType(2, FxDelay);
    }
    Stereo a = noise(600), b = noise(600);
    whole.process(a, 600);
    float* io[2] = {b.left.data(), b.right.data()};
    for (int pos : {0, 256, 512}) {
        float* sub[2] = {io[0] + pos, io[1] + pos};
        parts.rack->process(sub, pos == 512 ? 88 : 256, 2, parts.params, *parts.mainDelay, 120.0);
    }
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Changing the rate returns every slot to off with fadeGain 0; the phaser sweep maximum is then
// scaled by the new half rate of 48000.
TEST(FxRack, SetSampleRateReturnsSlotsToIdle)
{
    RackFixture f;
    f.setType(1, FxFlanger);
    Stereo s = noise(1000);
    f.process(s);
    EXPECT_EQ(f.rack->units[1].type, FxFlanger);
    f.rack->setSampleRate(96000.0);
    for (const FxUnit& u : f.rack->units) {
        EXPECT_EQ(u.type, FxOff);
        EXPECT_EQ(u.fadeGain, 0.0);
    }
    EXPECT_FLOAT_EQ(f.rack->units[0].phaser[0].sweepMax, 1600.0f / 48000.0f);
}

// Runs the following test once per rate from testRates.
class RackRates : public ::testing::TestWithParam<int> {};

// Every type in every slot position, knobs at both ends, stays finite and bounded.
TEST_P(RackRates, AllTypesFiniteAtBothEnds)
{
    // Every slot knob and the main delay go to one extreme. Slots 1 and 2 take the next two types
    // in the cycle 1..5, e.g. type 5 gives 1 and 2 and type 1 gives 2 and 3, so three different
    // types run together. An impulse over rate/8 frames must stay finite and below 8.
    const int rate = GetParam();
    for (float v : {0.0f, 1.0f}) {
        RackFixture f(rate);
        for (int s = 0; s < 3; ++s)
            for (int k = FxRack::Mix; k <= FxRack::PingPong; ++k)
                f.slot(s, k) = v;
        f.params[FxRack::kMainDelayOnParam] = 1.0f;
        f.mainDelay->setVolume(v);
        f.mainDelay->setFeedback(v);
        f.mainDelay->setTone(v);
        for (int first : {FxDelay, FxPhaser, FxSynthVerb, FxChorus, FxFlanger}) {
            f.setType(0, first);
            f.setType(1, first % 5 + 1);
            f.setType(2, (first + 1) % 5 + 1);
            Stereo s(static_cast<size_t>(rate / 8));
            s.left[0] = s.right[0] = 1.0f;
            f.process(s);
            ASSERT_TRUE(test::allFinite(s.left)) << rate << " v " << v << " first " << first;
            ASSERT_TRUE(test::allFinite(s.right)) << rate << " v " << v << " first " << first;
            EXPECT_LT(test::peak(s.left), 8.0f) << rate << " v " << v << " first " << first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RackRates, ::testing::ValuesIn(test::testRates()), test::rateCaseName<int>);

// Every knob, type, bypass and the main delay's settings automated at random between
// blocks of random length: glides restarted mid-way, ping-pong and bypass toggled,
// types swapped between slots. The output must stay finite and bounded.
TEST(FxRack, RandomAutomationStaysFiniteAndBounded)
{
    // A linear congruential generator keeps the run repeatable. The top 24 bits of the 32-bit
    // state divided by 2^24 give values in [0, 1).
    RackFixture f(48000.0);
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    std::vector<float> l(600), r(600);
    float worst = 0.0f;
    for (int block = 0; block < 300; ++block) {
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < FxRack::kParamsPerSlot; ++k)
                if (next() < 0.2f)
                    f.slot(s, k) = next();
        if (next() < 0.1f)
            f.params[FxRack::kMainDelayOnParam] = next() < 0.7f ? 1.0f : 0.0f;
        if (next() < 0.1f)
            f.mainDelay->setTime(next());
        if (next() < 0.05f)
            f.mainDelay->setPingPong(next() < 0.5f);
        if (next() < 0.05f)
            f.mainDelay->setFeedback(next());
        if (next() < 0.05f)
            f.mainDelay->setTone(next());
        f.mainDelay->setVolume(0.8f);
        // next() < 1 keeps n between 1 and 599, inside the 600-frame buffers.
        const int n = 1 + static_cast<int>(next() * 599.0f);
        for (int i = 0; i < n; ++i) {
            l[static_cast<size_t>(i)] = 0.5f * (next() * 2.0f - 1.0f);
            r[static_cast<size_t>(i)] = 0.5f * (next() * 2.0f - 1.0f);
        }
        float* io[2] = {l.data(), r.data()};
        // Tempo changes at random between 60 and 240 BPM, which moves synced delay times mid-run.
        const double tempo = 60.0 + 180.0 * next();
        f.rack->process(io, n, 2, f.params, *f.mainDelay, tempo);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(l[static_cast<size_t>(i)])) << "block " << block;
            ASSERT_TRUE(std::isfinite(r[static_cast<size_t>(i)])) << "block " << block;
            worst = std::max({worst, std::fabs(l[static_cast<size_t>(i)]), std::fabs(r[static_cast<size_t>(i)])});
        }
    }
    EXPECT_LT(worst, 8.0f);
}

// The pair runs the two chains side by side, or one chain for both while they are in the same
// state and hear the same input: either way each channel gives what it gives alone. The input
// goes mono, stereo, then mono again (the channels then differ in state).
TEST(PhaserChannel, PairMatchesEachChannelAlone)
{
    // The right channel differs from the left only over frames 2048 to 4095, which exercises the
    // shared path, the split path and the return to matching input with differing state. Both are
    // fed in 100-frame pieces, the last one 44 frames.
    PhaserChannel pairA, pairB, aloneA, aloneB;
    for (PhaserChannel* c : {&pairA, &pairB, &aloneA, &aloneB}) {
        c->reset(48000.0);
        c->feedback = 0.6f;
    }
    constexpr int kFrames = 3 * 2048;
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const float v = std::sin(0.01f * static_cast<float>(i)) * 0.5f;
        left[static_cast<size_t>(i)] = v;
        right[static_cast<size_t>(i)] = (i >= 2048 && i < 4096) ? 0.5f * v + 0.1f : v;
    }
    std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
    for (int start = 0; start < kFrames; start += 100) {
        const int n = std::min(100, kFrames - start);
        PhaserChannel::processPair(pairA, l1.data() + start, &pairB, r1.data() + start, n, 0.7f);
        aloneA.process(l2.data() + start, n, 0.7f);
        aloneB.process(r2.data() + start, n, 0.7f);
    }
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(l1[i], l2[i]) << i;
        ASSERT_EQ(r1[i], r2[i]) << i;
    }
}

// The phaser's LFO sine against the library sine over the phases the LFO takes (a little past a
// whole turn) and a turn below zero.
TEST(PhaserChannel, LfoSineStaysCloseToTheSine)
{
    // 401001 phases from −2π to a little past 2π; the largest error against the double-precision
    // sine must stay below 3e-7.
    double largest = 0.0;
    for (int i = -200000; i <= 201000; ++i) {
        const float phase = static_cast<float>(i) * (6.2831853f / 200000.0f);
        largest = std::max(largest, std::fabs(PhaserChannel::lfoSine(phase) - std::sin(static_cast<double>(phase))));
    }
    std::printf("phaser LFO sine: largest difference %.3g\n", largest);
    EXPECT_LT(largest, 3e-7);
}

} // namespace
} // namespace r7qx
