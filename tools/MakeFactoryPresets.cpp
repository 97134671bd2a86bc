// Writes the factory presets that ship in the bundle's Resources folder: each one is an
// engine set up here (sound parameters, and for the sequencer presets a pattern with slides
// and accents), its state written as the processor writes it, wrapped in a ".vstpreset" bank.
//
// Usage: r7qx_make_presets <output folder>
// Writes <output folder>/<category>/<name>.vstpreset for every preset below.

#include "editor/PresetFiles.h"
#include "params/ParamTable.h"
#include "engine/SynthEngine.h"
#include "platform/FileIo.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using r7qx::SynthEngine;
namespace pid = r7qx::pid;

// Normalized SyncType values: kMidiIn for presets played from the keyboard, kArp for those that
// run a pattern.
constexpr double kMidiIn = 2.0 / 3.0;
constexpr double kArp = 1.0;
// Step note n sounds as MIDI note n + 35.
constexpr int kStepNoteOffset = 35;

// params holds (parameter id, normalized value) pairs, applied in order; a null pattern leaves the
// engine's pattern as it is.
struct Preset {
    const char* category;
    const char* name;
    std::vector<std::pair<int, double>> params;
    // Steps as "A2", "C#3", "-" (rest), with "!" for an accent and "~" for a slide into the next.
    const char* pattern;
};

// "C#3" -> MIDI 49; -1 when the text is no note.
int midiNote(const std::string& text)
{
    // Semitones above C of each letter, in the order A to G.
    static const int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    // Only a capital letter, an optional '#' and one octave digit are read; flats are not, and
    // text after the digit is ignored.
    if (text.empty() || text[0] < 'A' || text[0] > 'G')
        return -1;
    int note = semitones[text[0] - 'A'];
    size_t i = 1;
    if (i < text.size() && text[i] == '#') {
        ++note;
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return -1;
    // Octave n starts at 12 * (n + 1): "A2" gives 9 + 36 = 45, "C#3" gives 1 + 48 = 49.
    return note + 12 * (text[i] - '0' + 1);
}

// Fills pattern 0 from whitespace-separated tokens, 1 to 64 of them; a bad step returns false with
// the steps before it already written.
bool applyPattern(SynthEngine& engine, const char* text)
{
    r7qx::Pattern* pattern = engine.patterns().pattern(0);
    if (!pattern)
        return false;
    std::vector<std::string> steps;
    std::istringstream in(text);
    for (std::string token; in >> token;)
        steps.push_back(token);
    if (steps.empty() || steps.size() > 64)
        return false;
    pattern->setLength(static_cast<int>(steps.size()));
    // NbStep is set to (steps - 1) / 64, so a 16-step pattern gives 15 / 64.
    engine.setParameter(pid::NbStep, 0, (static_cast<double>(steps.size()) - 1.0) / 64.0);
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string s = steps[i];
        const bool accent = s.find('!') != std::string::npos;
        const bool slide = s.find('~') != std::string::npos;
        // A mark anywhere in the token counts, and the note text ends at the first mark: "C3!~"
        // gives accent, slide and note "C3".
        const size_t end = s.find_first_of("!~");
        if (end != std::string::npos)
            s.resize(end);
        int note = 0;
        if (s != "-") {
            const int midi = midiNote(s);
            // Only MIDI 36 to 95 is accepted, stored as 1 to 60: "A2" (45) becomes step note 10,
            // and a rest "-" is stored as 0.
            if (midi < kStepNoteOffset + 1 || midi > kStepNoteOffset + 60)
                return false;
            note = midi - kStepNoteOffset;
        }
        const int index = static_cast<int>(i);
        pattern->setNote(note, index);
        pattern->setAccent(accent ? 1 : 0, index);
        pattern->setSlide(slide ? 1 : 0, index);
    }
    pattern->name = "Factory";
    return true;
}

// One distortion family each, on a short acid line.
double distortionType(int type)
{
    // Spreads type 0 to 7 over 0 to 1, so type 3 gives 3 / 7.
    return type / 7.0;
}

std::vector<Preset> factoryPresets()
{
    const char* acidLine = "A2! A2 A3~ A2 C3! A2 G2~ A2 - A2! E3 A2~ D3 A2 C3!~ A2";
    const char* rolling = "E2 E2! E3 E2 E2 D3~ E2 E2! G2 E2 E3!~ D3 E2 B2 E2! E2";
    const char* slides = "C2! C2~ C3 - D#2!~ F2 C2 - G2~ A#2 C3! - C2~ C2 D#3!~ C3";
    const char* sparse = "A2! - A3~ A2 - A2! G3 - A2 - C3!~ D3 - A2 A3! -";
    std::vector<Preset> presets = {
        {"Bass",
         "Round Bass",
         {{pid::SyncType, kMidiIn},
          {pid::VcoWave, 0.0},
          {pid::CutOff, 0.36},
          {pid::Resonance, 0.25},
          {pid::EnvMod, 0.35},
          {pid::Decay, 0.45},
          {pid::Accent, 0.3},
          {pid::SubOscVol, 0.45},
          {pid::Volume, 0.8}},
         nullptr},
        {"Bass",
         "Square Sub Bass",
         {{pid::SyncType, kMidiIn},
          {pid::VcoWave, 1.0},
          {pid::CutOff, 0.3},
          {pid::Resonance, 0.12},
          {pid::EnvMod, 0.2},
          {pid::Decay, 0.6},
          {pid::SubOscVol, 0.7},
          {pid::Volume, 0.8}},
         nullptr},
        {"Bass",
         "Pluck Bass",
         {{pid::SyncType, kMidiIn},
          {pid::VcoWave, 0.0},
          {pid::CutOff, 0.22},
          {pid::Resonance, 0.45},
          {pid::EnvMod, 0.75},
          {pid::Decay, 0.2},
          {pid::Accent, 0.5},
          {pid::Volume, 0.8}},
         nullptr},
        {"Acid Leads",
         "Squelch Lead",
         {{pid::SyncType, kMidiIn},
          {pid::VcoWave, 0.0},
          {pid::CutOff, 0.45},
          {pid::Resonance, 0.86},
          {pid::EnvMod, 0.75},
          {pid::Decay, 0.5},
          {pid::Accent, 0.7},
          {pid::Portamento, 0.4},
          {pid::Volume, 0.75}},
         nullptr},
        {"Acid Leads",
         "Rubber Acid",
         {{pid::SyncType, kMidiIn},
          {pid::VcoWave, 1.0},
          {pid::CutOff, 0.4},
          {pid::Resonance, 0.78},
          {pid::EnvMod, 0.6},
          {pid::Decay, 0.35},
          {pid::Accent, 0.6},
          {pid::Disto, 1.0},
          {pid::DistoSelect, distortionType(0)},
          {pid::DistoParam1, 0.35},
          {pid::Volume, 0.7}},
         nullptr},
        {"Sequences",
         "Acid Line",
         {{pid::SyncType, kArp},
          {pid::VcoWave, 0.0},
          {pid::CutOff, 0.38},
          {pid::Resonance, 0.82},
          {pid::EnvMod, 0.65},
          {pid::Decay, 0.4},
          {pid::Accent, 0.75},
          {pid::Volume, 0.75}},
         acidLine},
        {"Sequences",
         "Rolling Sixteenths",
         {{pid::SyncType, kArp},
          {pid::VcoWave, 1.0},
          {pid::CutOff, 0.33},
          {pid::Resonance, 0.7},
          {pid::EnvMod, 0.55},
          {pid::Decay, 0.3},
          {pid::Accent, 0.6},
          {pid::Gate, 0.45},
          {pid::Volume, 0.75}},
         rolling},
        {"Sequences",
         "Slide Groove",
         {{pid::SyncType, kArp},
          {pid::VcoWave, 0.0},
          {pid::CutOff, 0.42},
          {pid::Resonance, 0.75},
          {pid::EnvMod, 0.6},
          {pid::Decay, 0.45},
          {pid::Accent, 0.8},
          {pid::Groove, 0.3},
          {pid::Volume, 0.75}},
         slides},
    };
    // drive goes to DistoParam1, second to DistoParam2 and cutoff to CutOff for that family's
    // preset.
    struct Family {
        const char* name;
        double drive;
        double second;
        double cutoff;
    };
    const Family families[] = {
        {"Overdrive Acid", 0.45, 0.5, 0.4},    {"Clip Inferno Line", 0.55, 0.5, 0.35},
        {"Hot Valve Bass", 0.5, 0.6, 0.32},    {"Ultracrunch Line", 0.5, 0.4, 0.38},
        {"Bit Reducer Line", 0.6, 0.55, 0.45}, {"TurboFuzz Bass", 0.5, 0.5, 0.3},
        {"RageClip Acid", 0.55, 0.5, 0.4},     {"Brutal Bill Line", 0.45, 0.5, 0.36},
    };
    // One preset per distortion type; even types use VcoWave 0 with acidLine, odd types VcoWave 1
    // with sparse.
    for (int type = 0; type < 8; ++type) {
        const Family& f = families[type];
        presets.push_back({"Distortion",
                           f.name,
                           {{pid::SyncType, kArp},
                            {pid::VcoWave, type % 2 ? 1.0 : 0.0},
                            {pid::CutOff, f.cutoff},
                            {pid::Resonance, 0.7},
                            {pid::EnvMod, 0.6},
                            {pid::Decay, 0.4},
                            {pid::Accent, 0.7},
                            {pid::Disto, 1.0},
                            {pid::DistoSelect, distortionType(type)},
                            {pid::DistoParam1, f.drive},
                            {pid::DistoParam2, f.second},
                            {pid::Volume, 0.6}},
                           type % 2 ? sparse : acidLine});
    }
    return presets;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: r7qx_make_presets <output folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    // Each preset gets a new engine, so no value or pattern from the one before carries over.
    for (const Preset& p : factoryPresets()) {
        auto engine = std::make_unique<SynthEngine>();
        for (const auto& param : p.params)
            engine->setParameter(param.first, 0, param.second);
        if (p.pattern && !applyPattern(*engine, p.pattern)) {
            std::fprintf(stderr, "r7qx_make_presets: bad pattern in %s\n", p.name);
            return 1;
        }
        // The pattern snapshots and the name are set after the parameters and the pattern, so the
        // state written holds them all.
        engine->initPatternSnapshots();
        engine->setPresetName(p.name);
        // The two mkdir calls below ignore their results; folders that already exist are fine, and
        // any other failure shows up when the file cannot be written.
        const std::string folder = out + "/" + p.category;
        const std::string path = folder + "/" + p.name + r7qx::kPresetExtension;
        ::mkdir(out.c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        // The first failure stops the run with exit 1, and the files written before it stay.
        if (!r7qx::writeBankFile(path, engine->writeState())) {
            std::fprintf(stderr, "r7qx_make_presets: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
