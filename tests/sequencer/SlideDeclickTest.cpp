#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SequencerRig.h"
#include "tests/support/SignalAnalysis.h"

namespace r7qx::test {
namespace {

// A slid step whose accent differs from the step before changes the VCA's accent gain without
// a crossfade; the change must still reach the output without a click, within the note
// crossfade's 4 ms, while the pitch glides on and nothing retriggers.

constexpr double kRampSeconds = 0.004;
// A clean tone scores about 1 (its own edges recur within the 25 ms either side); a step in
// level scores several times that.
constexpr double kClickScore = 2.0;

struct Slid {
    std::vector<float> audio;
    long start = -1; // the slid step's first sample
    bool sliding = false, crossfading = true;
    double pitch = 0.0, noteTime = 0.0;
};

// Step 0 (note 45) slides into step 1 (note 52); step 1 holds its gate into step 2 or closes
// it at its gate length. An acid sound: resonant, enveloped low-pass, accent 0.75.
Slid renderSlide(double rate, bool accentFrom, bool accentTo, bool gateHeld, double wave)
{
    SequencerRig rig(rate, 64);
    SynthEngine& e = *rig.engine;
    e.setParameter(pid::VcoWave, 0, wave);
    e.setParameter(pid::CutOff, 0, 0.38);
    e.setParameter(pid::Resonance, 0, 0.82);
    e.setParameter(pid::EnvMod, 0, 0.65);
    e.setParameter(pid::Decay, 0, 0.4);
    e.setParameter(pid::Accent, 0, 0.75);
    rig.arpWithNotes({10, 17, 22, 0});
    Pattern& p = *e.patterns().pattern(0);
    p.setAccent(accentFrom ? 1 : 0, 0);
    p.setSlide(1, 0);
    p.setAccent(accentTo ? 1 : 0, 1);
    p.setSlide(gateHeld ? 1 : 0, 1);
    e.startSequencer();

    Slid out;
    const long stepTwo = static_cast<long>(std::ceil(rate / 8.0)); // 0.25 beat at 120 BPM
    rig.render(stepTwo + static_cast<long>(0.006 * rate), 64);
    const VoiceState& v = e.monoVoice().liveVoice();
    out.sliding = v.slide;
    out.crossfading = e.voiceCrossfadeRunning();
    out.pitch = v.pitch;
    out.noteTime = v.noteTime;
    rig.render(static_cast<long>(0.09 * rate), 64);
    for (const MidiOut& m : rig.noteOns())
        if (m.note == 52)
            out.start = m.sample;
    out.audio = rig.audioLeft;
    return out;
}

struct Case {
    bool accentFrom, accentTo, gateHeld;
    double rate;
    double wave; // "VCO Wave": 0 saw, 1 square
};

std::string name(const Case& c)
{
    return std::string(c.accentFrom ? "accent" : "plain") + "->" + (c.accentTo ? "accent" : "plain") +
           (c.gateHeld ? ", gate held" : ", gate closes") + ", " + std::to_string(static_cast<int>(c.rate)) + " Hz" +
           (c.wave > 0.5 ? ", square" : ", saw");
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (bool held : {true, false})
            for (auto [from, to] : {std::pair{true, false}, {false, true}, {true, true}, {false, false}})
                list.push_back({from, to, held, rate, 0.0});
    for (auto [from, to] : {std::pair{true, false}, {false, true}, {true, true}, {false, false}})
        list.push_back({from, to, true, 44100.0, 1.0});
    return list;
}

TEST(SlideDeclick, AnAccentChangeOnASlidStepReachesItsLevelWithinTheRampWithoutAClick)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(name(c));
        const Slid slid = renderSlide(c.rate, c.accentFrom, c.accentTo, c.gateHeld, c.wave);
        ASSERT_GT(slid.start, 0);
        const size_t t = static_cast<size_t>(slid.start);
        const size_t ramp = static_cast<size_t>(std::lround(kRampSeconds * c.rate));
        const size_t span = static_cast<size_t>(0.025 * c.rate);

        // Still a slide: no crossfade, no retrigger, the pitch on its way from 45 to 52.
        EXPECT_TRUE(slid.sliding);
        EXPECT_FALSE(slid.crossfading);
        EXPECT_GT(slid.noteTime, 0.1);
        EXPECT_GT(slid.pitch, 45.5);
        EXPECT_LT(slid.pitch, 51.5);

        const double score = clickScore(slid.audio, t - ramp / 2, t + 2 * ramp, span);
        EXPECT_LT(score, kClickScore);

        // From the ramp's end on, the output has the level the new accent gives: that of the
        // same phrase with the step before on the new accent already. Before the step, the two
        // stand in the ratio of the two accent gains.
        const Slid settled = renderSlide(c.rate, c.accentTo, c.accentTo, c.gateHeld, c.wave);
        ASSERT_EQ(settled.start, slid.start);
        const size_t window = static_cast<size_t>(0.01 * c.rate);
        const auto ratio = [&](size_t from) {
            return rms(slid.audio, from, from + window) / rms(settled.audio, from, from + window);
        };
        const double gain = [&] {
            const double accent = 0.5 * 0.75, plain = 64.0 / 127.0;
            return (1.0 + accent * (c.accentFrom ? 1.0 : plain)) / (1.0 + accent * (c.accentTo ? 1.0 : plain));
        }();
        EXPECT_NEAR(ratio(t - window), gain, 0.01 * gain);
        EXPECT_NEAR(ratio(t + ramp), 1.0, 0.01);
    }
}

// The detector itself: a step in level of a tenth inside the same phrase counts as a click.
TEST(SlideDeclick, TheClickScoreFindsAStepInLevel)
{
    Slid slid = renderSlide(48000.0, false, false, true, 0.0);
    const size_t t = static_cast<size_t>(slid.start);
    const size_t span = static_cast<size_t>(0.025 * 48000.0);
    EXPECT_LT(clickScore(slid.audio, t - 96, t + 384, span), kClickScore);
    // Where the signal is well away from zero, so that the step is as large as it can be.
    size_t at = t + 100;
    while (std::fabs(slid.audio[at]) < 0.5 * peak(slid.audio, t, t + 1000))
        ++at;
    for (size_t i = at; i < slid.audio.size(); ++i)
        slid.audio[i] *= 0.9f;
    EXPECT_GT(clickScore(slid.audio, t - 96, t + 384, span), 2.0 * kClickScore);
}

} // namespace
} // namespace r7qx::test
