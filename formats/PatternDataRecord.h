#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sequencer/Pattern.h"

namespace r7qx {

// The display snapshot of the current pattern that the processor sends as
// "PatternData" (followed by the pattern's name as text):
//   0  u32 pattern index, 4 u32 length (0: no current pattern), 8 u32 reserved,
//   12 u32 the sequencer's step index, 16: 64 step records of 40 bytes:
//   u32 note, u8 slide, u8 accent, 2 reserved, f64 position, f64 fine time,
//   f64 fine tune, f64 pan.
// Steps at or beyond the length carry the neutral step.
struct PatternDataRecord {
    static constexpr size_t kStepSize = 40;
    static constexpr size_t kSize = 16 + Pattern::kMaxSteps * kStepSize; // 2576
    // The processor sends at most this many name bytes after the record.
    static constexpr size_t kMaxSentNameBytes = 256;
    static constexpr size_t kMaxSentPayload = kSize + kMaxSentNameBytes;

    struct Step {
        uint32_t note = 25;
        uint8_t slide = 0;
        uint8_t accent = 0;
        double position = 0.0;
        double fineTime = 0.5;
        double fineTune = 0.5;
        double pan = 0.5;
    };

    uint32_t patternIndex = 0;
    uint32_t length = 0;
    uint32_t stepIndex = 0;
    Step steps[Pattern::kMaxSteps];
    std::string name;

    // The record of a pattern (null: no current pattern) with the sequencer at stepIndex.
    static PatternDataRecord of(const Pattern* pattern, uint32_t patternIndex, uint32_t stepIndex);
    // The same payload straight into a caller's buffer, without allocating (the name is cut to
    // what fits). Returns the bytes written; 0 when capacity is below kSize.
    static size_t write(const Pattern* pattern, uint32_t patternIndex, uint32_t stepIndex, uint8_t* out,
                        size_t capacity);
    // The record and its name as a payload.
    std::vector<uint8_t> serialize() const;
    // Reads a payload: at least kSize bytes, the name from the rest (up to a zero byte).
    // Values are taken as they are; the user of a record decides what it accepts.
    static bool parse(const uint8_t* data, size_t size, PatternDataRecord& out);
};

} // namespace r7qx
