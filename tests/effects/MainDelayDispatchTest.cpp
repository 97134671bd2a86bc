/*
 * Checks how the engine drives its main TempoDelay: values set from the parameter store at
 * construction, updates through setParameter, playback through the rack's first slot, tempo
 * following and re-rating on prepare. runRack calls the engine's rack stage directly with the
 * engine's live parameter values and host tempo. That lets the tests hear the slot-0 delay without
 * rendering voices.
 */
#include "engine/SynthEngine.h"
#include "tests/effects/EffectTestUtil.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace r7qx {
namespace {

using test::Stereo;

// The engine's rack stage on a buffer, as the block render runs it.
void runRack(SynthEngine& e, Stereo& s)
{
    // 256-frame blocks match the block size the fixture prepares the engine with.
    test::runBlocks(s, 256, [&](float* l, float* r, int n) {
        float* io[2] = {l, r};
        parts(e).effects().processRack(io, n, 2, parts(e).params().values, parts(e).blockSetup().hostTempo);
    });
}

struct EngineFixture : ::testing::Test {
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    SynthEngine& e = *engine;
    // Every test starts from a fresh engine prepared for 256-frame blocks at 44100 Hz.
    void SetUp() override { e.prepare(256, 44100.0); }
};

// Construction copies the store into the main delay but leaves it disabled; the default time 0.5,
// synced at 120 BPM, is half a 22050-sample beat. Slot 0 stays off until a block is processed.
TEST_F(EngineFixture, ConstructionConfiguresTheMainDelayFromTheStore)
{
    const TempoDelay& d = e.effects().mainDelay();
    EXPECT_FALSE(d.isEnabled());
    EXPECT_FLOAT_EQ(d.volume, e.params().values[pid::DelayVolume]);
    EXPECT_FLOAT_EQ(d.feedback, e.params().values[pid::DelayFeedback]);
    EXPECT_EQ(d.sync, e.params().values[pid::DelaySync] != 0.0f);
    EXPECT_EQ(d.pingPong, e.params().values[pid::DelayPingPong] != 0.0f);
    EXPECT_FLOAT_EQ(d.tone, e.params().values[pid::DelayTune]);
    // Default "Delay Time" 0.5, synced, at 120 BPM: half a beat.
    EXPECT_EQ(d.delaySamples, 11025);
    EXPECT_EQ(e.effects().rack().units[0].type, FxOff) << "idle until the first block";
}

// The cases run in order on one engine, so each check sees the earlier settings. Time 1.0 synced
// is 44100 samples (two beats), and switching sync off keeps it as free time. Free time 0.25 then
// gives 11025. A sync of 0.5 counts as on, and ping-pong turns on at 0.7 and off at 0.2.
TEST_F(EngineFixture, DelayIdsDriveTheMainDelay)
{
    struct Case {
        int id;
        double value;
        std::function<void(const TempoDelay&)> check;
    };
    const Case cases[] = {
        {pid::DelayTime, 1.0, [](const TempoDelay& d) { EXPECT_EQ(d.delaySamples, 44100); }},
        {pid::DelaySync, 0.0,
         [](const TempoDelay& d) {
             EXPECT_FALSE(d.sync);
             EXPECT_EQ(d.delaySamples, 44100); // free time 1.0: two beats
         }},
        {pid::DelayTime, 0.25, [](const TempoDelay& d) { EXPECT_EQ(d.delaySamples, 11025); }},
        {pid::DelaySync, 0.5, [](const TempoDelay& d) { EXPECT_TRUE(d.sync); }},
        {pid::DelayPingPong, 0.7, [](const TempoDelay& d) { EXPECT_TRUE(d.pingPong); }},
        {pid::DelayPingPong, 0.2, [](const TempoDelay& d) { EXPECT_FALSE(d.pingPong); }},
        {pid::DelayVolume, 0.8, [](const TempoDelay& d) { EXPECT_FLOAT_EQ(d.volume, 0.8f); }},
        {pid::DelayFeedback, 0.6, [](const TempoDelay& d) { EXPECT_FLOAT_EQ(d.feedback, 0.6f); }},
        {pid::DelayTune, 0.2,
         [](const TempoDelay& d) {
             EXPECT_EQ(d.toneMode, 1);
             EXPECT_FLOAT_EQ(d.lowPassValue, 0.2f);
         }},
    };
    for (const Case& c : cases) {
        e.setParameter(c.id, 0, c.value);
        c.check(e.effects().mainDelay());
    }
}

// Setting the delay ids and switching Delay on makes slot 0 a Delay after one pass, and an impulse
// echoes at full level 176 samples later.
TEST_F(EngineFixture, FirstSlotDelayPlaysTheMainDelay)
{
    e.setParameter(pid::DelaySync, 0, 0.0);
    e.setParameter(pid::DelayTime, 0, 0.0); // 176 samples
    e.setParameter(pid::DelayVolume, 0, 1.0);
    e.setParameter(pid::DelayFeedback, 0, 0.0);
    e.setParameter(pid::DelayTune, 0, 0.5);
    e.setParameter(pid::Delay, 0, 1.0);
    Stereo warm(2000);
    runRack(e, warm);
    EXPECT_EQ(e.effects().rack().units[0].type, FxDelay);
    EXPECT_TRUE(e.effects().mainDelay().isEnabled());
    Stereo s(400);
    s.left[0] = 1.0f;
    runRack(e, s);
    EXPECT_NEAR(s.left[176], 1.0f, 1e-3f);

    e.setParameter(pid::Delay, 0, 0.0);
    Stereo off(2000);
    runRack(e, off);
    EXPECT_FALSE(e.effects().mainDelay().isRunning());
}

// Under both sync modes a synced half beat follows the tempo: 44100 × 60 / 90 / 2 = 14700 samples
// at 90 BPM, and 11025 back at 120.
TEST_F(EngineFixture, MainDelayFollowsTheTempoInBothPlayModes)
{
    for (double mode : {2.0 / 3.0, 1.0}) { // "MIDI In", "Arp"
        e.setParameter(pid::SyncType, 0, mode);
        e.setParameter(pid::DelaySync, 0, 1.0);
        e.setParameter(pid::DelayTime, 0, 0.5);
        e.setMainDelayTempo(90.0);
        EXPECT_EQ(e.effects().mainDelay().delaySamples, 14700) << mode; // half a beat at 90 BPM
        e.setMainDelayTempo(120.0);
        EXPECT_EQ(e.effects().mainDelay().delaySamples, 11025) << mode;
    }
}

// Re-preparing at 48000 Hz re-rates the synced half beat at 120 BPM to 12000 samples and passes
// the new rate to the rack.
TEST_F(EngineFixture, PrepareReratesTheDelayAndTheRack)
{
    e.setParameter(pid::DelayTime, 0, 0.5);
    e.prepare(512, 48000.0);
    EXPECT_EQ(e.effects().mainDelay().delaySamples, 12000);
    EXPECT_DOUBLE_EQ(e.effects().rack().sampleRate, 48000.0);
}

} // namespace
} // namespace r7qx
