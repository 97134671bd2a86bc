// Pattern exports (Standard MIDI File, the "ABL3" text pattern and the "Phoscyon"
// XML pattern) and the pattern import from a display record.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <tinyxml2.h>

#include "engine/SynthEngine.h"
#include "platform/FileIo.h"
#include "formats/ByteCursor.h"
#include "formats/MidiFileWriter.h"
#include "formats/PatternDataRecord.h"

namespace r7qx {

namespace {

// Note lengths of the exported notes, in beats, before the "Gate" trim.
constexpr double kGateAccent = 0.151315789;
constexpr double kGatePlain = 0.118421052;
constexpr double kGateTrimRange = 0.09;
constexpr double kSlideOverlap = 0.025;     // a slid-to note starts this long before the old one ends
constexpr double kLastSlideLength = 0.2485; // a slide on the last step still ends its note
constexpr double kMaxGrooveBeats = 0.25;
constexpr int kMidiNoteOffset = 35;   // step note n sounds as MIDI note n + 35
constexpr int kExportNoteOffset = 25; // the other makers' patterns count from the default note

constexpr size_t kMaxImportedName = 127;

double unitOr(float v, double fallback)
{
    return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : fallback;
}

// "%f" whatever the process locale says about decimal points.
std::string fixed6(double v)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

} // namespace

// ---- Standard MIDI File ----

bool SynthEngine::buildMidiFile(int index, std::vector<uint8_t>& out) const
{
    const Pattern* pattern = sequencer_.patterns().pattern(index == -1 ? sequencer_.currentPatternIndex() : index);
    if (!pattern)
        return false;
    MidiFileWriter file;
    file.addTrackName(pattern->name);
    file.addTempo(block_.hostTempo);

    const int length = pattern->length();
    const int velAccent = static_cast<int>(std::ceil(127.0 * unitOr(params_.values[pid::VelocityAccent], 1.0)));
    const int velPlain = static_cast<int>(std::ceil(127.0 * unitOr(params_.values[pid::VelocityNoAccent], 1.0)));
    const double gateTrim = (2.0 * unitOr(params_.values[pid::Gate], 0.5) - 1.0) * kGateTrimRange;
    const double grooveBeats = sequencer_.groove();
    const double groove = std::isfinite(grooveBeats) ? std::clamp(grooveBeats, 0.0, kMaxGrooveBeats) : 0.0;
    auto gate = [&](uint8_t accent, bool trimmed) {
        double g = (accent != 0 ? kGateAccent : kGatePlain) + gateTrim - (trimmed ? kSlideOverlap : 0.0);
        if (g + groove >= 0.25)
            g = 0.25 - groove;
        return std::max(g, 0.0);
    };
    auto midiNote = [](int note) { return std::clamp(note + kMidiNoteOffset, 0, 127); };

    double time = 0.0; // beats accounted for
    bool held = false; // the previous note still sounds: its step had slide
    int prev = -1;     // the previous step's note, 0 after a rest
    double tie = 0.0;  // beats of held steps not yet written as delta time
    for (int i = 0; i < length; ++i) {
        const PatternStep* step = pattern->step(i);
        if (!step)
            continue;
        const int n = step->note;
        const uint8_t s = step->slide;
        const uint8_t a = step->accent;
        const int velocity = a != 0 ? velAccent : velPlain;
        if (n == 0) {
            if (held && prev > 0) {
                // A held note ending in a rest: the held steps count into its length.
                const double g = gate(a, false);
                file.addEvent(0x80, midiNote(prev), 0, tie + g);
                time += g;
                tie = 0.0;
            }
            held = (s & 1) != 0;
            prev = 0;
            continue;
        }
        double d = step->position - time;
        if (!std::isfinite(d))
            d = 0.0;
        const bool tiedOn = held && prev > 0;
        if (!tiedOn)
            file.addEvent(0x90, midiNote(n), velocity, d);
        time += d;
        bool trimmed = false;
        if (held && prev != 0 && n != prev) {
            file.addEvent(0x90, midiNote(n), velocity, d + tie);
            file.addEvent(0x80, midiNote(prev), 0, kSlideOverlap);
            time += kSlideOverlap;
            trimmed = true;
        }
        // A tied step's distance is not written yet: it joins the next delta.
        tie = held ? tie + d : 0.0;
        if (n != prev)
            tie = 0.0;
        if (s != 0) {
            held = true;
            if (i == length - 1)
                file.addEvent(0x80, midiNote(n), 0,
                              tie + (trimmed ? kLastSlideLength - kSlideOverlap : kLastSlideLength));
        } else {
            const double g = gate(a, trimmed);
            file.addEvent(0x80, midiNote(n), 0, tie + g);
            time += g;
            held = false;
        }
        prev = n;
    }
    file.endTrack();
    out = file.bytes();
    return true;
}

bool SynthEngine::exportMidiFile(const std::string& path, int index)
{
    std::vector<uint8_t> bytes;
    return !path.empty() && buildMidiFile(index, bytes) && writeFileReplacing(path, bytes);
}

// ---- Text ----

bool SynthEngine::buildAblText(std::string& out) const
{
    const Pattern* pattern = sequencer_.patterns().pattern(sequencer_.currentPatternIndex());
    if (!pattern)
        return false;
    const int length = pattern->length();
    out = "; ABL3 Meta tag: " + std::to_string(length) + "\r\n";
    static const struct {
        const char* label;
        int id;
    } kFields[] = {{"; Tune: ", pid::Tuning},      {" Cutoff: ", pid::CutOff}, {" Resonance: ", pid::Resonance},
                   {" Envmod: ", pid::EnvMod},     {" Decay: ", pid::Decay},   {" Accent: ", pid::Accent},
                   {" Waveform: ", pid::Waveform}, {" Volume: ", pid::Volume}};
    for (const auto& field : kFields)
        out += field.label + fixed6(params_.values[field.id]);
    out += "\r\n";
    for (int i = 0; i < length; ++i) {
        const PatternStep* s = pattern->step(i);
        const bool rest = s->note == 0;
        const int numbers[6] = {rest ? 0 : s->note - kExportNoteOffset, 0, 0, s->accent, s->slide, rest ? 0 : 1};
        for (int v : numbers)
            out += std::to_string(v) + " ";
        out += "\r\n";
    }
    return true;
}

bool SynthEngine::exportAblText(const std::string& path)
{
    std::string text;
    return !path.empty() && buildAblText(text) && writeFileReplacing(path, text);
}

// ---- XML ----

bool SynthEngine::buildPhoscyonXml(std::string& out) const
{
    const Pattern* pattern = sequencer_.patterns().pattern(sequencer_.currentPatternIndex());
    if (!pattern)
        return false;
    const double tempo = std::isfinite(block_.internalTempo) ? std::clamp(block_.internalTempo, 0.0, 1.0e6) : 0.0;
    const int length = pattern->length();

    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = doc.NewElement("Pattern");
    doc.InsertEndChild(root);
    root->SetAttribute("application", "Phoscyon");
    root->SetAttribute("name", pattern->name.c_str());
    root->SetAttribute("length", length);
    root->SetAttribute("shuffle", 0);
    root->SetAttribute("tempo", static_cast<int>(tempo));
    for (int i = 0; i < length; ++i) {
        const PatternStep* s = pattern->step(i);
        tinyxml2::XMLElement* step = doc.NewElement("Step");
        root->InsertEndChild(step);
        step->SetAttribute("note", s->note - kExportNoteOffset);
        step->SetAttribute("octaveUp", 0);
        step->SetAttribute("octaveDown", 0);
        step->SetAttribute("gate", s->note != 0 ? 1 : 0);
        step->SetAttribute("accent", static_cast<int>(s->accent));
        step->SetAttribute("slide", static_cast<int>(s->slide));
        step->SetAttribute("gateLevel", 0);
        step->SetAttribute("accentLevel", 0);
        step->SetAttribute("slideLevel", 0);
    }
    // The document as tinyxml2 saves it (not compact); written through our own file path.
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    out.assign(printer.CStr(), static_cast<size_t>(std::max(printer.CStrSize() - 1, 0)));
    return true;
}

bool SynthEngine::exportPhoscyonXml(const std::string& path)
{
    std::string text;
    return !path.empty() && buildPhoscyonXml(text) && writeFileReplacing(path, text);
}

// ---- Import from a display record ----

bool SynthEngine::importPatternData(const uint8_t* record, size_t size)
{
    auto data = std::make_unique<PatternDataRecord>();
    if (!PatternDataRecord::parse(record, size, *data))
        return false;
    int32_t index = 0;
    std::memcpy(&index, &data->patternIndex, sizeof(index));
    const uint32_t length = data->length;
    if (index < -1 || index >= kNumPatterns || length < 1 || length > static_cast<uint32_t>(Pattern::kMaxSteps))
        return false;
    const int target = index == -1 ? sequencer_.currentPatternIndex() : index;
    const double spacing = Pattern::kStepBeats;

    Pattern pattern(static_cast<int>(length));
    for (int i = 0; i < static_cast<int>(length); ++i) {
        const PatternDataRecord::Step& s = data->steps[i];
        // Notes the sequencer can play, fine values in their normalized range; the record's
        // position is not used.
        if (s.note > 127 || !isUnitValue(s.fineTime) || !isUnitValue(s.fineTune) || !isUnitValue(s.pan))
            return false;
        pattern.setStepPosition(i, spacing * i);
        pattern.setNote(static_cast<int>(s.note), i);
        pattern.setSlide(s.slide, i);
        pattern.setAccent(s.accent, i);
        pattern.setFineTune(i, static_cast<float>(s.fineTune));
        pattern.setFineTime(i, static_cast<float>(s.fineTime));
        pattern.setPan(i, static_cast<float>(s.pan));
    }
    const std::string& name = data->name;
    pattern.name = name.empty() ? std::string("Default") : name.substr(0, kMaxImportedName);
    pattern.changed = false;
    sequencer_.patterns().setPattern(target, pattern);
    if (target == sequencer_.currentPatternIndex()) {
        sequencer_.requestRetime();
        raise(kTimerPatternData);
    }
    return true;
}

} // namespace r7qx
