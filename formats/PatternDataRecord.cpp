/*
 * Builds the PatternData payload from a pattern, either as a PatternDataRecord value or straight
 * into a byte buffer, and reads it back. of and write take their header values and per-step values
 * from lengthOf and stepOf. write and serialize both lay out bytes through writeHeader and
 * writeStep, so the two byte paths give the same layout.
 */
#include "formats/PatternDataRecord.h"

#include <algorithm>
#include <cstring>

#include "formats/ByteCursor.h"

namespace r7qx {

namespace {

constexpr size_t kStepsOffset = 16;

// Writes the least significant byte first, whatever the host's byte order.
void u32At(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies the double's bit pattern into a u64 and stores it little-endian: the low word at `at`,
// the high word at `at + 4`.
void f64At(uint8_t* at, double v)
{
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof(u));
    u32At(at, static_cast<uint32_t>(u));
    u32At(at + 4, static_cast<uint32_t>(u >> 32));
}

// The record's layout, written in one place: the header, then each 40-byte step.
void writeHeader(uint8_t* out, uint32_t patternIndex, uint32_t length, uint32_t stepIndex)
{
    u32At(out, patternIndex);
    u32At(out + 4, length);
    u32At(out + 8, 0);
    u32At(out + 12, stepIndex);
}

void writeStep(uint8_t* out, int index, const PatternDataRecord::Step& s)
{
    // Steps start after the 16-byte header. Step 63 begins at 16 + 40 * 63 = 2536 and ends at
    // 2576, which is kSize.
    uint8_t* at = out + kStepsOffset + PatternDataRecord::kStepSize * static_cast<size_t>(index);
    u32At(at, s.note);
    at[4] = s.slide;
    at[5] = s.accent;
    // The two reserved bytes are zeroed so the payload never carries leftover buffer contents.
    at[6] = 0;
    at[7] = 0;
    f64At(at + 8, s.position);
    f64At(at + 16, s.fineTime);
    f64At(at + 24, s.fineTune);
    f64At(at + 32, s.pan);
}

uint32_t lengthOf(const Pattern* pattern)
{
    return pattern ? static_cast<uint32_t>(pattern->length()) : 0;
}

// Step i of the record: the pattern's step below its length, else the neutral step.
PatternDataRecord::Step stepOf(const Pattern* pattern, int i)
{
    PatternDataRecord::Step d;
    // A null pattern has length 0, so every step is neutral. The cast keeps the comparison
    // unsigned.
    if (static_cast<uint32_t>(i) >= lengthOf(pattern))
        return d;
    const PatternStep& s = *pattern->storage(i);
    d.note = static_cast<uint32_t>(s.note);
    d.slide = s.slide;
    d.accent = s.accent;
    d.position = s.position;
    d.fineTime = s.fineTime;
    d.fineTune = s.fineTune;
    d.pan = s.pan;
    return d;
}

} // namespace

PatternDataRecord PatternDataRecord::of(const Pattern* pattern, uint32_t patternIndex, uint32_t stepIndex)
{
    PatternDataRecord r;
    r.patternIndex = patternIndex;
    r.length = lengthOf(pattern);
    r.stepIndex = stepIndex;
    for (int i = 0; i < Pattern::kMaxSteps; ++i)
        r.steps[i] = stepOf(pattern, i);
    if (pattern)
        r.name = pattern->name;
    return r;
}

size_t PatternDataRecord::write(const Pattern* pattern, uint32_t patternIndex, uint32_t stepIndex, uint8_t* out,
                                size_t capacity)
{
    if (!out || capacity < kSize)
        return 0;
    writeHeader(out, patternIndex, lengthOf(pattern), stepIndex);
    for (int i = 0; i < Pattern::kMaxSteps; ++i)
        writeStep(out, i, stepOf(pattern, i));
    size_t n = 0;
    if (pattern) {
        // The name gets only the space capacity leaves after the record: with capacity 2600, a
        // 40-byte name copies 24 bytes and the call returns 2600.
        n = std::min(pattern->name.size(), capacity - kSize);
        std::memcpy(out + kSize, pattern->name.data(), n);
    }
    return kSize + n;
}

std::vector<uint8_t> PatternDataRecord::serialize() const
{
    std::vector<uint8_t> out(kSize);
    writeHeader(out.data(), patternIndex, length, stepIndex);
    for (int i = 0; i < Pattern::kMaxSteps; ++i)
        writeStep(out.data(), i, steps[i]);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool PatternDataRecord::parse(const uint8_t* data, size_t size, PatternDataRecord& out)
{
    // With at least kSize bytes, every fixed-size read below succeeds, so their results go
    // unchecked.
    if (!data || size < kSize)
        return false;
    ByteCursor in(data, size);
    uint32_t reserved = 0;
    in.u32(out.patternIndex);
    in.u32(out.length);
    in.u32(reserved);
    in.u32(out.stepIndex);
    for (Step& s : out.steps) {
        uint8_t pad = 0;
        in.u32(s.note);
        in.u8(s.slide);
        in.u8(s.accent);
        in.u8(pad);
        in.u8(pad);
        in.f64(s.position);
        in.f64(s.fineTime);
        in.f64(s.fineTune);
        in.f64(s.pan);
    }
    // The name is whatever follows the record; it is empty when size equals kSize.
    const uint8_t* name = data + kSize;
    out.name = textUpToZero(name, size - kSize);
    return true;
}

} // namespace r7qx
