/*
 * Builds a standard MIDI file of format 0 with one track, entirely in memory. The constructor
 * writes the file header and a track chunk whose length is 0 for now. addTrackName, addTempo and
 * addEvent append delta-timed events. endTrack appends the end-of-track meta event and patches the
 * real length into the track header, so it has to be the last call.
 */
#include "formats/MidiFileWriter.h"

#include <algorithm>
#include <cmath>

namespace r7qx {

namespace {

constexpr uint32_t kMaxVarLen = 0x0FFFFFFF;    // four 7-bit groups
constexpr uint32_t kMaxTempoMicros = 0xFFFFFF; // 24 bits: about 3.58 BPM
constexpr double kFallbackBpm = 120.0;
constexpr size_t kMaxTrackName = 127;

} // namespace

MidiFileWriter::MidiFileWriter()
{
    data_.reserve(1024);
    data_.insert(data_.end(), {'M', 'T', 'h', 'd'});
    writeU32(6);
    writeU16(0);
    writeU16(1);
    writeU16(kDivision);
    data_.insert(data_.end(), {'M', 'T', 'r', 'k'});
    // A placeholder length that endTrack overwrites once every event is written.
    writeU32(0);
}

void MidiFileWriter::writeU32(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        data_.push_back(static_cast<uint8_t>(value >> shift));
}

void MidiFileWriter::writeU16(uint16_t value)
{
    data_.push_back(static_cast<uint8_t>(value >> 8));
    data_.push_back(static_cast<uint8_t>(value));
}

// Writes 7-bit groups with the most significant first, setting the top bit on all but the last.
// For example, 200 becomes 0x81 0x48.
void MidiFileWriter::writeVarLen(uint32_t value)
{
    value = std::min(value, kMaxVarLen);
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        data_.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    data_.push_back(groups[0]);
}

void MidiFileWriter::addEvent(int status, int data1, int data2, double beats)
{
    // Caps the delta so the tick count, plus a possible carried tick, stays within the four-group
    // variable-length limit.
    const double maxBeats = static_cast<double>(kMaxVarLen - 1) / kDivision;
    if (!(beats > 0.0))
        beats = 0.0; // also for NaN
    beats = std::min(beats, maxBeats);
    const double exact = kDivision * beats;
    uint32_t ticks = static_cast<uint32_t>(exact);
    // The fractional ticks dropped by truncation accumulate in carry_ and come back as a whole
    // tick once they pass 1, so long runs do not drift. For example, remainders of 0.4 add a tick
    // on the third event and leave 0.2.
    carry_ += exact - static_cast<double>(ticks);
    if (carry_ > 1.0) {
        carry_ -= 1.0;
        ++ticks;
    }
    writeVarLen(ticks);
    data_.push_back(static_cast<uint8_t>(status));
    // The two data bytes are clamped to 0 to 127. The status byte is written as given.
    data_.push_back(static_cast<uint8_t>(std::clamp(data1, 0, 127)));
    data_.push_back(static_cast<uint8_t>(std::clamp(data2, 0, 127)));
}

void MidiFileWriter::addTrackName(const std::string& text)
{
    const size_t n = std::min(text.size(), kMaxTrackName);
    data_.insert(data_.end(), {0x00, 0xFF, 0x03});
    // The name is cut to 127 bytes, and the length also counts the trailing zero byte.
    writeVarLen(static_cast<uint32_t>(n + 1));
    data_.insert(data_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    data_.push_back(0x00);
}

void MidiFileWriter::addTempo(double bpm)
{
    // A stopped or missing host tempo still gives a tempo a reader can use.
    if (!std::isfinite(bpm) || bpm <= 0.0)
        bpm = kFallbackBpm;
    // Microseconds per quarter note, floored and kept within 24 bits. For example, 120 BPM gives
    // 500000.
    const double micros = std::clamp(std::floor(60000000.0 / bpm), 1.0, static_cast<double>(kMaxTempoMicros));
    const uint32_t tempo = static_cast<uint32_t>(micros);
    data_.insert(data_.end(), {0x00, 0xFF, 0x51, 0x03});
    data_.push_back(static_cast<uint8_t>(tempo >> 16));
    data_.push_back(static_cast<uint8_t>(tempo >> 8));
    data_.push_back(static_cast<uint8_t>(tempo));
}

void MidiFileWriter::endTrack()
{
    data_.insert(data_.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The chunk length counts every byte after kHeaderSize, through the end-of-track event just
    // added.
    const uint32_t length = static_cast<uint32_t>(data_.size() - kHeaderSize);
    for (int k = 0; k < 4; ++k)
        data_[kTrackLengthOffset + static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (24 - 8 * k));
}

} // namespace r7qx
