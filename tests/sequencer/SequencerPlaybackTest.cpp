/*
 * Playback tests that drive the engine through SequencerRig, which records audio, pan gains and
 * MIDI-out events by sample index. They cover step timing at several rates and block sizes, gate,
 * groove, speed, velocity, key transposing, pattern switching, host stop, loop and count-in,
 * reversed and slid steps, length changes, bad tempo and transport values, fine time and fine
 * tune, mono output, and block-size independence. At 44.1 kHz and 120 BPM a beat is 22050 samples
 * and a quarter-beat step is 5512.5, so steps start on 0, 5513, 11025 and 16538.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SequencerRig.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

// Notes 10 to 25. Each goes out on MIDI as the pattern note plus 35, so 45 to 60.
std::vector<int> sixteenNotes()
{
    std::vector<int> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back(10 + i);
    return notes;
}

// The sample at which a step that starts `beats` into the run sounds.
long sampleAt(double beats, double samplesPerBeat)
{
    // Rounds up: 0.25 beat at 22050 samples per beat is 5512.5, so it lands on 5513. At 48 kHz
    // steps fall exactly on multiples of 6000.
    return static_cast<long>(std::ceil(beats * samplesPerBeat));
}

struct TimingCase {
    double rate;
    int block;
};

class StepTiming : public ::testing::TestWithParam<TimingCase> {};

} // namespace

// Renders 4.6 beats, in blocks of 1, 37 or 512 samples. Note-on k must land on ceil(k * 0.25 *
// spb) whatever the block size. spb is rate * 60 / 120, which gives 22050 at 44.1 kHz.
TEST_P(StepTiming, StepsStartOnTheirSampleAtEveryBlockSize)
{
    const TimingCase c = GetParam();
    SequencerRig rig(c.rate, 512);
    rig.arpWithNotes(sixteenNotes());
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    const double spb = c.rate * 60.0 / 120.0;
    rig.render(static_cast<long>(4.6 * spb), c.block); // a bit more than one pass of 16 steps

    const std::vector<MidiOut> ons = rig.noteOns();
    // 19 note-ons: all 16 steps, plus steps 0..2 of the second pass at beats 4.0, 4.25 and 4.5,
    // all within 4.6 beats.
    ASSERT_GE(ons.size(), 19u);
    for (size_t k = 0; k < 19; ++k) {
        EXPECT_EQ(ons[k].sample, sampleAt(0.25 * static_cast<double>(k), spb)) << "step " << k;
        EXPECT_EQ(ons[k].note, 10 + static_cast<int>(k % 16) + 35);
    }
    if (c.rate == 44100.0) {
        EXPECT_EQ(ons[1].sample, 5513);
        EXPECT_EQ(ons[2].sample, 11025);
    }
    // MIDI-out events of every block are in time order and no note-on has velocity 0.
    for (size_t k = 1; k < rig.midi.size(); ++k)
        EXPECT_LE(rig.midi[k - 1].sample, rig.midi[k].sample);
    for (const MidiOut& m : ons)
        EXPECT_GT(m.velocity, 0);
    // Audio: finite, and sounding.
    double energy = 0.0;
    for (float y : rig.audioLeft) {
        ASSERT_TRUE(std::isfinite(y));
        energy += y * y;
    }
    // Sum of squares over the whole run. Any sounding note pushes it well past 1.
    EXPECT_GT(energy, 1.0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, StepTiming,
                         ::testing::Values(TimingCase{44100.0, 1}, TimingCase{44100.0, 37}, TimingCase{44100.0, 512},
                                           TimingCase{48000.0, 1}, TimingCase{48000.0, 37}, TimingCase{48000.0, 512}),
                         [](const ::testing::TestParamInfo<TimingCase>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_block" +
                                    std::to_string(info.param.block);
                         });

namespace {

// One run of a 16-step pattern at 120 BPM, 44.1 kHz, in 64-frame blocks.
class Playback : public ::testing::Test {
protected:
    // 44100 * 60 / 120 samples per beat.
    static constexpr double kSpb = 22050.0;
    SequencerRig rig{44100.0, 512};

    void start(const std::vector<int>& notes)
    {
        rig.arpWithNotes(notes);
        rig.hostPlay(true, 0.0);
        rig.engine->startSequencer();
    }
    Pattern& pattern(int i) { return *rig.engine->patterns().pattern(i); }
    // The sample of the first MIDI event matching status and note at or after `from`.
    long firstEvent(int status, int note, long from = 0) const
    {
        for (const MidiOut& m : rig.midi)
            if (m.status == status && m.note == note && m.sample >= from)
                return m.sample;
        // Returns -1 when no event matches.
        return -1;
    }
};

} // namespace

struct GateCase {
    double gate;
    long noteLength; // samples from note-on to note-off at 44.1 kHz, 120 BPM
};

class GateLength : public Playback, public ::testing::WithParamInterface<GateCase> {};

// With VcaMode 0 the voice follows the gate. The note length is 406 + 4410 * gate samples, so
// gates 0, 0.5 and 1.0 give 406, 2611 and 4816.
TEST_P(GateLength, NoteEndsAtTheGateTime)
{
    const GateCase c = GetParam();
    rig.engine->setParameter(pid::Gate, 0, c.gate);
    rig.engine->setParameter(pid::VcaMode, 0, 0.0); // the VCA follows the gate
    start(std::vector<int>(16, 25));
    rig.render(2 * 5513 + 100, 64);
    // Note 25 plus 35 is 60. The second note-on is searched from sample 1, so it finds step 1, and
    // its note-off is searched from that note-on.
    const long on0 = firstEvent(0x90, 60), off0 = firstEvent(0x80, 60);
    const long on1 = firstEvent(0x90, 60, 1), off1 = firstEvent(0x80, 60, on1);
    EXPECT_EQ(on0, 0);
    EXPECT_EQ(off0 - on0, c.noteLength);
    EXPECT_EQ(on1, 5513);
    EXPECT_EQ(off1 - on1, c.noteLength);
    // The voice's gate follows: the level falls away after the note-off.
    const double held = rms(rig.audioLeft, on1 + 50, off1);
    const double released = rms(rig.audioLeft, off1 + 300, on1 + 5512);
    EXPECT_GT(held, 0.01);
    EXPECT_LT(released, 0.2 * held);
}

INSTANTIATE_TEST_SUITE_P(Gates, GateLength,
                         ::testing::Values(GateCase{0.0, 406}, GateCase{0.5, 2611}, GateCase{1.0, 4816}),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                             // Gate times ten, so the cases are named gate0, gate5 and gate10.
                             return "gate" + std::to_string(static_cast<int>(info.param.gate * 10));
                         });

// Groove 1.0 delays odd steps by 0.09375 beat: step 1 lands on ceil(0.34375 * 22050) = 7580, while
// steps 0 and 2 stay on the grid.
TEST_F(Playback, GrooveDelaysOddStepsOnly)
{
    rig.engine->setParameter(pid::Groove, 0, 1.0);
    start(sixteenNotes());
    rig.render(20000, 64);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_GE(ons.size(), 4u);
    EXPECT_EQ(ons[0].sample, 0);
    EXPECT_EQ(ons[1].sample, sampleAt(0.25 + 0.09375, kSpb));
    EXPECT_EQ(ons[2].sample, sampleAt(0.5, kSpb));
    EXPECT_EQ(ons[3].sample, sampleAt(0.75 + 0.09375, kSpb));
}

struct SpeedCase {
    int item; // "SeqSpeed Select" item
    double stepSamples;
};

class StepSpeed : public Playback, public ::testing::WithParamInterface<SpeedCase> {};

// The item over 6 sets the speed select. The step length is one beat at item 0 and halves from
// item 5 to item 6. Rendering 3.5 steps gives exactly four note-ons, at ceil(k * stepSamples).
TEST_P(StepSpeed, StepLengthFollowsTheSpeedFactor)
{
    const SpeedCase c = GetParam();
    rig.engine->setParameter(pid::SeqSpeedSelect, 0, c.item / 6.0);
    start(sixteenNotes());
    rig.render(static_cast<long>(3.5 * c.stepSamples), 37);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 4u);
    for (size_t k = 0; k < ons.size(); ++k)
        EXPECT_EQ(ons[k].sample, static_cast<long>(std::ceil(static_cast<double>(k) * c.stepSamples)));
}

INSTANTIATE_TEST_SUITE_P(Items, StepSpeed,
                         ::testing::Values(SpeedCase{0, 22050.0}, SpeedCase{1, 11025.0}, SpeedCase{2, 7350.0},
                                           SpeedCase{3, 5512.5}, SpeedCase{5, 2756.25}, SpeedCase{6, 1378.125}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) {
                             return "item" + std::to_string(info.param.item);
                         });

// VelocityAccent 1.0 gives 127 on the accented step 0, and VelocityNoAccent 0.5 gives 64. Lowered
// to 0.0, it still gives velocity 1.
TEST_F(Playback, AccentsChooseTheVelocity)
{
    rig.engine->setParameter(pid::VelocityAccent, 0, 1.0);
    rig.engine->setParameter(pid::VelocityNoAccent, 0, 0.5);
    start({20, 21, 22, 23});
    pattern(0).setAccent(1, 0);
    rig.render(5513 + 10, 64);
    rig.engine->setParameter(pid::VelocityNoAccent, 0, 0.0); // never a velocity-0 note-on
    rig.render(5513, 64);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].velocity, 127);
    EXPECT_EQ(ons[1].velocity, 64);
    EXPECT_EQ(ons[2].velocity, 1);
}

// A held key transposes by its distance from 60. Key 48 starts the sequencer at -12, so note 25
// comes out as 25 + 35 - 12 = 48. Key 95 adds 35 to step 2, giving 60 + 35 + 35 = 130, which
// clamps to 95. Releasing key 95 brings back key 48's transpose. Releasing the last key stops the
// sequencer.
TEST_F(Playback, HeldKeysTransposeAndStartAndStop)
{
    rig.arpWithNotes({25, 25, 60, 25});
    rig.hostPlay(true, 0.0);
    rig.engine->noteOn(48, 100, 0); // starts with transpose -12
    rig.render(5600, 64);
    rig.engine->noteOn(95, 100, 0);
    rig.render(5513, 64); // step 2: note 60 + 35 + 35 clamps to 95
    rig.engine->noteOff(95, 0, 0);
    rig.render(5513, 64); // back to key 48
    EXPECT_TRUE(rig.engine->sequencer().running());
    rig.engine->noteOff(48, 0, 0);
    rig.render(3000, 64);
    EXPECT_FALSE(rig.engine->sequencer().running());
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(ons[0].note, 48);
    EXPECT_EQ(ons[1].note, 48); // the key arrived after step 1 started
    EXPECT_EQ(ons[2].note, 95);
    EXPECT_EQ(ons[3].note, 48);
    // Every note that went out also ended.
    for (const MidiOut& on : ons)
        EXPECT_GE(firstEvent(0x80, on.note, on.sample), on.sample);
    // After the stop, no note is left sounding on the MIDI feed.
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE(rig.engine->feed().midiNoteSounding(n)) << n;
}

// Note 5 sent while running marks a pending switch to pattern 5. The next block applies it at its
// first sample, 2000: note 45 ends there and pattern 5 starts its step 0 with note 50 + 35 = 85.
// The crossfade lasts 882 samples, 20 ms at 44.1 kHz, and the new pattern's grid counts from the
// switch.
TEST_F(Playback, PatternSwitchByNoteCrossfadesAtTheNextSample)
{
    start(sixteenNotes());
    Pattern& five = pattern(5);
    for (int i = 0; i < 16; ++i)
        five.setNote(50, i);
    rig.render(2000, 50);
    rig.engine->noteOn(5, 100, 0); // pattern select
    EXPECT_TRUE(rig.engine->sequencer().switchPending());
    rig.runBlock(64);
    EXPECT_EQ(rig.engine->currentPatternIndex(), 5);
    EXPECT_EQ(rig.engine->monoVoice().crossfade().crossfadeLength, 882); // 20 ms
    EXPECT_EQ(firstEvent(0x80, 45), 2000);                               // the old step ends where the switch happens
    EXPECT_EQ(firstEvent(0x90, 85), 2000);                               // and the new pattern starts at its step 0
    rig.render(5513, 64);
    EXPECT_EQ(firstEvent(0x90, 85, 2001), 2000 + 5513);

    rig.engine->noteOn(10, 100, 0); // patterns above 7 clamp to 7 in "Arp"
    rig.runBlock(64);
    EXPECT_EQ(rig.engine->currentPatternIndex(), 7);
}

// PatternTrigger 3/31 selects pattern 3. While running, the switch waits for the next block. When
// stopped, 6/31 applies inside setParameter itself.
TEST_F(Playback, PatternTriggerParameterSwitchesWhileRunningAndAtOnceWhenStopped)
{
    start(sixteenNotes());
    rig.render(1000, 64);
    rig.engine->setParameter(pid::PatternTrigger, 0, 3.0 / 31.0);
    EXPECT_EQ(rig.engine->currentPatternIndex(), 0);
    rig.runBlock(64);
    EXPECT_EQ(rig.engine->currentPatternIndex(), 3);
    rig.engine->stopSequencer();
    rig.runBlock(64);
    rig.engine->setParameter(pid::PatternTrigger, 0, 6.0 / 31.0);
    EXPECT_EQ(rig.engine->currentPatternIndex(), 6);
}

// A host stop at the current musical time stops and idles the sequencer and ends note 45 at sample
// 2000. A later host start leaves it stopped, so the first note-on stays the only one.
TEST_F(Playback, HostStopStopsTheSequencerAndHostStartDoesNotStartIt)
{
    start(sixteenNotes());
    rig.render(2000, 50);
    rig.hostPlay(false, rig.engine->transport().projectTimeMusic);
    rig.runBlock(64);
    EXPECT_FALSE(rig.engine->sequencer().running());
    EXPECT_TRUE(rig.engine->sequencer().idle());
    EXPECT_EQ(firstEvent(0x80, 45), 2000); // the sounding note ends at the stop
    rig.hostPlay(true, 0.0);
    rig.render(12000, 64);
    EXPECT_FALSE(rig.engine->sequencer().running());
    EXPECT_EQ(rig.noteOns().size(), 1u);
    for (float y : rig.audioLeft)
        ASSERT_TRUE(std::isfinite(y));
}

// The loop from beat 0 to 1 holds four steps, so the notes repeat 45 to 48. The sample grid keeps
// counting in absolute samples, for example 27563 = ceil(1.25 * 22050).
TEST_F(Playback, HostLoopJumpsBackWithTheHost)
{
    rig.loop(0.0, 1.0); // the first four steps
    start(sixteenNotes());
    rig.render(2 * 22050 + 6000, 37);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_GE(ons.size(), 10u);
    const long expected[10] = {0, 5513, 11025, 16538, 22050, 27563, 33075, 38588, 44100, 49613};
    for (size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(ons[k].sample, expected[k]) << k;
        EXPECT_EQ(ons[k].note, 45 + static_cast<int>(k % 4)) << k;
    }
}

// Notes 10, 20, 30 and 40, plus 35, come out last first: 75, 65, 55, 45.
TEST_F(Playback, ReversedPlaybackRunsTheNotesBackwards)
{
    rig.engine->setParameter(pid::ReversePattern, 0, 1.0);
    start({10, 20, 30, 40});
    rig.render(4 * 5513 - 10, 64);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(ons[0].note, 75);
    EXPECT_EQ(ons[1].note, 65);
    EXPECT_EQ(ons[2].note, 55);
    EXPECT_EQ(ons[3].note, 45);
}

// setSlide takes the value and then the step, so steps 0 and 1 slide. Just after step 1 starts,
// the voice is still gated and gliding from 45 toward 55, so its pitch lies between the two.
TEST_F(Playback, SlidStepsHoldTheGateAndGlideWithoutRetrigger)
{
    rig.engine->setParameter(pid::Portamento, 0, 0.0);
    start({10, 20, 20, 30});
    pattern(0).setSlide(1, 0);
    pattern(0).setSlide(1, 1);
    rig.render(5513 + 20, 64);
    // Step 1 glides from note 45 to 55 through the slide input: no retrigger, no crossfade.
    const VoiceState& v = rig.engine->monoVoice().liveVoice();
    EXPECT_TRUE(v.gate);
    EXPECT_TRUE(v.slide);
    EXPECT_FALSE(rig.engine->voiceCrossfadeRunning());
    EXPECT_GT(v.noteTime, 0.1); // the note time runs on from step 0
    EXPECT_GT(v.pitch, 45.0);
    EXPECT_LT(v.pitch, 55.0);
    // Renders on to 3000 samples past step 3's start at 16538.
    rig.render(16538 + 3000 - rig.rendered, 64);

    // MIDI: the slid note ends right after the next one starts, at its sample; an equal next
    // note is tied.
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].note, 45);
    EXPECT_EQ(ons[1].note, 55);
    EXPECT_EQ(ons[1].sample, 5513);
    EXPECT_EQ(firstEvent(0x80, 45), ons[1].sample);
    EXPECT_EQ(ons[2].note, 65);
    EXPECT_EQ(ons[2].sample, 16538);
    // Step 2 repeats note 20 and is slid into, so note 55 is tied across it. The note ends at step
    // 2's start plus 2611, the same length as gate 0.5.
    EXPECT_EQ(firstEvent(0x80, 55), 11025 + 2611); // tied through step 2, which ends at its gate
    EXPECT_EQ(firstEvent(0x80, 65), 16538 + 2611);
}

// At 3.6 beats step 14 is playing. Cutting the length to 4 wraps the clock into four steps without
// firing the skipped steps: at most one new note-on in that block, and at most three after two
// more steps.
TEST_F(Playback, ShorteningARunningPatternWrapsWithoutABurst)
{
    start(sixteenNotes());
    rig.render(static_cast<long>(3.6 * kSpb), 64);
    const size_t before = rig.noteOns().size();
    // The length moves to 4 in the next block, as the pattern check after runBlock shows.
    rig.engine->setParameter(pid::NbStep, 0, 3.0 / 64.0); // 4 steps
    rig.runBlock(64);
    EXPECT_EQ(pattern(0).length(), 4);
    EXPECT_LE(rig.noteOns().size(), before + 1);
    rig.render(2 * 5513, 64);
    EXPECT_LE(rig.noteOns().size(), before + 3);
}

// Tempo 0, a negative tempo, NaN and infinity each run a block. Back at 120 BPM, step 3 lands on
// ceil(0.75 * 22050) = 16538, as in an unbroken run, and the audio stays finite.
TEST_F(Playback, UnusableTempoKeepsTheLastOne)
{
    start(sixteenNotes());
    for (double bad : {0.0, -30.0, std::nan(""), HUGE_VAL}) {
        parts(*rig.engine).transport().tempo = bad;
        parts(*rig.engine).blockSetup().hostTempo = bad;
        rig.runBlock(64);
    }
    rig.setTempo(120.0);
    parts(*rig.engine).blockSetup().hostTempo = 0.0;
    rig.render(3 * 5513, 64);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(ons[3].sample, sampleAt(0.75, kSpb));
    for (float y : rig.audioLeft)
        ASSERT_TRUE(std::isfinite(y));
}

// A negative host position keeps the sequencer running but holds its clock and releases the
// sounding note. Back at 0, the clock continues, and the next step sounds within 5000 samples.
TEST_F(Playback, CountInHoldsTheClockAndReleasesTheNote)
{
    start(sixteenNotes());
    rig.render(1000, 64);
    rig.hostPlay(true, -2.0);
    rig.render(4000, 64);
    EXPECT_EQ(rig.noteOns().size(), 1u);
    EXPECT_GT(firstEvent(0x80, 45), 0);
    EXPECT_FALSE(rig.engine->monoVoice().liveVoice().gate);
    EXPECT_TRUE(rig.engine->sequencer().running());
    for (float y : rig.audioLeft)
        ASSERT_TRUE(std::isfinite(y));
    rig.hostPlay(true, 0.0);
    rig.render(5000, 64);
    EXPECT_EQ(rig.noteOns().size(), 2u); // the clock went on from where it was
}

// Idle blocks give unity gains. With step 1 hard left, the right gain is still 1.0 on step 0's
// last sample, has started falling ten samples into step 1, and is 0 after 600 samples (10 ms is
// 441). No sample changes by 0.1 or more.
TEST_F(Playback, PanGainsExistForEveryFrameAndFadeAtStepStarts)
{
    // Idle "Arp" blocks: unity.
    rig.arpWithNotes({10, 20});
    rig.runBlock(64);
    for (size_t i = 0; i < rig.panLeft.size(); ++i) {
        EXPECT_EQ(rig.panLeft[i], 1.0);
        EXPECT_EQ(rig.panRight[i], 1.0);
    }
    pattern(0).setPan(1, 0.0f); // step 1 hard left
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    rig.panLeft.clear();
    rig.panRight.clear();
    rig.render(5513 + 1000, 64);
    EXPECT_EQ(rig.panRight[5512], 1.0);
    EXPECT_LT(rig.panRight[5513 + 10], 1.0); // the fade has begun
    EXPECT_GT(rig.panRight[5513 + 10], 0.0);
    EXPECT_NEAR(rig.panRight[5513 + 600], 0.0, 1e-6); // and ended after 10 ms
    EXPECT_EQ(rig.panLeft[5513 + 600], 1.0);
    for (size_t i = 1; i < rig.panRight.size(); ++i) // no jumps
        EXPECT_LT(std::abs(rig.panRight[i] - rig.panRight[i - 1]), 0.1);
}

// Step 10 is playing when a 2-step pattern is copied into slot 0. Over three steps' worth of
// samples, the clock wraps into the short pattern and gives three or four note-ons.
TEST_F(Playback, ReplacingThePlayingPatternIsSafe)
{
    start(sixteenNotes());
    rig.render(5513 * 10, 512);
    Pattern shorter(2);
    const size_t before = rig.noteOns().size();
    rig.engine->patterns().setPattern(0, shorter); // as a state load or import does
    rig.render(5513 * 3, 512);
    EXPECT_EQ(rig.engine->currentPattern()->length(), 2);
    // The clock wraps into the two steps at once and plays on: one start there, then one per step.
    EXPECT_GE(rig.noteOns().size(), before + 3);
    EXPECT_LE(rig.noteOns().size(), before + 4);
    for (float y : rig.audioLeft)
        ASSERT_TRUE(std::isfinite(y));
}

// Fine time 0.0 moves a step 0.125 beat early and 1.0 moves it 0.125 beat late. Step 2 lands on
// ceil(0.375 * 22050) = 8269 and step 3 on ceil(0.875 * 22050) = 19294.
TEST_F(Playback, FineTimeMovesTheStepStart)
{
    start({10, 20, 30, 40});
    pattern(0).setFineTime(2, 0.0f); // 0.125 beat early
    pattern(0).setFineTime(3, 1.0f); // 0.125 beat late
    rig.render(22000, 64);
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(ons[2].sample, sampleAt(0.5 - 0.125, kSpb));
    EXPECT_EQ(ons[3].sample, sampleAt(0.75 + 0.125, kSpb));
}

TEST_F(Playback, FineTuneShiftsThePitchByUpToASemitone)
{
    // Counts upward zero crossings of the left output from sample 500 to 4499 for one fine-tune
    // value. Fine tune 1.0 against 0.5 must raise the count by about one semitone, 2^(1/12) ≈
    // 1.0595, within 0.012.
    auto risingCrossings = [](float fineTune) {
        SequencerRig r(44100.0, 512);
        r.engine->setParameter(pid::Gate, 0, 1.0);
        r.arpWithNotes({60, 60});
        r.engine->patterns().pattern(0)->setFineTune(0, fineTune);
        r.hostPlay(true, 0.0);
        r.engine->startSequencer();
        r.render(4500, 128);
        int count = 0;
        for (size_t i = 500; i + 1 < 4500; ++i)
            count += r.audioLeft[i] <= 0.0f && r.audioLeft[i + 1] > 0.0f;
        return count;
    };
    const double ratio = static_cast<double>(risingCrossings(1.0f)) / risingCrossings(0.5f);
    EXPECT_NEAR(ratio, std::pow(2.0, 1.0 / 12.0), 0.012);
}

// An infinite loop end, an infinite position and a NaN position each run a block. With the loop
// off and the position back at 0, two steps' worth of samples gives at least two note-ons.
TEST_F(Playback, GarbageTransportValuesNeverStopTheClockForGood)
{
    start(sixteenNotes());
    rig.loop(1e300, HUGE_VAL);
    rig.hostPlay(true, HUGE_VAL);
    rig.render(1000, 64);
    rig.hostPlay(true, std::nan(""));
    rig.render(1000, 64);
    parts(*rig.engine).transport().cycleActive = false;
    rig.hostPlay(true, 0.0);
    rig.render(5513 * 2, 64);
    EXPECT_GE(rig.noteOns().size(), 2u);
    for (float y : rig.audioLeft)
        ASSERT_TRUE(std::isfinite(y));
}

// With outputChannels 1 the right buffer pointer is null, so only the left buffer is written and
// must carry sound.
TEST_F(Playback, MonoOutputWritesOnlyTheLeftChannel)
{
    parts(*rig.engine).blockSetup().outputChannels = 1;
    start(sixteenNotes());
    std::vector<float> mono(256, 0.0f);
    float* outs[2] = {mono.data(), nullptr};
    double energy = 0.0;
    for (int b = 0; b < 8; ++b) {
        rig.engine->updateVoiceSettings();
        rig.engine->runSequencerBlock(nullptr, outs, 256);
        for (float y : mono)
            energy += std::abs(y);
    }
    EXPECT_GT(energy, 1.0);
    // And the keyboard loop, too.
    rig.engine->setParameter(pid::SyncType, 0, 0.6);
    // The note-on is written between the ring reset and closeNoteEventRings, then the next block
    // opens the voice's gate.
    rig.engine->resetNoteEventRing();
    rig.engine->noteOn(60, 100, 0);
    rig.engine->closeNoteEventRings();
    rig.engine->runSequencerBlock(nullptr, outs, 256);
    EXPECT_TRUE(rig.engine->monoVoice().liveVoice().gate);
}

namespace {

// Everything a run leaves: audio, pan gains, MIDI out and the ramped parameter, for a pattern
// with every kind of step (rests, slides, accents, fine time, fine tune, pan) under a host loop,
// with a stepping "CUTOFF" lane and, optionally, a ramping "RES" lane.
struct BusyRun {
    // Left and right audio for every rendered sample.
    std::vector<float> left, right;
    std::vector<double> panLeft, panRight;
    std::vector<MidiOut> midi;
    // The Resonance value at the end of the run, which the "RES" lane drives when ramp is on.
    float resonance;
};

// A 12-step pattern with rests on steps 1 and 6, slides on 2 and 3, an accent on 4, fine time on 5
// and 7, fine tune on 4 and 9, and pan on 3 and 8. It plays under gate 0.7 and groove 0.3. Three
// seconds are rendered in the given block size, with a host loop of 2.5 beats (ten steps).
BusyRun renderBusyPattern(int block, bool reversed, bool ramp)
{
    SequencerRig rig(44100.0, 512);
    rig.arpWithNotes({10, 0, 22, 22, 31, 15, 0, 27, 12, 40, 18, 25});
    Pattern& p = *rig.engine->patterns().pattern(0);
    p.setSlide(1, 2);
    p.setSlide(1, 3);
    p.setAccent(1, 4);
    p.setFineTime(5, 0.0f);
    p.setFineTime(7, 0.9f);
    p.setFineTune(4, 0.8f);
    p.setFineTune(9, 0.1f);
    p.setPan(3, 0.0f);
    p.setPan(8, 0.85f);
    rig.engine->setParameter(pid::Gate, 0, 0.7);
    rig.engine->setParameter(pid::Groove, 0, 0.3);
    rig.engine->setParameter(pid::ReversePattern, 0, reversed ? 1.0 : 0.0);
    for (int lane : {2, 3}) { // "CUTOFF", "RES"
        if (lane == 3 && !ramp)
            continue;
        StepLane& l = *rig.engine->activeLaneSet()->lane(lane);
        for (int i = 0; i < 32; ++i)
            l.setStepValue(i, 0.2 + 0.05 * ((i * 7) % 13));
        l.active = true;
        l.off = false;
        l.interpolate = true;
    }
    rig.loop(0.0, 2.5);
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    rig.render(3 * 44100, block);
    BusyRun run{rig.audioLeft, rig.audioRight, rig.panLeft, rig.panRight, rig.midi, 0.0f};
    run.resonance = rig.engine->params().values[pid::Resonance];
    return run;
}

} // namespace

// Blocks pass their quiet stretches at once; every sample still plays as it does when each
// sample is a block of its own, the "RES" ramp included (it heads for the step after the one
// played at its sample, whatever the block's length).
TEST(BusyPattern, PlaysInBlocksExactlyAsSampleBySample)
{
    // For each mix of ramp and reversed, block sizes 61 and 512 must match block size 1 exactly.
    // That covers every audio and pan sample, the final Resonance, and every MIDI event's status,
    // note, velocity and sample.
    for (bool ramp : {false, true}) {
        for (bool reversed : {false, true}) {
            const BusyRun single = renderBusyPattern(1, reversed, ramp);
            ASSERT_GT(single.midi.size(), 20u);
            for (int block : {61, 512}) {
                SCOPED_TRACE(testing::Message() << "block " << block << " reversed " << reversed << " ramp " << ramp);
                const BusyRun run = renderBusyPattern(block, reversed, ramp);
                ASSERT_EQ(run.left.size(), single.left.size());
                size_t audioDiffers = 0;
                size_t panDiffers = 0;
                for (size_t i = 0; i < single.left.size(); ++i) {
                    audioDiffers += (run.left[i] != single.left[i] || run.right[i] != single.right[i]) ? 1 : 0;
                    panDiffers +=
                        (run.panLeft[i] != single.panLeft[i] || run.panRight[i] != single.panRight[i]) ? 1 : 0;
                }
                EXPECT_EQ(audioDiffers, 0u);
                EXPECT_EQ(panDiffers, 0u);
                EXPECT_EQ(run.resonance, single.resonance);
                ASSERT_EQ(run.midi.size(), single.midi.size());
                for (size_t k = 0; k < run.midi.size(); ++k) {
                    EXPECT_EQ(run.midi[k].status, single.midi[k].status) << k;
                    EXPECT_EQ(run.midi[k].note, single.midi[k].note) << k;
                    EXPECT_EQ(run.midi[k].velocity, single.midi[k].velocity) << k;
                    EXPECT_EQ(run.midi[k].sample, single.midi[k].sample) << k;
                }
            }
        }
    }
}
