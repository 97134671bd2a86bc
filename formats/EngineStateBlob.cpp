#include "formats/EngineStateBlob.h"

#include "formats/ByteCursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7qx {

namespace {

using ByteReader = ByteCursor;

// The store's own rules that a read of a state goes through (the parameter dispatch has them too).
constexpr int kRandomFlagsReserved = 0x1FE; // bits 1 to 8 are no user flags
constexpr int kArpPatternCount = 8;         // "Arp" mode plays the first eight patterns
constexpr double kNbStepPerStep = 0.015625; // "Nb Step" (length - 1) / 64

bool isUnit(double v)
{
    return v >= 0.0 && v <= 1.0;
} // false for NaN

bool parseLaneRecord(ByteReader& in, LaneRecord& out)
{
    int32_t count = 0;
    if (!in.u8(out.enabled) || !in.u8(out.active) || !in.i32(out.parameterId) || !in.f64(out.speed) ||
        !in.u8(out.interpolate) || !in.i32(count))
        return false;
    // A lane that stops, crawls or runs at a non-number speed would wedge its clock.
    if (!isStorableLaneSpeed(out.speed))
        return false;
    if (count > StepLane::kMaxSteps)
        return false;
    out.valueCount = std::max(count, 0);
    for (int i = 0; i < out.valueCount; ++i) {
        if (!in.f64(out.values[i]) || !isUnit(out.values[i]))
            return false;
    }
    return true;
}

bool parsePattern(ByteReader& in, PatternRecord& out)
{
    const size_t start = in.position();
    const uint8_t* magic = nullptr;
    uint8_t version = 0;
    uint8_t steps = 0;
    if (!in.bytes(PatternRecord::kMagicSize, magic) ||
        std::memcmp(magic, PatternRecord::kMagic, PatternRecord::kMagicSize) != 0)
        return false;
    // Only version 1 has ever been written; another version is not ours to guess at.
    if (!in.u8(version) || version != PatternRecord::kVersion || !in.u8(steps) || steps < 1 ||
        steps > Pattern::kMaxSteps)
        return false;
    out.stepCount = steps;
    for (int i = 0; i < out.stepCount; ++i) {
        PatternStepRecord& s = out.steps[i];
        uint8_t note = 0;
        if (!in.u8(note) || !in.u8(s.slide) || !in.u8(s.accent) || !in.f64(s.fineTune) || !in.f64(s.fineTime) ||
            !in.f64(s.pan))
            return false;
        // Notes are stored as a signed byte and are never negative.
        if (note > 127)
            return false;
        s.note = note;
        if (!isUnit(s.fineTune) || !isUnit(s.fineTime) || !isUnit(s.pan))
            return false;
    }
    uint32_t params = 0;
    if (!in.u32(params) || params > static_cast<uint32_t>(kNumParams))
        return false;
    out.paramCount = static_cast<int>(params);
    // Values outside [0, 1] (NaN too) are kept here and skipped when applied.
    for (int id = 0; id < out.paramCount; ++id) {
        if (!in.f32(out.values[id]))
            return false;
    }
    int32_t lanes = 0;
    if (!in.i32(lanes) || lanes > StepLaneSet::kMaxLanes)
        return false;
    out.laneCount = std::max(lanes, 0);
    for (int l = 0; l < out.laneCount; ++l) {
        if (!parseLaneRecord(in, out.lanes[l]))
            return false;
    }
    uint8_t nameLength = 0;
    const uint8_t* name = nullptr;
    if (!in.u8(nameLength) || nameLength > PatternRecord::kMaxNameLength || !in.bytes(nameLength, name))
        return false;
    out.name = nameLength ? textUpToZero(name, nameLength) : std::string();
    out.size = in.position() - start;
    return true;
}

} // namespace

size_t PatternRecord::recordSize(int steps, int params, size_t laneBytes, int nameLength)
{
    return 10 + PatternStepRecord::kSize * static_cast<size_t>(steps) + 4 + 4 * static_cast<size_t>(params) + 4 +
           laneBytes + 1 + static_cast<size_t>(nameLength);
}

bool isStorableLaneSpeed(double speed)
{
    return speed >= kMinStoredLaneSpeed && speed <= kMaxStoredLaneSpeed;
}

void stateParameterTable(const EngineStateBlob& blob, const float defaults[kNumParams], float table[kNumParams])
{
    std::copy(defaults, defaults + kNumParams, table);
    const int count = std::clamp(blob.paramCount, 0, kNumParams);
    std::copy(blob.values, blob.values + count, table);
    // States older than "SUB Octave" carry only the three-position legacy switch.
    if (count < pid::SubOctave + 1)
        table[pid::SubOctave] = 0.5f + 0.5f * table[pid::SubOctaveLegacy];
    // States older than the envelope block carry the one decay control as "Decay" only.
    if (count < pid::EnvIIDecay + 1)
        table[pid::EnvIIDecay] = table[pid::Decay];
    // "Decay" and "ENV II Decay" are one control; applied in id order, the later one stays.
    table[pid::Decay] = table[pid::EnvIIDecay];
}

int stateSelectedPattern(const float table[kNumParams])
{
    const double x = 31.0 * static_cast<double>(table[pid::PatternTrigger]);
    const int last = PatternBank::kPatternCount - 1;
    const int stored = !(x > 0.0) ? 0 : (x >= last ? last : static_cast<int>(std::round(x)));
    const bool arp = static_cast<double>(table[pid::SyncType]) >= kSyncTypeArpFrom;
    return (arp && stored >= kArpPatternCount) ? 0 : stored;
}

void appliedStateValues(const EngineStateBlob& blob, const float defaults[kNumParams], float out[kNumParams])
{
    const float kept = out[pid::NbStep];
    float table[kNumParams];
    stateParameterTable(blob, defaults, table);
    // The values the store would keep, by its own normalisations.
    for (int id = 0; id < kNumParams; ++id) {
        if (isAppliedStateId(id))
            out[id] = static_cast<float>(normalisedValue(id, table[id]));
    }
    const double flagsX = 2047.0 * static_cast<double>(table[pid::RandomAssign]);
    const int flags = (!(flagsX > 0.0) ? 0 : (flagsX >= 2047.0 ? 2047 : static_cast<int>(std::round(flagsX)))) &
                      ~kRandomFlagsReserved;
    out[pid::RandomAssign] = static_cast<float>(flags) / 2047.0f;
    // "Nb Step" is the length of the selected pattern; a pattern the blob does not carry keeps the
    // length it has, which only its holder knows.
    const size_t selected = static_cast<size_t>(stateSelectedPattern(table));
    if (selected < blob.patterns.size())
        out[pid::NbStep] = static_cast<float>((blob.patterns[selected].stepCount - 1) * kNbStepPerStep);
    else
        out[pid::NbStep] = kept;
}

bool isAppliedStateId(int id)
{
    return isStateParam(id);
}

size_t parsePatternRecord(const uint8_t* data, size_t size, PatternRecord& out)
{
    ByteReader in(data, size);
    return parsePattern(in, out) ? out.size : 0;
}

bool parseStateBlob(const uint8_t* data, size_t size, EngineStateBlob& out)
{
    ByteReader in(data, size);
    int32_t params = 0;
    if (!in.i32(out.version) || out.version != EngineStateBlob::kVersion || !in.i32(params) || params < 1 ||
        params > kNumParams)
        return false;
    out.paramCount = params;
    for (int id = 0; id < out.paramCount; ++id) {
        float v = 0.0f;
        if (!in.f32(v) || !std::isfinite(v))
            return false;
        // Every value the store takes from a state is a normalized one.
        if (isAppliedStateId(id) && !isUnit(v))
            return false;
        out.values[id] = v;
    }
    uint32_t patterns = 0;
    if (!in.u32(patterns) || patterns > static_cast<uint32_t>(PatternBank::kPatternCount))
        return false;
    out.patterns.clear();
    out.patterns.reserve(patterns);
    for (uint32_t p = 0; p < patterns; ++p) {
        out.patterns.emplace_back();
        if (!parsePattern(in, out.patterns.back()))
            return false;
    }
    int32_t lanes = 0;
    if (!in.i32(lanes) || lanes < 1 || lanes > StepLaneSet::kMaxLanes)
        return false;
    out.laneCount = lanes;
    for (int l = 0; l < out.laneCount; ++l) {
        if (!parseLaneRecord(in, out.lanes[l]))
            return false;
    }
    // The preset name is optional: an older blob may end after the lanes and keeps the name the
    // engine has. A length byte names the state's preset, none when it is 0, as the writer does.
    out.hasPresetName = false;
    out.presetName.clear();
    uint8_t nameLength = 0;
    if (in.u8(nameLength)) {
        const uint8_t* name = nullptr;
        if (nameLength > EngineStateBlob::kMaxPresetNameLength || !in.bytes(nameLength, name))
            return false;
        if (nameLength != 0)
            out.presetName = textUpToZero(name, nameLength);
        out.hasPresetName = true;
    }
    return true;
}

void appendU8(std::vector<uint8_t>& out, uint8_t v)
{
    out.push_back(v);
}

void appendI32(std::vector<uint8_t>& out, int32_t v)
{
    uint32_t u = 0;
    std::memcpy(&u, &v, sizeof(u));
    // Byte by byte: a range insert per field costs several times as much in a long blob.
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void appendF32(std::vector<uint8_t>& out, float v)
{
    int32_t i = 0;
    std::memcpy(&i, &v, sizeof(i));
    appendI32(out, i);
}

void appendF64(std::vector<uint8_t>& out, double v)
{
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof(u));
    for (int k = 0; k < 8; ++k)
        out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

double storableUnit(double v, double fallback)
{
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, 0.0, 1.0);
}

void appendLaneRecord(std::vector<uint8_t>& out, const StepLane& lane)
{
    // Built whole and appended at once: lane records are most of a state's bytes.
    uint8_t record[LaneRecord::kFixedSize + 8 * LaneRecord::kWrittenValueCount];
    auto put = [&record](size_t at, uint64_t u, int bytes) {
        for (int k = 0; k < bytes; ++k)
            record[at + static_cast<size_t>(k)] = static_cast<uint8_t>(u >> (8 * k));
    };
    auto bitsOf = [](double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof(u));
        return u;
    };
    const int32_t id = (lane.parameterId >= 0 && lane.parameterId < kNumParams) ? lane.parameterId : -1;
    const double speed = lane.speed();
    record[0] = lane.off ? 0 : 1;
    record[1] = lane.active ? 1 : 0;
    put(2, static_cast<uint32_t>(id), 4);
    put(6, bitsOf(isStorableLaneSpeed(speed) ? speed : 1.0), 8);
    record[14] = lane.interpolate ? 1 : 0;
    put(15, static_cast<uint32_t>(LaneRecord::kWrittenValueCount), 4);
    for (int i = 0; i < LaneRecord::kWrittenValueCount; ++i) {
        const LaneStep* step = lane.step(i);
        put(LaneRecord::kFixedSize + 8 * static_cast<size_t>(i), bitsOf(step ? storableUnit(step->value, 0.5) : 0.5),
            8);
    }
    out.insert(out.end(), record, record + sizeof(record));
}

void appendShortText(std::vector<uint8_t>& out, const std::string& text, int maxLength)
{
    const size_t n = std::min(text.size(), static_cast<size_t>(maxLength));
    appendU8(out, static_cast<uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace r7qx
