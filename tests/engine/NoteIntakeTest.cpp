// Note and MIDI intake, driven on the engine directly.

#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace r7qx {
namespace {

// Each test starts from an engine prepared for 256-frame blocks at 44.1 kHz.
class NoteIntakeTest : public ::testing::Test {
protected:
    NoteIntakeTest() { engine->prepare(256, 44100.0); }

    // A SyncType of 1.0 selects "Arp", where incoming notes drive the sequencer's transposition
    // and pattern choice.
    void arpMode() { engine->setParameter(pid::SyncType, 0, 1.0); }

    // Reads entries up to the first kEnd marker or up to the queue's capacity, whichever comes
    // first.
    std::vector<NoteEvent> keyboardEvents() const
    {
        std::vector<NoteEvent> out;
        for (int i = 0; i < kKeyboardQueueSize && engine->keyboardIntake().queue[i].type != NoteEvent::kEnd; ++i)
            out.push_back(engine->keyboardIntake().queue[i]);
        return out;
    }

    // What the keyboard loop does with the queue, in order, on the voice.
    void playKeyboardQueue()
    {
        // Presses each note-on and releases each note-off in queue order, so later entries act on
        // whatever earlier ones left.
        for (const NoteEvent& e : keyboardEvents()) {
            if (e.type == NoteEvent::kNoteOn)
                parts(*engine).monoVoice().pressKey(e.note, e.velocity, 0);
            else
                parts(*engine).monoVoice().releaseKey(e.note, false);
        }
    }

    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
};

// ---- "Arp" mode ----

TEST_F(NoteIntakeTest, ArpTranspositionFollowsTheLatestHeldKey)
{
    arpMode();
    // Clears any pending play-started flag, so the check below sees only the start caused by the
    // first key.
    parts(*engine).feed().takeTimerFlag(r7qx::kTimerPlayStarted);
    // Transposition is the key minus 60: 48 gives −12, 55 gives −5 and 52 gives −8.
    engine->noteOn(48, 100, 0);
    EXPECT_TRUE(engine->sequencer().running());
    EXPECT_EQ(engine->sequencer().transpose(), -12);
    EXPECT_TRUE(parts(*engine).feed().takeTimerFlag(r7qx::kTimerPlayStarted));

    engine->noteOn(55, 100, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -5);
    EXPECT_FALSE(parts(*engine).feed().takeTimerFlag(r7qx::kTimerPlayStarted)); // not restarted
    engine->noteOn(52, 100, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -8);

    engine->noteOff(52, 0, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -5); // back to the key pressed before it
    engine->noteOff(55, 0, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -12);
    EXPECT_TRUE(engine->sequencer().running());
    engine->noteOff(48, 0, 0);
    // Releasing the last held key stops the sequencer and leaves a stop request behind.
    EXPECT_FALSE(engine->sequencer().running());
    EXPECT_TRUE(engine->sequencer().stopRequested());

    // The press order also holds across an out-of-order release.
    engine->noteOn(40, 100, 0);
    engine->noteOn(90, 100, 0);
    // Keys are held in press order 40, 90, 70. Releasing 90 leaves 70 as the latest (+10), and
    // releasing 70 falls back to 40 (−20).
    engine->noteOn(70, 100, 0);
    engine->noteOff(90, 0, 0);
    EXPECT_EQ(engine->sequencer().transpose(), 10);
    engine->noteOff(70, 0, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -20);
}

TEST_F(NoteIntakeTest, ArpPatternSelectionByNotes)
{
    arpMode();
    // Low notes pick a pattern and set the trigger parameter to the note over 31, here 5/31.
    engine->noteOn(5, 100, 0);
    EXPECT_EQ(engine->currentPatternIndex(), 5);
    EXPECT_FLOAT_EQ(engine->params().values[pid::PatternTrigger], 5.0f / 31.0f);
    EXPECT_EQ(parts(*engine).feed().takePatternTrigger(), 5);

    // Only patterns 0 to 7 can be selected, so note 10 clamps to 7, while the trigger still
    // reports 10.
    engine->noteOn(10, 100, 0);
    EXPECT_EQ(engine->currentPatternIndex(), 7); // the first eight only
    EXPECT_EQ(parts(*engine).feed().takePatternTrigger(), 10);

    // With NoMidiTrig set, a pattern note neither changes the pattern nor raises a trigger, but it
    // still counts as a held key.
    engine->setParameter(pid::NoMidiTrig, 0, 1.0);
    engine->noteOn(2, 100, 0);
    EXPECT_EQ(engine->currentPatternIndex(), 7);
    EXPECT_EQ(engine->feed().patternTrigger(), -1);
    EXPECT_EQ(engine->monoVoice().heldVelocity(2), 100); // still a held key
}

TEST_F(NoteIntakeTest, ArpNotesOutsideTheTwoRangesOnlyTrackTheKey)
{
    arpMode();
    const int pattern = engine->currentPatternIndex();
    // These notes sit between the pattern notes and the transposing keys used above, or above
    // them. Each one is held and released but leaves the sequencer, the pattern and the keyboard
    // queue alone.
    for (int note : {32, 33, 34, 35, 96, 100, 127}) {
        engine->noteOn(note, 90, 0);
        EXPECT_EQ(engine->monoVoice().heldVelocity(note), 90);
        engine->noteOff(note, 0, 0);
    }
    EXPECT_EQ(engine->sequencer().transpose(), 0);
    EXPECT_FALSE(engine->sequencer().running());
    EXPECT_EQ(engine->currentPatternIndex(), pattern);
    EXPECT_EQ(engine->keyboardIntake().writeIndex, 0); // nothing queued for the keyboard loop
}

TEST_F(NoteIntakeTest, SwitchToArpReplaysHeldKeysInPressOrder)
{
    engine->noteOn(55, 100, 0);
    engine->noteOn(48, 100, 0);
    engine->noteOn(62, 100, 0);
    engine->noteOff(62, 0, 0);
    // The switch replays held keys in press order, 55 and then 48, with 62 already released, so 48
    // sets −12.
    arpMode();
    EXPECT_TRUE(engine->sequencer().running());
    EXPECT_EQ(engine->sequencer().transpose(), -12); // 48 was pressed after 55
    engine->noteOff(48, 0, 0);
    EXPECT_EQ(engine->sequencer().transpose(), -5);
    EXPECT_TRUE(engine->voiceCrossfadeRunning());
}

TEST_F(NoteIntakeTest, SwitchToMidiInPlaysHeldKeysOnTheVoice)
{
    arpMode();
    engine->noteOn(50, 100, 0);
    engine->noteOn(57, 64, 0);
    // Switching to "MIDI In" plays the held keys on the voice. The latest key, 57, becomes the
    // target, and its velocity 64 becomes an accent of 64/127.
    engine->setParameter(pid::SyncType, 0, 0.5); // "MIDI In"
    EXPECT_EQ(engine->playMode(), kPlayModeMidiIn);
    EXPECT_TRUE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().targetPitch, 57.0);
    EXPECT_EQ(engine->monoVoice().liveVoice().latestHeldNote(), 57);
    EXPECT_NEAR(engine->monoVoice().liveVoice().accentAmount, 64.0 / 127.0, 1e-12);
    // 10 ms at 44.1 kHz is 441 frames.
    EXPECT_EQ(engine->monoVoice().crossfade().crossfadeLength, 441); // 10 ms
}

// ---- "MIDI In" mode: the keyboard queue ----

TEST_F(NoteIntakeTest, KeyboardQueueHoldsTheBlockInArrivalOrder)
{
    // Events are read only after the rings are closed, and each reset begins an empty block.
    engine->resetNoteEventRing();
    engine->noteOn(60, 100, 5);
    engine->noteOn(64, 80, 5);
    engine->noteOff(60, 0, 9);
    engine->closeNoteEventRings();
    const std::vector<NoteEvent> q = keyboardEvents();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].type, NoteEvent::kNoteOn);
    EXPECT_EQ(q[0].note, 60);
    EXPECT_EQ(q[1].velocity, 80);
    EXPECT_EQ(q[1].sampleOffset, 5);
    EXPECT_EQ(q[2].type, NoteEvent::kNoteOff);
    EXPECT_EQ(q[2].sampleOffset, 9);
    engine->resetNoteEventRing();
    EXPECT_TRUE(keyboardEvents().empty());
}

TEST_F(NoteIntakeTest, SeventyNoteOnsPlayTheFirst63)
{
    engine->resetNoteEventRing();
    // Seventy note-ons in one block, of which only the first 63 are kept, in arrival order.
    for (int n = 0; n < 70; ++n)
        engine->noteOn(n, 100, n);
    engine->closeNoteEventRings();
    const std::vector<NoteEvent> q = keyboardEvents();
    ASSERT_EQ(q.size(), 63u);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(q[i].note, i);
}

TEST_F(NoteIntakeTest, NoteOffsBeyondThe63rdEventAreKept)
{
    // A full block of note-ons, then the processor's all-notes-off: 128 note-offs.
    engine->resetNoteEventRing();
    for (int n = 0; n < 63; ++n)
        engine->noteOn(n, 100, 0);
    // The 64th note-on is dropped, but the note-offs after it are still queued: 63 + 128 = 191
    // entries.
    engine->noteOn(100, 100, 0); // beyond the bound: dropped
    for (int n = 0; n < 128; ++n)
        engine->noteOff(n, 0, 0);
    engine->noteOff(5, 0, 0); // a repeat adds nothing
    engine->closeNoteEventRings();
    const std::vector<NoteEvent> q = keyboardEvents();
    // Entry 63 is the first note-off, for note 0, and the last entry is for note 127.
    ASSERT_EQ(q.size(), 63u + 128u);
    EXPECT_EQ(q[63].type, NoteEvent::kNoteOff);
    EXPECT_EQ(q[63].note, 0);
    EXPECT_EQ(q.back().note, 127);
    // Played through, the offs release every key the ons pressed, which closes the gate.
    playKeyboardQueue();
    EXPECT_FALSE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().latestHeldNote(), -1);
}

TEST_F(NoteIntakeTest, AllNotesOffInAFullBlockLeavesNothingSounding)
{
    // Keys held from an earlier block, then a block with 100 note-ons and the 128 note-offs.
    engine->resetNoteEventRing();
    // Two keys held from an earlier block, pressed on the voice before the flood arrives.
    engine->noteOn(40, 100, 0);
    engine->noteOn(45, 100, 0);
    engine->closeNoteEventRings();
    playKeyboardQueue();
    EXPECT_TRUE(engine->monoVoice().liveVoice().gate);

    engine->resetNoteEventRing();
    // 100 note-ons on notes 20 to 69, of which only the first 63 are queued, followed by a
    // note-off for every note.
    for (int i = 0; i < 100; ++i)
        engine->noteOn(20 + i % 50, 100, 0);
    for (int n = 0; n < 128; ++n)
        engine->noteOff(n, 0, 0);
    engine->closeNoteEventRings();
    playKeyboardQueue();
    EXPECT_FALSE(engine->monoVoice().liveVoice().gate);
    // No key is left held, including the two pressed in the earlier block.
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(engine->monoVoice().heldVelocity(n), 0);
}

TEST_F(NoteIntakeTest, AllNotesOffThroughTheKeyboardLoopSilencesTheVoice)
{
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    // Runs one block in order: open the rings, feed events, close them, refresh settings, then
    // render 256 frames through the keyboard loop.
    auto block = [&](auto feed) {
        engine->resetNoteEventRing();
        feed();
        engine->closeNoteEventRings();
        engine->updateVoiceSettings();
        engine->runKeyboardBlock(nullptr, out, 256);
    };
    block([&] {
        engine->noteOn(40, 100, 0);
        // Key 45 at frame 10 is pressed after key 40, so it becomes the target pitch.
        engine->noteOn(45, 100, 10);
    });
    EXPECT_TRUE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().targetPitch, 45.0);
    // Four empty blocks let the sound build up before the peak check.
    for (int i = 0; i < 4; ++i)
        block([] {});
    EXPECT_GT(test::peak(left), 0.05);
    // A block flooded with note-ons, then the processor's 128 note-offs.
    block([&] {
        // Note-ons at frames 0 to 99 on notes 30 to 89, then every note-off at frame 200, later in
        // the same block.
        for (int i = 0; i < 100; ++i)
            engine->noteOn(30 + i % 60, 100, i);
        for (int n = 0; n < 128; ++n)
            engine->noteOff(n, 0, 200);
    });
    EXPECT_FALSE(engine->monoVoice().liveVoice().gate);
    EXPECT_EQ(engine->monoVoice().liveVoice().latestHeldNote(), -1);
    // Twenty empty blocks, 5120 frames, give the release time to die away.
    for (int i = 0; i < 20; ++i)
        block([] {});
    EXPECT_LT(test::peak(left), 1e-3); // only the low cut's fading tail is left
}

TEST_F(NoteIntakeTest, OutOfRangeNotesAndVelocitiesTouchNothing)
{
    engine->resetNoteEventRing();
    const struct {
        int note, velocity;
    } bad[] = {{-1, 100}, {128, 100}, {-100000, 10}, {1 << 30, 10}, {60, 128}, {60, -1}, {60, 1 << 20}};
    for (const auto& b : bad)
        engine->noteOn(b.note, b.velocity, 0);
    engine->noteOff(-5, 0, 0);
    engine->noteOff(999, 0, 0);
    engine->closeNoteEventRings();
    // None of these reach the voice, the keyboard queue or the display.
    EXPECT_EQ(engine->monoVoice().keysPressed(), 0u);
    EXPECT_TRUE(keyboardEvents().empty());
    EXPECT_EQ(engine->feed().gatheredDisplayNotes(), 0);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(engine->monoVoice().heldVelocity(n), 0);

    // In "Arp" mode as well.
    arpMode();
    for (const auto& b : bad)
        engine->noteOn(b.note, b.velocity, 0);
    EXPECT_FALSE(engine->sequencer().running());
    EXPECT_EQ(engine->sequencer().transpose(), 0);
    EXPECT_EQ(engine->feed().patternTrigger(), -1);

    // A note-off with an odd velocity still releases its key.
    engine->noteOn(48, 100, 0);
    // Velocity 500 on a note-off is ignored, and the key is still released, which stops the
    // sequencer it started.
    engine->noteOff(48, 500, 0);
    EXPECT_FALSE(engine->sequencer().running());
}

TEST_F(NoteIntakeTest, DisplayQueueIsHandedToTheTimer)
{
    NoteEvent out[kDisplayQueueSize];
    engine->resetNoteEventRing();
    engine->noteOn(60, 100, 0);
    // Closing hands the block's events to the display and raises the timer flag. A take then
    // empties the handed batch.
    engine->noteOff(60, 0, 3);
    engine->closeNoteEventRings();
    EXPECT_TRUE(parts(*engine).feed().takeTimerFlag(r7qx::kTimerNotes));
    ASSERT_EQ(engine->takeDisplayNotes(out, kDisplayQueueSize), 2);
    EXPECT_EQ(out[0].type, NoteEvent::kNoteOn);
    EXPECT_EQ(out[1].type, NoteEvent::kNoteOff);
    EXPECT_EQ(engine->takeDisplayNotes(out, kDisplayQueueSize), 0);

    // Events gather while the timer has not taken the previous batch; the newest 64 are kept.
    engine->resetNoteEventRing();
    // Hands over a batch of one event, which is not taken yet.
    engine->noteOn(1, 1, 0);
    engine->closeNoteEventRings();
    // Two more blocks of 40 note-ons, notes 10 to 89, gather while that batch waits.
    for (int block = 0; block < 2; ++block) {
        engine->resetNoteEventRing();
        for (int i = 0; i < 40; ++i)
            engine->noteOn(10 + block * 40 + i, 1, 0);
        engine->closeNoteEventRings();
    }
    // The take returns the waiting batch of one, and the 80 gathered events are not handed over
    // yet.
    ASSERT_EQ(engine->takeDisplayNotes(out, kDisplayQueueSize), 1);
    engine->resetNoteEventRing();
    engine->closeNoteEventRings();
    // The next close hands over the newest 64 of 80. That drops 16, so the first kept note is 10 +
    // 16 = 26 and the last is 89.
    ASSERT_EQ(engine->takeDisplayNotes(out, kDisplayQueueSize), 64);
    EXPECT_EQ(out[0].note, 26);
    EXPECT_EQ(out[63].note, 89);
}

// ---- Pitch bend ----

TEST_F(NoteIntakeTest, PitchBendFactors)
{
    // Expected factors follow 2^((bend − 0.5) × 2 × semitones / 12). Range 1.0 is 12 semitones and
    // 0.5 is 6, so bend 0.75 at range 1.0 is +6 semitones, range 0.99 gives 11 semitones, and
    // range 0 never bends.
    const struct {
        float range;
        double bend;
        double factor;
    } cases[] = {
        {1.0f, 0.5, 1.0},
        {1.0f, 1.0, 2.0},
        {1.0f, 0.0, 0.5},
        {0.5f, 1.0, std::exp2(0.5)},
        {0.5f, 0.0, std::exp2(-0.5)},
        {1.0f, 0.75, std::exp2(0.5)},
        {0.0f, 1.0, 1.0},
        {0.99f, 1.0, std::exp2(11.0 / 12.0)},
    };
    for (const auto& c : cases) {
        engine->setParameter(pid::PitchbendRange, 0, c.range);
        engine->setPitchBend(c.bend);
        EXPECT_NEAR(engine->monoVoice().pitchBendFactor(), c.factor, 1e-12) << c.range << " " << c.bend;
    }
    // A NaN bend still leaves a finite factor.
    engine->setPitchBend(std::nan(""));
    EXPECT_TRUE(std::isfinite(engine->monoVoice().pitchBendFactor()));
}

// ---- MIDI out ----

TEST_F(NoteIntakeTest, MidiOutQueueHolds254EventsPerBlock)
{
    // Notes wrap at 128, so event 130 carries note 2.
    for (int i = 0; i < 254; ++i)
        EXPECT_TRUE(engine->queueMidiNote(kMidiStatusNoteOn, i % 128, 100, i));
    EXPECT_FALSE(engine->feed().midiOutOverflowed());
    // The 255th event is refused and sets the overflow flag.
    EXPECT_FALSE(engine->queueMidiNote(kMidiStatusNoteOff, 7, 0, 300));
    EXPECT_TRUE(engine->feed().midiOutOverflowed());
    EXPECT_FALSE(engine->feed().midiNoteSounding(7)); // the mark follows the note even when the event is dropped
    EXPECT_EQ(engine->feed().midiOutCount(), 254);

    const MidiOutEvent& e = engine->feed().midiOutEvent(130);
    EXPECT_EQ(e.status(), kMidiStatusNoteOn);
    EXPECT_EQ(e.outputNote(0), 2);
    EXPECT_EQ(e.velocity(), 100);
    EXPECT_EQ(e.sampleOffset, 130);
    EXPECT_EQ(e.message, 0x90u | 2u << 8 | 100u << 16);

    // The processor empties the queue; the overflow flag stays and only changes the result.
    parts(*engine).feed().clearMidiOut();
    // The event is queued, yet the result stays false while the overflow flag remains set.
    EXPECT_FALSE(engine->queueMidiNote(kMidiStatusNoteOn, 60, 100, 0));
    EXPECT_EQ(engine->feed().midiOutCount(), 1);
    // Notes outside 0 to 127 queue nothing.
    EXPECT_FALSE(engine->queueMidiNote(kMidiStatusNoteOn, 128, 100, 0));
    EXPECT_FALSE(engine->queueMidiNote(kMidiStatusNoteOn, -1, 100, 0));
    EXPECT_EQ(engine->feed().midiOutCount(), 1);
}

TEST_F(NoteIntakeTest, AllNotesOffRequestReleasesEverySoundingNote)
{
    // After these four events, 50 and 40 are sounding and 45 is already released.
    engine->queueMidiNote(kMidiStatusNoteOn, 50, 100, 0);
    engine->queueMidiNote(kMidiStatusNoteOn, 40, 100, 0);
    engine->queueMidiNote(kMidiStatusNoteOn, 45, 100, 0);
    engine->queueMidiNote(kMidiStatusNoteOff, 45, 0, 0);
    parts(*engine).feed().clearMidiOut();

    engine->releaseRequestedMidiOutNotes();
    EXPECT_EQ(engine->feed().midiOutCount(), 0); // nothing without a request
    // The request is served by the next release call. It sends offs in rising note order, 40 and
    // then 50, and clears the pending state.
    engine->requestMidiOutNoteOffs();
    engine->releaseRequestedMidiOutNotes();
    ASSERT_EQ(engine->feed().midiOutCount(), 2);
    EXPECT_EQ(engine->feed().midiOutEvent(0).outputNote(0), 40);
    EXPECT_EQ(engine->feed().midiOutEvent(1).outputNote(0), 50);
    EXPECT_EQ(engine->feed().midiOutEvent(1).status(), kMidiStatusNoteOff);
    EXPECT_FALSE(engine->feed().midiNoteSounding(40));
    EXPECT_FALSE(engine->feed().midiNoteSounding(50));
    EXPECT_FALSE(engine->feed().allNotesOffPending());
}

TEST_F(NoteIntakeTest, MidiOutTransposeChangeReleasesTheNoteActuallySent)
{
    const struct {
        float from, to;
        int engineNote;
        int sentAs;
        unsigned noteField; // what a reader that only adds the new transposition finds
    } cases[] = {
        {0.5f, 0.75f, 48, 48, 36},   // sent as 48 with 0, released as engine note 36 under +12
        {0.5f, 1.0f, 10, 10, 0},     // 10 - 24 would fall below 0 as a plain note number
        {0.0f, 1.0f, 10, 0, 0},      // sent clamped to 0 under -24
        {1.0f, 0.0f, 120, 127, 151}, // sent clamped to 127 under +24
    };
    for (const auto& c : cases) {
        // Transpose is ceil(value × 48) − 24, so 0.5 is 0, 0.75 is +12, 1.0 is +24 and 0.0 is −24.
        engine->setParameter(pid::MidiOutTranspose, 0, c.from);
        parts(*engine).feed().clearMidiOut();
        engine->queueMidiNote(kMidiStatusNoteOn, c.engineNote, 100, 0);
        // Sent notes are clamped to 0 to 127, as the third and fourth cases show.
        EXPECT_EQ(engine->feed().midiOutEvent(0).outputNote(engine->midiOutTranspose()), c.sentAs);
        parts(*engine).feed().clearMidiOut();
        // Changing the transposition by itself queues a note-off for the sounding note.
        engine->setParameter(pid::MidiOutTranspose, 0, c.to);
        ASSERT_EQ(engine->feed().midiOutCount(), 1);
        const MidiOutEvent& off = engine->feed().midiOutEvent(0);
        EXPECT_EQ(off.status(), kMidiStatusNoteOff);
        EXPECT_EQ(off.outputNote(engine->midiOutTranspose()), c.sentAs) << c.from << " -> " << c.to;
        // The raw note field differs from the note that was sent, while the event's outputNote
        // under the new transposition still recovers the sent note.
        EXPECT_EQ((off.message >> 8) & 0xFF, c.noteField);
        EXPECT_FALSE(engine->feed().midiNoteSounding(c.engineNote));
    }
}

TEST_F(NoteIntakeTest, MidiOutTransposeDefaultsAndRange)
{
    // The default parameter value gives 0 semitones.
    EXPECT_EQ(engine->midiOutTranspose(), 0);
    engine->setParameter(pid::MidiOutTranspose, 0, 1.0);
    EXPECT_EQ(engine->midiOutTranspose(), 24);
    engine->setParameter(pid::MidiOutTranspose, 0, 0.0);
    EXPECT_EQ(engine->midiOutTranspose(), -24);
    // A change that keeps the semitones queues nothing.
    engine->setParameter(pid::MidiOutTranspose, 0, 0.5);
    engine->queueMidiNote(kMidiStatusNoteOn, 60, 100, 0);
    parts(*engine).feed().clearMidiOut();
    engine->setParameter(pid::MidiOutTranspose, 0, 0.49); // ceil(23.52) - 24 = 0
    EXPECT_EQ(engine->feed().midiOutCount(), 0);
    // The note stays marked as sounding, since no off was sent for it.
    EXPECT_TRUE(engine->feed().midiNoteSounding(60));
}

} // namespace
} // namespace r7qx
