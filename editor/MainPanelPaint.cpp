// The panel's paint pass: top bar, the synthesizer panel with its sections, the bottom bar, the
// title and footer, then the bottom page and the overlays. Every paint registers the hit regions
// anew, in painting order, so elements painted later win the click.
#include "editor/PanelQ44M.h"
#include "formats/MessageKeys.h"

#include "editor/PanelTables.h"
#include "params/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace r7qx::editor {

using ui::Color;
using ui::DrawStyle;
using ui::Point;
using ui::Rect;

namespace {

constexpr Color kTextColor = PanelPainter::kTextColor;
constexpr Color kSecondaryColor = PanelPainter::kSecondaryColor;

// Option labels handed to the selectors, one per position.
const std::vector<std::string> kEnvModes{"ADR", "AD", "AR"};
const std::vector<std::string> kEnvTrigger{"KYBD", "LFO"};
const std::vector<std::string> kVcoWaves{"SAW", "SQUARE"};
const std::vector<std::string> kAudioSources{"VCO", "NOISE"};
const std::vector<std::string> kPortaModes{"A", "B", "C"};
const std::vector<std::string> kLfoWaves{"SAW", "TRI", "SQUARE"};
const std::vector<std::string> kPitchEnvs{"ENV I", "ENV II"};
const std::vector<std::string> kVcaModes{"KYBD", "ENV II"};

// Indexed by round(3 × VcfModel), clamped to 0..3.
const char* const kVcfModelNames[4]{"R7QX / 24 dB", "SVF / LP 12 dB", "SVF / BAND PASS", "SVF / HIGH PASS"};

enum class Item { Section, Selector, Slider, RangeKnob, Text, Arrow };

// One paint step of the synthesizer panel. Sections: (x, y) and (w, h) in x2, y2. Widgets:
// (x, y), parameter, label, items, offset. Texts: the rectangle (x, y, x2, y2), size, colour.
// Arrows: (x, y) to (x2, y2).
struct PanelItem {
    Item kind;
    double x, y, x2, y2;
    int32_t id;
    const char* label;
    const std::vector<std::string>* items;
    // Passed through to selector; only the AUDIO selector uses a non-zero value.
    double offset;
    int size;
    bool secondary;
};

constexpr PanelItem sectionBox(const char* title, double x, double y, double w, double h)
{
    return {Item::Section, x, y, w, h, -1, title, nullptr, 0, 0, false};
}
constexpr PanelItem selectorAt(double x, double y, int32_t id, const char* label, const std::vector<std::string>* items,
                               double offset = 0)
{
    return {Item::Selector, x, y, 0, 0, id, label, items, offset, 0, false};
}
constexpr PanelItem sliderAt(double x, double y, int32_t id, const char* label)
{
    return {Item::Slider, x, y, 0, 0, id, label, nullptr, 0, 0, false};
}
// The panel's only knob, always bound to VcoRange.
constexpr PanelItem knobAt(double x, double y)
{
    return {Item::RangeKnob, x, y, 0, 0, pid::VcoRange, "", nullptr, 0, 0, false};
}
constexpr PanelItem textIn(const char* text, int size, bool secondary, double l, double t, double r, double b)
{
    return {Item::Text, l, t, r, b, -1, text, nullptr, 0, size, secondary};
}
constexpr PanelItem arrowFrom(double x1, double y1, double x2, double y2)
{
    return {Item::Arrow, x1, y1, x2, y2, -1, "", nullptr, 0, 0, false};
}

// The synthesizer panel in painting order: each section, then what lies in it.
const PanelItem kPanelItems[]{
    // Order matters: a later item paints over earlier ones and its regions win the click.
    sectionBox("ENV I", 64, 95, 157, 146),
    selectorAt(69, 121, pid::EnvIMode, "", &kEnvModes),
    sliderAt(111, 120, pid::EnvIAttack, "SLOW"),
    sliderAt(164, 120, pid::EnvIDecay, "LONG"),
    textIn("ATTACK        DECAY", 9, false, 102, 216, 215, 232),
    selectorAt(224, 121, pid::EnvTrigger, "TRIG", &kEnvTrigger),
    sectionBox("ENV II", 266, 95, 157, 146),
    selectorAt(271, 121, pid::EnvIIMode, "", &kEnvModes),
    sliderAt(313, 120, pid::EnvIIAttack, "SLOW"),
    sliderAt(366, 120, pid::EnvIIDecay, "LONG"),
    textIn("ATTACK        DECAY", 9, false, 304, 216, 417, 232),
    sectionBox("VCO", 434, 95, 171, 146),
    knobAt(448, 126),
    sliderAt(549, 120, pid::Tuning, "HIGH"),
    textIn("RANGE                TUNE", 9, false, 442, 219, 601, 234),
    selectorAt(611, 139, pid::VcoWave, "WAVE", &kVcoWaves),
    selectorAt(665, 139, pid::AudioSource, "AUDIO", &kAudioSources, 0.5),
    arrowFrom(646, 179, 663, 179),
    arrowFrom(703, 179, 719, 179),
    sectionBox("VCF", 723, 95, 181, 146),
    sliderAt(741, 120, pid::CutOff, "20 kHz"),
    textIn("33 Hz", 7, true, 741, 205, 787, 217),
    sliderAt(839, 120, pid::Resonance, "OSC"),
    textIn("CUT OFF                   PEAK", 9, false, 730, 218, 898, 234),
    sectionBox("VCA", 917, 95, 72, 146),
    sliderAt(929, 120, pid::VcaGain, "GAIN"),
    sectionBox("HPF", 1002, 95, 66, 146),
    sliderAt(1012, 120, pid::HpfCutoff, "16 kHz"),
    sectionBox("VOLUME", 64, 257, 66, 138),
    sliderAt(74, 283, pid::Volume, ""),
    sectionBox("PORTAMENTO", 142, 257, 141, 138),
    selectorAt(154, 282, pid::PortaMode, "MODE", &kPortaModes),
    sliderAt(217, 282, pid::Portamento, "LONG"),
    sectionBox("LFO", 296, 257, 127, 138),
    sliderAt(306, 282, pid::LfoRate, "50 Hz"),
    selectorAt(366, 282, pid::LfoWave, "WAVE", &kLfoWaves),
    // The modulation row has no section box.
    sliderAt(446, 282, pid::DelayVibrato, "DELAY VIB"),
    sliderAt(498, 282, pid::LfoPitch, "LFO"),
    sliderAt(550, 282, pid::EnvPitch, "ENV"),
    selectorAt(607, 282, pid::PitchEnv, "PITCH", &kPitchEnvs),
    selectorAt(685, 282, pid::VcfModSrc, "FM SRC", &kLfoWaves),
    sliderAt(741, 282, pid::VcfFmDepth, "FM"),
    sliderAt(790, 282, pid::LfoFilter, "LFO"),
    sliderAt(839, 282, pid::EnvMod, "ENV I"),
    selectorAt(936, 282, pid::VcaMode, "VCA", &kVcaModes),
};

struct Line {
    double x1, y1, x2, y2;
};

// Signal lines between the sections (the arrows are listed apart).
const Line kSignalLines[]{
    // bracket over the pitch modulators
    {469, 279, 469, 253},
    {469, 253, 573, 253},
    {521, 253, 521, 243},
    {521, 253, 521, 279},
    {573, 253, 573, 279},
    // bracket over the filter modulators
    {764, 279, 764, 253},
    {764, 253, 862, 253},
    {814, 253, 814, 243},
    {862, 253, 862, 279},
    // the LFO feed
    {423, 326, 434, 326},
    {434, 326, 434, 393},
    {434, 393, 813, 393},
};

// Drawn after kSignalLines so their heads lie on top.
const Line kSignalArrows[]{
    {521, 250, 521, 243},
    {814, 250, 814, 243},
    {469, 393, 469, 380},
    {813, 393, 813, 380},
};

} // namespace

//--- shared helpers ----------------------------------------------------------------------------

double PanelQ44M::paramValue(int32_t id) const
{
    // A non-finite value reads as 0, and 1.3 reads as 1.
    const double v = messenger_.getValue(id);
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

int32_t PanelQ44M::playMode() const
{
    // 3 × the value: the MIDI IN button writes 2/3, which reads 2, and ARP writes 1.0, which reads
    // 3.
    return roundIndex(3.0 * paramValue(pid::SyncType));
}

//--- the paint pass ------------------------------------------------------------------------------

void PanelQ44M::draw(ui::DrawContext& c)
{
    paintedInputs_ = controllerInputs();
    PanelPainter& p = painter_;
    // Opens the paint pass; p.end() closes it at the very end, so every paint call must lie
    // between them.
    p.begin(c);

    // Whole-window background first, then the darker top bar over its top 70 units.
    p.fillRect({24, 25, 25}, Rect(0, 0, kWidth, kHeight));
    p.fillRect({17, 19, 20}, Rect(0, 0, kWidth, 70));

    const int32_t mode = playMode();
    const bool midiIn = mode == kModeMidiIn;
    // The held note is released before the mode changes, so no note keeps sounding from a page
    // that goes away.
    p.button(Rect(28, 30, 116, 57), "MIDI IN", mode == kModeMidiIn, [this] {
        releaseHeldNote();
        editParameter(pid::SyncType, 2.0 / 3.0);
    });
    p.button(Rect(122, 30, 210, 57), "ARP", mode == kModeArp, [this] {
        releaseHeldNote();
        editParameter(pid::SyncType, 1.0);
    });

    p.text(state_.statusText, 9, kSecondaryColor, 2, Rect(475, 7, 940, 26));
    // Each preset button does nothing while its hook is unset.
    p.presetButton(Rect(410, 30, 435, 57), "<", [this] {
        if (state_.presetHooks.step)
            state_.presetHooks.step(-1);
    });
    p.presetButton(Rect(442, 30, 467, 57), ">", [this] {
        if (state_.presetHooks.step)
            state_.presetHooks.step(+1);
    });
    p.presetButton(Rect(742, 30, 768, 57), "v", [this] {
        if (state_.presetHooks.showMenu)
            state_.presetHooks.showMenu();
    });
    p.presetButton(Rect(781, 30, 857, 57), "SAVE", [this] {
        if (state_.presetHooks.save)
            state_.presetHooks.save();
    });

    // Toggles the top-bar drop-down; the three lines below draw its icon.
    p.button(Rect(1042, 26, 1091, 59), "", state_.dropDownOpen, [this] { state_.dropDownOpen = !state_.dropDownOpen; });
    for (double y : {35.0, 42.0, 49.0})
        p.line(kTextColor, 1055, y, 1078, y);

    // Wood cheeks.
    for (double x0 : {0.0, 1096.0}) {
        c.setFillColor({77, 40, 23});
        c.setFrameColor({129, 80, 45});
        c.setLineWidth(1.0);
        c.drawRect(Rect(x0, 70, x0 + 24, 434), DrawStyle::FilledAndStroked);
        const double g0 = x0 + 2;
        for (int i = 0; i < 18; ++i) {
            // Grain colour cycles with i: i = 5 gives red 83+13 = 96 and green 43+18 = 61.
            c.setFrameColor(Color(static_cast<uint8_t>(83 + 13 * (i % 4)), static_cast<uint8_t>(43 + 9 * (i % 3)), 26));
            c.drawLine({g0 + 1.2 * i, 72}, {g0 + 1.2 * i + 2 * std::sin(1.3 * i), 432});
        }
    }

    // The synthesizer panel, brushed.
    c.setFillColor({32, 33, 33});
    c.setFrameColor({9, 11, 12});
    c.setLineWidth(1.0);
    c.drawRect(Rect(25, 70, 1095, 434), DrawStyle::FilledAndStroked);
    for (int k = 0; k < 120; ++k)
        p.line({31, 33, 33}, 27, 72 + 3 * k, 1093, 72 + 3 * k);
    p.line({54, 139, 173}, 53, 78, 1068, 78);
    p.line({54, 139, 173}, 53, 80, 1068, 80);

    // Dispatch by kind; all positions come from the table.
    for (const PanelItem& it : kPanelItems) {
        switch (it.kind) {
        case Item::Section:
            p.section(it.label, it.x, it.y, it.x2, it.y2, 0);
            break;
        case Item::Selector:
            p.selector(it.x, it.y, it.id, it.label, *it.items, it.offset);
            break;
        case Item::Slider:
            p.slider(it.x, it.y, it.id, it.label);
            break;
        case Item::RangeKnob:
            p.rangeKnob(it.x, it.y);
            break;
        case Item::Text:
            p.text(it.label, it.size, it.secondary ? kSecondaryColor : kTextColor, 1, Rect(it.x, it.y, it.x2, it.y2));
            break;
        case Item::Arrow:
            p.arrow(it.x, it.y, it.x2, it.y2);
            break;
        }
    }
    // Signal lines come after the sections so they are not hidden by them.
    for (const Line& l : kSignalLines)
        p.line(kSecondaryColor, l.x1, l.y1, l.x2, l.y2);
    for (const Line& a : kSignalArrows)
        p.arrow(a.x1, a.y1, a.x2, a.y2);

    // POWER.
    p.section("POWER", 1002, 257, 66, 138, 0);
    // Lit above 0.5; a click on the region below toggles between exactly 0 and 1.
    const bool powered = messenger_.getValue(pid::Power) > 0.5;
    c.setFillColor(powered ? Color(209, 27, 29) : Color(57, 24, 25));
    c.drawEllipse(Rect(1029, 286, 1041, 298), DrawStyle::Filled);
    c.setFillColor({20, 21, 21});
    c.setFrameColor({111, 115, 113});
    c.setLineWidth(1.0);
    c.drawEllipse(Rect(1017, 321, 1053, 357), DrawStyle::FilledAndStroked);
    c.setFillColor({49, 52, 51});
    c.drawEllipse(Rect(1022, 326, 1048, 352), DrawStyle::Filled);
    p.text("ON", 9, kTextColor, 1, Rect(1015, 360, 1057, 380));
    p.addRegion(Rect(1015, 310, 1060, 383), [this](const Point&, bool) {
        editParameter(pid::Power, messenger_.getValue(pid::Power) > 0.5 ? 0.0 : 1.0);
    });

    // Title.
    ui::Font titleFont;
    titleFont.family = "Arial";
    titleFont.size = 28;
    titleFont.italic = true;
    c.setFont(titleFont);
    // Measured with the title font so the double rule stops titleWidth + 6 units short of x 1059,
    // the title box's right edge.
    const double titleWidth = c.stringWidth(kProductTitle);
    p.line({55, 138, 172}, 62, 417, 1059 - titleWidth - 6, 417);
    p.line({55, 138, 172}, 62, 419, 1059 - titleWidth - 6, 419);
    p.text(kProductTitle, 28, {55, 138, 172}, 2, Rect(697, 398, 1059, 431));
    p.line({81, 113, 130}, 29, 445, 1091, 445);

    // Bottom bar.
    p.button(Rect(29, 456, 178, 485), midiIn ? "KEYBOARD" : "ARP SEQUENCER", state_.bottomPage == 0,
             [this] { state_.bottomPage = 0; });
    // Bottom page 1; page 0 is the keyboard or the sequencer, depending on the mode.
    p.button(Rect(186, 456, 286, 485), "EFFECTS", state_.bottomPage == 1, [this] { state_.bottomPage = 1; });
    // The transport and arpeggiator controls exist only outside MIDI In mode.
    if (!midiIn) {
        p.button(Rect(300, 456, 368, 485), "PLAY", messenger_.getValue(pid::InternalPlaying) > 0.5,
                 [this] { messenger_.sendFloat(msg::kPlay, 1.0f); });
        p.button(Rect(376, 456, 444, 485), "STOP", false, [this] {
            messenger_.sendFloat(msg::kStop, 1.0f);
            // Stop also frees a note held by the mouse.
            releaseHeldNote();
        });
        p.flatControl(460, pid::Gate, "GATE");
        p.flatControl(563, pid::Groove, "GROOVE");
        const auto& speeds = arpSpeedNames();
        // round(6 × value), clamped to 0..6: 0.5 gives 3, so the speed list needs seven names.
        const int32_t speed = std::clamp(roundIndex(6 * paramValue(pid::SeqSpeedSelect)), 0, 6);
        p.button(Rect(769, 456, 970, 485), "ARP SPEED: " + speeds[static_cast<size_t>(speed)] + " v", false,
                 [this] { openParameterMenu(pid::SeqSpeedSelect, "ARP SPEED"); });
    }
    p.text(midiIn ? "MIDI IN" : "ARP / MIDI", 9, kSecondaryColor, 2, Rect(980, 457, 1091, 485));

    // Bottom page.
    if (state_.bottomPage == 1)
        effects_.draw();
    else if (midiIn)
        keyboard_.draw();
    else
        sequencer_.draw();

    p.text("R7QX  /  VIRTUAL ANALOG", 9, kSecondaryColor, 0, Rect(29, 721, 300, 739));

    // VCF model drop-down.
    const int32_t model = std::clamp(roundIndex(3 * paramValue(pid::VcfModel)), 0, 3);
    // The toggle for the model list; it shows the current model's name.
    p.button(Rect(742, 260, 884, 280), std::string(kVcfModelNames[model]) + "  v", state_.vcfDropDownOpen,
             [this] { state_.vcfDropDownOpen = !state_.vcfDropDownOpen; });
    // Four rows, 23 units apart, under the toggle; picking row k writes k/3, so k = 2 writes
    // 0.667, which reads back as 2, and the list closes.
    if (state_.vcfDropDownOpen)
        for (int32_t k = 0; k < 4; ++k)
            p.button(Rect(742, 282 + 23 * k, 884, 304 + 23 * k), kVcfModelNames[k], k == model, [this, k] {
                editParameter(pid::VcfModel, k / 3.0);
                state_.vcfDropDownOpen = false;
            });

    // Top-bar drop-down.
    if (state_.dropDownOpen && state_.settingsTab < 0) {
        // Opening a tab also closes the drop-down and releases any held note.
        const auto openTab = [this](int32_t tab) {
            state_.settingsTab = tab;
            state_.dropDownOpen = false;
            releaseHeldNote();
        };
        // Tabs 0 and 2 are reachable here; tab 1 is not.
        p.button(Rect(879, 64, 1091, 91), "SETTINGS", false, [openTab] { openTab(0); });
        p.button(Rect(879, 122, 1091, 149), "ABOUT", false, [openTab] { openTab(2); });
    }

    // The name field shows only while no settings tab is open (−1).
    if (nameField_)
        nameField_->setVisible(state_.settingsTab == -1);

    // Settings cover the panel, so an open internal menu is closed and not drawn under them.
    if (state_.settingsTab >= 0) {
        if (menu_.isOpen())
            menu_.close();
        settings_.draw();
    } else {
        menu_.draw(p);
    }
    // Painted after everything else, so the overlay's regions win its clicks.
    if (state_.presetHooks.drawOverlay)
        state_.presetHooks.drawOverlay(p);

    p.end();
}

} // namespace r7qx::editor
