// The effects page: distortion, sub-oscillator routing and level, output volume, and the three
// slots of the effects rack with their type lists. Everything here is a parameter edit.
#include "editor/EffectsPage.h"

#include "editor/PanelPainter.h"
#include "editor/PanelQ44M.h"

#include "editor/PanelTables.h"
#include "params/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

constexpr int32_t kFxTypeCount = 6;
// Order matters: the slot's type parameter stores index k as k / 5 (0, 0.2 .. 1.0), and both
// fxSlotType and the type list convert through that scale.
const char* const kFxTypeNames[kFxTypeCount]{"OFF", "DELAY", "PHASER", "SYNTH VERB", "CHORUS", "FLANGER"};
constexpr int32_t kFxOff = 0;
constexpr int32_t kFxDelay = 1;

// Fader labels of the types PHASER .. FLANGER.
const char* const kFxSliderLabels[4][5]{
    {"MIX", "RATE", "DEPTH", "FEEDBACK", "RANGE"},
    {"MIX", "DECAY", "DAMP", "PREDELAY", "SPREAD"},
    {"MIX", "RATE", "DEPTH", "DELAY", "SPREAD"},
    {"MIX", "RATE", "DEPTH", "FEEDBACK", "DELAY"},
};

// A rack slot's parameters by their index within the slot; the parameter table gives the ids.
constexpr int32_t kSlotType = 0, kSlotBypass = 1, kSlotMix = 2, kSlotTime = 3, kSlotFeedback = 4, kSlotTone = 5,
                  kSlotSync = 7, kSlotPingPong = 8;

// Slots are counted from 0 here, so slot 0 is the section the page labels FX 1.
int32_t rackParam(int32_t slot, int32_t index)
{
    return slotParamId(ParamUnit::Rack, slot, index);
}

// The delay controls: slot 1 drives the older delay parameters, the others their own.
struct DelayBinding {
    int32_t bypass, level, time, feedback, filter, sync, pingPong;
};

// Index 0 returns the pid::Delay parameters. Indices 1 and 2 return their own rack parameters,
// with the slot's tone parameter driving the FILTER fader.
DelayBinding delayBinding(int32_t slot)
{
    if (slot == 0)
        return {pid::Delay,     pid::DelayVolume, pid::DelayTime,    pid::DelayFeedback,
                pid::DelayTune, pid::DelaySync,   pid::DelayPingPong};
    return {rackParam(slot, kSlotBypass),   rackParam(slot, kSlotMix),  rackParam(slot, kSlotTime),
            rackParam(slot, kSlotFeedback), rackParam(slot, kSlotTone), rackParam(slot, kSlotSync),
            rackParam(slot, kSlotPingPong)};
}

} // namespace

// Holds references only, so the panel and the painter must outlive the page.
EffectsPage::EffectsPage(PanelQ44M& panel, PanelPainter& painter) : panel_(panel), painter_(painter) {}

// Scales the normalized type by 5 and clamps the result to 0..5, so the result always indexes
// kFxTypeNames. A stored 0.6 gives 5 × 0.6 = 3, which is SYNTH VERB.
int32_t EffectsPage::fxSlotType(int32_t slot) const
{
    return std::clamp(roundIndex(5 * panel_.paramValue(rackParam(slot, kSlotType))), 0, kFxTypeCount - 1);
}

// Reads the messenger's value: 0.5 or below becomes 1, anything above becomes 0. The change goes
// through the panel's full parameter edit.
void EffectsPage::toggleParameter(int32_t id)
{
    panel_.editParameter(id, panel_.messenger().getValue(id) <= 0.5 ? 1.0 : 0.0);
}

// Rebuilds every control from the current parameter values on each call and registers each click
// action with the painter, so the buttons show state read here rather than kept by the page.
void EffectsPage::draw()
{
    painter_.button(Rect(29, 506, 126, 544), "DISTORTION", panel_.messenger().getValue(pid::Disto) > 0.5,
                    [this] { toggleParameter(pid::Disto); });
    const auto& distortions = distortionNames();
    const int32_t distortion = std::clamp(roundIndex(7 * panel_.paramValue(pid::DistoSelect)), 0, 7);
    painter_.button(Rect(134, 506, 254, 544), distortions[static_cast<size_t>(distortion)] + "  v", false,
                    [this] { panel_.openParameterMenu(pid::DistoSelect, "DISTORTION"); });
    painter_.rackValue(264, 506, pid::DistoParam1, "DRIVE");
    painter_.rackValue(400, 506, pid::DistoParam2, "DIST MIX");

    painter_.text("SUB ROUTE", 9, PanelPainter::kSecondaryColor, 1, Rect(536, 505, 661, 520));
    // PRE and POST share one parameter: a value below 0.5 lights PRE, otherwise POST lights. Each
    // click writes 0 or 1 rather than toggling.
    const double post = panel_.messenger().getValue(pid::SubPostFilter);
    painter_.button(Rect(536, 522, 597, 544), "PRE", post < 0.5,
                    [this] { panel_.editParameter(pid::SubPostFilter, 0.0); });
    painter_.button(Rect(602, 522, 661, 544), "POST", post >= 0.5,
                    [this] { panel_.editParameter(pid::SubPostFilter, 1.0); });

    // Five steps: 4 × value is clamped to 0..4 and shown as −2..+2. For example, 0.75 gives 3,
    // labelled "+1", and 0 gives "-2".
    const int32_t octave = std::clamp(roundIndex(4 * panel_.paramValue(pid::SubOctave)), 0, 4);
    const std::string octaveLabel =
        std::string("SUB OCT  ") + (octave > 2 ? "+" : "") + std::to_string(octave - 2) + "  v";
    painter_.button(Rect(671, 506, 819, 544), octaveLabel, false,
                    [this] { panel_.openParameterMenu(pid::SubOctave, "SUB OCTAVE"); });

    painter_.rackValue(829, 506, pid::SubOscVol, "SUB OSC");
    painter_.rackValue(965, 506, pid::Volume, "VOLUME");
    painter_.text("FX  /  SLOT 1  >  SLOT 2  >  SLOT 3", 10, PanelPainter::kSecondaryColor, 1,
                  Rect(29, 548, 1091, 567));

    for (int32_t s = 0; s < 3; ++s) {
        const double x = 29 + 360 * s;
        const int32_t type = fxSlotType(s);
        painter_.section("FX " + std::to_string(s + 1), x, 569, 342, 150, -3);

        // Clicking toggles this slot's list. Only one slot index is kept, so opening one list
        // closes any other.
        painter_.button(Rect(x + 10, 588, x + 236, 612), std::string(kFxTypeNames[type]) + "  v", openTypeList_ == s,
                        [this, s] { openTypeList_ = openTypeList_ == s ? -1 : s; });

        // In slot 0, DELAY is on only when pid::Delay is on as well as the slot's bypass being
        // off.
        const bool olderDelay = s == 0 && type == kFxDelay;
        const int32_t bypass = rackParam(s, kSlotBypass);
        const bool on = type != kFxOff && panel_.messenger().getValue(bypass) < 0.5 &&
                        (!olderDelay || panel_.messenger().getValue(pid::Delay) > 0.5);
        // For slot 0 running DELAY, a click flips pid::Delay and always clears the rack bypass, so
        // switching it back on cannot leave the slot bypassed. Other slots only flip their bypass.
        painter_.button(Rect(x + 246, 588, x + 332, 612), on ? "ON" : "BYPASS", on, [this, olderDelay, on, bypass] {
            if (olderDelay) {
                panel_.editParameter(pid::Delay, on ? 0.0 : 1.0);
                panel_.editParameter(bypass, 0.0);
            } else {
                panel_.editParameter(bypass, on ? 1.0 : 0.0);
            }
        });

        if (type == kFxOff) {
            painter_.text("SELECT AN EFFECT", 11, PanelPainter::kSecondaryColor, 1, Rect(x + 12, 651, x + 330, 694));
        } else if (type == kFxDelay) {
            const DelayBinding d = delayBinding(s);
            painter_.slider(x + 13, 613, d.level, "LEVEL");
            painter_.slider(x + 76, 613, d.time, "TIME");
            painter_.slider(x + 139, 613, d.feedback, "FEEDBACK");
            painter_.slider(x + 202, 613, d.filter, "FILTER");
            const int32_t sync = d.sync, pingPong = d.pingPong;
            painter_.button(Rect(x + 265, 637, x + 331, 667), "SYNC", panel_.messenger().getValue(sync) > 0.5,
                            [this, sync] { toggleParameter(sync); });
            painter_.button(Rect(x + 265, 676, x + 331, 706), "PING PONG", panel_.messenger().getValue(pingPong) > 0.5,
                            [this, pingPong] { toggleParameter(pingPong); });
        } else {
            // Types 2..5 get five faders on the slot parameters at indices 2..6. Their labels come
            // from row type − 2 of kFxSliderLabels.
            for (int32_t j = 0; j < 5; ++j)
                painter_.slider(x + 13 + 64 * j, 613, rackParam(s, kSlotMix + j), kFxSliderLabels[type - 2][j]);
        }
    }

    // The open type list lies over the page; it is registered last, so it takes the clicks.
    if (openTypeList_ >= 0 && openTypeList_ < 3) {
        const int32_t s = openTypeList_;
        // The list starts 10 pixels inside the slot's left edge, with rows 21 pixels apart from y
        // 463.
        const double x = 39 + 360 * s;
        const int32_t typeParam = rackParam(s, kSlotType);
        for (int32_t k = 0; k < kFxTypeCount; ++k) {
            const Rect row(x, 463 + 21 * k, x + 226, 483 + 21 * k);
            bool inUse = false;
            // A type other than OFF counts as in use when another slot already runs it, so the
            // list offers no effect that another slot has. OFF is always offered.
            for (int32_t other = 0; other < 3; ++other)
                inUse = inUse || (k != kFxOff && other != s && fxSlotType(other) == k);
            if (inUse) {
                painter_.roundBox({26, 29, 30}, {26, 29, 30}, row);
                painter_.text(std::string(kFxTypeNames[k]) + "  / IN USE", 10, PanelPainter::kSecondaryColor, 1, row);
                painter_.addRegion(row, nullptr);
            } else {
                painter_.button(row, kFxTypeNames[k], false, [this, typeParam, k] {
                    // Stores index k as k / 5, the inverse of fxSlotType; for example, CHORUS (4)
                    // becomes 0.8. The list then closes.
                    panel_.editParameter(typeParam, k / 5.0);
                    openTypeList_ = -1;
                });
            }
        }
    }
}

} // namespace r7qx::editor
