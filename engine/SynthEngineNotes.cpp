// Note and MIDI intake: note-ons and note-offs from the host and the on-screen keyboard per play
// mode, and the pitch bend. The voice keeps the held keys (MonoVoice), the feed the notes for the
// editor's display and the MIDI output (EngineFeed). Audio thread only.

#include <algorithm>
#include <cmath>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// Notes 0 to 31 select a pattern in "Arp" mode; 36 to 95 transpose it around 60.
constexpr int kPatternSelectNotes = 32;
constexpr int kLowestTransposeKey = 36;
constexpr int kHighestTransposeKey = 95;

bool validNote(int note)
{
    return note >= 0 && note <= 127;
}
bool validVelocity(int velocity)
{
    return velocity >= 0 && velocity <= 127;
}
bool transposeKey(int note)
{
    return note >= kLowestTransposeKey && note <= kHighestTransposeKey;
}

} // namespace

void SynthEngine::resetNoteEventRing()
{
    keys_.writeIndex = 0;
    keys_.queue[0] = NoteEvent();
    std::fill(std::begin(keys_.lateNoteOff), std::end(keys_.lateNoteOff), false);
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
    voice.holdKey(note, velocity);

    const int playMode = sequencer_.playMode();
    if (playMode == kPlayModeMidiIn) {
        const NoteEvent e{NoteEvent::kNoteOn, note, std::max(0, sampleOffset), velocity};
        appendKeyboardEvent(keys_.queue, keys_.writeIndex, keys_.lateNoteOff, e);
        engineFeed.noteForDisplay(e);
        return;
    }
    if (playMode != kPlayModeArp)
        return;

    if (note < kPatternSelectNotes) {
        if (params_.values[pid::NoMidiTrig] < 0.5f) {
            setParameter(pid::PatternTrigger, 0, note / 31.0);
            engineFeed.choosePatternByNote(note);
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
    voice.releaseHeldKey(note);

    const int playMode = sequencer_.playMode();
    if (playMode == kPlayModeMidiIn) {
        const NoteEvent e{NoteEvent::kNoteOff, note, std::max(0, sampleOffset), velocity};
        appendKeyboardEvent(keys_.queue, keys_.writeIndex, keys_.lateNoteOff, e);
        engineFeed.noteForDisplay(e);
        return;
    }
    if (playMode != kPlayModeArp || !transposeKey(note))
        return;

    // Back to the most recently pressed key still held, or the sequencer stops.
    sequencer_.releaseTransposeKey(sequencerHost_, lanes_, note, sampleOffset);
}

void SynthEngine::closeNoteEventRings()
{
    keys_.queue[keys_.writeIndex] = NoteEvent();
    engineFeed.publishDisplayNotes();
}

void SynthEngine::setPitchBend(double value)
{
    voice.setPitchBend(value, truncIndex(12.0 * static_cast<double>(params_.values[pid::PitchbendRange]), 0, 12));
}

void SynthEngine::renderVoiceBlock(float** out, int n)
{
    float* left = out ? out[0] : nullptr;
    voice.renderReleased(left, (left && block_.outputChannels >= 2 && out[1]) ? out[1] : nullptr, n);
}

} // namespace r7qx
