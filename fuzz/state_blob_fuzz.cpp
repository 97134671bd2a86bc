// Feeds arbitrary bytes to the engine's state reader, as a sequence of states read one after
// another with edits in between, so that what one read leaves behind meets the next.
//
// The input is split at "R7QXNEXT" into chunks; a chunk's first byte picks an edit made before
// its remaining bytes are read as a state. Every run starts from the same engine (a fixed state,
// fixed random seeds), so a failing input replays on its own. After each read:
//   - a refused state leaves no trace (the written state is unchanged);
//   - an accepted one writes a state that reads back, and writes again to the same bytes.
// The fixed state itself must write back to its own bytes whatever the previous run left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/SynthEngine.h"
#include "formats/EngineStateBlob.h"
#include "sequencer/RandomSource.h"

namespace {

using r7qx::SynthEngine;
namespace pid = r7qx::pid;

constexpr char kSeparator[] = "R7QXNEXT";
constexpr size_t kSeparatorSize = sizeof(kSeparator) - 1;
constexpr uint32_t kSeed = 0x5EED;

// The values a state never sets (recording, randomise action, play state, tempo, pitch bend,
// "MIDI Assign") are the engine's live ones; they do not take part in the comparison.
std::vector<uint8_t> comparable(std::vector<uint8_t> blob)
{
    for (int id = 0; id < r7qx::kNumParams; ++id) {
        if (!r7qx::isAppliedStateId(id) && blob.size() >= 8 + 4 * static_cast<size_t>(id + 1))
            std::memset(blob.data() + 8 + 4 * id, 0, 4);
    }
    return blob;
}

// Edits that leave traces a state does not carry: lane recording, lane commands, the randomiser,
// the play mode and editor holds.
void edit(SynthEngine& e, uint8_t op, uint8_t arg)
{
    const double v = arg / 255.0;
    switch (op % 12) {
    case 0:
        break;
    case 1: // record into the lanes after they have passed some steps
        e.setParameter(pid::RecordPattern, 0, 1.0 / 3.0);
        e.sharedLanes().process(512 + 64 * arg);
        e.setParameter(r7qx::StepLaneSet::kLaneTargets[arg % r7qx::StepLaneSet::kMaxLanes], 0, v);
        e.setParameter(pid::Decay, 0, 1.0 - v);
        e.setParameter(pid::RecordPattern, 0, 0.0);
        break;
    case 2: // a manual edit of a sequenced parameter stops its lane
        e.setParameter(r7qx::StepLaneSet::kLaneTargets[arg % r7qx::StepLaneSet::kMaxLanes], 0, v);
        e.setParameter(pid::EnvIIDecay, 0, v);
        break;
    case 3:
        e.setLaneStepValue(arg % 32, v);
        e.setLaneSpeed(arg % 6);
        e.setLaneInterpolation(v);
        break;
    case 4:
        e.clearAllLanes();
        break;
    case 5:
        e.randomiser().randomizePattern(arg % 32);
        break;
    case 6:
        e.randomiser().randomizeSound();
        e.randomiser().randomizeNotesSlidesAccents(arg % 3, -1);
        break;
    case 7:
        e.setParameter(pid::SyncType, 0, arg & 1 ? 1.0 : 0.0);
        e.setParameter(pid::PatternTrigger, 0, v);
        break;
    case 8:
        e.beginParameterEdit(r7qx::StepLaneSet::kLaneTargets[arg % r7qx::StepLaneSet::kMaxLanes]);
        break;
    case 9:
        e.setParameter(pid::Recall, 0, 0.0);
        e.setParameter(pid::SeqParamSelect, 0, v);
        break;
    case 10:
        e.setParameter(pid::NbStep, 0, v);
        e.setParameter(pid::RandomAssign, 0, v);
        break;
    default:
        e.randomiser().randomizeAllPatterns();
        break;
    }
}

// What a refused read must leave as it was, cheaper to take than a whole written state.
struct Trace {
    std::vector<float> values;
    std::vector<uint8_t> lanes;
    std::string name;

    explicit Trace(const SynthEngine& e)
        : values(e.params().values, e.params().values + r7qx::kNumParams), name(e.editState().presetName)
    {
        for (int l = 0; l < e.sharedLanes().count(); ++l) {
            const r7qx::StepLane& lane = *e.sharedLanes().lane(l);
            lanes.push_back(static_cast<uint8_t>(lane.active | lane.off << 1 | lane.loaded << 2));
        }
    }
    bool operator==(const Trace& o) const { return values == o.values && lanes == o.lanes && name == o.name; }
};

void readAndCheck(SynthEngine& e, const uint8_t* data, size_t size)
{
    const Trace before(e);
    e.patterns().changed = false;
    if (!e.readState(data, size)) {
        if (!(Trace(e) == before) || e.patterns().changed)
            std::abort(); // a refused state changed the engine
        return;
    }
    const std::vector<uint8_t> first = e.writeState();
    if (first.empty() || !e.readState(first.data(), first.size()))
        std::abort(); // a state the engine has just written is refused
    if (e.writeState() != first)
        std::abort(); // write -> read -> write differs
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SynthEngine* engine = [] {
        r7qx::seedRandomSources(kSeed);
        return new SynthEngine();
    }();
    static SynthEngine* pattern = new SynthEngine();
    static const std::vector<uint8_t> baseline = engine->writeState();

    // The same start for every run.
    r7qx::seedRandomSources(kSeed);
    engine->randomiser().seedDeferred(kSeed);
    for (int id = 0; id < r7qx::kNumParams; ++id)
        engine->endParameterEdit(id);
    engine->setParameter(pid::RecordPattern, 0, 0.0);
    if (!engine->readState(baseline.data(), baseline.size()))
        std::abort();
    if (comparable(engine->writeState()) != comparable(baseline))
        std::abort(); // what earlier runs left shows through a complete state

    size_t at = 0;
    while (at < size) {
        const uint8_t* next = static_cast<const uint8_t*>(memmem(data + at, size - at, kSeparator, kSeparatorSize));
        const size_t end = next ? static_cast<size_t>(next - data) : size;
        if (end - at >= 2) {
            edit(*engine, data[at], data[at + 1]);
            readAndCheck(*engine, data + at + 2, end - at - 2);
        } else {
            readAndCheck(*engine, data + at, end - at);
        }
        at = next ? end + kSeparatorSize : size;
    }

    // The same bytes as a pattern record, from a file and from a blob.
    pattern->deserializePattern(data, size, 3, size % 2 ? "/tmp/fuzz/default.zpkq" : "");
    return 0;
}
