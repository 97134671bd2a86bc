// Pattern files: ".zpkq" pattern records, the older "wrnqpatt" pattern file and
// the older product's bank file.
//
// Files are read whole with a size bound and checked completely before anything
// changes; files are written next to their target and then moved over it.

#include <cmath>
#include <memory>

#include "engine/SynthEngine.h"
#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "formats/EngineStateBlob.h"
#include "formats/LegacyPatternFile.h"

namespace r7qx {

namespace {

// A ".zpkq" record is under 7 KiB and an older pattern file under 2 KiB; the bound
// only keeps a wrong file (or a device) from being read into memory.
constexpr size_t kPatternFileMaxBytes = 1u << 20;
constexpr size_t kBankFileMaxBytes = 16u << 20;

// "Waveform2" for the older two-position "Waveform" switch, as each older format scaled it.
constexpr float kLegacyPatternSquare = 1.0f / 31.0f;
constexpr float kLegacyBankSquare = 0.03125f;

// "Disto Select" of the older files: the type k = round(7 x value) as the older model set placed it.
constexpr float kLegacyDistoPlaces[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.25f, 0.75f};

bool isUnit(double v)
{
    return v >= 0.0 && v <= 1.0;
} // false for NaN

int clampNote(int32_t note)
{
    return note < 0 ? 0 : (note > 127 ? 127 : note);
}

// The name a saved pattern takes from its file: the file name without extension;
// "userdefault" keeps the pattern's own name.
std::string savedPatternName(const std::string& path, const Pattern& pattern)
{
    std::string name = presetNameFromPath(path);
    if (name == "userdefault")
        name = pattern.name;
    return name;
}

// Switches recording off for the lifetime of the scope, so a file's values are
// not recorded as notes or lane steps.
class RecordingPause {
public:
    RecordingPause(bool& notes, bool& lanes) : notes_(notes), lanes_(lanes), savedNotes_(notes), savedLanes_(lanes)
    {
        notes_ = false;
        lanes_ = false;
    }
    ~RecordingPause()
    {
        notes_ = savedNotes_;
        lanes_ = savedLanes_;
    }
    RecordingPause(const RecordingPause&) = delete;
    RecordingPause& operator=(const RecordingPause&) = delete;

private:
    bool& notes_;
    bool& lanes_;
    bool savedNotes_;
    bool savedLanes_;
};

} // namespace

// ---- ".zpkq" ----

bool SynthEngine::savePatternFile(const std::string& path, int index)
{
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    Pattern* pattern = sequencer_.patterns().pattern(target);
    if (path.empty() || !pattern)
        return false;
    std::string name = savedPatternName(path, *pattern);
    if (name.empty())
        name = "empty";
    std::vector<uint8_t> bytes;
    if (serializePattern(bytes, target, name) == 0 || !writeFileReplacing(path, bytes))
        return false;
    if (target == sequencer_.currentPatternIndex() && pattern->name != name) {
        pattern->name = name.substr(0, name.find('\0'));
        raise(kTimerPatternData);
    }
    return true;
}

bool SynthEngine::loadPatternFile(const std::string& path, int index)
{
    std::vector<uint8_t> bytes;
    if (!readFileBounded(path, kPatternFileMaxBytes, bytes) || bytes.empty())
        return false;
    return loadPatternBytes(bytes.data(), bytes.size(), index, path);
}

bool SynthEngine::loadPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path)
{
    if (index < -1 || index >= kNumPatterns || size == 0)
        return false;
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    size_t used = 0;
    {
        RecordingPause pause(edit_.recordNotes, edit_.recordLanes);
        // Marks the record as a file's, so a record named "default" takes the file's stem.
        used = deserializePattern(data, size, index, path.empty() ? std::string("pattern.zpkq") : path);
    }
    if (used == 0)
        return false;
    if (target == sequencer_.currentPatternIndex())
        raise(kTimerPatternData);
    return true;
}

bool SynthEngine::loadDefaultPattern()
{
    const std::string path = defaultPatternFilePath();
    return !path.empty() && loadPatternFile(path, -1);
}

// ---- "wrnqpatt" ----

bool SynthEngine::saveLegacyPatternFile(const std::string& path, int index)
{
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    Pattern* pattern = sequencer_.patterns().pattern(target);
    if (path.empty() || !pattern)
        return false;

    auto file = std::make_unique<LegacyPatternFile>();
    file->stepCount = pattern->length();
    for (int i = 0; i < file->stepCount; ++i) {
        const PatternStep& s = *pattern->storage(i);
        PatternStepRecord& out = file->steps[i];
        out.note = clampNote(s.note);
        out.slide = s.slide;
        out.accent = s.accent;
        out.fineTune = storableUnit(s.fineTune, 0.5);
        out.fineTime = storableUnit(s.fineTime, 0.5);
        out.pan = storableUnit(s.pan, 0.5);
    }
    const std::string name = savedPatternName(path, *pattern);
    file->name = name;

    const float* source = params_.values[pid::MultiParamPattern] >= 0.5f ? params_.snapshots[target] : params_.values;
    for (int id = 0; id < LegacyPatternFile::kMaxParams; ++id)
        file->values[id] = static_cast<float>(storableUnit(source[id], params_.defaults[id]));
    // The older set knew two waveforms and placed its distortion types differently.
    file->values[pid::Waveform] = static_cast<float>(currentWavetableIndex() % 2);
    file->values[pid::DelaySync] = source[pid::DelaySync] < 0.5f ? 0.0f : 1.0f;
    const double disto = source[pid::DistoSelect];
    if (std::isfinite(disto)) {
        const long k = std::lround(7.0 * disto);
        if (k >= 0 && k <= 7)
            file->values[pid::DistoSelect] = kLegacyDistoPlaces[k];
    }
    file->legacyFlag = std::isfinite(params_.values[pid::Legacy]) ? params_.values[pid::Legacy] : 0.0f;

    if (!writeFileReplacing(path, file->write()))
        return false;
    const std::string shown = name.empty() ? std::string("empty") : name;
    if (target == sequencer_.currentPatternIndex() && pattern->name != shown) {
        pattern->name = shown;
        raise(kTimerPatternData);
    }
    return true;
}

bool SynthEngine::importLegacyPatternFile(const std::string& path, int index)
{
    std::vector<uint8_t> bytes;
    if (!readFileBounded(path, kPatternFileMaxBytes, bytes) || bytes.empty())
        return false;
    return importLegacyPatternBytes(bytes.data(), bytes.size(), index, path);
}

bool SynthEngine::importLegacyPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path)
{
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    if (index < -1 || !sequencer_.patterns().pattern(target))
        return false;
    auto file = std::make_unique<LegacyPatternFile>();
    if (!LegacyPatternFile::parse(data, size, *file))
        return false;

    Pattern pattern(file->stepCount);
    for (int i = 0; i < file->stepCount; ++i) {
        const PatternStepRecord& s = file->steps[i];
        pattern.setStepPosition(i, Pattern::kStepBeats * i);
        pattern.setNote(s.note, i);
        pattern.setSlide(s.slide != 0 ? 1 : 0, i);
        pattern.setAccent(s.accent != 0 ? 1 : 0, i);
        PatternStep& step = *pattern.storage(i);
        step.fineTune = s.fineTune;
        step.fineTime = s.fineTime;
        step.pan = s.pan;
    }
    pattern.name = file->name;
    if (pattern.name == "default") {
        const std::string stem = presetNameFromPath(path);
        if (!stem.empty())
            pattern.name = stem;
    }
    pattern.changed = false;
    sequencer_.patterns().setPattern(target, pattern);
    const bool isCurrent = target == sequencer_.currentPatternIndex();
    if (isCurrent)
        sequencer_.requestRetime();

    // A value outside 0..1 (NaN included) is read as 0.
    for (int id = 0; id < file->paramCount; ++id) {
        if (!isUnit(file->values[id]))
            file->values[id] = 0.0f;
    }

    RecordingPause pause(edit_.recordNotes, edit_.recordLanes);
    const bool multiParam = params_.values[pid::MultiParamPattern] >= 0.5f;
    auto place = [&](int id, float v, bool perPattern) {
        if (multiParam) {
            if (perPattern)
                params_.snapshots[target][id] = v;
            if (!isCurrent)
                return;
        }
        setParameter(id, 0, v);
    };
    for (int id = 0; id < file->paramCount; ++id) {
        if (id == pid::PatternSync || id == pid::PatternTrigger || id == pid::SyncType || id == pid::InternalTempo ||
            id == pid::RecordPattern)
            continue;
        // The length belongs to the pattern the file goes into.
        if (id == pid::NbStep && !isCurrent)
            continue;
        double v = file->values[id];
        if (id == pid::DistoSelect)
            v = file->scaledDistoSelect(v);
        if (!isUnit(v))
            continue;
        if (id == pid::Waveform)
            place(pid::Waveform2, v < 0.5 ? 0.0f : kLegacyPatternSquare, true);
        else
            place(id, static_cast<float>(v), isPerPatternParam(id));
    }
    place(pid::Legacy, static_cast<float>(file->legacyValue()), isPerPatternParam(pid::Legacy));
    if (isCurrent)
        raise(kTimerPatternData);
    return true;
}

// ---- The older bank file ----

bool SynthEngine::importBankFile(const std::string& path, int /*index*/)
{
    std::vector<uint8_t> bytes;
    if (!readFileBounded(path, kBankFileMaxBytes, bytes) || bytes.empty())
        return false;
    return importBankBytes(bytes.data(), bytes.size());
}

bool SynthEngine::importBankBytes(const uint8_t* data, size_t size)
{
    auto file = std::make_unique<LegacyBankFile>();
    if (!LegacyBankFile::parse(data, size, *file))
        return false;

    RecordingPause pause(edit_.recordNotes, edit_.recordLanes);
    setRandomFlags(file->randomFlags);
    for (const LegacyBankFile::PatternRecord& record : file->patterns) {
        Pattern* p = sequencer_.patterns().pattern(record.index);
        p->setLength(record.length);
        for (int i = 0; i < record.length; ++i) {
            const PatternStepRecord& s = record.steps[i];
            p->setNote(s.note, i);
            p->setSlide(s.slide, i);
            p->setAccent(s.accent, i);
            p->setFineTune(i, static_cast<float>(s.fineTune));
            p->setFineTime(i, static_cast<float>(s.fineTime));
            p->setPan(i, static_cast<float>(s.pan));
        }
        p->name = record.name;
        if (record.index == sequencer_.currentPatternIndex()) {
            sequencer_.requestRetime();
            raise(kTimerPatternData);
        }
    }
    for (int id = 0; id < LegacyBankFile::kBaseValues; ++id) {
        // The length follows the patterns; a recording switch is never recalled from a file.
        if (id == pid::NbStep || id == pid::RecordPattern)
            continue;
        const double v = file->baseValues[id];
        if (id == pid::Waveform)
            setParameter(pid::Waveform2, 0, v < 0.5 ? 0.0 : kLegacyBankSquare);
        else
            setParameter(id, 0, v);
    }
    for (int k = 0; k < LegacyBankFile::kExtraValues; ++k)
        setParameter(LegacyBankFile::kFirstExtraId + k, 0, file->extraValues[k]);
    raise(kTimerParameters);
    return true;
}

} // namespace r7qx
