// The engine state blob: the whole sound and pattern state as one byte image,
// and the pattern record that is also a pattern file's content.
//
// Reading validates the whole input into a staging copy first; the engine is
// changed only when every field was accepted, so a damaged state is refused
// without leaving anything half applied.

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/SynthEngine.h"
#include "formats/EngineStateBlob.h"

namespace r7qx {

namespace {

// "Nb Step" for a pattern length: (length - 1) / 64, which maps back to the same length.
constexpr double kNbStepPerStep = 0.015625;
constexpr int kPatternFileStemMax = 24;

// A pattern file's stem: after the last '/' or '\', before the last '.'.
std::string fileStem(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos)
        return std::string();
    std::string stem = file.substr(0, dot);
    if (stem.size() > static_cast<size_t>(kPatternFileStemMax))
        stem.resize(kPatternFileStemMax);
    return stem;
}

} // namespace

std::vector<uint8_t> SynthEngine::writeState() const
{
    std::vector<uint8_t> out;
    out.reserve(300000);
    appendI32(out, EngineStateBlob::kVersion);
    appendI32(out, kNumParams);
    for (int id = 0; id < kNumParams; ++id) {
        const double v = getParameter(id);
        // Only normalized values are restorable; the live play state and tempo are informative.
        appendF32(out, static_cast<float>(isAppliedStateId(id) ? storableUnit(v, params_.defaults[id])
                                                               : (std::isfinite(v) ? v : 0.0)));
    }
    appendI32(out, kNumPatterns);
    for (int p = 0; p < kNumPatterns; ++p)
        serializePattern(out, p, std::string());
    if (lanes_.sharedLanes().count() < 1)
        return {};
    appendI32(out, lanes_.sharedLanes().count());
    for (int l = 0; l < lanes_.sharedLanes().count(); ++l)
        appendLaneRecord(out, *lanes_.sharedLanes().lane(l));
    appendShortText(out, edit_.presetName, EngineStateBlob::kMaxPresetNameLength);
    return out;
}

size_t SynthEngine::serializePattern(std::vector<uint8_t>& out, int index, const std::string& name) const
{
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    const Pattern* p = sequencer_.patterns().pattern(target);
    if (!p)
        return 0;
    out.insert(out.end(), PatternRecord::kMagic, PatternRecord::kMagic + PatternRecord::kMagicSize);
    appendU8(out, PatternRecord::kVersion);
    const int length = std::clamp(p->length(), 1, Pattern::kMaxSteps);
    appendU8(out, static_cast<uint8_t>(length));
    for (int i = 0; i < length; ++i) {
        const PatternStep& s = *p->storage(i);
        // The stored note is a signed byte; notes outside it would not read back.
        appendU8(out, static_cast<uint8_t>(std::clamp<int32_t>(s.note, 0, 127)));
        appendU8(out, s.slide);
        appendU8(out, s.accent);
        appendF64(out, storableUnit(s.fineTune, 0.5));
        appendF64(out, storableUnit(s.fineTime, 0.5));
        appendF64(out, storableUnit(s.pan, 0.5));
    }
    appendI32(out, kNumParams);
    const bool ownSnapshot = params_.values[pid::MultiParamPattern] >= 0.5f;
    for (int id = 0; id < kNumParams; ++id)
        appendF32(out, ownSnapshot ? params_.snapshots[target][id] : params_.values[id]);

    const bool sharedSet = !name.empty() && params_.values[pid::MultiSeqPattern] < 0.5f;
    const StepLaneSet& lanes = sharedSet ? lanes_.sharedLanes() : lanes_.patternLanes(target);
    appendI32(out, lanes.count());
    for (int l = 0; l < lanes.count(); ++l)
        appendLaneRecord(out, *lanes.lane(l));

    const std::string& shownName = !name.empty() ? name : (!p->name.empty() ? p->name : std::string("Empty"));
    appendShortText(out, shownName, PatternRecord::kMaxNameLength);
    return out.size();
}

void SynthEngine::applyLaneRecord(StepLane& lane, const LaneRecord& record, bool markLoaded)
{
    lane.off = record.enabled == 0;
    lane.active = record.active != 0;
    lane.parameterId = (record.parameterId >= 0 && record.parameterId < kNumParams) ? record.parameterId : -1;
    lane.setSpeed(record.speed);
    lane.interpolate = record.interpolate != 0;
    if (markLoaded)
        lane.loaded = true;
    for (int i = 0; i < record.valueCount; ++i)
        lane.setStepValue(i, record.values[i]);
}

void SynthEngine::applyPatternRecord(const PatternRecord& record, int index, const std::string& sourcePath)
{
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    if (target < 0 || target >= kNumPatterns)
        return;
    const bool fromFile = !sourcePath.empty();
    const bool multiParam = params_.values[pid::MultiParamPattern] >= 0.5f;
    const bool multiSeq = params_.values[pid::MultiSeqPattern] >= 0.5f;

    Pattern pattern(record.stepCount);
    for (int i = 0; i < record.stepCount; ++i) {
        const PatternStepRecord& s = record.steps[i];
        pattern.setStepPosition(i, Pattern::kStepBeats * i);
        pattern.setNote(s.note, i);
        pattern.setSlide(s.slide != 0 ? 1 : 0, i);
        pattern.setAccent(s.accent != 0 ? 1 : 0, i);
        pattern.setFineTune(i, static_cast<float>(s.fineTune));
        pattern.setFineTime(i, static_cast<float>(s.fineTime));
        pattern.setPan(i, static_cast<float>(s.pan));
    }

    float* snapshot = params_.snapshots[target];
    for (int id = record.paramCount; id < kNumParams; ++id)
        snapshot[id] = params_.defaults[id];
    for (int id = 0; id < record.paramCount; ++id) {
        const float v = record.values[id];
        if (!isPerPatternParam(id) || !(v >= 0.0f && v <= 1.0f))
            continue;
        if (fromFile && !multiParam) {
            // "Nb Step" is the length of the pattern the file goes into, never another one's.
            if (id != pid::NbStep || target == sequencer_.currentPatternIndex())
                setParameter(id, 0, v);
        } else {
            snapshot[id] = v;
            if (fromFile && target == sequencer_.currentPatternIndex())
                setParameter(id, 0, v);
        }
    }

    StepLaneSet& lanes = (fromFile && !multiSeq) ? lanes_.sharedLanes() : lanes_.patternLanes(target);
    if (!fromFile) {
        // A stored pattern's lanes are what the record says, marks included.
        for (int l = 0; l < lanes.count(); ++l)
            lanes.lane(l)->loaded = false;
    }
    for (int l = 0; l < record.laneCount; ++l) {
        if (StepLane* lane = lanes.lane(l))
            applyLaneRecord(*lane, record.lanes[l], !fromFile);
    }

    pattern.name = record.name;
    if (fromFile && pattern.name == "default") {
        const std::string stem = fileStem(sourcePath);
        if (!stem.empty())
            pattern.name = stem;
    }
    pattern.changed = false;
    sequencer_.patterns().setPattern(target, pattern);
    if (target == sequencer_.currentPatternIndex())
        sequencer_.requestRetime(); // the groove places the new steps
}

size_t SynthEngine::deserializePattern(const uint8_t* data, size_t size, int index, const std::string& sourcePath)
{
    if (index < -1 || index >= kNumPatterns)
        return 0;
    auto record = std::make_unique<PatternRecord>();
    const size_t used = parsePatternRecord(data, size, *record);
    if (used == 0)
        return 0;
    applyPatternRecord(*record, index, sourcePath);
    return used;
}

bool SynthEngine::readState(const uint8_t* data, size_t size)
{
    auto blob = std::make_unique<EngineStateBlob>();
    if (!parseStateBlob(data, size, *blob))
        return false;

    // Everything below applies a checked blob. What it leaves depends on the blob alone, never on
    // what was read or edited before: nothing is recorded into lanes while it is applied, and the
    // lane bookkeeping that no state carries starts afresh.
    const bool savedRecordNotes = edit_.recordNotes;
    const bool savedRecordLanes = edit_.recordLanes;
    edit_.recordNotes = false;
    edit_.recordLanes = false;
    edit_.applyingState = true;
    const std::string previousName = edit_.presetName;

    float table[kNumParams];
    stateParameterTable(*blob, params_.defaults, table);

    for (size_t p = 0; p < blob->patterns.size(); ++p)
        applyPatternRecord(blob->patterns[p], static_cast<int>(p), std::string());
    for (int l = 0; l < lanes_.sharedLanes().count(); ++l)
        lanes_.sharedLanes().lane(l)->loaded = false;
    for (int l = 0; l < blob->laneCount; ++l) {
        if (StepLane* lane = lanes_.sharedLanes().lane(l))
            applyLaneRecord(*lane, blob->lanes[l], true);
    }
    lanes_.stopRecording();
    if (blob->hasPresetName)
        edit_.presetName = blob->presetName;

    // First pass: the shared ids, "Pattern Trigger" among them.
    for (int id = 0; id < kNumParams; ++id) {
        if (!isPerPatternParam(id) && isAppliedStateId(id))
            setParameter(id, 0, table[id]);
    }
    // "Pattern Trigger" came before "SyncType": select again in the play mode the state has, so
    // the pattern does not depend on the mode the engine was in before.
    selectPattern(stateSelectedPattern(table));
    // Second pass: the per-pattern ids. "Nb Step" follows the pattern that is current now
    // (while the sequencer plays in "Arp" mode a new pattern waits for its turn).
    const Pattern* current = currentPattern();
    for (int id = 0; id < kNumParams; ++id) {
        if (!isPerPatternParam(id))
            continue;
        if (id == pid::NbStep) {
            if (current)
                setParameter(id, 0, (current->length() - 1) * kNbStepPerStep);
            continue;
        }
        setParameter(id, 0, table[id]);
    }

    // The values a clear returns a lane's parameter to are the ones just loaded.
    std::copy(std::begin(params_.values), std::end(params_.values), std::begin(params_.lastEdited));
    edit_.applyingState = false;
    raise(kTimerParameters);
    edit_.recordNotes = savedRecordNotes;
    edit_.recordLanes = savedRecordLanes;
    // A new name is shown, and so is a state's empty one: no name.
    if (edit_.presetName != previousName)
        raise(kTimerPresetName);
    return true;
}

} // namespace r7qx
