/*
 * Applies parsed bank and preset data to a live engine through its setters, and reads the engine's
 * current pattern, its index and the sequencer step back out as a display record.
 */
#include "engine/EngineFormats.h"

#include <algorithm>

#include "engine/SynthEngine.h"

namespace r7qx {

void applyLegacyBank(SynthEngine& engine, const LegacyBank& bank)
{
    // An entry whose bankIndex the engine has no pattern for is skipped.
    for (int p = 0; p < bank.patternCount; ++p) {
        const LegacyBank::PatternEntry& e = bank.patterns[p];
        Pattern* pattern = engine.patterns().pattern(e.bankIndex);
        if (!pattern)
            continue;
        pattern->setLength(e.length);
        // Only steps below the entry's length are written, so later steps keep their values.
        for (int s = 0; s < e.length; ++s) {
            pattern->setNote(e.notes[s], s);
            pattern->setSlide(e.slides[s] != 0, s);
            pattern->setAccent(e.accents[s] != 0, s);
        }
        pattern->name = e.name;
    }
    if (bank.paramCount < 1)
        return;
    for (int id = 0; id < bank.paramCount; ++id) {
        double v = bank.values[id];
        switch (id) {
        // continue skips the setParameter call at the end of the loop.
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

void applyPresetBlob(SynthEngine& engine, const PresetBlobV3& preset)
{
    for (int id = 0; id < preset.paramCount; ++id) {
        // Every id below paramCount except RandomCustom is written.
        if (id != pid::RandomCustom)
            engine.setParameter(id, 0, preset.values[id]);
    }
    for (int p = 0; p < preset.patternCount; ++p) {
        const PresetBlobV3::PatternEntry& e = preset.patterns[p];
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
    // This runs after the patterns are written, and the retime takes effect at the next block.
    engine.setRandomFlags(preset.randomFlags);
    engine.requestStepRetime();
}

PatternDataRecord capturePatternData(const SynthEngine& engine)
{
    return PatternDataRecord::of(engine.currentPattern(), static_cast<uint32_t>(engine.currentPatternIndex()),
                                 static_cast<uint32_t>(engine.sequencer().stepIndex()));
}

size_t capturePatternDataInto(const SynthEngine& engine, uint8_t* out, size_t capacity)
{
    // Returns whatever PatternDataRecord::write reports for the caller's buffer.
    return PatternDataRecord::write(engine.currentPattern(), static_cast<uint32_t>(engine.currentPatternIndex()),
                                    static_cast<uint32_t>(engine.sequencer().stepIndex()), out, capacity);
}

} // namespace r7qx
