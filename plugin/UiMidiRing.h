// Notes from the on-screen keyboard (main thread) to the audio thread, and the per-note record of
// which MIDI channels hold a host note (audio thread to the editor's keyboard display).
#pragma once

#include <atomic>
#include <cstdint>

namespace r7qx {

// Single producer (main thread), single consumer (audio thread). One packed MIDI message per
// slot: status | note << 8 | velocity << 16. Holds at most 255 messages; a message that finds
// the ring full is dropped and raises `allNotesOff`, so a lost note-off cannot leave a note
// hanging: the next block silences every note and discards what is queued.
struct UiMidiRing {
    static constexpr uint32_t kSize = 256;

    uint32_t slots[kSize] = {};
    std::atomic<uint32_t> writeIndex{0}; // advanced only by the main thread
    std::atomic<uint32_t> readIndex{0};  // advanced only by the audio thread
    std::atomic<uint8_t> allNotesOff{0};

    // Main thread ("midiFromUI"): status 0x80 or 0x90, note and velocity 0..127; anything else
    // is ignored. Returns whether the message was queued.
    bool push(uint32_t status, uint32_t note, uint32_t velocity)
    {
        if ((status & ~0x10u) != 0x80u || note > 127 || velocity > 127)
            return false;
        const uint32_t write = writeIndex.load(std::memory_order_relaxed);
        const uint32_t next = (write + 1) % kSize;
        if (next == readIndex.load(std::memory_order_acquire)) {
            allNotesOff.exchange(1, std::memory_order_acq_rel);
            return false;
        }
        slots[write] = status | note << 8 | velocity << 16;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    // Audio thread: calls noteOn (note, velocity) / noteOff (note) for each queued message, or
    // allOff () once when the ring overflowed (the queued messages are then dropped).
    template <class NoteOn, class NoteOff, class AllOff>
    void drain(NoteOn&& noteOn, NoteOff&& noteOff, AllOff&& allOff)
    {
        const bool overflowed = allNotesOff.exchange(0, std::memory_order_acq_rel) != 0;
        const uint32_t write = writeIndex.load(std::memory_order_acquire);
        if (overflowed) {
            allOff();
            readIndex.store(write, std::memory_order_release);
            return;
        }
        uint32_t read = readIndex.load(std::memory_order_relaxed);
        while (read != write) {
            const uint32_t message = slots[read];
            const int note = static_cast<int>((message >> 8) & 0x7F);
            const int velocity = static_cast<int>((message >> 16) & 0x7F);
            if ((message & 0xFF) == 0x90 && velocity != 0)
                noteOn(note, velocity);
            else
                noteOff(note);
            read = (read + 1) % kSize;
            readIndex.store(read, std::memory_order_release);
        }
    }
};

// Per MIDI note 0..127, bit c set while a host note-on on channel c holds the note.
struct HeldNoteChannelMask {
    std::atomic<uint16_t> words[128] = {};

    // Audio thread.
    void press(int note, int channel)
    {
        if (inRange(note, channel))
            words[note].fetch_or(static_cast<uint16_t>(1u << channel), std::memory_order_acq_rel);
    }
    void release(int note, int channel)
    {
        if (inRange(note, channel))
            words[note].fetch_and(static_cast<uint16_t>(~(1u << channel)), std::memory_order_acq_rel);
    }
    // Main thread.
    uint16_t word(int note) const { return note >= 0 && note < 128 ? words[note].load(std::memory_order_acquire) : 0; }
    void clear()
    {
        for (auto& w : words)
            w.store(0, std::memory_order_release);
    }

private:
    static bool inRange(int note, int channel) { return note >= 0 && note <= 127 && channel >= 0 && channel <= 15; }
};

} // namespace r7qx
