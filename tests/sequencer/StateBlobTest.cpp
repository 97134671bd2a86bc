// The engine state blob: exact layout, byte-exact round trips, refusal of
// damaged blobs without any change, legacy parameter counts and pattern records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/SynthEngine.h"
#include "formats/EngineStateBlob.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kLaneBytes = 19 + 8 * 32;
constexpr size_t kParamsEnd = 8 + 4 * kNumParams; // where the pattern count sits

int32_t i32At(const Bytes& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float f32At(const Bytes& b, size_t at)
{
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
double f64At(const Bytes& b, size_t at)
{
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
void putI32(Bytes& b, size_t at, int32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}
void putF32(Bytes& b, size_t at, float v)
{
    std::memcpy(b.data() + at, &v, 4);
}
void putF64(Bytes& b, size_t at, double v)
{
    std::memcpy(b.data() + at, &v, 8);
}

// Where each part of a blob starts, found by walking the documented layout.
struct PatternLayout {
    size_t start, steps, paramCount, values, laneCount, lanes, nameLength, end;
    int stepCount;
};
struct BlobLayout {
    std::vector<PatternLayout> patterns;
    size_t laneCount, lanes, nameLength;
};

PatternLayout walkPattern(const Bytes& b, size_t at)
{
    PatternLayout p{};
    p.start = at;
    p.stepCount = b[at + 9];
    p.steps = at + 10;
    p.paramCount = p.steps + 27 * static_cast<size_t>(p.stepCount);
    p.values = p.paramCount + 4;
    p.laneCount = p.values + 4 * static_cast<size_t>(i32At(b, p.paramCount));
    p.lanes = p.laneCount + 4;
    size_t lane = p.lanes;
    for (int l = 0; l < i32At(b, p.laneCount); ++l)
        lane += 19 + 8 * static_cast<size_t>(i32At(b, lane + 15));
    p.nameLength = lane;
    p.end = lane + 1 + b[lane];
    return p;
}

BlobLayout walkBlob(const Bytes& b)
{
    BlobLayout layout;
    size_t at = kParamsEnd + 4;
    for (int p = 0; p < i32At(b, kParamsEnd); ++p) {
        layout.patterns.push_back(walkPattern(b, at));
        at = layout.patterns.back().end;
    }
    layout.laneCount = at;
    layout.lanes = at + 4;
    layout.nameLength = layout.lanes + static_cast<size_t>(i32At(b, at)) * kLaneBytes;
    return layout;
}

// An engine with something different in every part of its state.
std::unique_ptr<SynthEngine> variedEngine()
{
    auto e = std::make_unique<SynthEngine>();
    for (int p = 0; p < SynthEngine::kNumPatterns; ++p) {
        Pattern& pat = *e->patterns().pattern(p);
        pat.setLength(1 + (p * 7) % 64);
        for (int i = 0; i < pat.length(); ++i) {
            pat.setNote((i * 5 + p) % 61, i);
            pat.setSlide((i + p) % 3 == 0, i);
            pat.setAccent((i + p) % 4 == 0, i);
            pat.setFineTune(i, 0.1f * static_cast<float>(i % 10));
            pat.setFineTime(i, 0.1f);
            pat.setPan(i, 1.0f - 0.01f * static_cast<float>(i));
        }
        pat.name = "line " + std::to_string(p * 3);
        StepLane& lane = *e->patternLanes(static_cast<size_t>(p)).lane(p % 15);
        lane.setStepValue(p % 32, 0.125 * (p % 8));
        lane.off = false;
        lane.active = true;
        lane.setSpeed(0.5);
    }
    // The current pattern's length and "Nb Step" agree, as the sequencer keeps them.
    e->setParameter(pid::NbStep, 0, (e->currentPattern()->length() - 1) / 64.0);
    e->setParameter(pid::CutOff, 0, 0.3125);
    e->setParameter(pid::Volume, 0, 0.75);
    e->setParameter(pid::RndRoot, 0, 0.25);
    StepLane& shared = *e->sharedLanes().lane(3);
    shared.setStepValue(31, 0.9);
    shared.interpolate = true;
    shared.parameterId = 500;
    parts(*e).editState().presetName = "Squelch";
    return e;
}

// Everything a refused read must leave as it was.
struct EngineImage {
    Bytes blob;
    std::vector<float> snapshots;
    std::vector<bool> lanesLoaded;
    std::string presetName;
    bool recordNotes, recordLanes, parametersChanged;

    explicit EngineImage(SynthEngine& e)
        : blob(e.writeState()), presetName(e.editState().presetName), recordNotes(e.editState().recordNotes),
          recordLanes(e.editState().recordLanes), parametersChanged(e.feed().timerFlagRaised(r7qx::kTimerParameters))
    {
        const float* s = &e.params().snapshots[0][0];
        snapshots.assign(s, s + SynthEngine::kNumPatterns * kNumParams);
        for (int l = 0; l < e.sharedLanes().count(); ++l)
            lanesLoaded.push_back(e.sharedLanes().lane(l)->loaded);
        for (int p = 0; p < SynthEngine::kNumPatterns; ++p)
            for (int l = 0; l < e.patternLanes(p).count(); ++l)
                lanesLoaded.push_back(e.patternLanes(p).lane(l)->loaded);
    }
    bool operator==(const EngineImage& o) const
    {
        return blob == o.blob && snapshots == o.snapshots && lanesLoaded == o.lanesLoaded &&
               presetName == o.presetName && recordNotes == o.recordNotes && recordLanes == o.recordLanes &&
               parametersChanged == o.parametersChanged;
    }
};

} // namespace

TEST(StateBlob, FreshEngineBlobHasTheDocumentedLayout)
{
    auto e = std::make_unique<SynthEngine>();
    const Bytes b = e->writeState();

    size_t expected = kParamsEnd + 4;
    for (int p = 0; p < 32; ++p)
        expected +=
            PatternRecord::recordSize(16, 194, 15 * kLaneBytes, static_cast<int>(PatternBank::defaultName(p).size()));
    expected += 4 + 15 * kLaneBytes + 1;
    ASSERT_EQ(b.size(), expected);

    EXPECT_EQ(i32At(b, 0), 1);
    EXPECT_EQ(i32At(b, 4), 194);
    for (int id = 0; id < kNumParams; ++id)
        EXPECT_EQ(f32At(b, 8 + 4 * id), e->getParameter(id)) << id;
    EXPECT_EQ(f32At(b, 8 + 4 * pid::HostTempo), static_cast<float>(120.0 / 2000.0));
    EXPECT_EQ(i32At(b, kParamsEnd), 32);

    const BlobLayout layout = walkBlob(b);
    const PatternLayout& first = layout.patterns[0];
    EXPECT_EQ(std::memcmp(b.data() + first.start, "zpkqpatt", 8), 0);
    EXPECT_EQ(b[first.start + 8], 1);
    EXPECT_EQ(first.stepCount, 16);
    // Step 1 of the built-in pattern: note 15, slide and accent; fine tune before fine time.
    const size_t step1 = first.steps + 27;
    EXPECT_EQ(b[step1], 15);
    EXPECT_EQ(b[step1 + 1], 1);
    EXPECT_EQ(b[step1 + 2], 1);
    EXPECT_EQ(f64At(b, step1 + 3), 0.5);
    EXPECT_EQ(f64At(b, step1 + 11), 0.5);
    EXPECT_EQ(f64At(b, step1 + 19), 0.5);
    EXPECT_EQ(i32At(b, first.paramCount), 194);
    EXPECT_EQ(i32At(b, first.laneCount), 15);
    EXPECT_EQ(b[first.nameLength], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[first.nameLength + 1]), 9), "pattern 1");

    ASSERT_EQ(i32At(b, layout.laneCount), 15);
    for (int l = 0; l < 15; ++l) {
        const size_t lane = layout.lanes + l * kLaneBytes;
        EXPECT_EQ(b[lane], 0);     // off: no events
        EXPECT_EQ(b[lane + 1], 0); // inactive
        EXPECT_EQ(i32At(b, lane + 2), StepLaneSet::kLaneTargets[l]);
        EXPECT_EQ(f64At(b, lane + 6), 1.0);
        EXPECT_EQ(b[lane + 14], 0);
        EXPECT_EQ(i32At(b, lane + 15), 32);
        EXPECT_EQ(f64At(b, lane + 19), 0.5);
    }
    EXPECT_EQ(layout.nameLength, b.size() - 1);
    EXPECT_EQ(b.back(), 0); // no preset name
}

TEST(StateBlob, WriteReadWriteGivesTheSameBytes)
{
    auto a = variedEngine();
    const Bytes first = a->writeState();
    ASSERT_FALSE(first.empty());

    auto b = std::make_unique<SynthEngine>();
    ASSERT_TRUE(b->readState(first.data(), first.size()));
    const Bytes second = b->writeState();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(second[i], first[i]) << "byte " << i;

    // The parts the bytes carry arrived where they belong.
    for (int p = 0; p < SynthEngine::kNumPatterns; ++p) {
        const Pattern& pa = *a->patterns().pattern(p);
        const Pattern& pb = *b->patterns().pattern(p);
        ASSERT_EQ(pb.length(), pa.length());
        EXPECT_EQ(pb.name, pa.name);
        for (int i = 0; i < pa.length(); ++i) {
            EXPECT_EQ(pb.step(i)->note, pa.step(i)->note);
            EXPECT_EQ(pb.step(i)->slide, pa.step(i)->slide);
            EXPECT_EQ(pb.step(i)->fineTune, pa.step(i)->fineTune);
            EXPECT_EQ(pb.step(i)->fineTime, static_cast<double>(0.1f));
            EXPECT_EQ(pb.step(i)->position, 0.25 * i);
        }
        const StepLane& la = *a->patternLanes(static_cast<size_t>(p)).lane(p % 15);
        const StepLane& lb = *b->patternLanes(static_cast<size_t>(p)).lane(p % 15);
        EXPECT_EQ(lb.step(p % 32)->value, la.step(p % 32)->value);
        EXPECT_EQ(lb.speed(), 0.5);
        EXPECT_TRUE(lb.loaded);
        // Snapshots carry the stored values of the per-pattern ids.
        EXPECT_EQ(b->params().snapshots[p][pid::CutOff], 0.3125f);
    }
    EXPECT_EQ(b->params().values[pid::Volume], 0.75f);
    EXPECT_EQ(b->params().values[pid::RndRoot], 0.25f);
    EXPECT_EQ(b->sharedLanes().lane(3)->step(31)->value, 0.9);
    EXPECT_EQ(b->sharedLanes().lane(3)->parameterId, -1); // id 500 is stored as none
    EXPECT_TRUE(b->sharedLanes().lane(3)->interpolate);
    EXPECT_EQ(b->editState().presetName, "Squelch");
    EXPECT_TRUE(b->feed().timerFlagRaised(r7qx::kTimerPresetName));
    EXPECT_TRUE(b->feed().timerFlagRaised(r7qx::kTimerParameters));
}

TEST(StateBlob, RecordingSwitchesAreBackAfterAReadAndNothingIsRecorded)
{
    auto a = variedEngine();
    const Bytes blob = a->writeState();
    auto b = std::make_unique<SynthEngine>();
    parts(*b).editState().recordLanes = true;
    parts(*b).editState().recordNotes = true;
    b->sharedLanes().lane(2)->process(3000); // a lane that has passed steps would record
    ASSERT_TRUE(b->readState(blob.data(), blob.size()));
    EXPECT_TRUE(b->editState().recordLanes);
    EXPECT_TRUE(b->editState().recordNotes);
    parts(*b).editState().recordLanes = false;
    parts(*b).editState().recordNotes = false;
    EXPECT_EQ(b->writeState(), blob);
}

TEST(StateBlob, DamagedBlobsAreRefusedWithTheEngineUnchanged)
{
    auto source = variedEngine();
    parts(*source).editState().presetName = "Acid";
    const Bytes good = source->writeState();
    const BlobLayout layout = walkBlob(good);
    const PatternLayout& p0 = layout.patterns[0];
    const PatternLayout& p5 = layout.patterns[5];
    const size_t lane0 = layout.lanes;

    auto target = std::make_unique<SynthEngine>();
    parts(*target).editState().presetName = "Kept";
    parts(*target).editState().recordLanes = true;
    target->patterns().changed = false;
    const EngineImage before(*target);
    // Per case the marks that any applied part would leave; the whole image once at the end
    // (a change by any case would still be there).
    auto expectRefused = [&](const std::string& what, const uint8_t* data, size_t size) {
        EXPECT_FALSE(target->readState(data, size)) << what;
        EXPECT_FALSE(target->patterns().changed) << what;
        EXPECT_FALSE(target->feed().timerFlagRaised(r7qx::kTimerParameters)) << what;
        EXPECT_FALSE(target->sharedLanes().lane(0)->loaded) << what;
        EXPECT_EQ(target->editState().presetName, "Kept") << what;
    };
    Bytes scratch;
    auto edited = [&](const std::string& what, auto edit) {
        scratch = good;
        edit(scratch);
        expectRefused(what, scratch.data(), scratch.size());
    };
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    edited("version 2", [&](Bytes& b) { putI32(b, 0, 2); });
    edited("parameter count 0", [&](Bytes& b) { putI32(b, 4, 0); });
    edited("parameter count 195", [&](Bytes& b) { putI32(b, 4, 195); });
    edited("parameter count -1", [&](Bytes& b) { putI32(b, 4, -1); });
    edited("Volume NaN", [&](Bytes& b) { putF32(b, 8, nanF); });
    edited("Volume infinite", [&](Bytes& b) { putF32(b, 8, std::numeric_limits<float>::infinity()); });
    edited("Volume 1000", [&](Bytes& b) { putF32(b, 8, 1000.0f); });
    edited("CutOff -0.5", [&](Bytes& b) { putF32(b, 8 + 4 * pid::CutOff, -0.5f); });
    edited("HostTempo NaN", [&](Bytes& b) { putF32(b, 8 + 4 * pid::HostTempo, nanF); });
    edited("pattern count 33", [&](Bytes& b) { putI32(b, kParamsEnd, 33); });
    edited("pattern count 2^32-1", [&](Bytes& b) { putI32(b, kParamsEnd, -1); });
    edited("pattern magic", [&](Bytes& b) { b[p5.start + 3] = 'X'; });
    edited("pattern version 2", [&](Bytes& b) { b[p5.start + 8] = 2; });
    edited("step count 0", [&](Bytes& b) { b[p0.start + 9] = 0; });
    edited("step count 65", [&](Bytes& b) { b[p0.start + 9] = 65; });
    edited("negative note", [&](Bytes& b) { b[p0.steps] = 0x80; });
    edited("fine tune NaN", [&](Bytes& b) { putF64(b, p0.steps + 3, nan); });
    edited("fine time infinite", [&](Bytes& b) { putF64(b, p0.steps + 11, inf); });
    edited("pan 1.5", [&](Bytes& b) { putF64(b, p5.steps + 19, 1.5); });
    edited("pattern parameter count 195", [&](Bytes& b) { putI32(b, p5.paramCount, 195); });
    edited("pattern lane count 16", [&](Bytes& b) { putI32(b, p5.laneCount, 16); });
    edited("pattern lane value count 33", [&](Bytes& b) { putI32(b, p5.lanes + 15, 33); });
    edited("pattern lane speed 0", [&](Bytes& b) { putF64(b, p5.lanes + 6, 0.0); });
    edited("pattern lane speed -1", [&](Bytes& b) { putF64(b, p5.lanes + 6, -1.0); });
    edited("pattern lane speed NaN", [&](Bytes& b) { putF64(b, p5.lanes + 6, nan); });
    edited("pattern lane speed 1e300", [&](Bytes& b) { putF64(b, p5.lanes + 6, 1e300); });
    edited("pattern lane value NaN", [&](Bytes& b) { putF64(b, p5.lanes + 19 + 8 * 4, nan); });
    edited("pattern lane value 2", [&](Bytes& b) { putF64(b, p5.lanes + 19, 2.0); });
    edited("pattern name length 200", [&](Bytes& b) { b[p5.nameLength] = 200; });
    edited("lane count 0", [&](Bytes& b) { putI32(b, layout.laneCount, 0); });
    edited("lane count 16", [&](Bytes& b) { putI32(b, layout.laneCount, 16); });
    edited("lane count -1", [&](Bytes& b) { putI32(b, layout.laneCount, -1); });
    edited("lane value count 33", [&](Bytes& b) { putI32(b, lane0 + 15, 33); });
    edited("lane speed infinite", [&](Bytes& b) { putF64(b, lane0 + 6, inf); });
    edited("lane value -0.1", [&](Bytes& b) { putF64(b, lane0 + 19 + 8 * 31, -0.1); });
    edited("preset name length 200", [&](Bytes& b) { b[layout.nameLength] = 200; });
    edited("preset name length 128", [&](Bytes& b) { b[layout.nameLength] = 128; });
    edited("preset name longer than the rest", [&](Bytes& b) { b[layout.nameLength] = 5; });

    // Truncated at every kind of field boundary: the top level, every field of the first
    // two patterns (a few of each value table), the start of every pattern, the shared
    // lanes (first, second, last) and the name.
    std::vector<size_t> cuts = {0, 4, 8};
    for (int id : {1, 2, 100, 193, 194})
        cuts.push_back(8 + 4 * static_cast<size_t>(id));
    cuts.push_back(kParamsEnd + 4);
    auto patternCuts = [&](const PatternLayout& p) {
        cuts.push_back(p.start + 8);
        cuts.push_back(p.start + 9);
        for (int i = 0; i < p.stepCount; ++i)
            for (size_t off : {0, 1, 2, 3, 11, 19})
                cuts.push_back(p.steps + 27 * static_cast<size_t>(i) + off);
        cuts.push_back(p.paramCount);
        for (int id : {0, 1, 193})
            cuts.push_back(p.values + 4 * static_cast<size_t>(id));
        cuts.push_back(p.laneCount);
        for (int l = 0; l < 15; ++l)
            for (size_t off : {0, 1, 2, 6, 14, 15, 19, 27, 19 + 8 * 31})
                cuts.push_back(p.lanes + kLaneBytes * static_cast<size_t>(l) + off);
        cuts.push_back(p.nameLength);
        cuts.push_back(p.nameLength + 1);
    };
    patternCuts(layout.patterns.front());
    patternCuts(layout.patterns[1]);
    for (const PatternLayout& p : layout.patterns)
        cuts.push_back(p.start);
    cuts.push_back(layout.laneCount);
    for (int l : {0, 1, 14})
        for (size_t off : {0, 1, 2, 6, 14, 15, 19, 19 + 8 * 31})
            cuts.push_back(layout.lanes + kLaneBytes * static_cast<size_t>(l) + off);
    cuts.push_back(layout.nameLength + 1);
    cuts.push_back(layout.nameLength + 3);
    for (size_t cut : cuts) {
        ASSERT_LT(cut, layout.nameLength + 5);
        if (cut == layout.nameLength)
            continue; // a blob may end after its lanes: no preset name
        expectRefused("cut at " + std::to_string(cut), good.data(), cut);
    }
    expectRefused("no bytes", nullptr, 0);
    EXPECT_TRUE(EngineImage(*target) == before);

    // The good blob itself reads.
    EXPECT_TRUE(target->readState(good.data(), good.size()));
}

TEST(StateBlob, OptionalPresetNameAndWrittenNameLimits)
{
    auto source = std::make_unique<SynthEngine>();
    parts(*source).editState().presetName = std::string(200, 'n');
    Bytes b = source->writeState();
    ASSERT_EQ(b[b.size() - 128], 127);
    EXPECT_EQ(std::string(b.end() - 127, b.end()), std::string(127, 'n'));

    auto target = std::make_unique<SynthEngine>();
    parts(*target).editState().presetName = "Kept";
    // An older blob ending right after the lanes leaves the preset name alone.
    Bytes withoutName(b.begin(), b.end() - 128);
    ASSERT_TRUE(target->readState(withoutName.data(), withoutName.size()));
    EXPECT_EQ(target->editState().presetName, "Kept");
    EXPECT_FALSE(target->feed().timerFlagRaised(r7qx::kTimerPresetName));
    // A length of 0 is a state without a name, as the writer writes one: it reads back unnamed,
    // and the name shown so far ("Kept") is to go.
    withoutName.push_back(0);
    ASSERT_TRUE(target->readState(withoutName.data(), withoutName.size()));
    EXPECT_EQ(target->editState().presetName, "");
    EXPECT_EQ(target->writeState(), withoutName);
    EXPECT_TRUE(target->takeTimerFlags().has(r7qx::kTimerPresetName));
    // The same unnamed state again changes no name.
    ASSERT_TRUE(target->readState(withoutName.data(), withoutName.size()));
    EXPECT_FALSE(target->takeTimerFlags().has(r7qx::kTimerPresetName));

    ASSERT_TRUE(target->readState(b.data(), b.size()));
    EXPECT_EQ(target->editState().presetName, std::string(127, 'n'));
    EXPECT_TRUE(target->feed().timerFlagRaised(r7qx::kTimerPresetName));

    // A name with a zero byte inside is the text before it.
    b[b.size() - 127 + 3] = 0;
    ASSERT_TRUE(target->readState(b.data(), b.size()));
    EXPECT_EQ(target->editState().presetName, "nnn");
}

TEST(StateBlob, SubOctaveIsDerivedForOlderParameterCounts)
{
    auto source = std::make_unique<SynthEngine>();
    source->setParameter(pid::SubOctaveLegacy, 0, 0.5);
    source->setParameter(pid::SubOctave, 0, 1.0);
    const Bytes full = source->writeState();

    struct Row {
        int count;
        float subOctave;
        float legacy;
    };
    auto fresh = std::make_unique<SynthEngine>();
    const float legacyDefault = fresh->params().defaults[pid::SubOctaveLegacy];
    const Row rows[] = {
        {190, 0.5f + 0.5f * legacyDefault, legacyDefault}, // ids 190 to 193 from the defaults
        {191, 0.75f, 0.5f},                                // 0.5 + 0.5 x the blob's legacy switch
        {192, 0.75f, 0.5f},
        {193, 1.0f, 0.5f}, // the blob carries "SUB Octave" itself
    };
    for (const Row& r : rows) {
        Bytes b(full.begin(), full.begin() + 8 + 4 * r.count);
        putI32(b, 4, r.count);
        b.insert(b.end(), full.begin() + kParamsEnd, full.end());
        auto e = std::make_unique<SynthEngine>();
        ASSERT_TRUE(e->readState(b.data(), b.size())) << r.count;
        EXPECT_EQ(e->params().values[pid::SubOctave], r.subOctave) << r.count;
        EXPECT_EQ(e->params().values[pid::SubOctaveLegacy], r.legacy) << r.count;
        if (r.count == 190) {
            EXPECT_EQ(e->params().values[pid::SubPostFilter], e->params().defaults[pid::SubPostFilter]);
        }
    }
}

TEST(StateBlob, NbStepFollowsThePatternCurrentAfterTheSharedIds)
{
    auto a = std::make_unique<SynthEngine>();
    a->patterns().pattern(0)->setLength(8);
    a->patterns().pattern(31)->setLength(64);
    a->setParameter(pid::PatternTrigger, 0, 1.0); // pattern 31 ...
    a->setParameter(pid::SyncType, 0, 1.0);       // ... which "Arp" mode does not allow: pattern 0
    ASSERT_EQ(a->currentPatternIndex(), 0);
    const Bytes blob = a->writeState();

    auto b = std::make_unique<SynthEngine>();
    ASSERT_TRUE(b->readState(blob.data(), blob.size()));
    EXPECT_EQ(b->currentPatternIndex(), 0);
    EXPECT_EQ(b->params().values[pid::NbStep], 7 * 0.015625f);
    EXPECT_EQ(b->sequencer().pendingLength(), 8);

    // In "MIDI In" mode "Pattern Trigger" 1.0 makes pattern 31 current: 64 steps.
    auto c = std::make_unique<SynthEngine>();
    c->patterns().pattern(31)->setLength(64);
    c->setParameter(pid::PatternTrigger, 0, 1.0);
    const Bytes blob2 = c->writeState();
    auto d = std::make_unique<SynthEngine>();
    ASSERT_TRUE(d->readState(blob2.data(), blob2.size()));
    EXPECT_EQ(d->currentPatternIndex(), 31);
    EXPECT_EQ(d->params().values[pid::NbStep], 0.984375f);
}

TEST(PatternRecord, SizeFormulaNamesAndLimits)
{
    auto e = std::make_unique<SynthEngine>();
    struct Row {
        int length;
        std::string patternName;
        std::string passedName;
        std::string written;
    };
    const Row rows[] = {
        {1, "one", "", "one"},
        {64, "", "", "Empty"},
        {16, "ignored", "Passed", "Passed"},
        {33, std::string(200, 'x'), "", std::string(127, 'x')},
    };
    for (const Row& r : rows) {
        Pattern& p = *e->patterns().pattern(4);
        p.setLength(r.length);
        p.name = r.patternName;
        Bytes out = {0xAA};
        const size_t total = e->serializePattern(out, 4, r.passedName);
        const size_t size =
            PatternRecord::recordSize(r.length, 194, 15 * kLaneBytes, static_cast<int>(r.written.size()));
        ASSERT_EQ(total, 1 + size) << r.length;
        ASSERT_EQ(out.size(), total);
        EXPECT_EQ(std::string(out.end() - static_cast<long>(r.written.size()), out.end()), r.written);

        auto f = std::make_unique<SynthEngine>();
        EXPECT_EQ(f->deserializePattern(out.data() + 1, out.size() - 1, 9, ""), size);
        EXPECT_EQ(f->patterns().pattern(9)->length(), r.length);
        EXPECT_EQ(f->patterns().pattern(9)->name, r.written);
        // Fewer bytes than the record: refused, nothing changes.
        EXPECT_EQ(f->deserializePattern(out.data() + 1, size - 1, 10, ""), 0u);
        EXPECT_EQ(f->patterns().pattern(10)->name, PatternBank::defaultName(10));
    }
    Bytes out;
    EXPECT_EQ(e->serializePattern(out, 32, ""), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(e->deserializePattern(out.data(), 0, 3, ""), 0u);
}

TEST(PatternRecord, StoredValuesStayRestorable)
{
    auto e = std::make_unique<SynthEngine>();
    Pattern& p = *e->patterns().pattern(2);
    p.setNote(300, 0); // beyond the stored byte
    p.setNote(-4, 1);
    p.setFineTune(2, 7.0f);
    p.setPan(3, -1.0f);
    e->setParameter(pid::Volume, 0, 1000.0); // the store does not clamp
    e->patternLanes(2).lane(0)->setStepValue(0, 9.0);
    const Bytes blob = e->writeState();

    auto f = std::make_unique<SynthEngine>();
    ASSERT_TRUE(f->readState(blob.data(), blob.size()));
    const Pattern& q = *f->patterns().pattern(2);
    EXPECT_EQ(q.step(0)->note, 127);
    EXPECT_EQ(q.step(1)->note, 0);
    EXPECT_EQ(q.step(2)->fineTune, 1.0);
    EXPECT_EQ(q.step(3)->pan, 0.0);
    EXPECT_EQ(f->params().values[pid::Volume], 1.0f);
    EXPECT_EQ(f->patternLanes(2).lane(0)->step(0)->value, 1.0);
}

TEST(PatternRecord, SnapshotValuesOutsideTheUnitRangeAreSkipped)
{
    auto e = std::make_unique<SynthEngine>();
    Bytes rec;
    e->serializePattern(rec, 0, "");
    const PatternLayout layout = walkPattern(rec, 0);
    putF32(rec, layout.values + 4 * pid::CutOff, std::numeric_limits<float>::quiet_NaN());
    putF32(rec, layout.values + 4 * pid::Resonance, 3.0f);
    putF32(rec, layout.values + 4 * pid::Decay, 0.125f);
    putF32(rec, layout.values + 4 * pid::Volume, 0.25f);

    auto f = std::make_unique<SynthEngine>();
    parts(*f).params().snapshots[6][pid::CutOff] = 0.625f;
    parts(*f).params().snapshots[6][pid::Resonance] = 0.375f;
    ASSERT_EQ(f->deserializePattern(rec.data(), rec.size(), 6, ""), rec.size());
    EXPECT_EQ(f->params().snapshots[6][pid::CutOff], 0.625f);
    EXPECT_EQ(f->params().snapshots[6][pid::Resonance], 0.375f);
    EXPECT_EQ(f->params().snapshots[6][pid::Decay], 0.125f);
    EXPECT_EQ(f->params().snapshots[6][pid::Volume], 0.25f);
    // From a state blob only the snapshot changes, never the live sound.
    EXPECT_EQ(f->params().values[pid::Volume], f->params().defaults[pid::Volume]);
}

TEST(PatternRecord, FileRecordsNamedDefaultTakeTheFileStem)
{
    auto e = std::make_unique<SynthEngine>();
    Bytes rec;
    e->serializePattern(rec, 0, "default");
    struct Row {
        std::string path;
        std::string name;
    };
    const Row rows[] = {
        {"/home/u/Patterns/Acid Line.zpkq", "Acid Line"},
        {"C:\\Patterns\\Bass.v2.zpkq", "Bass.v2"},
        {"/p/no dot here", "default"},
        {"/p/" + std::string(30, 's') + ".zpkq", std::string(24, 's')},
    };
    for (const Row& r : rows) {
        auto f = std::make_unique<SynthEngine>();
        ASSERT_EQ(f->deserializePattern(rec.data(), rec.size(), -1, r.path), rec.size());
        EXPECT_EQ(f->currentPattern()->name, r.name) << r.path;
        EXPECT_FALSE(f->sharedLanes().lane(0)->loaded); // only state blobs mark lanes loaded
    }
}

// ---- Reading states in a row: what a read leaves depends on the state alone ----

namespace {

Bytes dataFile(const std::string& name)
{
    std::FILE* f = std::fopen((std::string(R7QX_TEST_DATA_DIR) + "/" + name).c_str(), "rb");
    Bytes b;
    if (!f)
        return b;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

// The fuzz inputs below carry no patterns: the first shared lane record sits right after the
// values and the two counts.
constexpr size_t kFirstSharedLaneSpeed = kParamsEnd + 4 + 4 + 6;

// A state an engine has just written reads back, and writes again to the same bytes.
void expectRewriteHolds(SynthEngine& e, const std::string& what)
{
    const Bytes first = e.writeState();
    ASSERT_TRUE(e.readState(first.data(), first.size())) << what << ": a written state is refused";
    const Bytes second = e.writeState();
    ASSERT_EQ(second.size(), first.size()) << what;
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(second[i], first[i]) << what << ": byte " << i;
}

// The live values a state never sets, blanked for comparing states of different engines.
Bytes withoutLiveValues(Bytes b)
{
    for (int id = 0; id < kNumParams; ++id) {
        if (!isAppliedStateId(id))
            putF32(b, 8 + 4 * static_cast<size_t>(id), 0.0f);
    }
    return b;
}

// A random state: every value, pattern, lane and name drawn; `whole` makes one that sets every
// part of the engine a state carries (all values, 32 patterns with 15 lanes each, 15 lanes).
Bytes randomState(std::mt19937& g, bool whole)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto pick = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    const double speeds[] = {1.0 / 64.0, 1.0 / 16.0, 0.125, 0.25, 0.5, 1.0, 2.0, 64.0, 1.5};
    auto lane = [&](Bytes& b, bool full) {
        appendU8(b, static_cast<uint8_t>(pick(0, 1)));
        appendU8(b, static_cast<uint8_t>(pick(0, 1)));
        // Mostly the lane targets (shared by several lanes at times), now and then any id or none.
        const int r = pick(0, 9);
        appendI32(b, r < 7 ? StepLaneSet::kLaneTargets[pick(0, 14)] : (r < 9 ? pick(-1, 193) : 500));
        appendF64(b, speeds[pick(0, 8)]);
        appendU8(b, static_cast<uint8_t>(pick(0, 1)));
        const int count = full ? 32 : pick(-1, 32);
        appendI32(b, count);
        for (int i = 0; i < count; ++i)
            appendF64(b, unit(g));
    };
    auto name = [&](Bytes& b, int min) {
        const int n = pick(min, 20);
        appendU8(b, static_cast<uint8_t>(n));
        for (int i = 0; i < n; ++i)
            appendU8(b, static_cast<uint8_t>(pick(0, 9) == 0 ? 0 : pick('a', 'z')));
    };

    Bytes b;
    const int params = whole ? kNumParams : pick(1, kNumParams);
    appendI32(b, 1);
    appendI32(b, params);
    for (int id = 0; id < params; ++id) {
        double v = unit(g);
        if (id == pid::SyncType || id == pid::Waveform)
            v = pick(0, 1);
        if (id == pid::PatternTrigger)
            v = pick(0, 31) / 31.0;
        appendF32(b, static_cast<float>(v));
    }
    const int patterns = whole ? 32 : pick(0, 32);
    appendI32(b, patterns);
    for (int p = 0; p < patterns; ++p) {
        b.insert(b.end(), PatternRecord::kMagic, PatternRecord::kMagic + PatternRecord::kMagicSize);
        appendU8(b, 1);
        const int steps = pick(1, 64);
        appendU8(b, static_cast<uint8_t>(steps));
        for (int i = 0; i < steps; ++i) {
            appendU8(b, static_cast<uint8_t>(pick(0, 127)));
            appendU8(b, static_cast<uint8_t>(pick(0, 1)));
            appendU8(b, static_cast<uint8_t>(pick(0, 1)));
            appendF64(b, unit(g));
            appendF64(b, unit(g));
            appendF64(b, unit(g));
        }
        const int snapshot = whole ? kNumParams : pick(0, kNumParams);
        appendI32(b, snapshot);
        for (int id = 0; id < snapshot; ++id)
            appendF32(b, pick(0, 19) == 0 ? 2.0f : static_cast<float>(unit(g))); // some are skipped
        const int lanes = whole ? 15 : pick(0, 15);
        appendI32(b, lanes);
        for (int l = 0; l < lanes; ++l)
            lane(b, whole);
        name(b, 1);
    }
    const int lanes = whole ? 15 : pick(1, 15);
    appendI32(b, lanes);
    for (int l = 0; l < lanes; ++l)
        lane(b, whole);
    if (whole || pick(0, 3) != 0)
        name(b, 0);
    return b;
}

// Edits that leave bookkeeping no state carries: lane recording after the lanes moved, a manual
// edit that stops a lane, lane commands, the randomiser, the play mode, an editor hold.
void editBetweenReads(SynthEngine& e, std::mt19937& g)
{
    auto pick = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    const int target = StepLaneSet::kLaneTargets[pick(0, 14)];
    const double v = pick(0, 100) / 100.0;
    switch (pick(0, 7)) {
    case 0:
        e.setParameter(pid::RecordPattern, 0, 1.0 / 3.0);
        e.sharedLanes().process(pick(500, 20000));
        e.setParameter(target, 0, v);
        e.setParameter(pid::Decay, 0, 1.0 - v);
        e.setParameter(pid::RecordPattern, 0, 0.0);
        break;
    case 1:
        e.setParameter(target, 0, v);
        e.setParameter(pid::EnvIIDecay, 0, v);
        break;
    case 2:
        e.setLaneStepValue(pick(0, 31), v);
        e.setLaneSpeed(pick(0, 5));
        break;
    case 3:
        e.clearAllLanes();
        break;
    case 4:
        e.randomiser().randomizePattern(pick(0, 31));
        e.randomiser().randomizeSound();
        break;
    case 5:
        e.setParameter(pid::SyncType, 0, pick(0, 1));
        e.setParameter(pid::PatternTrigger, 0, pick(0, 31) / 31.0);
        break;
    case 6:
        e.beginParameterEdit(target);
        e.setParameter(pid::RecordPattern, 0, 1.0);
        e.sharedLanes().process(pick(500, 5000));
        e.setParameter(target, 0, v);
        e.setParameter(pid::RecordPattern, 0, 0.0);
        break;
    default:
        e.endParameterEdit(target);
        e.setParameter(pid::Recall, 0, 0.0);
        break;
    }
}

} // namespace

TEST(StateHistory, ManyRandomStatesInARowKeepBothInvariants)
{
    // Many states read one after another into one engine, with edits in between: after each, a
    // written state reads back and rewrites to the same bytes, and a whole state writes the
    // same bytes as it does in an engine that has read nothing before.
    seedRandomSources(7);
    auto e = std::make_unique<SynthEngine>();
    e->randomiser().seedDeferred(7);
    std::mt19937 g(20261214);
    int accepted = 0;
    for (int round = 0; round < 150; ++round) {
        editBetweenReads(*e, g);
        const bool whole = round % 3 == 0;
        const Bytes state = randomState(g, whole);
        ASSERT_TRUE(e->readState(state.data(), state.size())) << "round " << round;
        ++accepted;
        expectRewriteHolds(*e, "round " + std::to_string(round));
        if (whole) {
            auto fresh = std::make_unique<SynthEngine>();
            ASSERT_TRUE(fresh->readState(state.data(), state.size()));
            ASSERT_EQ(withoutLiveValues(e->writeState()), withoutLiveValues(fresh->writeState()))
                << "round " << round << ": what came before shows through";
        }
    }
    EXPECT_EQ(accepted, 150);
}

TEST(StateHistory, ADecayEditBeforeAReadNoLongerChangesTheRewrite)
{
    // Two fuzz inputs: read one, then the other (which holds "Decay" 0.4 and "ENV II Decay" 0),
    // write, read, write. The "Decay" edit of the read went through lane recording, which used
    // the lane's loaded mark and lastEditedValues, and the rewrite switched shared lane 5 on.
    Bytes pre = dataFile("state-rewrite-1-prestate.bin");
    Bytes input = dataFile("state-rewrite-2-input.bin");
    ASSERT_FALSE(pre.empty());
    ASSERT_FALSE(input.empty());
    // As found, their first lane crawls at a speed that no longer reads; at speed 1 they show the fault.
    for (Bytes* b : {&pre, &input}) {
        auto probe = std::make_unique<SynthEngine>();
        EXPECT_FALSE(probe->readState(b->data(), b->size()));
        putF64(*b, kFirstSharedLaneSpeed, 1.0);
    }
    auto e = std::make_unique<SynthEngine>();
    ASSERT_TRUE(e->readState(pre.data(), pre.size()));
    const bool lane5Active = e->sharedLanes().lane(5)->active;
    ASSERT_TRUE(e->readState(input.data(), input.size()));
    EXPECT_EQ(e->sharedLanes().lane(5)->active, lane5Active) << "reading the \"Decay\" value stopped no lane";
    EXPECT_EQ(e->params().values[pid::Decay], 0.0f);
    EXPECT_EQ(e->params().values[pid::EnvIIDecay], 0.0f);
    expectRewriteHolds(*e, "after the two inputs");
}

TEST(StateHistory, StatesThatWereRefusedAfterHistoryReadTheSameWhateverCameBefore)
{
    // Inputs after which a freshly written state was once refused: their lanes crawl at speeds
    // near 5e-324, now refused outright; at speed 1 they read, in any order, and rewrite.
    const char* names[] = {"state-refused-after-history-a.bin", "state-refused-after-history-b.bin",
                           "state-rewrite-1-prestate.bin", "state-rewrite-2-input.bin"};
    std::vector<Bytes> patched;
    for (const char* name : names) {
        Bytes b = dataFile(name);
        ASSERT_FALSE(b.empty()) << name;
        auto e = std::make_unique<SynthEngine>();
        const EngineImage before(*e);
        EXPECT_FALSE(e->readState(b.data(), b.size())) << name;
        EXPECT_TRUE(EngineImage(*e) == before) << name << ": a refused state changed the engine";
        putF64(b, kFirstSharedLaneSpeed, 1.0);
        patched.push_back(b);
    }
    auto e = std::make_unique<SynthEngine>();
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < patched.size(); ++k) {
            const Bytes& b = patched[(k * (round + 1)) % patched.size()];
            ASSERT_TRUE(e->readState(b.data(), b.size()));
            expectRewriteHolds(*e, std::string(names[(k * (round + 1)) % patched.size()]));
        }
    }
}

TEST(StateHistory, LaneSpeedsTooSmallToMoveAreRefused)
{
    auto source = std::make_unique<SynthEngine>();
    const Bytes blob = source->writeState();
    const size_t speedAt = walkBlob(blob).lanes + 6;
    const struct {
        double speed;
        bool reads;
    } cases[] = {
        {5e-324, false},
        {1e-300, false},
        {1.0 / 128.0, false},
        {0.015, false},
        {0.0, false},
        {-1.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {64.5, false},
        {1.0 / 64.0, true},
        {1.0 / 16.0, true},
        {2.0, true},
        {64.0, true},
    };
    for (const auto& c : cases) {
        Bytes b = blob;
        putF64(b, speedAt, c.speed);
        auto e = std::make_unique<SynthEngine>();
        EXPECT_EQ(e->readState(b.data(), b.size()), c.reads) << c.speed;
        if (c.reads) {
            EXPECT_EQ(e->sharedLanes().lane(0)->speed(), c.speed);
        }
        // A pattern file's lanes are held to the same speeds.
        Bytes record(b.begin() + static_cast<std::ptrdiff_t>(walkBlob(b).patterns[0].start),
                     b.begin() + static_cast<std::ptrdiff_t>(walkBlob(b).patterns[0].end));
        putF64(record, walkPattern(record, 0).lanes + 6, c.speed);
        EXPECT_EQ(e->deserializePattern(record.data(), record.size(), 0, "") != 0, c.reads) << c.speed;
    }
}

TEST(StateHistory, SelectedPatternAndLoadedValuesDoNotDependOnTheEngineBefore)
{
    // A "MIDI In" state selecting pattern 21, read by an engine that plays "Arp" (where pattern
    // 21 is out of reach while the stored trigger is applied) and by a fresh one.
    auto source = std::make_unique<SynthEngine>();
    source->patterns().pattern(20)->setLength(24);
    source->setParameter(pid::PatternTrigger, 0, 20.0 / 31.0);
    source->setParameter(pid::CutOff, 0, 0.3);
    const Bytes blob = source->writeState();

    auto arp = std::make_unique<SynthEngine>();
    arp->setParameter(pid::SyncType, 0, 1.0);
    arp->setParameter(pid::CutOff, 0, 0.8); // an edit before the load
    ASSERT_TRUE(arp->readState(blob.data(), blob.size()));
    auto fresh = std::make_unique<SynthEngine>();
    ASSERT_TRUE(fresh->readState(blob.data(), blob.size()));
    EXPECT_EQ(arp->currentPatternIndex(), 20);
    EXPECT_EQ(fresh->currentPatternIndex(), 20);
    EXPECT_EQ(arp->params().values[pid::NbStep], 23 * 0.015625f);
    EXPECT_EQ(arp->writeState(), fresh->writeState());

    // Clearing a lane returns its parameter to the value just loaded, not to an edit from before.
    StepLane& cutoff = *arp->sharedLanes().lane(2);
    cutoff.active = true;
    cutoff.off = false;
    arp->clearLane(2);
    EXPECT_EQ(arp->params().values[pid::CutOff], 0.3f);
}

TEST(StateHistory, OlderStatesKeepTheirDecayAndOneControlStaysOne)
{
    auto source = std::make_unique<SynthEngine>();
    source->setParameter(pid::Decay, 0, 0.25);
    Bytes blob = source->writeState();
    // A state from before the envelope block: 137 values, the rest follows.
    Bytes older(blob.begin(), blob.begin() + 8 + 4 * 137);
    putI32(older, 4, 137);
    older.insert(older.end(), blob.begin() + static_cast<std::ptrdiff_t>(kParamsEnd), blob.end());
    auto e = std::make_unique<SynthEngine>();
    ASSERT_TRUE(e->readState(older.data(), older.size()));
    EXPECT_EQ(e->params().values[pid::Decay], 0.25f) << "not the default of \"ENV II Decay\"";
    EXPECT_EQ(e->params().values[pid::EnvIIDecay], 0.25f);

    // Both stored and apart: applied in id order, "ENV II Decay" is the control's value.
    putF32(blob, 8 + 4 * pid::Decay, 0.9f);
    putF32(blob, 8 + 4 * pid::EnvIIDecay, 0.1f);
    ASSERT_TRUE(e->readState(blob.data(), blob.size()));
    EXPECT_EQ(e->params().values[pid::Decay], 0.1f);
    EXPECT_EQ(e->params().values[pid::EnvIIDecay], 0.1f);
    expectRewriteHolds(*e, "decay apart");
}
