#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/PatternStepRecord.h"
#include "params/ParamTable.h"
#include "sequencer/Pattern.h"
#include "sequencer/PatternBank.h"
#include "sequencer/StepLane.h"
#include "sequencer/StepLaneSet.h"

namespace r7qx {

// Staging copies of the engine state's stored records. The parsers below read
// outside bytes into them and check everything; the engine applies a record
// only after the whole input was accepted.

// One step lane: 19 bytes plus 8 per value.
struct LaneRecord {
    static constexpr size_t kFixedSize = 19;
    static constexpr int32_t kWrittenValueCount = StepLane::kMaxSteps;

    uint8_t enabled = 0; // 1 when the lane produces events (not off)
    uint8_t active = 0;
    int32_t parameterId = -1;
    double speed = 1.0;
    uint8_t interpolate = 0;
    int valueCount = 0; // values present, 0 to 32 (a stored count below 0 reads none)
    double values[StepLane::kMaxSteps] = {};
};

// One pattern: the whole content of a pattern file and one entry of the state blob.
struct PatternRecord {
    static constexpr char kMagic[9] = "zpkqpatt";
    static constexpr size_t kMagicSize = 8;
    static constexpr uint8_t kVersion = 1;
    static constexpr int kMaxNameLength = 127;

    int stepCount = 0;
    PatternStepRecord steps[Pattern::kMaxSteps];
    int paramCount = 0;
    float values[kNumParams] = {};
    int laneCount = 0; // lanes present, 0 to 15
    LaneRecord lanes[StepLaneSet::kMaxLanes];
    std::string name;
    size_t size = 0; // bytes the record occupied

    // 10 + 27 x steps + 4 + 4 x parameters + 4 + lane records + 1 + name length.
    static size_t recordSize(int steps, int params, size_t laneBytes, int nameLength);
};

// The engine's whole state.
struct EngineStateBlob {
    static constexpr int32_t kVersion = 1;
    static constexpr int kMaxPresetNameLength = 127;

    int32_t version = kVersion;
    int paramCount = 0;
    float values[kNumParams] = {};
    std::vector<PatternRecord> patterns; // up to 32, pattern 0 first
    int laneCount = 0;
    LaneRecord lanes[StepLaneSet::kMaxLanes];
    bool hasPresetName = false;
    std::string presetName;
};

// Lane speeds a record may carry (the editor offers 1/16 to 2). A slower lane would take
// more than 256 beats for one pass and a speed near 0 freezes the lane.
constexpr double kMinStoredLaneSpeed = 1.0 / 64.0;
constexpr double kMaxStoredLaneSpeed = 64.0;
bool isStorableLaneSpeed(double speed); // false for NaN

// Whether an id of the blob's top-level table is ever applied to the store.
bool isAppliedStateId(int id);

// The table of values a read applies: `defaults` for the ids the blob does not carry, "SUB Octave"
// from the legacy switch and "ENV II Decay" from "Decay" for blobs older than those ids, and
// "Decay" as the one control it shares with "ENV II Decay" (the later id of the two wins).
void stateParameterTable(const EngineStateBlob& blob, const float defaults[kNumParams], float table[kNumParams]);

// The pattern a state's table selects: "Pattern Trigger", and pattern 1 when "Arp" mode (which
// plays only the first eight) is stored with a pattern beyond them.
int stateSelectedPattern(const float table[kNumParams]);

// What the parameter store holds once the blob is applied, for every id a state sets
// (isAppliedStateId): the table above with the store's own normalisations, and "Nb Step" from
// the length of the selected pattern when the blob carries that pattern (else it is left as it is
// in `out`). Ids a state never sets are left as they are in `out`. The controller mirrors a
// state with it.
void appliedStateValues(const EngineStateBlob& blob, const float defaults[kNumParams], float out[kNumParams]);

// Parsers: everything checked, nothing applied. 0 / false means refused.
size_t parsePatternRecord(const uint8_t* data, size_t size, PatternRecord& out);
bool parseStateBlob(const uint8_t* data, size_t size, EngineStateBlob& out);

// Little-endian appenders for the writers.
void appendU8(std::vector<uint8_t>& out, uint8_t v);
void appendI32(std::vector<uint8_t>& out, int32_t v);
void appendF32(std::vector<uint8_t>& out, float v);
void appendF64(std::vector<uint8_t>& out, double v);
void appendLaneRecord(std::vector<uint8_t>& out, const StepLane& lane);
// Cut to at most maxLength bytes, then its length byte and bytes.
void appendShortText(std::vector<uint8_t>& out, const std::string& text, int maxLength);

// A value made storable: clamped into [0, 1], a non-finite one replaced by `fallback`.
double storableUnit(double v, double fallback);

} // namespace r7qx
