#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "params/ParamTable.h"
#include "sequencer/Pattern.h"

namespace r7qx {

// The bank files of the older product generations (first byte 0 to 2):
//   u8 version, u8 extra (version 2 and later only), u8 parameter count,
//   f32 per parameter id from 0, u8 pattern count (1 to 64), then per pattern:
//   u8 bank index (0 to 31), u8 length (1 to 64), length x {i8 note, u8 slide, u8 accent},
//   u8 name length (0 to 127), 127 name bytes.
// Files whose first byte (signed) is 3 or more are the engine's own bank files.
struct LegacyBank {
    static constexpr int kMaxPatterns = 64;
    static constexpr int kNameField = 127;
    // Bigger than any well-formed file (at most about 14 KiB); a bound for reading files.
    static constexpr size_t kMaxFileSize = 1 << 20;

    struct PatternEntry {
        int bankIndex = 0;
        int length = 0;
        int8_t notes[Pattern::kMaxSteps] = {};
        uint8_t slides[Pattern::kMaxSteps] = {};
        uint8_t accents[Pattern::kMaxSteps] = {};
        std::string name;
    };

    int version = 0;
    int paramCount = 0;
    float values[kNumParams] = {};
    int patternCount = 0;
    PatternEntry patterns[kMaxPatterns];

    // Whether the file belongs to this reader rather than to the engine's bank-file reader.
    static bool isLegacy(const uint8_t* data, size_t size) { return size >= 1 && static_cast<int8_t>(data[0]) < 3; }

    // Everything is checked before anything is applied; `out` is scratch on failure.
    static bool parse(const uint8_t* data, size_t size, LegacyBank& out);
};

} // namespace r7qx
