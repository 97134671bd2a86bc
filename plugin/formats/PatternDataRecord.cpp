/*
 * Converts the engine's current pattern to and from one little-endian record: a 16-byte header
 * (pattern index, length, a zero word, step index), then a fixed block of steps, each a u32 note,
 * slide and accent bytes, two zero bytes and four f64 values (position, fineTime, fineTune, pan),
 * with the name's bytes after kSize. capture fills the struct and serialize writes it; captureInto
 * writes the same layout straight into a caller's buffer without allocating; parse reads either
 * form back.
 */
#include "plugin/formats/PatternDataRecord.h"

#include <algorithm>
#include <cstring>

#include "engine/SynthEngine.h"
#include "plugin/formats/ByteCursor.h"

namespace r7qx {

PatternDataRecord PatternDataRecord::capture(SynthEngine& engine)
{
    PatternDataRecord r;
    // The pattern index and step index are taken even when there is no current pattern; the length
    // and steps then keep their defaults.
    r.patternIndex = static_cast<uint32_t>(engine.currentPatternIndex());
    r.stepIndex = static_cast<uint32_t>(engine.sequencer().stepIndex());
    if (const Pattern* p = engine.currentPattern()) {
        r.length = static_cast<uint32_t>(p->length());
        for (int i = 0; i < p->length(); ++i) {
            const PatternStep& s = *p->storage(i);
            Step& d = r.steps[i];
            d.note = static_cast<uint32_t>(s.note);
            d.slide = s.slide;
            d.accent = s.accent;
            d.position = s.position;
            d.fineTime = s.fineTime;
            d.fineTune = s.fineTune;
            d.pan = s.pan;
        }
        r.name = p->name;
    }
    return r;
}

size_t PatternDataRecord::captureInto(SynthEngine& engine, uint8_t* out, size_t capacity)
{
    // A zero return means nothing was written; applySoundList then sends a zero-length pattern
    // payload.
    if (!out || capacity < kSize)
        return 0;
    // Same byte order as putU32, so captureInto and serialize lay out the same bytes.
    auto u32At = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto f64At = [&](size_t at, double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, 8);
        u32At(at, static_cast<uint32_t>(u));
        u32At(at + 4, static_cast<uint32_t>(u >> 32));
    };
    const Pattern* p = engine.currentPattern();
    const int length = p ? p->length() : 0;
    u32At(0, static_cast<uint32_t>(engine.currentPatternIndex()));
    u32At(4, static_cast<uint32_t>(length));
    u32At(8, 0);
    u32At(12, static_cast<uint32_t>(engine.sequencer().stepIndex()));
    // Steps past the pattern's length are written from a default PatternStep, with position forced
    // to 0.0, so the whole fixed block is always filled.
    const PatternStep neutral;
    for (int i = 0; i < Pattern::kMaxSteps; ++i) {
        const PatternStep& s = i < length ? *p->storage(i) : neutral;
        const size_t at = 16 + kStepSize * static_cast<size_t>(i);
        u32At(at, static_cast<uint32_t>(s.note));
        out[at + 4] = s.slide;
        out[at + 5] = s.accent;
        out[at + 6] = 0;
        out[at + 7] = 0;
        f64At(at + 8, i < length ? s.position : 0.0);
        f64At(at + 16, s.fineTime);
        f64At(at + 24, s.fineTune);
        f64At(at + 32, s.pan);
    }
    size_t n = 0;
    if (p) {
        // The name is cut to what the buffer holds after the fixed block. For example, capacity
        // kSize + 10 with a 25-byte name writes 10 name bytes and returns kSize + 10. No
        // terminating zero is written.
        n = std::min(p->name.size(), capacity - kSize);
        std::memcpy(out + kSize, p->name.data(), n);
    }
    return kSize + n;
}

std::vector<uint8_t> PatternDataRecord::serialize() const
{
    std::vector<uint8_t> out;
    out.reserve(kSize + name.size());
    putU32(out, patternIndex);
    putU32(out, length);
    // The reserved word is always zero; parse reads it and discards it.
    putU32(out, 0);
    putU32(out, stepIndex);
    for (const Step& s : steps) {
        putU32(out, s.note);
        out.push_back(s.slide);
        out.push_back(s.accent);
        out.push_back(0);
        out.push_back(0);
        putF64(out, s.position);
        putF64(out, s.fineTime);
        putF64(out, s.fineTune);
        putF64(out, s.pan);
    }
    // The name carries no terminator; its end is the end of the record.
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool PatternDataRecord::parse(const uint8_t* data, size_t size, PatternDataRecord& out)
{
    if (!data || size < kSize)
        return false;
    // Reading the fixed part relies on the size check above.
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
    const uint8_t* name = data + kSize;
    // Reads up to the first zero or the end, so names from either writer come back whole; a record
    // of exactly kSize bytes gives an empty name.
    out.name = textUpToZero(name, size - kSize);
    return true;
}

} // namespace r7qx
