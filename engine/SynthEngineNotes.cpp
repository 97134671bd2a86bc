// Note and MIDI intake: note-ons and note-offs from the host and the on-screen keyboard per play
// mode, the pitch-bend factor, and the queue of notes the engine hands back as MIDI output.
// Audio thread only, except takeDisplayNotes (the processor's timer).

#include <algorithm>
#include <cmath>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// Notes 0 to 31 select a pattern in "Arp" mode; 36 to 95 transpose it around 60.
constexpr int kPatternSelectNotes = 32;
constexpr int kLowestTransposeKey = 36;
constexpr int kHighestTransposeKey = 95;

bool validNote(int note) { return note >= 0 && note <= 127; }
bool validVelocity(int velocity) { return velocity >= 0 && velocity <= 127; }
bool transposeKey(int note) { return note >= kLowestTransposeKey && note <= kHighestTransposeKey; }

} // namespace

void SynthEngine::resetNoteEventRing()
{
    keyboardWriteIndex = 0;
    keyboardQueue[0] = NoteEvent();
    std::fill(std::begin(keyboardLateNoteOff), std::end(keyboardLateNoteOff), false);
}

// The keyboard queue plays the block's first 63 events in order. A note-off beyond them is
// still kept (once per note), after them in arrival order, so a flood of events such as the
// processor's 128 note-offs never leaves a key hanging; later note-ons are dropped.
static void appendKeyboardEvent(NoteEvent* queue, int& writeIndex, bool* lateNoteOff, const NoteEvent& e)
{
    if (writeIndex < kKeyboardQueuePlayed) {
        queue[writeIndex++] = e;
    } else if (e.type == NoteEvent::kNoteOff && writeIndex < kKeyboardQueueEvents && !lateNoteOff[e.note]) {
        lateNoteOff[e.note] = true;
        queue[writeIndex++] = e;
    } else {
        return;
    }
    queue[writeIndex] = NoteEvent(); // the list always ends
}

void SynthEngine::noteOn(int note, int velocity, int sampleOffset)
{
    if (!validNote(note) || !validVelocity(velocity))
        return;
    noteVelocity[note] = velocity;
    noteAgeCounter += 1;
    noteAge[note] = noteAgeCounter;

    const int playMode = sequencer_.playMode();
    if (playMode == kPlayModeMidiIn) {
        const NoteEvent e{NoteEvent::kNoteOn, note, std::max(0, sampleOffset), velocity};
        appendKeyboardEvent(keyboardQueue, keyboardWriteIndex, keyboardLateNoteOff, e);
        displayQueue[displayWriteIndex] = e;
        displayWriteIndex = (displayWriteIndex + 1) % kDisplayQueueSize;
        displayCount = std::min(displayCount + 1, kDisplayQueueSize);
        return;
    }
    if (playMode != kPlayModeArp)
        return;

    if (note < kPatternSelectNotes) {
        if (paramValues[pid::NoMidiTrig] < 0.5f) {
            setParameter(pid::PatternTrigger, 0, note / 31.0);
            patternChosenByNote.store(note, std::memory_order_release);
        }
    } else if (transposeKey(note)) {
        // The key's order counts now; what it does to the sequencer happens at its sample.
        sequencer_.pressTransposeKey(sequencerHost_, lanes_, note, sampleOffset);
    }
}

void SynthEngine::noteOff(int note, int velocity, int sampleOffset)
{
    if (!validNote(note))
        return;
    // A note-off is never dropped for its velocity, which nothing reads.
    velocity = std::clamp(velocity, 0, 127);
    noteVelocity[note] = 0;

    const int playMode = sequencer_.playMode();
    if (playMode == kPlayModeMidiIn) {
        const NoteEvent e{NoteEvent::kNoteOff, note, std::max(0, sampleOffset), velocity};
        appendKeyboardEvent(keyboardQueue, keyboardWriteIndex, keyboardLateNoteOff, e);
        displayQueue[displayWriteIndex] = e;
        displayWriteIndex = (displayWriteIndex + 1) % kDisplayQueueSize;
        displayCount = std::min(displayCount + 1, kDisplayQueueSize);
        return;
    }
    if (playMode != kPlayModeArp || !transposeKey(note))
        return;

    // Back to the most recently pressed key still held, or the sequencer stops.
    sequencer_.releaseTransposeKey(sequencerHost_, lanes_, note, sampleOffset);
}

void SynthEngine::closeNoteEventRings()
{
    keyboardQueue[keyboardWriteIndex] = NoteEvent();
    if (displayCount == 0)
        return;
    // Hand the gathered events to the timer unless it still holds the previous batch; then they
    // keep gathering (the newest 64 stay) until it has taken that one.
    if (displayPublishedReady.load(std::memory_order_acquire))
        return;
    const int first = (displayWriteIndex - displayCount + kDisplayQueueSize) % kDisplayQueueSize;
    for (int i = 0; i < displayCount; ++i)
        displayPublished[i] = displayQueue[(first + i) % kDisplayQueueSize];
    displayPublishedCount = displayCount;
    displayCount = 0;
    displayPublishedReady.store(true, std::memory_order_release);
    raise(noteDisplayPending);
}

int SynthEngine::takeDisplayNotes(NoteEvent* out, int capacity)
{
    if (!displayPublishedReady.load(std::memory_order_acquire))
        return 0;
    const int n = std::clamp(displayPublishedCount, 0, std::max(0, capacity));
    for (int i = 0; i < n; ++i)
        out[i] = displayPublished[i];
    displayPublishedReady.store(false, std::memory_order_release);
    return n;
}

void SynthEngine::setPitchBend(double value)
{
    if (!std::isfinite(value))
        return;
    const double range = static_cast<double>(paramValues[pid::PitchbendRange]);
    const int semitones = truncIndex(12.0 * range, 0, 12);
    const double bend = 2.0 * (std::clamp(value, 0.0, 1.0) - 0.5);
    pitchBendFactor = std::exp2(semitones * bend / 12.0);
}

static bool appendMidiOut(SynthEngine& e, uint64_t message, uint64_t sentNote, int sampleOffset)
{
    // Refused when it would fill the last free entry.
    if (e.midiOutWriteIndex >= kMidiOutQueueSize - 1) {
        e.midiOutOverflow = true;
        return false;
    }
    MidiOutEvent& slot = e.midiOutQueue[e.midiOutWriteIndex++];
    slot.message = message & 0xFFFFFF;
    slot.sentNote = sentNote;
    slot.sampleOffset = std::max(0, sampleOffset);
    return !e.midiOutOverflow;
}

bool SynthEngine::queueMidiNote(int status, int note, int velocity, int sampleOffset)
{
    if (!validNote(note))
        return false;
    midiOutNoteOn[note] = status == kMidiStatusNoteOn;
    const uint64_t message = static_cast<uint64_t>(status & 0xFF) | static_cast<uint64_t>(note) << 8 |
                             static_cast<uint64_t>(std::clamp(velocity, 0, 127)) << 16;
    return appendMidiOut(*this, message, 0, sampleOffset);
}

bool SynthEngine::queueMidiOut(uint32_t message, int sampleOffset)
{
    return appendMidiOut(*this, message, 0, sampleOffset);
}

void SynthEngine::releaseRequestedMidiOutNotes()
{
    if (!midiOutAllNotesOffRequested)
        return;
    // At offset 0, or after the latest event the block has queued, so the block stays in
    // time order and no note-off lands before its own note-on.
    int64_t offset = 0;
    for (int k = 0; k < std::min(midiOutWriteIndex, kMidiOutQueueSize); ++k)
        offset = std::max(offset, midiOutQueue[k].sampleOffset);
    for (int n = 0; n < 128; ++n) {
        if (midiOutNoteOn[n])
            queueMidiNote(kMidiStatusNoteOff, n, 0, static_cast<int>(std::min<int64_t>(offset, 1 << 30)));
    }
    midiOutAllNotesOffRequested = false;
}

void SynthEngine::orderMidiOutQueue()
{
    // Insertion sort: the queue is short and nearly always in order already.
    const int count = std::clamp(midiOutWriteIndex, 0, kMidiOutQueueSize);
    for (int k = 1; k < count; ++k) {
        const MidiOutEvent e = midiOutQueue[k];
        int j = k;
        while (j > 0 && midiOutQueue[j - 1].sampleOffset > e.sampleOffset) {
            midiOutQueue[j] = midiOutQueue[j - 1];
            --j;
        }
        midiOutQueue[j] = e;
    }
}

// "Midi Out Transpose" changed: every note sounding on the MIDI output is released as the note it
// was sent as (its engine note plus the old transposition, limited to 0..127), whatever the new
// transposition will be when the queue is sent.
void SynthEngine::releaseTransposedMidiOutNotes(int oldTranspose, int newTranspose)
{
    for (int n = 0; n < 128; ++n) {
        if (!midiOutNoteOn[n])
            continue;
        midiOutNoteOn[n] = false;
        const int sent = std::clamp(n + oldTranspose, 0, 127);
        // For a reader that only adds the new transposition, the nearest it can reach.
        const int shifted = std::clamp(sent - newTranspose, 0, 255);
        const uint64_t message = kMidiStatusNoteOff | static_cast<uint64_t>(shifted) << 8;
        appendMidiOut(*this, message, MidiOutEvent::kSentNoteValid | static_cast<uint64_t>(sent), 0);
    }
}

} // namespace r7qx
