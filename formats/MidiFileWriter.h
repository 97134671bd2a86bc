#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace r7qx {

// A whole Standard MIDI File (format 0, one track) built in memory. Numbers are
// big-endian; delta times are variable-length quantities in ticks of 1/15360
// quarter note, with the fractions carried from event to event.
class MidiFileWriter {
public:
    static constexpr int kDivision = 15360;
    static constexpr size_t kTrackLengthOffset = 18;
    static constexpr size_t kHeaderSize = 22; // "MThd" chunk and the track header

    MidiFileWriter();

    void writeU32(uint32_t value);
    void writeU16(uint16_t value);
    void writeVarLen(uint32_t value);

    // One channel event `beats` after the previous one; a negative or non-number delta
    // counts as 0, and the data bytes are limited to 0..127.
    void addEvent(int status, int data1, int data2, double beats);
    // Meta events at delta 0.
    void addTrackName(const std::string& text);
    void addTempo(double bpm);
    // End of track, and the track length filled in.
    void endTrack();

    const std::vector<uint8_t>& bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
    double carry_ = 0.0;
};

} // namespace r7qx
