#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/PatternStepRecord.h"
#include "sequencer/Pattern.h"

namespace r7qx {

// NKSF preset files: a RIFF file of form type "NIKS" whose "PCHK" chunk (one of
// the first four chunks) holds a u32 version 1 and then a PresetBlobV3.
struct NksfFile {
    static constexpr int kMaxChunksBeforePreset = 4;
    static constexpr uint32_t kMaxPresetChunk = 262144;
    // Metadata chunks are small; a bound for reading files whole.
    static constexpr size_t kMaxFileSize = 16u << 20;

    // Finds the preset chunk and hands out the blob after its version word.
    static bool findPresetBlob(const uint8_t* data, size_t size, const uint8_t*& blob, size_t& blobSize);
};

// The preset blob of the NKSF files:
//   u8 format 3, u8 unused, i8 parameter count (below 1: no values), f32 per id,
//   u8 pattern count (0 to 64), per pattern: u8 bank index (0 to 31), i8 length (0 to 64),
//   length x 27-byte steps {u8 note, u8 slide, u8 accent, f64 fine tune, f64 fine time, f64 pan},
//   u8 name length (0 to 127), 127 name bytes; then i32 randomiser flags, u32 value count,
//   value count x f64 (read, not applied).
struct PresetBlobV3 {
    static constexpr uint8_t kFormat = 3;
    static constexpr int kMaxParams = 127;
    static constexpr int kMaxPatterns = 64;
    static constexpr int kNameField = 127;
    static constexpr size_t kStepSize = PatternStepRecord::kSize;

    struct PatternEntry {
        int bankIndex = 0;
        int length = 0;
        PatternStepRecord steps[Pattern::kMaxSteps];
        std::string name;
    };

    int paramCount = 0;
    float values[kMaxParams] = {};
    int patternCount = 0;
    PatternEntry patterns[kMaxPatterns];
    int32_t randomFlags = 0;
    uint32_t extraCount = 0;
    double firstExtra = 0.0; // the first of the trailing values (0 when there is none)

    // Everything is checked before anything is applied; `out` is scratch on failure.
    static bool parse(const uint8_t* data, size_t size, PresetBlobV3& out);
};

} // namespace r7qx
