#include <algorithm>
#include <cstring>

#include "engine/SynthEngine.h"
#include "formats/LegacyBank.h"
#include "formats/NksfPreset.h"
#include "formats/PatternDataRecord.h"

// The byte formats' links to a live engine: recalling a parsed bank or preset into it, and
// capturing the pattern display record from it. The formats themselves (formats/) know no engine.

namespace r7qx {

void LegacyBank::applyTo(SynthEngine& engine) const
{
    for (int p = 0; p < patternCount; ++p) {
        const PatternEntry& e = patterns[p];
        Pattern* pattern = engine.patterns().pattern(e.bankIndex);
        if (!pattern)
            continue;
        pattern->setLength(e.length);
        for (int s = 0; s < e.length; ++s) {
            pattern->setNote(e.notes[s], s);
            pattern->setSlide(e.slides[s] != 0, s);
            pattern->setAccent(e.accents[s] != 0, s);
        }
        pattern->name = e.name;
    }
    if (paramCount < 1)
        return;
    for (int id = 0; id < paramCount; ++id) {
        double v = values[id];
        switch (id) {
        case pid::RecordPattern: // a recording switch is never recalled from a file
            continue;
        case pid::Waveform:
            // The two-way waveform switch became the wavetable selector.
            engine.setParameter(pid::Waveform2, 0, v < 0.5 ? 0.0 : 0.03125);
            continue;
        case pid::PatternTrigger:
            // Stored as index / 32 by the older generations; now index / 31.
            v = std::min(1.0, v * 32.0 / 31.0);
            break;
        case pid::DistoSelect:
            // Stored over the older, shorter list of distortion types.
            v = std::min(1.0, v * 1.25);
            break;
        default:
            break;
        }
        engine.setParameter(id, 0, v);
    }
}

void PresetBlobV3::applyTo(SynthEngine& engine) const
{
    for (int id = 0; id < paramCount; ++id) {
        if (id != pid::RandomCustom)
            engine.setParameter(id, 0, values[id]);
    }
    for (int p = 0; p < patternCount; ++p) {
        const PatternEntry& e = patterns[p];
        Pattern* pattern = engine.patterns().pattern(e.bankIndex);
        if (!pattern)
            continue;
        pattern->setLength(e.length);
        for (int s = 0; s < e.length; ++s) {
            const PatternStepRecord& st = e.steps[s];
            pattern->setNote(st.note, s);
            pattern->setSlide(st.slide != 0, s);
            pattern->setAccent(st.accent != 0, s);
            pattern->setFineTune(s, static_cast<float>(st.fineTune));
            pattern->setFineTime(s, static_cast<float>(st.fineTime));
            pattern->setPan(s, static_cast<float>(st.pan));
        }
        pattern->name = e.name;
    }
    engine.setRandomFlags(randomFlags);
    engine.requestStepRetime();
}

PatternDataRecord PatternDataRecord::capture(SynthEngine& engine)
{
    PatternDataRecord r;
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
    if (!out || capacity < kSize)
        return 0;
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
        n = std::min(p->name.size(), capacity - kSize);
        std::memcpy(out + kSize, p->name.data(), n);
    }
    return kSize + n;
}

} // namespace r7qx
