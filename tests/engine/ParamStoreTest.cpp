/*
 * Tests the engine's parameter store, the single entry point that every parameter write goes
 * through. It covers the checks that reject non-finite input and out-of-range ids, and the ids
 * whose values get snapped. It also covers mirrored and computed ids, how writes reach the
 * per-pattern or shared snapshots, and the side effects a store triggers in the sequencer,
 * effects, lanes and editor state. Side effects are checked through the test-access `parts()` view
 * and the flags the feed raises, which `takeTimerFlag` clears once read. Lane recording and
 * deferred audio-thread work build on the same store, so each case sets up state first, clears the
 * flags, writes one value and then inspects the result.
 */
#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace r7qx {
namespace {

// Fixture giving each test its own heap-allocated engine, so tests never share parameter, lane or
// flag state.
class ParamStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    // Alias used by every test body. It is bound to the object `engine` owns, so it stays valid
    // for the fixture's lifetime as long as `engine` is never reset.
    SynthEngine& e = *engine;

    // Takes all five timer flags and the pending effect-switch request. A later `timerFlagRaised`
    // check can then only pass because of a write made after this call.
    void clearFlags()
    {
        for (TimerFlag f : {kTimerPatternData, kTimerLanePosition, kTimerLaneState, kTimerParameters, kTimerWaveform})
            parts(e).feed().takeTimerFlag(f);
        parts(e).effects().takeEffectSwitchRequest();
    }
};

// ---- Entry checks and normalisations ----

TEST_F(ParamStoreTest, Normalisations)
{
    // Each row is an id, the value written as an edit (second argument 0), and the float the store
    // must hold afterwards.
    const struct {
        int id;
        double value;
        float stored;
    } cases[] = {
        {pid::SyncType, 0.8, static_cast<float>(0.6666666666666666)},
        {pid::SyncType, 0.84, 1.0f},
        {pid::SyncType, 0.8333333333333334, 1.0f},
        {pid::SyncType, 0.8333333333333333, static_cast<float>(0.6666666666666666)},
        {pid::SyncType, -4.0, static_cast<float>(0.6666666666666666)},
        {pid::MultiParamPattern, 1.0, 0.0f},
        {pid::MultiSeqPattern, 0.7, 0.0f},
        {pid::CutOff, 0.25, 0.25f},
        {pid::CutOff, 1.5, 1.5f}, // the store does not clamp
    };
    // Checks both the live value and `lastEdited`, since an edit updates both. The SyncType rows
    // pin the snap boundary: 0.8333333333333334 goes to Arp (1.0), while the double just below it,
    // and anything lower including -4, goes to MIDI In (2/3).
    for (const auto& c : cases) {
        e.setParameter(c.id, 0, c.value);
        EXPECT_EQ(e.getParameter(c.id), c.stored) << c.id << " " << c.value;
        EXPECT_EQ(e.params().lastEdited[c.id], c.stored) << c.id;
    }
    // MultiParamPattern always stores 0, and that 0 must reach every pattern's snapshot, not only
    // the current one.
    e.setParameter(pid::MultiParamPattern, 0, 1.0);
    for (int p = 0; p < SynthEngine::kNumPatterns; ++p)
        EXPECT_EQ(e.params().snapshots[p][pid::MultiParamPattern], 0.0f);
}

TEST_F(ParamStoreTest, RejectedInputsChangeNothing)
{
    // NaN and both infinities must be refused before anything is stored.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case is an id paired with a value that must leave both the live slot and pattern 0's
    // snapshot untouched. 1e300 is finite as a double but too large for a float, so it counts as a
    // rejected input too.
    const struct {
        int id;
        double value;
    } cases[] = {
        {pid::CutOff, nan},   {pid::CutOff, inf},         {pid::CutOff, -inf},         {pid::CutOff, 1e300},
        {pid::NbStep, nan},   {pid::PatternTrigger, nan}, {pid::SeqSpeedSelect, -inf}, {pid::Waveform2, nan},
        {pid::SyncType, nan}, {pid::RandomAssign, inf},
    };
    // Reads the slot and snapshot before each write so the comparison holds whatever earlier cases
    // left behind.
    for (const auto& c : cases) {
        const float before = e.params().values[c.id];
        const float snapshot = e.params().snapshots[0][c.id];
        e.setParameter(c.id, 0, c.value);
        EXPECT_EQ(e.params().values[c.id], before) << c.id;
        EXPECT_EQ(e.params().snapshots[0][c.id], snapshot) << c.id;
    }
    // The rejected NbStep and SyncType writes must not queue a new length or leave MIDI In mode
    // either.
    EXPECT_EQ(e.sequencer().pendingLength(), 0);
    EXPECT_EQ(e.playMode(), kPlayModeMidiIn);
    // 194 is one past the last id, and INT_MIN checks that a negative index is refused rather than
    // wrapped. `getParameter` reports 0 for any id outside the table.
    for (int id : {-1, 194, 1000, std::numeric_limits<int>::min()}) {
        e.setParameter(id, 0, 0.5); // ignored, no out-of-bounds write
        EXPECT_EQ(e.getParameter(id), 0.0f) << id;
    }
}

TEST_F(ParamStoreTest, DecayMirrors)
{
    // EnvIIDecay and Decay mirror each other in both directions, so a write to either id shows up
    // in the other.
    e.setParameter(pid::EnvIIDecay, 0, 0.7);
    EXPECT_EQ(e.getParameter(pid::Decay), 0.7f);
    e.setParameter(pid::Decay, 0, 0.2);
    EXPECT_EQ(e.getParameter(pid::EnvIIDecay), 0.2f);
    // SubOctaveLegacy maps onto SubOctave: a legacy 1 gives 1, and a legacy 0 gives the centre
    // value 0.5 rather than 0.
    e.setParameter(pid::SubOctaveLegacy, 0, 1.0);
    EXPECT_EQ(e.getParameter(pid::SubOctave), 1.0f);
    e.setParameter(pid::SubOctaveLegacy, 0, 0.0);
    EXPECT_EQ(e.getParameter(pid::SubOctave), 0.5f);
}

TEST_F(ParamStoreTest, SnapshotWrites)
{
    // Selecting pattern 5 first shows that a per-pattern write lands only in the current pattern's
    // snapshot.
    e.selectPattern(5);
    ASSERT_EQ(e.currentPatternIndex(), 5);
    e.setParameter(pid::CutOff, 0, 0.125);     // per pattern
    e.setParameter(pid::PatternSync, 0, 0.25); // shared
    for (int p = 0; p < SynthEngine::kNumPatterns; ++p) {
        // Every other pattern keeps CutOff's start value of 0.7, while the shared PatternSync
        // value appears in all snapshots.
        EXPECT_EQ(e.params().snapshots[p][pid::CutOff], p == 5 ? 0.125f : 0.7f) << p;
        EXPECT_EQ(e.params().snapshots[p][pid::PatternSync], 0.25f) << p;
    }
    // Pattern Trigger is shared: the switch it causes still writes all snapshots.
    e.setParameter(pid::PatternTrigger, 0, 3.0 / 31.0);
    for (int p = 0; p < SynthEngine::kNumPatterns; ++p)
        EXPECT_EQ(e.params().snapshots[p][pid::PatternTrigger], static_cast<float>(3.0 / 31.0));
}

TEST_F(ParamStoreTest, ComputedIds)
{
    // The host tempo id reports tempo divided by 2000, so the start value 0.06 corresponds to 120
    // BPM.
    EXPECT_FLOAT_EQ(e.getParameter(pid::HostTempo), 0.06f);
    parts(e).blockSetup().hostTempo = 150.0;
    // 150 BPM gives 150 / 2000 = 0.075.
    EXPECT_EQ(e.getParameter(pid::HostTempo), static_cast<float>(150.0 / 2000.0));
    EXPECT_EQ(e.getParameter(pid::HostPlaying), 0.0f);
    // A block with the host playing from the song start.
    e.prepare(64, 44100.0);
    parts(e).transport().playing = true;
    parts(e).transport().tempo = 150.0;
    parts(e).transport().projectTimeMusic = 0.0;
    float left[64] = {};
    float right[64] = {};
    float* out[2] = {left, right};
    e.process(nullptr, out, 64);
    EXPECT_EQ(e.getParameter(pid::HostPlaying), 1.0f);
    EXPECT_EQ(e.getParameter(pid::InternalPlaying), 0.0f);
    // InternalPlaying follows the engine's own sequencer, which only runs here after switching to
    // Arp mode (1.0) and starting it.
    e.setPlayMode(1.0f);
    e.startSequencer();
    EXPECT_EQ(e.getParameter(pid::InternalPlaying), 1.0f);
    // The stored slot is not what these ids report.
    e.setParameter(pid::HostTempo, 0, 0.9);
    EXPECT_EQ(e.getParameter(pid::HostTempo), static_cast<float>(150.0 / 2000.0));
}

// ---- Side effects ----

struct SideEffectCase {
    // Shown by SCOPED_TRACE so a failing expectation names its case.
    const char* name;
    int id;
    double value;
    // Runs on the fresh engine before the write, for example to change mode or run a block.
    std::function<void(SynthEngine&)> setup;
    // Inspects the engine after the single `setParameter` edit of `value` to `id`.
    std::function<void(const SynthEngine&)> check;
};

// Each case on a fresh engine: set up, store the value as an edit, check the engine's state.
void runSideEffectCases(const std::vector<SideEffectCase>& cases)
{
    // Each case builds a new engine, so state left by one case cannot mask or cause a failure in
    // another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_unique<SynthEngine>();
        // Clears the effect-switch request the constructor leaves, so `effectSwitchPending` checks
        // start from false.
        parts(*fresh).effects().takeEffectSwitchRequest();
        c.setup(*fresh);
        // The PatternData and LaneState flags are taken after `setup`, so flags raised during
        // setup (for example by `selectPattern`) are not mistaken for effects of the write.
        parts(*fresh).feed().takeTimerFlag(r7qx::kTimerPatternData);
        parts(*fresh).feed().takeTimerFlag(r7qx::kTimerLaneState);
        fresh->setParameter(c.id, 0, c.value);
        c.check(*fresh);
    }
}

// Setup for cases that need only a fresh engine.
const auto none = [](SynthEngine&) {};

TEST(SideEffects, Sequencer)
{
    // The three gate cases lie on one line, offset = 2204 − 4408 × value: 0 gives 2204, 0.25 gives
    // 1102 and 1 gives -2204.
    runSideEffectCases({
        {"gate 0.25", pid::Gate, 0.25, none, [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().gateOffset(), 1102); }},
        {"gate 1", pid::Gate, 1.0, none, [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().gateOffset(), -2204); }},
        {"gate 0", pid::Gate, 0.0, none, [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().gateOffset(), 2204); }},
        {"groove", pid::Groove, 1.0,
         [](SynthEngine& s) {
             // A block start carries out the retime the construction asked for.
             s.prepare(64, 44100.0);
             float l[64] = {};
             float r[64] = {};
             float* out[2] = {l, r};
             s.process(nullptr, out, 64);
             // Confirms the construction-time retime was consumed, so the check that follows can
             // only see a request raised by the Groove write.
             ASSERT_FALSE(s.sequencer().retimeRequested());
         },
         [](const SynthEngine& s) {
             EXPECT_EQ(s.sequencer().groove(), 0.09375);
             EXPECT_TRUE(s.sequencer().retimeRequested());
         }},
        {"nb step 0", pid::NbStep, 0.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().pendingLength(), 1); }},
        {"nb step 1", pid::NbStep, 1.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().pendingLength(), 64); }},
        {"nb step default", pid::NbStep, 0.234375, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().pendingLength(), 16); }},
        {"nb step negative", pid::NbStep, -0.5, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().pendingLength(), 1); }},
        {"nb step huge", pid::NbStep, 1e12, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().pendingLength(), 64); }},
        {"trigger midi in", pid::PatternTrigger, 20.0 / 31.0, none,
         [](const SynthEngine& s) {
             // 20/31 on the 31-step trigger selects pattern 20 at once in MIDI In mode. The switch
             // also raises the pattern-data flag and asks the sequencer to forget its step.
             EXPECT_EQ(s.currentPatternIndex(), 20);
             EXPECT_TRUE(s.feed().timerFlagRaised(r7qx::kTimerPatternData));
             EXPECT_TRUE(s.sequencer().forgetStepRequested());
         }},
        {"trigger negative", pid::PatternTrigger, -3.0, [](SynthEngine& s) { s.selectPattern(9); },
         [](const SynthEngine& s) { EXPECT_EQ(s.currentPatternIndex(), 0); }},
        {"trigger above", pid::PatternTrigger, 7.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.currentPatternIndex(), 31); }},
        {"trigger arp clamps", pid::PatternTrigger, 10.0 / 31.0, [](SynthEngine& s) { s.setPlayMode(1.0f); },
         [](const SynthEngine& s) { EXPECT_EQ(s.currentPatternIndex(), 7); }},
        {"trigger arp running queues", pid::PatternTrigger, 4.0 / 31.0,
         [](SynthEngine& s) {
             s.setPlayMode(1.0f);
             s.startSequencer();
         },
         [](const SynthEngine& s) {
             // With the Arp sequencer running, the trigger does not switch at once: pattern 0
             // stays current and 4 is queued until the sequencer takes it.
             EXPECT_EQ(s.currentPatternIndex(), 0);
             EXPECT_EQ(s.sequencer().queuedPattern(), 4);
             EXPECT_TRUE(s.sequencer().switchPending());
         }},
        {"internal tempo", pid::InternalTempo, 0.5, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.blockSetup().internalTempo, 170.0); }},
        {"speed /4", pid::SeqSpeedSelect, 0.0, none,
         [](const SynthEngine& s) {
             // The speed list has seven positions spaced 1/6 apart. Position 0 is "/4" (factor 4),
             // 2/6 is "/1T" (4/3), 0.5 is "x1" (1) and 1.0 is "x4" (0.25), with out-of-range
             // values clamped to the ends.
             EXPECT_EQ(s.sequencer().speedFactor(), 4.0);
             EXPECT_TRUE(s.sequencer().speedChanged());
         }},
        {"speed x1 unchanged", pid::SeqSpeedSelect, 0.5, none,
         [](const SynthEngine& s) {
             EXPECT_EQ(s.sequencer().speedFactor(), 1.0);
             // Writing the position the sequencer already has does not raise the speed-changed
             // flag.
             EXPECT_FALSE(s.sequencer().speedChanged());
         }},
        {"speed x4", pid::SeqSpeedSelect, 1.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().speedFactor(), 0.25); }},
        {"speed /1T", pid::SeqSpeedSelect, 2.0 / 6.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().speedFactor(), 4.0 / 3.0); }},
        {"speed negative", pid::SeqSpeedSelect, -2.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().speedFactor(), 4.0); }},
        {"speed huge", pid::SeqSpeedSelect, 40.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.sequencer().speedFactor(), 0.25); }},
    });
}

TEST(SideEffects, Distortion)
{
    runSideEffectCases({
        {"disto on", pid::Disto, 0.5, none,
         [](const SynthEngine& s) {
             // The on/off threshold sits at 0.5: 0.5 switches the distortion on and queues a
             // declick of the change, while 0.49 leaves it off with nothing pending.
             EXPECT_TRUE(s.effects().distortionOn());
             EXPECT_TRUE(s.effects().distortionOnChangePending());
         }},
        {"disto off unchanged", pid::Disto, 0.49, none,
         [](const SynthEngine& s) {
             EXPECT_FALSE(s.effects().distortionOn());
             EXPECT_FALSE(s.effects().distortionOnChangePending());
         }},
        {"disto select 1", pid::DistoSelect, 1.0, none,
         [](const SynthEngine& s) {
             // Type indexes run 0..7, so 1.0 picks 7, 1.1 clamps to 7 and -1 clamps to 0.
             EXPECT_EQ(s.effects().distortionTypeSelected(), 7);
             // A type change is declicked only while the distortion is on, which the next case
             // sets up before writing.
             EXPECT_FALSE(s.effects().distortionTypeChangePending()) << "no declick while the distortion is off";
         }},
        {"disto select 8 is 7", pid::DistoSelect, 1.1, [](SynthEngine& s) { parts(s).effects().setDistortionOn(true); },
         [](const SynthEngine& s) {
             EXPECT_EQ(s.effects().distortionTypeSelected(), 7);
             EXPECT_TRUE(s.effects().distortionTypeChangePending());
         }},
        {"disto select negative", pid::DistoSelect, -1.0,
         [](SynthEngine& s) { parts(s).effects().setDistortionType(3); },
         [](const SynthEngine& s) { EXPECT_EQ(s.effects().distortionTypeSelected(), 0); }},
    });
}

TEST(SideEffects, PlayModeAndRecording)
{
    runSideEffectCases({
        {"sync arp", pid::SyncType, 0.84, none, [](const SynthEngine& s) { EXPECT_EQ(s.playMode(), kPlayModeArp); }},
        {"sync arp resets high pattern", pid::SyncType, 1.0, [](SynthEngine& s) { s.selectPattern(12); },
         [](const SynthEngine& s) {
             // Arp mode allows fewer patterns, so entering it from pattern 12 also resets the
             // current pattern to 0.
             EXPECT_EQ(s.playMode(), kPlayModeArp);
             EXPECT_EQ(s.currentPatternIndex(), 0);
         }},
        {"sync midi in", pid::SyncType, 0.8, [](SynthEngine& s) { s.setPlayMode(1.0f); },
         [](const SynthEngine& s) { EXPECT_EQ(s.playMode(), kPlayModeMidiIn); }},
        {"record both", pid::RecordPattern, 1.0, none,
         [](const SynthEngine& s) {
             // RecordPattern has four positions spaced 1/3 apart. 1.0 records both lanes and
             // notes, 0 records neither, and 1/3 and 2/3 each switch on one of the two.
             EXPECT_TRUE(s.editState().recordLanes);
             EXPECT_TRUE(s.editState().recordNotes);
         }},
        {"record off", pid::RecordPattern, 0.0,
         [](SynthEngine& s) { parts(s).editState().recordLanes = parts(s).editState().recordNotes = true; },
         [](const SynthEngine& s) {
             EXPECT_FALSE(s.editState().recordLanes);
             EXPECT_FALSE(s.editState().recordNotes);
         }},
        {"record lanes keeps notes", pid::RecordPattern, 1.0 / 3.0,
         [](SynthEngine& s) { parts(s).editState().recordNotes = true; },
         [](const SynthEngine& s) {
             // 1/3 switches lane recording on without clearing a note-recording flag that was
             // already set.
             EXPECT_TRUE(s.editState().recordLanes);
             EXPECT_TRUE(s.editState().recordNotes);
         }},
        {"record notes", pid::RecordPattern, 2.0 / 3.0, none,
         [](const SynthEngine& s) {
             EXPECT_FALSE(s.editState().recordLanes);
             EXPECT_TRUE(s.editState().recordNotes);
         }},
        {"randomise request", pid::RandomCustom, 0.0, none,
         [](const SynthEngine& s) { EXPECT_TRUE(s.handOver().randomizeRequested.load()); }},
    });
}

TEST(SideEffects, Lanes)
{
    runSideEffectCases({
        {"seq param select", pid::SeqParamSelect, 0.5, none,
         [](const SynthEngine& s) { EXPECT_TRUE(s.feed().timerFlagRaised(r7qx::kTimerLaneState)); }},
        {"note param seq", pid::NoteParamSeq, 1.0, none,
         [](const SynthEngine& s) { EXPECT_TRUE(s.feed().timerFlagRaised(r7qx::kTimerLaneState)); }},
        {"step", pid::Step, 0.3, none,
         [](const SynthEngine& s) { EXPECT_TRUE(s.feed().timerFlagRaised(r7qx::kTimerLaneState)); }},
        {"step 2 is plain", 50, 0.3, none,
         [](const SynthEngine& s) { EXPECT_FALSE(s.feed().timerFlagRaised(r7qx::kTimerLaneState)); }},
        {"multi seq", pid::MultiSeqPattern, 1.0, none,
         [](const SynthEngine& s) {
             // MultiSeqPattern stores 0 (see Normalisations), and that switches the active lanes
             // to the shared set.
             EXPECT_EQ(s.lanes().activeLanes(), &s.lanes().sharedLanes());
             EXPECT_TRUE(s.feed().timerFlagRaised(r7qx::kTimerLaneState));
         }},
    });
}

TEST(SideEffects, Slots)
{
    runSideEffectCases({
        {"fx slot select", pid::Fx2Id, 3.0 / 7.0, none,
         [](const SynthEngine& s) {
             EXPECT_EQ(s.effects().slotEffect(1), 3);
             EXPECT_TRUE(s.effects().effectSwitchPending());
         }},
        {"fx slot same", pid::Fx1Id, 0.01, none,
         [](const SynthEngine& s) {
             // 0.01 still rounds to effect 0, which slot 1 already has, so no switch is queued.
             EXPECT_EQ(s.effects().slotEffect(0), 0);
             EXPECT_FALSE(s.effects().effectSwitchPending());
         }},
        {"fx slot clamped", pid::Fx3Id, 9.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.effects().slotEffect(2), 7); }},
        {"fx bypass", pid::Fx3Bypass, 1.0, none,
         [](const SynthEngine& s) {
             // Bypass, and the DC-offset switch below, queue a switch only when their on/off state
             // actually changes. 0.2 leaves bypass off and 0.6 leaves DC offset on, matching the
             // fresh state.
             EXPECT_TRUE(s.effects().slotBypassed(2));
             EXPECT_TRUE(s.effects().effectSwitchPending());
         }},
        {"fx bypass same", pid::Fx1Bypass, 0.2, none,
         [](const SynthEngine& s) { EXPECT_FALSE(s.effects().effectSwitchPending()); }},
        {"dc offset off", pid::DcOffsetSub, 0.0, none,
         [](const SynthEngine& s) {
             EXPECT_FALSE(s.effects().dcOffsetSub());
             EXPECT_TRUE(s.effects().effectSwitchPending());
         }},
        {"dc offset same", pid::DcOffsetSub, 0.6, none,
         [](const SynthEngine& s) { EXPECT_FALSE(s.effects().effectSwitchPending()); }},
    });
}

TEST(SideEffects, Flags)
{
    runSideEffectCases({
        {"random assign", pid::RandomAssign, 1.0, none,
         [](const SynthEngine& s) {
             // The flags take the masked value 1537 rather than 2047, and the stored parameter is
             // rewritten to 1537/2047 so it matches them.
             EXPECT_EQ(s.editState().randomFlags, 1537);
             EXPECT_EQ(s.params().values[pid::RandomAssign], 1537.0f / 2047.0f);
         }},
        {"random assign negative", pid::RandomAssign, -1.0, none,
         [](const SynthEngine& s) { EXPECT_EQ(s.editState().randomFlags, 0); }},
        {"plain store", pid::SlideTime, 0.9, none,
         [](const SynthEngine& s) {
             // SlideTime has no side effect: the value is stored and neither lane nor pattern
             // flags are raised.
             EXPECT_EQ(s.params().values[pid::SlideTime], 0.9f);
             EXPECT_FALSE(s.feed().timerFlagRaised(r7qx::kTimerLaneState));
             EXPECT_FALSE(s.feed().timerFlagRaised(r7qx::kTimerPatternData));
         }},
    });
}

TEST_F(ParamStoreTest, MidiOutTransposition)
{
    // Each case pairs a parameter value with the semitone offset expected for MIDI output. The
    // range spans ±24 semitones around 0.5, clamps beyond 0 and 1, and 0.51 already moves one
    // semitone.
    const struct {
        float value;
        int semitones;
    } cases[] = {
        {0.5f, 0}, {1.0f, 24}, {0.75f, 12}, {0.0f, -24}, {0.51f, 1}, {5.0f, 24}, {-3.0f, -24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiOutTransposeFor(c.value), c.semitones) << c.value;
}

TEST_F(ParamStoreTest, PlayModeSwitch)
{
    // "Arp" running, transposed by a held key.
    e.setParameter(pid::SyncType, 0, 1.0);
    // In Arp mode the first key starts the sequencer, transposed relative to key 60: 48 gives -12
    // and later 55 gives -5.
    e.noteOn(48, 100, 0);
    ASSERT_TRUE(e.sequencer().running());
    ASSERT_EQ(e.sequencer().transpose(), -12);
    // 0.5 snaps to MIDI In. Leaving Arp starts a 441-sample crossfade on the mono voice, stops the
    // sequencer and clears its transposition.
    e.setParameter(pid::SyncType, 0, 0.5);
    EXPECT_EQ(e.playMode(), kPlayModeMidiIn);
    EXPECT_EQ(e.monoVoice().crossfade().crossfadeLength, 441);
    EXPECT_EQ(e.monoVoice().crossfade().crossfadeCounter, 441);
    EXPECT_FALSE(e.sequencer().running());
    EXPECT_TRUE(e.sequencer().idle());
    EXPECT_EQ(e.sequencer().transpose(), 0);
    // The held keys were forgotten: back in "Arp", the next key starts the sequencer again.
    e.noteOff(48, 0, 0);
    e.setParameter(pid::SyncType, 0, 1.0);
    EXPECT_EQ(e.playMode(), kPlayModeArp);
    e.noteOn(55, 100, 0);
    EXPECT_TRUE(e.sequencer().running());
    EXPECT_EQ(e.sequencer().transpose(), -5);
    // The same mode again changes nothing.
    parts(e).monoVoice().crossfade().crossfadeCounter = 7;
    // 0.9 snaps to Arp again, so nothing restarts and the running sequence keeps its
    // transposition.
    e.setParameter(pid::SyncType, 0, 0.9);
    EXPECT_EQ(e.monoVoice().crossfade().crossfadeCounter, 7);
    EXPECT_TRUE(e.sequencer().running());
    EXPECT_EQ(e.sequencer().transpose(), -5);
}

TEST_F(ParamStoreTest, RandomFlags)
{
    // `setRandomFlags` applies the same mask as a RandomAssign write and mirrors the result into
    // the parameter.
    e.setRandomFlags(0x7FF);
    EXPECT_EQ(e.editState().randomFlags, 1537);
    EXPECT_EQ(e.getParameter(pid::RandomAssign), 1537.0f / 2047.0f);
    const float snapshot = e.params().snapshots[0][pid::RandomAssign];
    e.setRandomFlags(1);
    EXPECT_EQ(e.editState().randomFlags, 1);
    // It is not a parameter store, so the pattern snapshots keep their old RandomAssign value.
    EXPECT_EQ(e.params().snapshots[0][pid::RandomAssign], snapshot) << "not a store";
}

TEST_F(ParamStoreTest, RecallStepLanes)
{
    // Lane 2 has not been switched off; lane 3 is marked off. Both start inactive.
    StepLane* on = e.sharedLanes().lane(2);
    StepLane* off = e.sharedLanes().lane(3);
    on->off = false;
    on->active = false;
    off->off = true;
    off->active = false;
    // 1.0 only raises the lane-state flag for the display and leaves lanes as they are.
    e.setParameter(pid::Recall, 0, 1.0); // "OFF": only the display
    EXPECT_FALSE(on->active);
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerLaneState));
    // 0.0 recalls the lanes, making active again every lane that is not marked off.
    e.setParameter(pid::Recall, 0, 0.0);
    EXPECT_TRUE(on->active);
    EXPECT_FALSE(off->active);
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerLaneState));
    EXPECT_FALSE(parts(e).feed().takeTimerFlag(r7qx::kTimerLaneState)) << "taken once";
}

TEST_F(ParamStoreTest, ResetPatternParameters)
{
    // Edits to a per-pattern sound id, the pattern length and a shared id, plus a direct snapshot
    // change, give the reset something to undo.
    e.setParameter(pid::CutOff, 0, 0.1);
    e.setParameter(pid::NbStep, 0, 1.0);
    e.setParameter(pid::PatternSync, 0, 0.5);
    parts(e).params().snapshots[5][pid::Resonance] = 0.9f;
    parts(e).editState().recordLanes = true;
    parts(e).feed().takeTimerFlag(r7qx::kTimerParameters);
    // Resetting pattern 5 brings the live CutOff back to its start value because all patterns
    // share one sound. NbStep and the shared PatternSync are left as they were.
    e.resetPatternParameters(5);
    EXPECT_EQ(e.params().values[pid::CutOff], 0.7f) << "patterns share one sound";
    EXPECT_EQ(e.params().values[pid::NbStep], 1.0f) << "the length stays";
    EXPECT_EQ(e.params().values[pid::PatternSync], 0.5f) << "shared ids stay";
    // Pattern 5's Resonance snapshot goes back to the start value 0.1.
    EXPECT_EQ(e.params().snapshots[5][pid::Resonance], 0.1f);
    EXPECT_TRUE(e.editState().recordLanes);
    // The reset writes through the engine's own path but clears `applyingOwnChanges` again
    // afterwards, so later host edits count as user changes.
    EXPECT_FALSE(e.editState().applyingOwnChanges);
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerParameters));

    parts(e).feed().takeTimerFlag(r7qx::kTimerParameters);
    // Indexes outside 0..31 are ignored and raise no parameter flag.
    for (int bad : {-2, 32, 1000}) {
        e.resetPatternParameters(bad);
        EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerParameters)) << bad;
    }
}

// ---- Lane recording ----

class LaneRecordingTest : public ParamStoreTest {
protected:
    // Lane 2 is the shared lane the CutOff parameter records into.
    StepLane& cutoffLane() { return *e.sharedLanes().lane(2); }
    // Plays the cutoff lane far enough that one step has been passed. Recording targets a passed
    // step, so without this nothing would be written.
    void passSteps()
    {
        // Two lane steps at 22050 samples per beat (8 steps per beat).
        cutoffLane().process(3000);
        ASSERT_EQ(cutoffLane().currentStep(), 2);
    }
};

TEST_F(LaneRecordingTest, HostChangeRecordsIntoThePassedStep)
{
    passSteps();
    // 1/3 switches on lane recording only.
    e.setParameter(pid::RecordPattern, 0, 1.0 / 3.0);
    clearFlags();
    e.setParameter(pid::CutOff, 0, 0.25);
    // A host write while recording selects the written parameter's lane, index 2 of the 14-step
    // list, and raises the lane-position flag so the editor follows.
    EXPECT_EQ(e.params().values[pid::SeqParamSelect], 2.0f / 14.0f);
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerLanePosition));
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerLaneState));
    // The value goes into step 1, the step just passed, and the lane stays active rather than
    // being switched off as a manual change would switch it.
    EXPECT_EQ(cutoffLane().step(1)->value, 0.25);
    EXPECT_TRUE(cutoffLane().active);
    EXPECT_FALSE(cutoffLane().off);
}

TEST_F(LaneRecordingTest, TouchedParameterKeepsTheSelectedLane)
{
    passSteps();
    parts(e).editState().recordLanes = true;
    // Marking CutOff as touched first means later writes record into its lane without moving the
    // editor's lane selection.
    e.beginParameterEdit(pid::CutOff);
    clearFlags();
    e.setParameter(pid::CutOff, 0, 0.4);
    EXPECT_TRUE(e.lanes().recording(pid::CutOff));
    EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerLanePosition));
    EXPECT_EQ(e.params().values[pid::SeqParamSelect], 0.0f);
    // The value goes into the cutoff lane, not into the lane the editor shows.
    e.sharedLanes().lane(0)->process(3000);
    e.setParameter(pid::CutOff, 0, 0.45);
    EXPECT_EQ(cutoffLane().step(1)->value, 0.45);
    // Lane 0's step keeps its default 0.5.
    EXPECT_EQ(e.sharedLanes().lane(0)->step(1)->value, 0.5);
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerLaneState));
}

TEST_F(LaneRecordingTest, NoWriteBeforeTheLanePassedAStep)
{
    parts(e).editState().recordLanes = true;
    e.setParameter(pid::CutOff, 0, 0.9);
    // Before any step has passed, recording leaves all 32 steps at their default.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(cutoffLane().step(i)->value, 0.5) << i;
    EXPECT_TRUE(cutoffLane().active);
}

TEST_F(LaneRecordingTest, ManualChangeSwitchesTheLaneOff)
{
    cutoffLane().active = true;
    clearFlags();
    e.setParameter(pid::CutOff, 0, 0.3);
    // A manual edit while not recording switches an active lane off so the lane no longer
    // overrides the user, and raises the lane-state flag.
    EXPECT_FALSE(cutoffLane().active);
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerLaneState));

    // A loaded lane survives the first change and loses its mark.
    cutoffLane().active = true;
    // `loaded` gives the lane one change of grace: the first edit only clears the mark.
    cutoffLane().loaded = true;
    e.setParameter(pid::CutOff, 0, 0.35);
    EXPECT_TRUE(cutoffLane().active);
    EXPECT_FALSE(cutoffLane().loaded);
}

TEST_F(LaneRecordingTest, ChangesThatDoNotSwitchLanesOff)
{
    cutoffLane().active = true;
    // Second argument 1 marks lane playback. It is not an edit, so the lane stays active and
    // `lastEdited` keeps 0.7.
    e.setParameter(pid::CutOff, 1, 0.3); // lane playback
    EXPECT_TRUE(cutoffLane().active);
    EXPECT_EQ(e.params().lastEdited[pid::CutOff], 0.7f) << "playback is not an edit";

    // Writing exactly the float of the last edit is not a change.
    e.setParameter(pid::CutOff, 0, static_cast<double>(0.7f)); // equal to the last edit
    EXPECT_TRUE(cutoffLane().active);

    // While the engine applies its own changes, `lastEdited` still follows the value but the lane
    // is left alone.
    parts(e).editState().applyingOwnChanges = true;
    e.setParameter(pid::CutOff, 0, 0.1);
    EXPECT_TRUE(cutoffLane().active);
    EXPECT_EQ(e.params().lastEdited[pid::CutOff], 0.1f);
}

TEST_F(LaneRecordingTest, NonFloatValueAlwaysCountsAsChange)
{
    e.setParameter(pid::CutOff, 0, 0.1);
    cutoffLane().active = true;
    // The change test compares the incoming double with the stored float. 0.1 is not exactly
    // representable as a float, so repeating it still differs and switches the lane off.
    e.setParameter(pid::CutOff, 0, 0.1); // 0.1 is not exactly a float
    EXPECT_FALSE(cutoffLane().active);
}

// ---- Deferred work ----

TEST_F(ParamStoreTest, AudioThreadDefersRandomiseDraws)
{
    Pattern* p = e.currentPattern();
    const int before = p->step(0)->note;
    // Marks the calling thread as the audio thread so that work not allowed there is deferred.
    e.markAudioThread();
    // 1/6 selects a randomise action that draws notes. On the audio thread it is only queued,
    // leaving the pattern and flags untouched.
    e.setParameter(pid::RandomCustom, 0, 1.0 / 6.0);
    e.setParameter(pid::Waveform2, 0, 0.5);
    // `pendingWork` holds only the randomise bit, so the Waveform2 write in between queued
    // nothing.
    EXPECT_EQ(e.pendingWork(), kWorkRandomiseAction);
    EXPECT_EQ(p->step(0)->note, before);
    EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerPatternData));
    e.clearAudioThread();

    // Running main-thread work returns the bits it ran and clears them. The action then rewrites
    // the notes and raises the pattern-data flag.
    EXPECT_EQ(e.runMainThreadWork(), kWorkRandomiseAction);
    EXPECT_EQ(e.pendingWork(), 0u);
    EXPECT_TRUE(e.feed().timerFlagRaised(r7qx::kTimerPatternData));
    for (int i = 0; i < p->length(); ++i) {
        // After the action every step's note lies in 15..30.
        EXPECT_GE(p->step(i)->note, 15);
        EXPECT_LE(p->step(i)->note, 30);
    }
    // A second run finds nothing left, so the work runs once per request.
    EXPECT_EQ(e.runMainThreadWork(), 0u);
}

TEST_F(ParamStoreTest, RequestActionRunsOnAnyThread)
{
    e.markAudioThread();
    // RandomCustom 0 only sets the atomic request flag, so it is handled at once even on the audio
    // thread and queues no work.
    e.setParameter(pid::RandomCustom, 0, 0.0);
    EXPECT_TRUE(e.handOver().randomizeRequested.load());
    EXPECT_EQ(e.pendingWork(), 0u);
    e.clearRandomisePending();
    EXPECT_FALSE(e.handOver().randomizeRequested.load());
    // Values outside the actions do nothing.
    e.setParameter(pid::RandomCustom, 0, 1.5);
    EXPECT_EQ(e.pendingWork(), 0u);
}

TEST_F(ParamStoreTest, TimerFlagTakenOnce)
{
    // `raise` sets a flag; the first take returns true and clears it, the second returns false.
    e.raise(r7qx::kTimerWaveform);
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
    EXPECT_FALSE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
    // With no trigger queued, `takePatternTrigger` reports -1.
    EXPECT_EQ(parts(e).feed().takePatternTrigger(), -1);
}

TEST(IndexHelpers, ClampBothSidesAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both helpers clamp into [lo, hi] and map NaN to the lower bound. `nearestIndex` rounds half
    // away from zero: 2.5 gives 3 and -2.5 gives -3. `truncIndex` drops the fraction, so 63.99
    // gives 63.
    EXPECT_EQ(nearestIndex(nan, 0, 31), 0);
    EXPECT_EQ(nearestIndex(-1e300, 0, 31), 0);
    EXPECT_EQ(nearestIndex(1e300, 0, 31), 31);
    EXPECT_EQ(nearestIndex(2.5, 0, 31), 3);
    EXPECT_EQ(nearestIndex(2.4999, 0, 31), 2);
    EXPECT_EQ(nearestIndex(-2.5, -5, 5), -3) << "halves away from zero";
    EXPECT_EQ(truncIndex(63.99, 0, 63), 63);
    EXPECT_EQ(truncIndex(nan, 1, 64), 1);
    EXPECT_EQ(truncIndex(1e20, 1, 64), 64);
}

} // namespace
} // namespace r7qx
