// The audio thread's side of the feed (scope, display notes, MIDI output) and the timer's takes.

#include "engine/EngineFeed.h"

namespace r7qx {

namespace {

// The scope shows the mono sum at this scale; anything beyond full scale sits at the edge.
constexpr double kScopeScale = 127.0;

int8_t scopeByte(float left, float right)
{
    const float sum = left + right; // single precision, as the display has always been fed
    const double v = static_cast<double>(sum) * 0.5 * kScopeScale;
    if (!(v > -128.0))
        return v != v ? 0 : -128; // NaN shows as silence
    if (v >= 127.0)
        return 127;
    return static_cast<int8_t>(static_cast<int>(v));
}

bool validNote(int note)
{
    return note >= 0 && note <= 127;
}

} // namespace

void EngineFeed::feedScope(const float* left, const float* right, int n)
{
    int write = scopeWriteIndex.load(std::memory_order_relaxed);
    const int read = scopeReadIndex.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const int next = write == kScopeRingSize - 1 ? 0 : write + 1;
        if (next == read) {
            scopeOverflow.store(true, std::memory_order_relaxed);
            continue;
        }
        scopeRing[write] = scopeByte(left[i], right[i]);
        write = next;
    }
    scopeWriteIndex.store(write, std::memory_order_release);
}

int EngineFeed::takeScope(int8_t* out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    int read = scopeReadIndex.load(std::memory_order_relaxed);
    const int write = scopeWriteIndex.load(std::memory_order_acquire);
    int taken = 0;
    while (read != write && taken < capacity) {
        out[taken++] = scopeRing[read];
        read = read == kScopeRingSize - 1 ? 0 : read + 1;
    }
    scopeReadIndex.store(read, std::memory_order_release);
    return taken;
}

void EngineFeed::noteForDisplay(const NoteEvent& e)
{
    displayQueue[displayWriteIndex] = e;
    displayWriteIndex = (displayWriteIndex + 1) % kDisplayQueueSize;
    displayCount = std::min(displayCount + 1, kDisplayQueueSize);
}

void EngineFeed::publishDisplayNotes()
{
    if (displayCount == 0 || displayPublishedReady.load(std::memory_order_acquire))
        return;
    const int first = (displayWriteIndex - displayCount + kDisplayQueueSize) % kDisplayQueueSize;
    for (int i = 0; i < displayCount; ++i)
        displayPublished[i] = displayQueue[(first + i) % kDisplayQueueSize];
    displayPublishedCount = displayCount;
    displayCount = 0;
    displayPublishedReady.store(true, std::memory_order_release);
    raise(kTimerNotes);
}

int EngineFeed::takeDisplayNotes(NoteEvent* out, int capacity)
{
    if (!displayPublishedReady.load(std::memory_order_acquire))
        return 0;
    const int n = std::clamp(displayPublishedCount, 0, std::max(0, capacity));
    for (int i = 0; i < n; ++i)
        out[i] = displayPublished[i];
    displayPublishedReady.store(false, std::memory_order_release);
    return n;
}

bool EngineFeed::appendMidiOut(uint64_t message, uint64_t sentNote, int sampleOffset)
{
    // Refused when it would fill the last free entry.
    if (midiOutWriteIndex >= kMidiOutQueueSize - 1) {
        midiOutOverflow = true;
        return false;
    }
    MidiOutEvent& slot = midiOutQueue[midiOutWriteIndex++];
    slot.message = message & 0xFFFFFF;
    slot.sentNote = sentNote;
    slot.sampleOffset = std::max(0, sampleOffset);
    return !midiOutOverflow;
}

bool EngineFeed::queueMidiNote(int status, int note, int velocity, int sampleOffset)
{
    if (!validNote(note))
        return false;
    setSounding(note, status == kMidiStatusNoteOn);
    if (status == kMidiStatusNoteOff)
        velocity = kMidiOutNoteOffVelocity;
    const uint64_t message = static_cast<uint64_t>(status & 0xFF) | static_cast<uint64_t>(note) << 8 |
                             static_cast<uint64_t>(std::clamp(velocity, 0, 127)) << 16;
    return appendMidiOut(message, 0, sampleOffset);
}

bool EngineFeed::queueMidiOut(uint32_t message, int sampleOffset)
{
    return appendMidiOut(message, 0, sampleOffset);
}

void EngineFeed::releaseRequestedNotes()
{
    if (!allNotesOffRequested)
        return;
    if (midiOutSounding == 0) { // (an idle sequencer asks every block)
        allNotesOffRequested = false;
        return;
    }
    // At offset 0, or after the latest event the block has queued, so the block stays in
    // time order and no note-off lands before its own note-on.
    int64_t offset = 0;
    for (int k = 0; k < midiOutCount(); ++k)
        offset = std::max(offset, midiOutQueue[k].sampleOffset);
    for (int n = 0; n < 128; ++n) {
        if (midiOutNoteOn[n])
            queueMidiNote(kMidiStatusNoteOff, n, kMidiOutNoteOffVelocity,
                          static_cast<int>(std::min<int64_t>(offset, 1 << 30)));
    }
    allNotesOffRequested = false;
}

void EngineFeed::orderMidiOut()
{
    // Insertion sort: the queue is short and nearly always in order already.
    const int count = midiOutCount();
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
void EngineFeed::releaseTransposedNotes(int oldTranspose, int newTranspose)
{
    for (int n = 0; n < 128; ++n) {
        if (!midiOutNoteOn[n])
            continue;
        setSounding(n, false);
        const int sent = std::clamp(n + oldTranspose, 0, 127);
        // For a reader that only adds the new transposition, the nearest it can reach.
        const int shifted = std::clamp(sent - newTranspose, 0, 255);
        const uint64_t message = kMidiStatusNoteOff | static_cast<uint64_t>(shifted) << 8 |
                                 static_cast<uint64_t>(kMidiOutNoteOffVelocity) << 16;
        appendMidiOut(message, MidiOutEvent::kSentNoteValid | static_cast<uint64_t>(sent), 0);
    }
}

} // namespace r7qx
