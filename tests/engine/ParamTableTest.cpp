#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace r7qx {
namespace {

std::vector<ParamId> order(HostKind host)
{
    std::vector<ParamId> ids(kNumParams);
    ids.resize(static_cast<size_t>(registrationOrder(host, ids.data(), kNumParams)));
    return ids;
}

TEST(ParamTable, RegisteredCountsAndUniqueness)
{
    const struct { HostKind host; size_t count; } cases[] = {
        {HostKind::Other, 160}, {HostKind::Ableton, 160}, {HostKind::Presonus, 192}};
    for (const auto& c : cases) {
        const auto ids = order(c.host);
        EXPECT_EQ(ids.size(), c.count);
        const std::set<ParamId> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size()) << "each id registered once";
        EXPECT_EQ(unique.count(13), 0u);
        EXPECT_EQ(unique.count(44), 0u);
        for (ParamId id : ids)
            EXPECT_NE(paramInfo(id)->kind, ParamKind::Unregistered) << id;
    }
    const auto other = order(HostKind::Other);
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
    const struct { ParamId id; const char* title; ParamKind kind; int steps; double def; uint32_t flags; int cc; } rows[] = {
        {0, "Volume", ParamKind::Plain, 0, 1.0, kFlagCanAutomate, 7},
        {1, "Waveform", ParamKind::List, 1, 0.0, kFlagCanAutomate | kFlagList, 28},
        {10, "Nb Step", ParamKind::Range, 63, 0.234375, kFlagCanAutomate | kFlagList, -1}, // 16 steps, as the engine stores it
        {11, "Pattern Sync", ParamKind::List, 4, 1.0, kFlagCanAutomate, -1},                   // "AUTO"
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
    EXPECT_NE(paramInfo(143)->defaultValue, 2.0 / 3.0);
    EXPECT_STREQ(paramInfo(10)->units, "steps");
    EXPECT_EQ(paramInfo(10)->plainDefault, 16.0);
    EXPECT_STREQ(paramInfo(0)->units, "dB");
    EXPECT_EQ(paramInfo(-1), nullptr);
    EXPECT_EQ(paramInfo(194), nullptr);

    const ParamInfo* sync = paramInfo(26);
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
    EXPECT_EQ(effectiveFlags(trig, HostKind::Ableton), kFlagReadOnly | kFlagHidden);
    EXPECT_EQ(effectiveFlags(trig, HostKind::Presonus), kFlagCanAutomate | kFlagList);
    const ParamInfo& recall = *paramInfo(81);
    EXPECT_EQ(effectiveFlags(recall, HostKind::Presonus), kFlagCanAutomate | kFlagList);
    EXPECT_EQ(effectiveFlags(recall, HostKind::Other), kFlagList | kFlagHidden);
    for (ParamId id : {26, 34, 35, 36, 37, 38, 39, 40, 41, 81, 22, 15, 86, 47, 48, 49, 80, 101, 102, 103})
        EXPECT_TRUE(effectiveFlags(*paramInfo(id), HostKind::Presonus) & kFlagCanAutomate) << id;
    EXPECT_FALSE(effectiveFlags(*paramInfo(35), HostKind::Other) & kFlagCanAutomate);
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
    const std::set<ParamId> refused = {13, pid::RandomCustom, pid::HostPlaying, pid::InternalPlaying,
                                       pid::HostTempo, 44};
    for (ParamId id = 0; id < kNumParams; ++id)
        EXPECT_EQ(hostMayWrite(id), refused.count(id) == 0) << "id " << id;
    for (ParamId id : {pid::Delay, pid::Disto, pid::SyncType, pid::PitchBend, pid::SeqParamSelect, pid::Fx1Id,
                       pid::NoMidiTrig, pid::SettingsTabSelect, pid::DcOffsetSub})
        EXPECT_TRUE(hostMayWrite(id)) << "id " << id;
    EXPECT_FALSE(hostMayWrite(-1));
    EXPECT_FALSE(hostMayWrite(kNumParams));
}

TEST(ParamTable, MidiControllerAssignment)
{
    const struct { int cc; ParamId id; } map[] = {
        {7, 0}, {20, 2}, {21, 3}, {22, 4}, {23, 5}, {24, 6}, {25, 7}, {26, 8}, {27, 9}, {28, 1}, {29, 22},
        {30, 24}, {31, 25}, {102, 15}, {103, 19}, {104, 18}, {105, 20}, {106, 21}, {107, 17}, {108, 16},
    };
    for (const auto& m : map)
        EXPECT_EQ(paramForMidiController(m.cc), m.id) << m.cc;
    for (int cc : {-1, 0, 1, 19, 32, 74, 101, 109, 127, 129})
        EXPECT_EQ(paramForMidiController(cc), -1) << cc;
    EXPECT_EQ(kPitchBendParam, 33);
}

TEST(ParamTable, StepValues)
{
    EXPECT_EQ(stepValue(*paramInfo(191), 1), 1.0 / 2047.0);
    EXPECT_EQ(stepValue(*paramInfo(191), 5000), 1.0);
    EXPECT_EQ(stepValue(*paramInfo(14), 31), 1.0);
    EXPECT_EQ(stepValue(*paramInfo(14), -3), 0.0);
    EXPECT_EQ(stepValue(*paramInfo(3), 2), 0.0) << "continuous";
}

} // namespace
} // namespace r7qx
