/*
 * Checks what a newly constructed SynthEngine holds and what prepare, setSampleRate and
 * setMaxBlockSize change. Each test gets its own engine from the fixture and reads its state
 * through public accessors, or through parts(*engine) from the test-access header where it has to
 * edit state directly. The construction tests pin parameter values, per-pattern ids, the built-in
 * pattern and the lane targets. The prepare tests pin buffer sizes, fade lengths, smoother
 * coefficients and the handling of odd rates and block sizes, and they check that prepare leaves
 * user data alone.
 */
#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace r7qx {
namespace {

class EngineTest : public ::testing::Test {
protected:
    // A fresh engine per test, constructed but not prepared, so it still has the construction rate
    // of 44100 and block size of 256.
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
};

// ---- Construction ----

TEST_F(EngineTest, ConstructionValues)
{
    // The values are compared with EXPECT_EQ, so each one must be the exact float the engine
    // stores, for example 2.0 / 3.0 rounded to float, not a rounded decimal.
    const struct {
        int id;
        float value;
    } cases[] = {
        {pid::NbStep, 0.234375f},
        {pid::SyncType, static_cast<float>(2.0 / 3.0)},
        {13, 0.0f},
        {44, 0.0f},
        {pid::Step, 0.0f},
        {65, 0.0f},
        {pid::StepLast, 0.0f},
        {pid::Rev1Dry, 1.0f},
        {pid::Rev1Wet, 0.6f},
        {pid::Volume, 1.0f},
        {pid::CutOff, 0.7f},
        {pid::PatternSync, 1.0f}, // initial value after registration
        {pid::AutoPrmSeq, 1.0f},
        {pid::SeqSpeedSelect, 0.5f},
        {pid::ScopeWaveform, 0.5f},
        {pid::InternalTempo, static_cast<float>(80.0 / 260.0)},
        {pid::SeqParamLength, 1.0f},
        {pid::VcoRange, 0.666666667f},
        {pid::RandomAssign, static_cast<float>(1.0 / 2047.0)},
        {pid::DcOffsetSub, 1.0f},
        {pid::EnvIIDecay, 0.4f},
        {pid::Decay, 0.4f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine->getParameter(c.id), c.value) << c.id;
    // A new engine starts in "MIDI In", and no play-mode parameter has been set yet.
    EXPECT_EQ(engine->playMode(), kPlayModeMidiIn);
    EXPECT_EQ(engine->blockSetup().sampleRate, 44100.0);
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 256);
}

// Every id outside the table must start at its table value, and so must the defaults, the
// last-edited copy and all pattern snapshots.
TEST_F(EngineTest, EveryOtherIdStartsAtItsTableValue)
{
    for (int id = 0; id < kNumParams; ++id) {
        // These three ids are left out of the comparison.
        if (id == pid::HostPlaying || id == pid::InternalPlaying || id == pid::HostTempo)
            continue;
        // engineStart is cast to float so that the comparison is exact against the stored float.
        EXPECT_EQ(engine->params().values[id], static_cast<float>(paramInfo(id)->engineStart)) << id;
        EXPECT_EQ(engine->params().defaults[id], engine->params().values[id]) << id;
        EXPECT_EQ(engine->params().lastEdited[id], engine->params().values[id]) << id;
        for (int p = 0; p < SynthEngine::kNumPatterns; ++p)
            ASSERT_EQ(engine->params().snapshots[p][id], engine->params().values[id]) << p << " " << id;
    }
}

// The built-in first pattern has 16 steps. Slide and accent are only checked for being nonzero,
// not for their stored values.
TEST_F(EngineTest, BuiltInPatternAndLanes)
{
    const int notes[16] = {13, 15, 15, 14, 12, 16, 15, 14, 16, 13, 8, 16, 12, 16, 18, 12};
    const bool slides[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const bool accents[16] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
    Pattern* p = engine->currentPattern();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(engine->currentPatternIndex(), 0);
    EXPECT_EQ(p->length(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p->step(i)->note, notes[i]) << i;
        EXPECT_EQ(p->step(i)->slide != 0, slides[i]) << i;
        EXPECT_EQ(p->step(i)->accent != 0, accents[i]) << i;
    }
    // Construction leaves a sequencer retime request pending.
    EXPECT_TRUE(engine->sequencer().retimeRequested());
    EXPECT_EQ(engine->activeLaneSet(), &engine->sharedLanes());
    // The 15 lane target ids, in lane order. They are identical in the shared set, in the lanes of
    // pattern 31 (the last index checked) and in the clipboard, and every lane has 32 steps.
    const int targets[15] = {0, 2, 3, 4, 5, 6, 7, 8, 42, 45, 24, 19, 18, 20, 84};
    for (const StepLaneSet* set :
         {static_cast<const StepLaneSet*>(&engine->sharedLanes()),
          static_cast<const StepLaneSet*>(&engine->patternLanes(31)), &engine->lanes().clipboard()}) {
        ASSERT_EQ(set->count(), 15);
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(set->lane(i)->parameterId, targets[i]);
            EXPECT_EQ(set->lane(i)->stepCount(), 32);
        }
    }
}

// Construction leaves the DC-offset removal on and an effect-switch fade pending, so the first
// processed block runs that fade.
TEST_F(EngineTest, FirstBlockRunsTheEffectSwitchFade)
{
    EXPECT_TRUE(engine->effects().dcOffsetSub());
    EXPECT_TRUE(engine->effects().effectSwitchPending());
}

TEST_F(EngineTest, PerPatternIds)
{
    int perPattern = 0;
    for (int id = 0; id < kNumParams; ++id)
        perPattern += isPerPatternParam(id) ? 1 : 0;
    // Exactly 124 ids are per pattern. The two lists spot-check ids on either side of that split.
    EXPECT_EQ(perPattern, 124);
    for (int id : {0, 10, 12, 13, 15, 25, 34, 42, 45, 84, 88, 90, 101, 133, 135, 190, 192, 193})
        EXPECT_TRUE(isPerPatternParam(id)) << id;
    for (int id : {11, 14, 26, 33, 35, 41, 46, 83, 85, 87, 91, 100, 134, 191})
        EXPECT_FALSE(isPerPatternParam(id)) << id;
}

// ---- prepare, setSampleRate, setMaxBlockSize ----

TEST_F(EngineTest, PrepareSizesBuffersAndRetunesUnits)
{
    engine->prepare(512, 48000.0);
    EXPECT_EQ(engine->blockSetup().sampleRate, 48000.0);
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 512);
    EXPECT_EQ(engine->blockSetup().inputBuffer.size(), 512u);
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<double>& buffer = engine->sequencer().panGainBuffer(channel);
        ASSERT_EQ(buffer.size(), 512u);
        for (double g : buffer)
            ASSERT_EQ(g, 0.0);
    }
    for (const CrossFader* f : std::initializer_list<const CrossFader*>{
             &engine->sequencer().panFader(0), &engine->sequencer().panFader(1),
             &engine->effects().distortionTypeFade(), &engine->effects().distortionOnFade(),
             &engine->effects().effectSwitchFade()}) {
        // At 48 kHz every fader lasts 480 frames, which is 1% of the rate (10 ms). The later cases
        // follow the same rule: 96000 gives 960 and 500 gives 5.
        EXPECT_EQ(f->length, 480);
        EXPECT_FALSE(f->isFading());
    }
    // One-pole coefficient for a 20 ms time constant, computed in float: 20 * 0.001 * 48000 = 960
    // samples, so a = exp(-2π / 960) ≈ 0.9935.
    EXPECT_EQ(engine->effects().outputVolume().a, std::exp(-6.2831855f / (20.0f * 0.001f * 48000.0f)));
    // 24000 samples per beat is half a second at 48 kHz, which is 120 bpm.
    EXPECT_EQ(engine->sharedLanes().lane(0)->samplesPerBeat(), 24000.0);
    EXPECT_EQ(engine->patternLanes(17).lane(14)->samplesPerBeat(), 24000.0);
    // prepare marks the voice settings and the cached last block as stale.
    EXPECT_FALSE(engine->monoVoice().settingsValid());
    EXPECT_FALSE(engine->params().lastBlockValid);
}

TEST_F(EngineTest, PrepareKeepsRateUnclampedAndUnitsSane)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double rate;
        int fadeLength;
    } cases[] = {
        {500.0, 5},      {1.0e6, 7680}, {0.0, 0},
        {-44100.0, 0},   {nan, 0},      {std::numeric_limits<double>::infinity(), 7680},
        {1.0e300, 7680},
    };
    for (const auto& c : cases) {
        engine->prepare(512, c.rate);
        if (std::isnan(c.rate))
            EXPECT_TRUE(std::isnan(engine->blockSetup().sampleRate));
        else
            EXPECT_EQ(engine->blockSetup().sampleRate, c.rate);
        EXPECT_EQ(engine->effects().effectSwitchFade().length, c.fadeLength) << c.rate;
        ParamSmoother volume = engine->effects().outputVolume();
        // Whatever the rate, the volume coefficient stays in [0, 1) and a smoothing step stays
        // finite.
        EXPECT_GE(volume.a, 0.0f) << c.rate;
        EXPECT_LT(volume.a, 1.0f) << c.rate;
        EXPECT_TRUE(std::isfinite(volume.next(1.0f))) << c.rate;
    }
    // A block size below 1 is raised to 1.
    engine->prepare(0, 44100.0);
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 1);
    EXPECT_EQ(engine->blockSetup().inputBuffer.size(), 1u);
    engine->prepare(-5, 44100.0);
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 1);
}

// Only the rate handed to the voice is clamped, to 1000..768000 Hz. NaN maps to the lower end and
// infinity to the upper end.
TEST(VoiceRate, ClampedForTheVoiceOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double host, voice;
    } cases[] = {
        {500.0, 1000.0},
        {1.0e6, 768000.0},
        {44100.0, 44100.0},
        {0.0, 1000.0},
        {-48000.0, 1000.0},
        {nan, 1000.0},
        {std::numeric_limits<double>::infinity(), 768000.0},
        {768000.0, 768000.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voiceRateFor(c.host), c.voice) << c.host;
}

TEST_F(EngineTest, PanBuffersFollowTheBlockSizeOnly)
{
    engine->prepare(256, 44100.0); // the default size, but nothing allocated yet
    ASSERT_EQ(engine->sequencer().panGainBuffer(0).size(), 256u);
    const double* left = engine->sequencer().panGainBuffer(0).data();
    // A block in "Arp" writes the pan gains.
    engine->setPlayMode(1.0f);
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    engine->process(nullptr, out, 256);
    const double gain = engine->sequencer().panGainBuffer(0)[3];
    ASSERT_NE(gain, 0.0);
    // With the same block size, prepare keeps the buffer's storage and contents, even when the
    // rate changes.
    engine->prepare(256, 48000.0);
    EXPECT_EQ(engine->sequencer().panGainBuffer(0).data(), left);
    EXPECT_EQ(engine->sequencer().panGainBuffer(0)[3], gain);
    // A larger block size reallocates the buffer, and the new one starts at zero.
    engine->prepare(1024, 48000.0);
    EXPECT_EQ(engine->sequencer().panGainBuffer(0).size(), 1024u);
    EXPECT_EQ(engine->sequencer().panGainBuffer(0)[3], 0.0);
    // Shrinking releases the storage instead of keeping the larger capacity.
    engine->prepare(64, 48000.0);
    EXPECT_EQ(engine->sequencer().panGainBuffer(1).size(), 64u);
    EXPECT_EQ(engine->sequencer().panGainBuffer(1).capacity(), 64u) << "the larger buffer is released";
}

// Here settingsValid serves as the sign that prepare ran, because prepare clears it.
TEST_F(EngineTest, SetSampleRateAndBlockSizeRunPrepareOnlyOnChange)
{
    engine->prepare(256, 44100.0);
    engine->updateVoiceSettings(); // the first refresh makes them valid
    engine->setSampleRate(44100.0);
    engine->setMaxBlockSize(256);
    EXPECT_TRUE(engine->monoVoice().settingsValid()) << "no prepare";

    engine->setSampleRate(96000.0);
    EXPECT_FALSE(engine->monoVoice().settingsValid());
    EXPECT_EQ(engine->blockSetup().sampleRate, 96000.0);
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 256);
    // 1% of 96000 is 960 frames.
    EXPECT_EQ(engine->effects().effectSwitchFade().length, 960);

    engine->updateVoiceSettings(); // the first refresh makes them valid
    engine->setMaxBlockSize(100);
    EXPECT_FALSE(engine->monoVoice().settingsValid());
    EXPECT_EQ(engine->blockSetup().maxBlockSize, 100);
    EXPECT_EQ(engine->blockSetup().sampleRate, 96000.0);
    EXPECT_EQ(engine->blockSetup().inputBuffer.size(), 100u);
}

// prepare must leave parameters, the preset name, pattern steps and lane steps as they were.
TEST_F(EngineTest, PrepareTouchesNoParameterPatternOrName)
{
    engine->setParameter(pid::CutOff, 0, 0.33);
    parts(*engine).editState().presetName = "Acid Line";
    float before[kNumParams];
    std::copy(std::begin(engine->params().values), std::end(engine->params().values), before);
    const int note = engine->currentPattern()->step(3)->note;
    engine->sharedLanes().lane(4)->setStepValue(2, 0.8);
    engine->prepare(333, 22050.0);
    for (int id = 0; id < kNumParams; ++id)
        EXPECT_EQ(engine->params().values[id], before[id]) << id;
    EXPECT_EQ(engine->editState().presetName, "Acid Line");
    EXPECT_EQ(engine->currentPattern()->step(3)->note, note);
    EXPECT_EQ(engine->sharedLanes().lane(4)->step(2)->value, 0.8);
}

TEST_F(EngineTest, PrepareEndsRunningFades)
{
    engine->prepare(256, 44100.0);
    // The switch is only requested here. The one-frame call below starts the fade, and prepare is
    // then expected to end it.
    parts(*engine).effects().requestEffectSwitch();
    float left = 0.5f, right = 0.5f;
    float* io[2] = {&left, &right};
    engine->processEffectSwitchFade(io, 1);
    ASSERT_TRUE(engine->effects().effectSwitchFade().isFading());
    engine->prepare(256, 44100.0);
    EXPECT_FALSE(engine->effects().effectSwitchFade().isFading());
}

} // namespace
} // namespace r7qx
