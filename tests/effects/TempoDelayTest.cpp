#include "effects/TempoDelay.h"
#include "tests/effects/EffectTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace r7qx {
namespace {

using test::Stereo;

void render(TempoDelay& d, Stereo& s, int block = 256)
{
    test::runBlocks(s, block, [&](float* l, float* r, int n) {
        float* io[2] = {l, r};
        d.process(io, 2, n);
    });
}

// A running delay with a plain echo (no feedback, no filter, full level).
std::unique_ptr<TempoDelay> plainDelay(double rate = 44100.0, double bpm = 120.0)
{
    auto d = std::make_unique<TempoDelay>();
    d->setSampleRate(static_cast<float>(rate));
    d->setTempo(bpm, rate);
    d->setVolume(1.0f);
    d->setFeedback(0.0f);
    d->setTone(0.5f);
    d->setEnabled(true);
    return d;
}

// Runs until the input fade-in and the smoothers are done.
void warmUp(TempoDelay& d, size_t frames = 2000)
{
    Stereo s(frames);
    render(d, s);
}

// Frame (after the impulse) at which the echo of an impulse comes back.
long echoDelay(TempoDelay& d, size_t maxFrames)
{
    Stereo s(maxFrames);
    s.left[0] = 1.0f;
    render(d, s);
    return test::firstAbove(s.left, 0.5f, 1);
}

struct SyncCase {
    float v;
    int samples; // at 120 BPM, 44100 Hz: 22050 samples per beat
};

class SyncedDivisions : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncedDivisions, LengthAndHeardEcho)
{
    const SyncCase c = GetParam();
    auto d = plainDelay();
    d->setSync(true);
    d->setTime(c.v);
    EXPECT_EQ(d->delaySamples, c.samples);
    warmUp(*d);
    EXPECT_EQ(echoDelay(*d, static_cast<size_t>(c.samples) + 10), c.samples);
    // Re-applying the stored time after a tempo change keeps the division.
    d->updateTime();
    EXPECT_EQ(d->delaySamples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Divisions, SyncedDivisions,
                         ::testing::Values(SyncCase{0.0f, 2756}, SyncCase{0.2f, 5512}, SyncCase{0.3f, 7350},
                                           SyncCase{0.5f, 11025}, SyncCase{0.6f, 14700}, SyncCase{0.75f, 22050},
                                           SyncCase{0.9f, 29400}, SyncCase{1.0f, 44100}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                             return "time" + std::to_string(std::lround(info.param.v * 100.0f));
                         });

// Settled glides are skipped for whole blocks: a tone change, a feedback change and a settled
// plain echo give the same output in blocks of 1 and of 256 frames.
TEST(TempoDelay, BlockSizeDoesNotChangeTheOutput)
{
    auto whole = plainDelay();
    auto single = plainDelay();
    for (auto* d : {whole.get(), single.get()})
        d->setFeedback(0.6f);
    const float tones[] = {0.5f, 0.2f, 0.5f, 0.9f, 0.5f};
    for (float tone : tones) {
        whole->setTone(tone);
        single->setTone(tone);
        Stereo a(30000);
        test::fillNoise(a.left, 5);
        test::fillNoise(a.right, 6);
        Stereo b = a;
        render(*whole, a, 256);
        render(*single, b, 1);
        ASSERT_TRUE(test::sameStereo(a, b)) << tone;
    }
}

TEST(TempoDelay, FreeTimeAndFloor)
{
    struct Case {
        float v;
        double bpm;
        double rate;
        int samples;
    };
    const Case cases[] = {
        {0.25f, 120.0, 44100.0, 11025}, // half a beat
        {0.5f, 90.0, 48000.0, 32000},   // one beat
        {0.0f, 120.0, 44100.0, 176},    // the floor
        {0.001f, 300.0, 22050.0, 176},
    };
    for (const Case& c : cases) {
        auto d = plainDelay(c.rate, c.bpm);
        d->setSync(false);
        d->setTime(c.v);
        EXPECT_EQ(d->delaySamples, c.samples) << c.v << " at " << c.bpm;
        warmUp(*d);
        EXPECT_EQ(echoDelay(*d, static_cast<size_t>(c.samples) + 10), c.samples) << c.v << " at " << c.bpm;
    }
}

TEST(TempoDelay, LongSettingsAreLimitedByTheLine)
{
    auto d = plainDelay(192000.0, 20.0);
    d->setSync(false);
    d->setTime(1.0f);
    EXPECT_EQ(d->delaySamples, 2 * 576000);
    EXPECT_EQ(d->lines[0].targetDelay, DelayLine::kLength - 1);
    d->setTempo(0.0, 44100.0); // ignored
    d->setTempo(120.0, 0.0);   // ignored
    EXPECT_DOUBLE_EQ(d->samplesPerBeat, 576000.0);
}

TEST(TempoDelay, SampleRateChangeKeepsTheBeat)
{
    auto d = plainDelay(44100.0, 120.0);
    d->setSync(true);
    d->setTime(0.5f);
    d->setSampleRate(96000.0f);
    d->updateTime();
    EXPECT_EQ(d->delaySamples, 24000);
}

// Sine in, a time change mid-stream: the read glides at 1.5x to the shorter time
// and settles with a crossfade; no frame jumps like a click.
TEST(TempoDelay, GlidesToANewTimeWithoutClicks)
{
    for (bool longer : {false, true}) {
        auto d = plainDelay();
        d->setSync(true);
        d->setTime(longer ? 0.3f : 0.75f); // 7350 or 22050
        Stereo s(120000);
        for (size_t i = 0; i < s.size(); ++i)
            s.left[i] = s.right[i] = 0.4f * std::sin(2.0f * 3.14159265f * 220.0f * i / 44100.0f);
        Stereo first(30000);
        std::copy(s.left.begin(), s.left.begin() + 30000, first.left.begin());
        std::copy(s.right.begin(), s.right.begin() + 30000, first.right.begin());
        render(*d, first);
        d->setTime(0.5f); // 11025
        EXPECT_TRUE(d->lines[0].gliding());
        EXPECT_DOUBLE_EQ(d->lines[0].readRate, longer ? 0.5 : 1.5);
        Stereo rest(90000);
        std::copy(s.left.begin() + 30000, s.left.end(), rest.left.begin());
        std::copy(s.right.begin() + 30000, s.right.end(), rest.right.begin());
        long glideFrames = 0;
        test::runBlocks(rest, 64, [&](float* l, float* r, int n) {
            float* io[2] = {l, r};
            d->process(io, 2, n);
            if (d->lines[0].gliding())
                glideFrames += n;
        });
        EXPECT_FALSE(d->lines[0].gliding());
        EXPECT_EQ(d->lines[0].currentDelay, 11025);
        // The distance closes at half a sample per frame.
        const long expected = longer ? 2 * (11025 - 7350) : 2 * (22050 - 11025);
        EXPECT_NEAR(glideFrames, expected, 64) << longer;
        float maxStep = 0.0f;
        for (size_t i = 1; i < rest.size(); ++i)
            maxStep = std::max(maxStep, std::fabs(rest.left[i] - rest.left[i - 1]));
        // Dry and echo together move at most about 0.03 per frame; a jump would be far more.
        EXPECT_LT(maxStep, 0.06f) << longer;
        EXPECT_EQ(echoDelay(*d, 11100), 11025);
    }
}

// The glide ends by its distance behind the write position, wherever in the ring
// the positions are when the time changes.
TEST(TempoDelay, GlideLengthDoesNotDependOnTheRingPosition)
{
    for (int startOffset : {0, 40000, 100000, 120000, 131000}) {
        auto d = plainDelay();
        d->setSync(false);
        d->setTime(0.5f); // 22050
        warmUp(*d, static_cast<size_t>(startOffset) + 30000);
        d->setTime(0.25f); // 11025
        long frames = 0;
        float l = 0.0f, r = 0.0f;
        float* io[2] = {&l, &r};
        while (d->lines[0].gliding() && frames < 200000) {
            d->process(io, 2, 1);
            ++frames;
        }
        EXPECT_NEAR(frames, 22050, 2) << startOffset;
        EXPECT_GE(d->lines[0].readPosition, 0.0);
        EXPECT_LT(d->lines[0].readPosition, DelayLine::kLength);
    }
}

TEST(TempoDelay, FeedbackCaps)
{
    struct Case {
        float tone;
        float stored; // after a block with feedback 1.0
    };
    const Case cases[] = {{0.5f, 0.85f}, {1.0f, 0.975f}, {0.7f, 0.975f}, {0.2f, 1.0f}};
    for (const Case& c : cases) {
        auto d = plainDelay();
        d->setTone(c.tone);
        d->setFeedback(1.0f);
        warmUp(*d, 64);
        EXPECT_FLOAT_EQ(d->feedback, c.stored) << c.tone;
    }
    // The cap overwrites the setting: a later switch to the low-pass keeps it.
    auto d = plainDelay();
    d->setFeedback(1.0f);
    warmUp(*d, 64);
    d->setTone(0.2f);
    warmUp(*d, 64);
    EXPECT_FLOAT_EQ(d->feedback, 0.85f);
}

TEST(TempoDelay, CappedFeedbackSetsTheEchoDecay)
{
    auto d = plainDelay();
    d->setSync(false);
    d->setTime(0.0f); // 176 samples
    d->setFeedback(1.0f);
    warmUp(*d);
    Stereo s(600);
    s.left[0] = 1.0f;
    render(*d, s);
    EXPECT_NEAR(s.left[176], 1.0f, 1e-4f);
    EXPECT_NEAR(s.left[352] / s.left[176], 0.85f, 1e-3f);
    EXPECT_NEAR(s.left[528] / s.left[352], 0.85f, 1e-3f);
}

TEST(TempoDelay, ToneSettings)
{
    struct Case {
        float v;
        int mode;
    };
    const Case cases[] = {{0.5f, 0}, {0.49f, 1}, {0.05f, 1}, {0.0f, 1}, {0.51f, 2}, {1.0f, 2}};
    for (const Case& c : cases) {
        TempoDelay d;
        d.setTone(c.v);
        EXPECT_EQ(d.toneMode, c.mode) << c.v;
    }
    TempoDelay d;
    d.setTone(0.49f);
    EXPECT_FLOAT_EQ(d.lowPassValue, 0.49f);
    d.setTone(1.0f);
    EXPECT_NEAR(d.highPassCoefficient, 0.0578027f, 1e-7f);
    d.setTone(std::nanf(""));
    EXPECT_EQ(d.toneMode, 2);
}

// Echo level of a steady input through each tone mode: the high-pass removes a
// constant, the dark low-pass removes a signal at the Nyquist frequency.
TEST(TempoDelay, ToneModesShapeTheEcho)
{
    auto wetLevel = [](float tone, bool alternating) {
        auto d = plainDelay();
        d->setSync(false);
        d->setTime(0.0f);
        d->setTone(tone);
        Stereo s(44100);
        for (size_t i = 0; i < s.size(); ++i)
            s.left[i] = s.right[i] = alternating ? ((i & 1) ? 0.3f : -0.3f) : 0.3f;
        const Stereo in = s;
        render(*d, s);
        std::vector<float> wet(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            wet[i] = s.left[i] - in.left[i];
        return test::rms(wet, s.size() - 4410);
    };
    EXPECT_NEAR(wetLevel(0.5f, false), 0.3, 1e-3);
    EXPECT_LT(wetLevel(1.0f, false), 0.01);
    EXPECT_NEAR(wetLevel(0.5f, true), 0.3, 1e-3);
    EXPECT_LT(wetLevel(0.0f, true), 0.01);
    EXPECT_GT(wetLevel(0.0f, false), 0.2); // the low-pass keeps the low end
}

TEST(TempoDelay, PingPongAlternatesSides)
{
    auto d = plainDelay();
    d->setSync(true);
    d->setTime(0.5f); // 11025
    d->setFeedback(0.5f);
    d->setPingPong(true);
    const size_t lead = 11025 / 2; // echoes land halfway between two side changes
    Stereo s(lead + 4 * 11025 + 100);
    s.left[lead] = 1.0f;
    s.right[lead] = 1.0f;
    render(*d, s);
    int lastSide = -1;
    for (int k = 1; k <= 4; ++k) {
        const size_t at = lead + static_cast<size_t>(k) * 11025;
        const float l = std::fabs(s.left[at]);
        const float r = std::fabs(s.right[at]);
        ASSERT_GT(l + r, 0.01f) << "echo " << k;
        const int side = l > r ? 0 : 1;
        EXPECT_LT(std::min(l, r), 1e-4f) << "echo " << k << " sits on one side";
        if (lastSide >= 0) {
            EXPECT_NE(side, lastSide) << "echo " << k;
        }
        lastSide = side;
    }
}

TEST(TempoDelay, PingPongAlternatesWhenTheDelayExceedsTheLine)
{
    auto d = plainDelay(192000.0, 20.0);
    d->setSync(false);
    d->setTime(1.0f);
    d->setPingPong(true);
    int flips = 0;
    bool side = d->pingPongSide;
    float l = 0.0f, r = 0.0f;
    float* io[2] = {&l, &r};
    for (int i = 0; i < 3 * DelayLine::kLength; ++i) {
        d->process(io, 2, 1);
        if (d->pingPongSide != side) {
            ++flips;
            side = d->pingPongSide;
        }
    }
    EXPECT_GE(flips, 2);
}

TEST(TempoDelay, EnableFadesTheInputIn)
{
    auto d = plainDelay();
    d->setSync(false);
    d->setTime(0.0f); // 176
    Stereo s(2000);
    std::fill(s.left.begin(), s.left.end(), 0.5f);
    std::fill(s.right.begin(), s.right.end(), 0.5f);
    render(*d, s);
    // The echo of the first 441 input frames rises from silence along the write fade.
    EXPECT_NEAR(s.left[176] - 0.5f, 0.0f, 1e-6f);
    for (size_t i = 177; i < 176 + 441; ++i)
        ASSERT_GE(s.left[i] + 1e-6f, s.left[i - 1]) << i;
    EXPECT_NEAR(s.left[176 + 100] - 0.5f, 0.5f * std::sqrt(100.0f / 441.0f), 0.02f);
    EXPECT_NEAR(s.left[1000] - 0.5f, 0.5f, 1e-4f);
}

TEST(TempoDelay, DisableFadesOutThenGoesIdle)
{
    auto d = plainDelay();
    d->setSync(false);
    d->setTime(0.0f);
    Stereo steady(3000);
    std::fill(steady.left.begin(), steady.left.end(), 0.5f);
    std::fill(steady.right.begin(), steady.right.end(), 0.5f);
    render(*d, steady);
    d->setEnabled(false);
    EXPECT_TRUE(d->isRunning());
    Stereo s(1200);
    std::fill(s.left.begin(), s.left.end(), 0.5f);
    std::fill(s.right.begin(), s.right.end(), 0.5f);
    render(*d, s);
    for (int i : {0, 100, 441, 881})
        EXPECT_NEAR(s.left[static_cast<size_t>(i)] - 0.5f, 0.5f * (1.0f - std::sqrt(i / 882.0f)), 1e-3f) << i;
    // After 882 frames the delay is idle and passes its input untouched.
    for (size_t i = 882; i < s.size(); ++i)
        ASSERT_EQ(s.left[i], 0.5f) << i;
    EXPECT_FALSE(d->isRunning());

    // Enabled again, it starts from an empty line.
    d->setEnabled(true);
    Stereo again(176);
    render(*d, again);
    EXPECT_EQ(test::peak(again.left), 0.0f);
}

TEST(TempoDelay, ReEnablingDuringTheFadeOutClearsTheEchoAtOnce)
{
    auto d = plainDelay();
    d->setSync(false);
    d->setTime(0.2f); // 8820
    Stereo noise(20000);
    test::fillNoise(noise.left);
    test::fillNoise(noise.right, 2);
    render(*d, noise);
    d->setEnabled(false);
    Stereo part(300);
    render(*d, part);
    EXPECT_GT(test::peak(part.left), 0.01f);
    d->setEnabled(true);
    Stereo after(8000);
    render(*d, after);
    EXPECT_EQ(test::peak(after.left), 0.0f);
    EXPECT_EQ(test::peak(after.right), 0.0f);
}

TEST(TempoDelay, PingPongSwitchIsCrossfaded)
{
    auto d = plainDelay();
    d->setSync(false);
    d->setTime(0.1f);
    Stereo noise(10000);
    test::fillNoise(noise.left);
    noise.right = noise.left;
    render(*d, noise);
    const float lastL = noise.left.back();
    d->setPingPong(true);
    Stereo next(1);
    next.left[0] = next.right[0] = 0.0f;
    render(*d, next);
    // The first frame after the switch is the held last frame.
    EXPECT_NEAR(next.left[0], lastL, 1e-6f);
}

class TempoDelayRates : public ::testing::TestWithParam<int> {};

TEST_P(TempoDelayRates, ImpulseResponseFiniteAtBothEnds)
{
    const int rate = GetParam();
    for (float v : {0.0f, 1.0f}) {
        auto d = plainDelay(rate, 120.0);
        d->setSync(v > 0.5f);
        d->setPingPong(v > 0.5f);
        d->setTime(v);
        d->setVolume(v);
        d->setFeedback(v);
        d->setTone(v);
        Stereo s(static_cast<size_t>(rate));
        s.left[1000] = s.right[1000] = 1.0f;
        render(*d, s);
        EXPECT_TRUE(test::allFinite(s.left)) << rate << " v " << v;
        EXPECT_TRUE(test::allFinite(s.right)) << rate << " v " << v;
        EXPECT_LT(test::peak(s.left), 2.0f) << rate << " v " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TempoDelayRates, ::testing::ValuesIn(test::testRates()), test::rateCaseName<int>);

} // namespace
} // namespace r7qx
