#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/PatternStepRecord.h"
#include "sequencer/Pattern.h"

namespace r7qx {

// The older pattern file ("wrnqpatt", extension "303"): a pattern's steps with up
// to 29 values of the older parameter set (ids 0 to 28).
//
//   magic 8, u8 version, u8 step count (1..64), per step {i8 note, u8 slide, u8 accent},
//   i8 name length (0..127), name, u8 parameter count (0..29), f32 per value,
//   from version 2: per step f64 fine tune, f64 fine time, f64 pan,
//   from version 3: f32 "Legacy".
//
// The version byte is compared as a signed byte: 128 to 255 count as below 2.
struct LegacyPatternFile {
    static constexpr char kMagic[9] = "wrnqpatt";
    static constexpr size_t kMagicSize = 8;
    static constexpr int kMaxParams = 29;
    static constexpr int8_t kWrittenVersion = 3;
    static constexpr int kMaxNameLength = 127;

    int8_t version = kWrittenVersion;
    int stepCount = 0;
    PatternStepRecord steps[Pattern::kMaxSteps];
    std::string name;
    int paramCount = 0;
    float values[kMaxParams] = {}; // as stored; a value outside [0, 1] is mapped when applied
    bool hasStepDoubles = false;   // version 2 and above
    float legacyFlag = 0.0f;       // version 3 and above

    // 1 below version 2, 0 for version 2, from version 3 on 1 when the stored flag is not 0.
    double legacyValue() const;
    // "Disto Select" (id 23) as the file's version scaled it.
    double scaledDistoSelect(double v) const;

    // Everything checked, nothing applied; false means refused.
    static bool parse(const uint8_t* data, size_t size, LegacyPatternFile& out);
    std::vector<uint8_t> write() const;
};

// The older product's bank file of version 3: 37 parameter values, the randomiser
// flags and any number of pattern records.
//
//   0 i64 version (3), 8 f64 x 29 (ids 0..28), 240 f64 x 8 (ids 34..41),
//   304 i32 randomiser flags, 308 i32 pattern count, 312 the records:
//   i32 bank index, u32 length, length x {u32 note, u32 slide, u32 accent,
//   f64 fine tune, f64 fine time, f64 pan}, u32 name length, name bytes.
struct LegacyBankFile {
    static constexpr int64_t kVersion = 3;
    static constexpr int kBaseValues = 29;
    static constexpr int kExtraValues = 8;
    static constexpr int kFirstExtraId = 34;
    static constexpr size_t kHeaderSize = 312;
    static constexpr size_t kStepSize = 36;
    static constexpr int kMaxNameLength = 127;

    struct PatternRecord {
        int index = 0;
        int length = 0;
        PatternStepRecord steps[Pattern::kMaxSteps];
        std::string name;
    };

    double baseValues[kBaseValues] = {};
    double extraValues[kExtraValues] = {};
    int32_t randomFlags = 0;
    // The records in file order, at most one per bank slot: a later record for the
    // same slot replaces the earlier one, as applying them in turn would.
    std::vector<PatternRecord> patterns;

    static bool parse(const uint8_t* data, size_t size, LegacyBankFile& out);
};

} // namespace r7qx
