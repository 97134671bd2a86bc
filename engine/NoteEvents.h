#pragma once

#include <algorithm>
#include <cstdint>

namespace r7qx {

// A note event of one block, as the keyboard loop and the editor's note display take it.
struct NoteEvent {
    enum Type : int32_t { kEnd = 0, kNoteOn = 1, kNoteOff = 2 };
    int32_t type = kEnd;
    int32_t note = 0;         // 0..127
    int32_t sampleOffset = 0; // within the block
    int32_t velocity = 0;     // 0..127
};
static_assert(sizeof(NoteEvent) == 16, "NoteEvent is four 32-bit fields");

// The keyboard queue plays at most this many events of one block in arrival order ...
constexpr int kKeyboardQueuePlayed = 63;
// ... plus, beyond them, one note-off per note that arrived later, so no key is left hanging.
constexpr int kKeyboardQueueEvents = kKeyboardQueuePlayed + 128;
constexpr int kKeyboardQueueSize = kKeyboardQueueEvents + 1; // and the end entry
constexpr int kDisplayQueueSize = 64;

constexpr int kMidiStatusNoteOn = 0x90;
constexpr int kMidiStatusNoteOff = 0x80;
// The one release velocity of every note-off on the MIDI output, whatever ended the note.
constexpr int kMidiOutNoteOffVelocity = 0;

// A note the engine plays, queued for the processor's MIDI output.
struct MidiOutEvent {
    static constexpr uint64_t kSentNoteValid = 0x100;

    uint64_t message = 0;     // status | note << 8 | velocity << 16
    uint64_t sentNote = 0;    // 0: the note takes the MIDI-out transposition when sent;
                              // kSentNoteValid | n: send as note n (already transposed)
    int64_t sampleOffset = 0; // within the block

    int status() const { return static_cast<int>(message & 0xFF); }
    int velocity() const { return static_cast<int>((message >> 16) & 0xFF); }
    // The note number to send with the transposition now in force.
    int outputNote(int transpose) const
    {
        if (sentNote & kSentNoteValid)
            return static_cast<int>(sentNote & 0x7F);
        return std::clamp(static_cast<int>((message >> 8) & 0xFF) + transpose, 0, 127);
    }
};
static_assert(sizeof(MidiOutEvent) == 24, "MidiOutEvent is three 64-bit fields");

// 255 entries; an append that would fill the last one is refused, so a block holds 254 at most.
constexpr int kMidiOutQueueSize = 255;

} // namespace r7qx
