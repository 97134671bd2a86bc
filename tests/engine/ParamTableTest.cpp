/*
 * Tests the static parameter table and the host-facing rules built on it. It checks each host's
 * registration order and counts, the attribute rows, the agreement of start and default values,
 * the definition block's layout, and per-host flags and titles. It also covers host write
 * permission, MIDI controller lookup, step values, the policy bits and units, and how rack and
 * older-slot ids map to slot indexes. The last test checks that the table's normalise column gives
 * the same values the engine store keeps.
 */
#include "params/ParamTable.h"
#include "effects/FxRack.h"
#include "engine/SynthEngine.h"
#include "formats/EngineStateBlob.h"
#include "formats/SoundList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <algorithm>
#include <vector>

namespace r7qx {
namespace {

// `registrationOrder` fills at most `kNumParams` ids and returns how many it wrote, so the vector
// is trimmed to that count.
std::vector<ParamId> order(HostKind host)
{
    std::vector<ParamId> ids(kNumParams);
    ids.resize(static_cast<size_t>(registrationOrder(host, ids.data(), kNumParams)));
    return ids;
}

TEST(ParamTable, RegisteredCountsAndUniqueness)
{
    const struct {
        HostKind host;
        size_t count;
    } cases[] = {{HostKind::Other, 160}, {HostKind::Ableton, 160}, {HostKind::Presonus, 192}};
    for (const auto& c : cases) {
        const auto ids = order(c.host);
        EXPECT_EQ(ids.size(), c.count);
        const std::set<ParamId> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size()) << "each id registered once";
        // Ids 13 and 44 are never registered for any host, and every registered id has a
        // registered kind.
        EXPECT_EQ(unique.count(13), 0u);
        EXPECT_EQ(unique.count(44), 0u);
        for (ParamId id : ids)
            EXPECT_NE(paramInfo(id)->kind, ParamKind::Unregistered) << id;
    }
    const auto other = order(HostKind::Other);
    // Other hosts start with id 136 and leave out id 48, which Presonus registers near the end,
    // followed by 49 and finishing with 80.
    EXPECT_EQ(other.front(), 136) << "the definition block comes first";
    EXPECT_EQ(other[58], 0);
    EXPECT_EQ(other[68], 26) << "SyncType right after Groove";
    EXPECT_EQ(std::set<ParamId>(other.begin(), other.end()).count(48), 0u);
    const auto presonus = order(HostKind::Presonus);
    EXPECT_EQ(presonus[presonus.size() - 33], 48);
    EXPECT_EQ(presonus[presonus.size() - 32], 49);
    EXPECT_EQ(presonus.back(), 80);
}

TEST(ParamTable, RowsCarryTheirAttributes)
{
    // Each row gives an id and its expected title, kind, step count, normalised default, flags and
    // MIDI controller (-1 for none).
    const struct {
        ParamId id;
        const char* title;
        ParamKind kind;
        int steps;
        double def;
        uint32_t flags;
        int cc;
    } rows[] = {
        {0, "Volume", ParamKind::Plain, 0, 1.0, kFlagCanAutomate, 7},
        {1, "Waveform", ParamKind::List, 1, 0.0, kFlagCanAutomate | kFlagList, 28},
        {10, "Nb Step", ParamKind::Range, 63, 0.234375, kFlagCanAutomate | kFlagList,
         -1},                                                                // 16 steps, as the engine stores it
        {11, "Pattern Sync", ParamKind::List, 4, 1.0, kFlagCanAutomate, -1}, // "AUTO"
        {14, "Pattern Trigger", ParamKind::Plain, 31, 0.0, kFlagCanAutomate | kFlagList, -1},
        {15, "Delay", ParamKind::Plain, 1, 0.0, kFlagReadOnly | kFlagHidden, 102},
        {26, "SyncType", ParamKind::List, 3, 2.0 / 3.0, kFlagReadOnly, -1},
        {27, "Internal Tempo", ParamKind::Range, 260, 80.0 / 260.0, kFlagCanAutomate, -1},
        {33, "PitchBend", ParamKind::Plain, 0, 0.5, kFlagReadOnly | kFlagHidden, -1},
        {47, "SeqParam Select", ParamKind::List, 14, 0.0, kFlagReadOnly | kFlagHidden, -1},
        {83, "SeqParamLength", ParamKind::Range, 15, 1.0, kFlagCanAutomate | kFlagList, -1},
        {84, "SeqSpeed Select", ParamKind::List, 6, 0.5, kFlagCanAutomate, -1}, // "X 1"
        {116, "rev1dry", ParamKind::Plain, 0, 1.0, kFlagCanAutomate, -1},
        {117, "rev1wet", ParamKind::Plain, 0, 0.6, kFlagCanAutomate, -1},
        {125, "fuzzeqldrive", ParamKind::Plain, 0, 0.6, kFlagCanAutomate, -1},
        {128, "fuzzeqldrive", ParamKind::Plain, 0, 0.6, kFlagCanAutomate, -1},
        {143, "VCO Range", ParamKind::Plain, 6, 0.666666667, kFlagCanAutomate, -1},
        {191, "Random Assign", ParamKind::Plain, 2047, 1.0 / 2047.0, kFlagCanAutomate, -1},
        {193, "SUB Post Filter", ParamKind::Plain, 1, 0.0, kFlagCanAutomate, -1},
    };
    for (const auto& r : rows) {
        const ParamInfo* p = paramInfo(r.id);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->title, r.title) << r.id;
        EXPECT_EQ(p->kind, r.kind) << r.id;
        EXPECT_EQ(p->stepCount, r.steps) << r.id;
        EXPECT_EQ(p->defaultValue, r.def) << r.id;
        EXPECT_EQ(p->flags, r.flags) << r.id;
        EXPECT_EQ(p->midiController, r.cc) << r.id;
    }
    // VCO Range's default is the rounded constant 0.666666667, which differs from the double 2/3.
    EXPECT_NE(paramInfo(143)->defaultValue, 2.0 / 3.0);
    EXPECT_STREQ(paramInfo(10)->units, "steps");
    // Nb Step's plain default of 16 steps corresponds to its normalised default 0.234375.
    EXPECT_EQ(paramInfo(10)->plainDefault, 16.0);
    EXPECT_STREQ(paramInfo(0)->units, "dB");
    // Ids outside 0..193 return nullptr, so callers must check before dereferencing.
    EXPECT_EQ(paramInfo(-1), nullptr);
    EXPECT_EQ(paramInfo(194), nullptr);

    const ParamInfo* sync = paramInfo(26);
    // SyncType has four item texts, of which only items 2 and 3 are reachable (see the engine's
    // snapping).
    ASSERT_EQ(sync->itemCount, 4);
    EXPECT_STREQ(sync->items[2], "MIDI In");
    EXPECT_STREQ(sync->items[3], "Arp");
    EXPECT_EQ(paramInfo(14)->items, nullptr) << "a stepped list flag without item texts";
}

TEST(ParamTable, HostDefaultInitialValueAndEngineStartAreOneValue)
{
    // A fresh instance, a host's "reset to default" and the engine agree on every id.
    for (int id = 0; id < kNumParams; ++id) {
        const ParamInfo& p = *paramInfo(id);
        EXPECT_EQ(p.defaultValue, p.engineStart) << id << " " << p.title;
        EXPECT_EQ(p.initialValue, p.engineStart) << id << " " << p.title;
    }
}

TEST(ParamTable, DefinitionBlockIsIdOrdered)
{
    const ParamInfo* rows = paramDefinitionTable();
    // The block's rows are consecutive ids from `kDefinitionFirstId`, all automatable and without
    // units. Its first row is "ENV I Attack" and row 57 is "SUB Post Filter".
    for (int i = 0; i < kDefinitionRowCount; ++i) {
        EXPECT_EQ(rows[i].id, kDefinitionFirstId + i);
        EXPECT_EQ(rows[i].flags, kFlagCanAutomate);
        EXPECT_STREQ(rows[i].units, "");
    }
    EXPECT_STREQ(rows[0].title, "ENV I Attack");
    EXPECT_STREQ(rows[57].title, "SUB Post Filter");
}

TEST(ParamTable, HostRules)
{
    const ParamInfo& trig = *paramInfo(14);
    // PatternTrigger is hidden and read-only for Ableton but automatable for Presonus.
    EXPECT_EQ(effectiveFlags(trig, HostKind::Ableton), kFlagReadOnly | kFlagHidden);
    EXPECT_EQ(effectiveFlags(trig, HostKind::Presonus), kFlagCanAutomate | kFlagList);
    const ParamInfo& recall = *paramInfo(81);
    EXPECT_EQ(effectiveFlags(recall, HostKind::Presonus), kFlagCanAutomate | kFlagList);
    EXPECT_EQ(effectiveFlags(recall, HostKind::Other), kFlagList | kFlagHidden);
    // Presonus makes all of these ids automatable, including ones that are read-only elsewhere.
    for (ParamId id : {26, 34, 35, 36, 37, 38, 39, 40, 41, 81, 22, 15, 86, 47, 48, 49, 80, 101, 102, 103})
        EXPECT_TRUE(effectiveFlags(*paramInfo(id), HostKind::Presonus) & kFlagCanAutomate) << id;
    EXPECT_FALSE(effectiveFlags(*paramInfo(35), HostKind::Other) & kFlagCanAutomate);
    // Presonus numbers the step ids "step1" to "step32" from id 49 to id 80; other hosts show the
    // plain title.
    EXPECT_STREQ(effectiveTitle(*paramInfo(49), HostKind::Presonus), "step1");
    EXPECT_STREQ(effectiveTitle(*paramInfo(49), HostKind::Other), "step");
    EXPECT_STREQ(effectiveTitle(*paramInfo(50), HostKind::Presonus), "step2");
    EXPECT_STREQ(effectiveTitle(*paramInfo(80), HostKind::Presonus), "step32");
}

TEST(ParamTable, HostsMayWriteEveryIdButTheProcessorsOwnAndTheUnregistered)
{
    // "RandomCustom" and the values the processor computes are the plug-in's own; 13 and 44 are
    // never registered. Other read-only ids stay writable: the editor's settings and lane
    // selection reach the processor through the host, controllers and host rules drive others.
    const std::set<ParamId> refused = {13, pid::RandomCustom, pid::HostPlaying, pid::InternalPlaying, pid::HostTempo,
                                       44};
    // Walks every id, so the refused set is the complete list of ids the host may not write.
    for (ParamId id = 0; id < kNumParams; ++id)
        EXPECT_EQ(hostMayWrite(id), refused.count(id) == 0) << "id " << id;
    for (ParamId id : {pid::Delay, pid::Disto, pid::SyncType, pid::PitchBend, pid::SeqParamSelect, pid::Fx1Id,
                       pid::NoMidiTrig, pid::SettingsTabSelect, pid::DcOffsetSub})
        EXPECT_TRUE(hostMayWrite(id)) << "id " << id;
    // Out-of-range ids are never writable.
    EXPECT_FALSE(hostMayWrite(-1));
    EXPECT_FALSE(hostMayWrite(kNumParams));
}

TEST(ParamTable, MidiControllerAssignment)
{
    const struct {
        int cc;
        ParamId id;
    } map[] = {
        {7, 0},   {20, 2},  {21, 3},  {22, 4},   {23, 5},   {24, 6},   {25, 7},   {26, 8},   {27, 9},   {28, 1},
        {29, 22}, {30, 24}, {31, 25}, {102, 15}, {103, 19}, {104, 18}, {105, 20}, {106, 21}, {107, 17}, {108, 16},
    };
    // Each listed controller maps to its id; unlisted controllers and values outside 0..127 give
    // -1.
    for (const auto& m : map)
        EXPECT_EQ(paramForMidiController(m.cc), m.id) << m.cc;
    for (int cc : {-1, 0, 1, 19, 32, 74, 101, 109, 127, 129})
        EXPECT_EQ(paramForMidiController(cc), -1) << cc;
    EXPECT_EQ(kPitchBendParam, 33);
}

TEST(ParamTable, StepValues)
{
    // A step value is index / stepCount clamped to 0..1, and a continuous id (step count 0) gives
    // 0.
    EXPECT_EQ(stepValue(*paramInfo(191), 1), 1.0 / 2047.0);
    EXPECT_EQ(stepValue(*paramInfo(191), 5000), 1.0);
    EXPECT_EQ(stepValue(*paramInfo(14), 31), 1.0);
    EXPECT_EQ(stepValue(*paramInfo(14), -3), 0.0);
    EXPECT_EQ(stepValue(*paramInfo(3), 2), 0.0) << "continuous";
}

TEST(ParamTable, PolicyOfRepresentativeIds)
{
    // Short names for the six policy bits so each row reads as a bit set.
    constexpr uint32_t P = kPolicyPerPattern, D = kPolicyDeclick, S = kPolicyFromState, L = kPolicySoundList,
                       W = kPolicyHostWrites, C = kPolicyControllerSync;
    const struct {
        ParamId id;
        uint32_t policy;
        ParamUnit unit;
    } rows[] = {
        {pid::Volume, P | S | L | W | C, ParamUnit::Output},
        {pid::CutOff, P | S | L | W | C, ParamUnit::Voice},
        {pid::NbStep, P | S | W | C, ParamUnit::Sequencer},
        {pid::PatternSync, S | W | C, ParamUnit::Sequencer},
        {pid::Unused13, P | S | C, ParamUnit::None},
        {pid::PatternTrigger, S | W | C, ParamUnit::Sequencer},
        {pid::Delay, P | D | S | L | W | C, ParamUnit::MainDelay},
        {pid::DistoParam2, P | D | S | L | W | C, ParamUnit::Distortion},
        {pid::SyncType, S | W | C, ParamUnit::Sequencer},
        {pid::RecordPattern, W | C, ParamUnit::Sequencer},
        {pid::RandomCustom, C, ParamUnit::Randomiser},
        {pid::HostPlaying, 0, ParamUnit::Transport},
        {pid::HostTempo, 0, ParamUnit::Transport},
        {pid::PitchBend, W | C, ParamUnit::NoteIntake},
        {pid::Legacy, P | S | W | C, ParamUnit::Sequencer},
        {pid::MidiAssign, W | C, ParamUnit::NoteIntake},
        {pid::SubOscVol, P | S | L | W | C, ParamUnit::Voice},
        {pid::Unused44, P | S | C, ParamUnit::None},
        {pid::Step, S | W | C, ParamUnit::Lanes},
        {pid::SeqSpeedSelect, P | S | W | C, ParamUnit::Sequencer},
        {pid::MultiSeqPattern, S | W | C, ParamUnit::Lanes},
        {pid::Fx1Id, P | S | L | W | C, ParamUnit::OlderSlot},
        {pid::FlangFeedback, P | S | L | W | C, ParamUnit::SlotFlanger},
        {pid::SettingsTabSelect, S | W | C, ParamUnit::Editor},
        {pid::DcOffsetSub, P | S | W | C, ParamUnit::OlderSlot},
        {pid::EnvIAttack, P | S | L | W | C, ParamUnit::Voice},
        {pid::Fx1Type, P | D | S | L | W | C, ParamUnit::Rack},
        {pid::SubOctaveLegacy, P | S | L | W | C, ParamUnit::Voice},
        {pid::RandomAssign, S | L | W | C, ParamUnit::Randomiser},
        {pid::SubPostFilter, P | S | L | W | C, ParamUnit::Voice},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(paramInfo(r.id)->policy, r.policy) << r.id;
        EXPECT_EQ(paramInfo(r.id)->unit, r.unit) << r.id;
    }
    // Each policy query answers false for ids outside the table instead of reading past it.
    for (ParamId id : {-1, kNumParams}) {
        EXPECT_FALSE(isPerPatternParam(id));
        EXPECT_FALSE(isDeclickParam(id));
        EXPECT_FALSE(isStateParam(id));
        EXPECT_FALSE(isSoundListParam(id));
        EXPECT_FALSE(isControllerSyncParam(id));
    }
}

TEST(ParamTable, WholeIdSetsOfThePolicies)
{
    // True when `id` falls in any of the inclusive ranges.
    auto in = [](ParamId id, std::initializer_list<std::pair<ParamId, ParamId>> ranges) {
        for (const auto& r : ranges) {
            if (id >= r.first && id <= r.second)
                return true;
        }
        return false;
    };
    // Walks every id, so each policy's full id set is pinned, not just sample rows.
    for (ParamId id = 0; id < kNumParams; ++id) {
        // Shared by all patterns: the pattern choice, play mode, recording, transport, MIDI settings,
        // the lanes, the editor's views, the randomiser's settings and its flags.
        EXPECT_EQ(
            isPerPatternParam(id),
            !in(id, {{11, 11}, {14, 14}, {26, 33}, {35, 41}, {46, 83}, {85, 87}, {91, 100}, {134, 134}, {191, 191}}))
            << id;
        // The delay and distortion controls and the three rack slots.
        EXPECT_EQ(isDeclickParam(id), in(id, {{15, 25}, {163, 189}})) << id;
        // Applying a saved state covers exactly the ids that count as state.
        EXPECT_EQ(isStateParam(id), !in(id, {{28, 33}, {40, 40}})) << id;
        EXPECT_EQ(isAppliedStateId(id), isStateParam(id)) << id;
        EXPECT_EQ(isSoundListParam(id), in(id, {{0, 9}, {15, 25}, {42, 42}, {101, 133}, {136, 193}})) << id;
        // The sound list accepts exactly the sound-list ids, and the 0x80000000 check shows it
        // rejects an id that would be negative as a signed int.
        EXPECT_EQ(SoundList::acceptsId(static_cast<uint32_t>(id)), isSoundListParam(id)) << id;
        EXPECT_EQ(isControllerSyncParam(id), !in(id, {{30, 32}})) << id;
    }
    // The declicked ids' list, which the render walks each block, holds the same ids in order.
    std::vector<ParamId> declicked;
    for (ParamId id = 0; id < kNumParams; ++id)
        if (isDeclickParam(id))
            declicked.push_back(id);
    ASSERT_EQ(kDeclickParamIds.count, static_cast<int>(declicked.size()));
    EXPECT_TRUE(std::equal(declicked.begin(), declicked.end(), kDeclickParamIds.ids.begin()));
    EXPECT_FALSE(SoundList::acceptsId(0x80000000u));
}

TEST(ParamTable, UnitsAndSlotsAgreeWithTheSlotCode)
{
    // The older slots' effects: ids 107 .. 133, each with the index its unit takes.
    const int chorusIndex[5] = {3, 1, 0, 2, 4};
    const int flangerIndex[5] = {2, 1, 0, 4, 3};
    const int reverb2Index[4] = {5, 6, 3, 4};
    for (ParamId id = 0; id < kNumParams; ++id) {
        const ParamInfo& p = *paramInfo(id);
        EXPECT_EQ(isOlderSlotEffectUnit(p.unit), id >= 107 && id <= 133) << id;
        int expected = -1;
        if (id >= 107 && id <= 111)
            expected = id - 107;
        else if (id >= 112 && id <= 115)
            expected = reverb2Index[id - 112];
        else if (id >= 116 && id <= 119)
            expected = id - 116;
        else if (id >= 120 && id <= 124)
            expected = chorusIndex[id - 120];
        else if (id >= 125 && id <= 128)
            expected = 5 + (id - 125);
        else if (id >= 129 && id <= 133)
            expected = flangerIndex[id - 129];
        if (expected >= 0) {
            EXPECT_EQ(p.slotIndex, expected) << id;
        }
        // The rack reads a slot's parameters from its first id on.
        const bool rack = id >= FxRack::kFirstSlotParam && id < FxRack::kFirstSlotParam + 3 * FxRack::kParamsPerSlot;
        EXPECT_EQ(p.unit == ParamUnit::Rack, rack) << id;
        if (rack) {
            EXPECT_EQ(p.slot, (id - FxRack::kFirstSlotParam) / FxRack::kParamsPerSlot) << id;
            EXPECT_EQ(p.slotIndex, (id - FxRack::kFirstSlotParam) % FxRack::kParamsPerSlot) << id;
            EXPECT_EQ(slotParamId(ParamUnit::Rack, p.slot, p.slotIndex), id);
        }
        // The older slots' selection and bypass.
        if (id >= pid::Fx1Id && id <= pid::Fx3Bypass) {
            EXPECT_EQ(p.unit, ParamUnit::OlderSlot) << id;
            // The older slots' selection ids come three per slot, followed by three bypass ids.
            // Slot is the offset mod 3, and the index is 0 for selection and 1 for bypass.
            EXPECT_EQ(p.slot, (id - pid::Fx1Id) % 3) << id;
            EXPECT_EQ(p.slotIndex, id >= pid::Fx1Bypass ? 1 : 0) << id;
        }
    }
    // A slot number past the third gives -1.
    EXPECT_EQ(slotParamId(ParamUnit::Rack, 3, 0), -1);
}

TEST(ParamTable, NormaliseColumnAgreesWithTheEngineStore)
{
    auto engine = std::make_unique<SynthEngine>();
    const double values[] = {0.0, 0.1, 0.5, 2.0 / 3.0, 0.8, 0.8333333333333334, 0.9, 1.0};
    for (ParamId id : {pid::SyncType, pid::MultiParamPattern, pid::MultiSeqPattern, pid::CutOff, pid::Fx1Bypass}) {
        for (double v : values) {
            // Writes as lane playback (second argument 1), so the comparison tests the store's
            // normalising and nothing tied to edits.
            engine->setParameter(id, 1, v);
            EXPECT_EQ(engine->params().values[id], static_cast<float>(normalisedValue(id, v))) << id << " " << v;
        }
    }
    const std::set<ParamId> ruled = {pid::SyncType, pid::MultiParamPattern, pid::MultiSeqPattern};
    // Exactly three ids have a normalise rule; all others store the value unchanged.
    for (ParamId id = 0; id < kNumParams; ++id)
        EXPECT_EQ(paramInfo(id)->normalise != ParamNormalise::Unit, ruled.count(id) == 1) << id;
    EXPECT_EQ(normalisedValue(pid::SyncType, 0.0), kSyncTypeMidiInValue);
    EXPECT_EQ(normalisedValue(pid::SyncType, 0.9), kSyncTypeArpValue);
    EXPECT_EQ(normalisedValue(pid::CutOff, 0.25), 0.25);
    // `normalisedValue` passes the value through unchanged for an out-of-range id.
    EXPECT_EQ(normalisedValue(-1, 0.25), 0.25);
}

} // namespace
} // namespace r7qx
