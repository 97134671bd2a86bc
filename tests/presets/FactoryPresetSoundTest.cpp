#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/PresetFiles.h"
#include "formats/BankContainer.h"
#include "engine/SynthEngine.h"
#include "params/ParamTable.h"
#include "tests/sequencer/SequencerRig.h"
#include "tests/support/SignalAnalysis.h"

#ifndef R7QX_FACTORY_PRESET_DIR
#error "the factory presets' build folder"
#endif

namespace r7qx::test {
namespace {

constexpr double kRate = 44100.0;

// Every factory preset the build generated, as "<category>/<name>.vstpreset".
std::vector<std::string> factoryPresets()
{
    namespace fs = std::filesystem;
    std::vector<std::string> list;
    const fs::path root(R7QX_FACTORY_PRESET_DIR);
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".vstpreset")
            list.push_back(fs::relative(e.path(), root).string());
    std::sort(list.begin(), list.end());
    return list;
}

std::string presetName(const std::string& relative)
{
    const std::string file = relative.substr(relative.rfind('/') + 1);
    return file.substr(0, file.size() - std::string(".vstpreset").size());
}

bool loadPreset(SynthEngine& engine, const std::string& relative)
{
    // A factory preset is a bank: the engine's state in the bank container.
    std::vector<uint8_t> bank, state;
    return readPresetComponentState(std::string(R7QX_FACTORY_PRESET_DIR) + "/" + relative, bank) &&
           BankContainer::parse(bank.data(), static_cast<uint32_t>(bank.size()), state) &&
           engine.readState(state.data(), state.size());
}

struct Key {
    double at;          // seconds
    int note, velocity; // velocity 0: the key's release
};

// The preset played as a host plays it, through the whole block render: in "Arp" a held key
// runs the pattern for a bar; in "MIDI In" a phrase with a legato pair and three velocities.
// A change, when given, goes in after the preset.
std::vector<float> play(const std::string& relative, int changedId = -1, double changedValue = 0.0)
{
    SequencerRig rig(kRate, 64);
    rig.throughProcess = true;
    SynthEngine& e = *rig.engine;
    if (!loadPreset(e, relative))
        return {};
    const bool arp = e.params().values[pid::SyncType] >= kSyncTypeArpFrom;
    if (changedId >= 0)
        e.setParameter(changedId, 0, changedValue);
    const std::vector<Key> keys = arp ? std::vector<Key>{{0.0, 60, 100}, {1.95, 60, 0}}
                                      : std::vector<Key>{{0.0, 45, 100}, {0.25, 52, 127}, {0.3, 45, 0},
                                                         {0.5, 52, 0},   {0.6, 40, 40},   {0.9, 40, 0}};
    const long frames = static_cast<long>((arp ? 2.1 : 1.2) * kRate);
    size_t next = 0;
    for (long at = 0; at < frames; at += 64) {
        for (; next < keys.size() && static_cast<long>(keys[next].at * kRate) < at + 64; ++next) {
            const int offset = static_cast<int>(std::max<long>(0, static_cast<long>(keys[next].at * kRate) - at));
            if (keys[next].velocity > 0)
                e.noteOn(keys[next].note, keys[next].velocity, offset);
            else
                e.noteOff(keys[next].note, 0, offset);
        }
        rig.runBlock(64);
    }
    std::vector<float> both = rig.audioLeft;
    both.insert(both.end(), rig.audioRight.begin(), rig.audioRight.end());
    return both;
}

// Parameters that a preset sets and yet cannot be heard in it, by the system's own rules.
struct Silent {
    ParamId id;
    const char* preset; // nullptr: every preset that sets it
    const char* why;
};
const Silent kSilent[] = {
    {pid::DistoParam2, "Hot Valve Bass", "the \"Hot Valve\" model has one control, \"Disto Param1\" (its drive)"},
};

bool silentHere(ParamId id, const std::string& name)
{
    for (const Silent& s : kSilent)
        if (s.id == id && (s.preset == nullptr || name == s.preset))
            return true;
    return false;
}

TEST(FactoryPresetSound, EveryParameterAPresetSetsIsHeard)
{
    const std::vector<std::string> presets = factoryPresets();
    ASSERT_FALSE(presets.empty());
    const SynthEngine fresh;
    for (const std::string& relative : presets) {
        SCOPED_TRACE(relative);
        SynthEngine loaded;
        ASSERT_TRUE(loadPreset(loaded, relative));
        const std::vector<float> full = play(relative);
        ASSERT_FALSE(full.empty());
        const double level = rms(full);
        ASSERT_GT(level, 1e-3);
        for (ParamId id = 0; id < kNumParams; ++id) {
            const double set = loaded.params().values[id], initial = fresh.params().values[id];
            if (set == initial || silentHere(id, presetName(relative)))
                continue;
            const std::vector<float> without = play(relative, id, initial);
            double apart = 0.0;
            for (size_t i = 0; i < full.size(); ++i)
                apart += (static_cast<double>(full[i]) - without[i]) * (static_cast<double>(full[i]) - without[i]);
            apart = std::sqrt(apart / static_cast<double>(full.size()));
            // A hundredth of the preset's level (-40 dB) is the least a setting of it makes.
            EXPECT_GT(apart, 0.01 * level)
                << "id " << id << " \"" << paramInfo(id)->title << "\" " << set << " (initial " << initial << ")";
        }
    }
}

// A preset named for a square plays one: a square has odd harmonics only. Measured on a held
// note 57 (220 Hz) once the envelopes have settled, with the sine sub-oscillator off (it sits an
// octave below and is no part of the wave) and in "MIDI In" so that the note stays fixed.
TEST(FactoryPresetSound, APresetNamedForASquarePlaysOne)
{
    int squares = 0;
    for (const std::string& relative : factoryPresets()) {
        if (presetName(relative).find("Square") == std::string::npos)
            continue;
        SCOPED_TRACE(relative);
        ++squares;
        SequencerRig rig(kRate, 64);
        rig.throughProcess = true;
        SynthEngine& e = *rig.engine;
        ASSERT_TRUE(loadPreset(e, relative));
        e.setParameter(pid::SyncType, 0, kSyncTypeMidiInValue);
        e.setParameter(pid::SubOscVol, 0, 0.0);
        e.noteOn(57, 100, 0);
        rig.render(static_cast<long>(1.5 * kRate), 64);
        const size_t from = static_cast<size_t>(kRate), count = 16384;
        const double fundamental = toneAmplitude(rig.audioLeft, from, count, 220.0, kRate);
        ASSERT_GT(fundamental, 1e-3);
        for (int k : {2, 4, 6})
            EXPECT_LT(toDb(toneAmplitude(rig.audioLeft, from, count, 220.0 * k, kRate) / fundamental), -60.0)
                << "harmonic " << k;
    }
    EXPECT_GT(squares, 0);
}

} // namespace
} // namespace r7qx::test
