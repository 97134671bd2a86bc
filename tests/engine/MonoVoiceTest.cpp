// The voice as the engine holds it: settings from the store, crossfades, prepare.

#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace r7qx {
namespace {

// Drives the voice through the engine's own entry points. Each test gets a fresh engine, so no
// note or setting carries over between tests.
class EngineVoiceTest : public ::testing::Test {
protected:
    // Refreshes the settings before every sample. A store change made between calls therefore
    // takes effect on the next sample, where it can start a crossfade.
    std::vector<float> render(int n, double pitchFactor = 1.0)
    {
        std::vector<float> y(static_cast<size_t>(n));
        for (float& v : y) {
            engine->updateVoiceSettings();
            v = static_cast<float>(engine->renderCrossfadedVoiceSample(0.0, pitchFactor));
        }
        return y;
    }

    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
};

TEST_F(EngineVoiceTest, Note69AtTheConstructionValuesSounds440Hz)
{
    // Each rate gets its own prepare, so the 440 Hz result must hold at both rates.
    for (double rate : {44100.0, 48000.0}) {
        engine->prepare(256, rate);
        engine->setParameter(pid::CutOff, 0, 1.0);
        engine->updateVoiceSettings();
        parts(*engine).monoVoice().startNote(69, 100, false, true);
        const std::vector<float> y = render(static_cast<int>(0.3 * rate));
        // The first 2000 frames are left out of the analysis, keeping the note's onset out of the
        // pitch estimate.
        EXPECT_NEAR(test::peakFrequency(y, 2000, y.size() - 2000, rate), 440.0, 0.2) << rate;

        // Bent up an octave with the default range.
        engine->setPitchBend(1.0);
        // A full bend with the default range gives a pitch factor of 2, so 440 Hz becomes 880 Hz.
        const std::vector<float> up = render(static_cast<int>(0.3 * rate), engine->monoVoice().pitchBendFactor());
        EXPECT_NEAR(test::peakFrequency(up, 4000, up.size() - 4000, rate), 880.0, 0.4) << rate;
        // 0.5 is the bend centre, which restores an unbent voice before the next rate.
        engine->setPitchBend(0.5);
    }
}

TEST_F(EngineVoiceTest, SwitchChangeCrossfadesFor4msFromTheLastOutput)
{
    // Four milliseconds in whole frames: 44100 × 0.004 = 176.4 gives 176, and 48000 × 0.004 gives
    // 192.
    const struct {
        double rate;
        int frames;
    } cases[] = {{44100.0, 176}, {48000.0, 192}};
    for (const auto& c : cases) {
        engine->prepare(256, c.rate);
        engine->setParameter(pid::VcoWave, 0, 0.0);
        parts(*engine).monoVoice().startNote(45, 100, false, true);
        const std::vector<float> before = render(2000);
        EXPECT_FALSE(engine->voiceCrossfadeRunning());

        engine->setParameter(pid::VcoWave, 0, 1.0);
        engine->updateVoiceSettings();
        ASSERT_TRUE(engine->voiceCrossfadeRunning());
        EXPECT_EQ(engine->monoVoice().crossfade().crossfadeLength, c.frames);
        EXPECT_EQ(engine->monoVoice().oldVoice().settings().vcoWave, 0);
        EXPECT_EQ(engine->monoVoice().liveVoice().settings().vcoWave, 1);
        // The first sample after the switch equals the last sample rendered before it, so the fade
        // starts from where the output stood.
        EXPECT_EQ(engine->renderCrossfadedVoiceSample(0.0, 1.0), static_cast<double>(before.back()));
        // That sample plus frames − 1 more make exactly the crossfade length, after which the fade
        // has ended.
        render(c.frames - 1);
        EXPECT_FALSE(engine->voiceCrossfadeRunning());

        // Knobs, the filter model and the sub route glide instead.
        engine->setParameter(pid::VcfModel, 0, 1.0);
        engine->setParameter(pid::CutOff, 0, 0.2);
        engine->setParameter(pid::SubPostFilter, 0, 1.0);
        engine->setParameter(pid::PortaMode, 0, 1.0);
        engine->updateVoiceSettings();
        EXPECT_FALSE(engine->voiceCrossfadeRunning());
        // A normalized 1.0 on the filter-model parameter reads back as model 3 on the live voice,
        // applied without a crossfade.
        EXPECT_EQ(engine->monoVoice().liveVoice().settings().filterModel, 3);
    }
}

TEST_F(EngineVoiceTest, EveryRefreshFollowsTheStoreAsItIsNow)
{
    // Refreshes with the store unchanged, then changes that go back to an earlier store: each
    // refresh leaves the settings the store gives, whatever the refreshes before it found.
    engine->prepare(256, 48000.0);
    // Repeats values and returns to earlier ones, so a refresh that skipped stores that only
    // looked unchanged would leave a stale cutoff.
    const double cutoffs[] = {0.3, 0.3, 0.7, 0.3, 0.3, 0.7, 0.7};
    for (double cutoff : cutoffs) {
        engine->setParameter(pid::CutOff, 0, cutoff);
        engine->markVoiceSettingsChanged();
        engine->updateVoiceSettings();
        // Parameter values are held as float, so 0.3 is compared after a round trip through float.
        EXPECT_EQ(engine->monoVoice().liveVoice().settings().cutoff, static_cast<double>(static_cast<float>(cutoff)));
        render(3);
    }
    // A prepare in between writes them in full again, from the same store.
    engine->setParameter(pid::VcoRange, 0, 0.0);
    engine->updateVoiceSettings();
    // The VcoRange change was already applied before this prepare, and the refresh after it must
    // still write the whole store again.
    engine->prepare(256, 44100.0);
    engine->updateVoiceSettings();
    EXPECT_EQ(engine->monoVoice().liveVoice().settings().vcoRange, 0);
    EXPECT_EQ(engine->monoVoice().liveVoice().settings().cutoff, static_cast<double>(0.7f));
}

TEST_F(EngineVoiceTest, FirstRefreshAfterPrepareNeverCrossfades)
{
    engine->prepare(256, 44100.0);
    render(10);
    engine->setParameter(pid::VcoRange, 0, 0.0);
    // The range change first reaches the voice in the refresh after prepare, which must apply it
    // directly instead of fading to it.
    engine->prepare(256, 44100.0);
    engine->updateVoiceSettings();
    EXPECT_FALSE(engine->voiceCrossfadeRunning());
    EXPECT_EQ(engine->monoVoice().liveVoice().settings().vcoRange, 0);
}

TEST_F(EngineVoiceTest, PrepareResetsTheLiveVoiceAndClampsItsRate)
{
    engine->prepare(256, 44100.0);
    parts(*engine).monoVoice().startNote(70, 100, false, true);
    render(100);
    engine->beginVoiceCrossfade(0.02);
    // Prepares at 500 Hz while a crossfade is running, so the prepare has to deal with both.
    engine->prepare(512, 500.0);
    // The 500 Hz rate is clamped to 1000 Hz on the live voice, while the block setup keeps the
    // rate it was given.
    EXPECT_EQ(engine->monoVoice().liveVoice().sampleRate, 1000.0);
    EXPECT_EQ(engine->blockSetup().sampleRate, 500.0);
    EXPECT_FALSE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().pitch, 60.0);
    EXPECT_EQ(engine->monoVoice().liveVoice().noteStamps[70], 0u);
    EXPECT_FALSE(engine->voiceCrossfadeRunning());
    EXPECT_EQ(engine->monoVoice().crossfade().lastVoiceOutput, 0.0);
    // The stamp from the note started before prepare stays on the old voice.
    EXPECT_EQ(engine->monoVoice().oldVoice().noteStamps[70], 1u); // the old voice is left alone
}

TEST_F(EngineVoiceTest, RenderVoiceBlockReleasesAndFillsTheChannels)
{
    engine->prepare(256, 44100.0);
    engine->setParameter(pid::VcaGain, 0, 1.0); // a drone, audible with the gate closed
    engine->updateVoiceSettings();
    parts(*engine).monoVoice().startNote(50, 100, false, true);
    std::vector<float> left(256, 9.0f), right(256, 9.0f);
    float* out[2] = {left.data(), right.data()};
    // The block releases the held note, yet the drone still sounds, and the same signal goes to
    // both channels.
    engine->renderVoiceBlock(out, 256);
    EXPECT_FALSE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().latestHeldNote(), -1);
    EXPECT_EQ(left, right);
    EXPECT_GT(test::peak(left, 0, 256), 0.01);

    // With a single output channel, the second buffer keeps its fill value.
    parts(*engine).blockSetup().outputChannels = 1;
    std::fill(right.begin(), right.end(), 9.0f);
    engine->renderVoiceBlock(out, 256);
    EXPECT_EQ(right[0], 9.0f);
}

TEST_F(EngineVoiceTest, PowerZeroSilencesTheVoice)
{
    engine->prepare(256, 48000.0);
    engine->setParameter(pid::VcaGain, 0, 1.0);
    parts(*engine).monoVoice().startNote(45, 100, false, true);
    render(4800);
    // Power is read by the per-sample refresh inside render. After 48 frames (1 ms at 48 kHz) the
    // VCA level is below 0.2, and after 528 frames it is below one millionth.
    engine->setParameter(pid::Power, 0, 0.0);
    render(48);
    EXPECT_LT(engine->monoVoice().liveVoice().vcaLevel, 0.2);
    render(480);
    EXPECT_LT(engine->monoVoice().liveVoice().vcaLevel, 1e-6);
}

} // namespace
} // namespace r7qx
