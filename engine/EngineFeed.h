#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/NoteEvents.h"

namespace r7qx {

// What the processor's timer reports to the editor, one bit each, in the order it examines them.
enum TimerFlag : uint32_t {
    kTimerPatternData = 1u << 0,  // "PatternData"
    kTimerPlayStarted = 1u << 1,  // "PlayStop" 1
    kTimerPlayStopped = 1u << 2,  // "PlayStop" 0
    kTimerNotes = 1u << 3,        // "MidiNote"
    kTimerWaveform = 1u << 4,     // "UpdateWaveform"
    kTimerLanePosition = 1u << 5, // "UpdateSequencer" mode 0
    kTimerLaneState = 1u << 6,    // "UpdateSequencer" mode 2
    kTimerParameters = 1u << 7,   // "syncparam"
    kTimerPresetName = 1u << 8,   // "updateskinname"
};

// The flags one take returned, and the pattern a note chose ("PatternTrigger", -1 none).
struct TimerFlags {
    uint32_t bits = 0;
    int patternTrigger = -1;
    bool has(TimerFlag flag) const { return (bits & flag) != 0; }
};

// Everything that crosses from the audio thread to the main thread, in one place: the timer
// flags, the scope ring and the notes gathered for the editor's display. The render publishes
// (the display notes once their block's events are in, the scope as it renders); the processor's
// timer takes. Each has one writer and one reader.
//
// It also holds the audio thread's MIDI output: the notes the engine plays in a block, which the
// processor drains after rendering it, and the notes sounding on the output. Those never leave
// the audio thread.
class EngineFeed {
public:
    static constexpr int kScopeRingSize = 16384;

    // ---- Timer flags (raised on either thread, taken by the timer) ----
    void raise(TimerFlag flag) { timerFlags.fetch_or(flag, std::memory_order_acq_rel); }
    // Every raised flag and the chosen pattern, each cleared in the same step that reads it, so a
    // raise in between is never lost.
    TimerFlags takeTimerFlags()
    {
        TimerFlags taken;
        taken.bits = timerFlags.exchange(0, std::memory_order_acq_rel);
        taken.patternTrigger = patternChosenByNote.exchange(-1, std::memory_order_acq_rel);
        return taken;
    }
    // One flag alone, the others left raised.
    bool takeTimerFlag(TimerFlag flag) { return (timerFlags.fetch_and(~flag, std::memory_order_acq_rel) & flag) != 0; }
    bool timerFlagRaised(TimerFlag flag) const { return (timerFlags.load(std::memory_order_acquire) & flag) != 0; }
    void choosePatternByNote(int note) { patternChosenByNote.store(note, std::memory_order_release); }
    int takePatternTrigger() { return patternChosenByNote.exchange(-1, std::memory_order_acq_rel); }
    int patternTrigger() const { return patternChosenByNote.load(std::memory_order_acquire); }

    // ---- Scope ring (audio thread writes, timer reads) ----
    // The mono sum of n output frames as signed bytes; a full ring drops the newest.
    void feedScope(const float* left, const float* right, int n);
    // Up to capacity bytes, oldest first; returns how many it took.
    int takeScope(int8_t* out, int capacity);
    bool takeScopeOverflow() { return scopeOverflow.exchange(false, std::memory_order_acq_rel); }

    // ---- Display notes (audio thread gathers, timer takes) ----
    void noteForDisplay(const NoteEvent& e);
    // After the block's last note event: hands the gathered events to the timer unless it still
    // holds the previous batch (then they keep gathering, the newest 64 kept).
    void publishDisplayNotes();
    // Up to capacity events of the published batch, oldest first; 0 when none is ready.
    int takeDisplayNotes(NoteEvent* out, int capacity);
    int gatheredDisplayNotes() const { return displayCount; }

    // ---- MIDI output (audio thread only) ----
    // A note of the engine; false when the queue refused it or had refused an earlier one.
    bool queueMidiNote(int status, int note, int velocity, int sampleOffset);
    bool queueMidiOut(uint32_t message, int sampleOffset);
    // Every note sounding on the output, released as the note it was sent as under oldTranspose.
    void releaseTransposedNotes(int oldTranspose, int newTranspose);
    bool midiNoteSounding(int note) const { return note >= 0 && note <= 127 && midiOutNoteOn[note]; }
    void requestAllNotesOff() { allNotesOffRequested = true; }
    // When requested, a note-off for every sounding note after everything queued; clears the request.
    void releaseRequestedNotes();
    // The block's events in sample order (stable: one sample's events keep their queue order).
    void orderMidiOut();
    int midiOutCount() const { return std::clamp(midiOutWriteIndex, 0, kMidiOutQueueSize); }
    const MidiOutEvent& midiOutEvent(int index) const { return midiOutQueue[index]; }
    // Hands every queued event to send, in queue order, and empties the queue.
    template <class Send>
    void drainMidiOut(Send&& send)
    {
        const int count = midiOutCount();
        for (int i = 0; i < count; ++i)
            send(static_cast<const MidiOutEvent&>(midiOutQueue[i]));
        midiOutWriteIndex = 0;
    }
    // Keeps the events keep(MidiOutEvent&) returns true for (it may change them), in order.
    template <class Keep>
    void keepMidiOut(Keep&& keep)
    {
        int kept = 0;
        const int count = midiOutCount();
        for (int i = 0; i < count; ++i) {
            MidiOutEvent m = midiOutQueue[i];
            if (keep(m))
                midiOutQueue[kept++] = m;
        }
        midiOutWriteIndex = kept;
    }
    // Empties the queue, as a drain that sends nothing.
    void clearMidiOut() { midiOutWriteIndex = 0; }
    // Drops the queued events and the note-off request (an engine whose output is not sent).
    void discardMidiOut()
    {
        midiOutWriteIndex = 0;
        allNotesOffRequested = false;
    }
    // Whether an event was refused since the last take (a note-off may be missing).
    bool takeMidiOutOverflow()
    {
        const bool was = midiOutOverflow;
        midiOutOverflow = false;
        return was;
    }
    bool midiOutOverflowed() const { return midiOutOverflow; }
    bool allNotesOffPending() const { return allNotesOffRequested; }

private:
    bool appendMidiOut(uint64_t message, uint64_t sentNote, int sampleOffset);

    std::atomic<uint32_t> timerFlags{0};
    std::atomic<int> patternChosenByNote{-1};

    // One writer (the render advances the write index) and one reader (the timer advances the
    // read index): each index is published with release and read with acquire. Only what was
    // written is read, so the ring is never cleared (a new engine leaves its 16 KB unwritten).
    int8_t scopeRing[kScopeRingSize];
    std::atomic<int> scopeWriteIndex{0};
    std::atomic<int> scopeReadIndex{0};
    std::atomic<bool> scopeOverflow{false};

    NoteEvent displayQueue[kDisplayQueueSize] = {};
    int displayWriteIndex = 0;
    int displayCount = 0;
    NoteEvent displayPublished[kDisplayQueueSize] = {};
    int displayPublishedCount = 0;
    std::atomic<bool> displayPublishedReady{false}; // set by the audio thread, cleared by the timer

    MidiOutEvent midiOutQueue[kMidiOutQueueSize] = {};
    int midiOutWriteIndex = 0;
    bool midiOutOverflow = false;
    void setSounding(int note, bool on)
    {
        midiOutSounding += static_cast<int>(on) - static_cast<int>(midiOutNoteOn[note]);
        midiOutNoteOn[note] = on;
    }

    bool midiOutNoteOn[128] = {};
    int midiOutSounding = 0; // how many of midiOutNoteOn are set
    bool allNotesOffRequested = false;
};

} // namespace r7qx
