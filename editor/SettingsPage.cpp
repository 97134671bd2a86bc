// The settings page: a modal overlay with three tabs (MIDI and pattern options, interface
// size, about). It drops every region painted under it, so nothing below reacts while it is open.
#include "editor/SettingsPage.h"

#include "editor/PanelPainter.h"
#include "editor/PanelQ44M.h"

#include "params/ParamTable.h"
#include "ui/Frame.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

// The zoom choices in percent. Each button's scale is the percentage / 100 (125 gives 1.25).
constexpr int32_t kInterfaceSizes[5]{75, 100, 125, 150, 200};
const Color kLinkColour{81, 172, 210};

struct Tab {
    const char* label;
    Rect rect;
};

// The tabs in the order of the index kept in state_.settingsTab (0, 1, 2). The X button sets -1,
// which matches no tab.
const Tab kTabs[3]{
    {"MIDI / PATTERN", {280, 240, 413, 271}},
    {"GRAPHICS", {420, 240, 553, 271}},
    {"ABOUT", {560, 240, 693, 271}},
};

} // namespace

SettingsPage::SettingsPage(PanelQ44M& panel, PanelPainter& painter, PanelState& state)
    : panel_(panel), painter_(painter), state_(state)
{}

// Lit when the normalized value is above 0.5. A click writes the opposite end, 1.0 or 0.0, from
// the value read at click time rather than at paint time.
void SettingsPage::settingToggle(int32_t paramId, const char* label, const Rect& rect)
{
    painter_.button(rect, label, panel_.messenger().getValue(paramId) > 0.5, [this, paramId] {
        panel_.editParameter(paramId, panel_.messenger().getValue(paramId) <= 0.5 ? 1.0 : 0.0);
    });
}

// Does nothing without a draw context. Otherwise it veils the whole panel, paints the page box,
// and adds buttons for the close box, the tabs and the open tab's controls.
void SettingsPage::draw()
{
    ui::DrawContext* context = painter_.context();
    if (!context)
        return;
    // Dropping every region painted so far is what makes the page modal: a click on the dimmed
    // panel below finds no region.
    painter_.clearRegions();

    // Black at alpha 190 of 255 dims the panel instead of hiding it.
    painter_.fillRect({0, 0, 0, 190}, Rect(0, 0, PanelQ44M::kWidth, PanelQ44M::kHeight));
    context->setFillColor({19, 25, 27});
    context->setFrameColor({80, 106, 122});
    context->setLineWidth(1.0);
    context->drawRect(Rect(255, 175, 865, 610), ui::DrawStyle::FilledAndStroked);

    painter_.text("R7QX SETTINGS", 23, PanelPainter::kTextColor, 0, Rect(280, 190, 800, 223));
    // Closing also clears the status, so a page opened later does not show an old message.
    painter_.button(Rect(814, 189, 846, 221), "X", false, [this] {
        state_.settingsTab = -1;
        state_.settingsStatus.clear();
    });
    for (int32_t k = 0; k < 3; ++k)
        painter_.button(kTabs[k].rect, kTabs[k].label, state_.settingsTab == k, [this, k] {
            state_.settingsTab = k;
            state_.settingsStatus.clear();
        });

    if (state_.settingsTab == 0) {
        settingToggle(pid::MidiAssign, "MIDI CC ENABLED", Rect(280, 302, 550, 336));
        settingToggle(pid::NoMidiTrig, "DISABLE MIDI PATTERN TRIGGER", Rect(570, 302, 840, 336));
        painter_.text("ARP: 8 PATTERNS / ONE SHARED SOUND", 12, PanelPainter::kTextColor, 1, Rect(280, 353, 840, 387));
        painter_.text("PITCH BEND RANGE", 12, PanelPainter::kTextColor, 0, Rect(280, 411, 550, 437));
        // The pitch bend range is stored normalized as semitones / 12. Rounding brings it back to
        // whole semitones 0 to 12.
        const auto bend = static_cast<int32_t>(std::lround(12 * panel_.paramValue(pid::PitchbendRange)));
        painter_.button(Rect(570, 407, 840, 443), std::to_string(bend) + " SEMITONES  +", false,
                        [this, bend] { panel_.editParameter(pid::PitchbendRange, ((bend + 1) % 13) / 12.0); });
        painter_.text("MIDI and pattern settings follow the plugin state.", 11, PanelPainter::kSecondaryColor, 0,
                      Rect(280, 531, 840, 559));
    } else if (state_.settingsTab == 1) {
        painter_.text("INTERFACE SIZE", 13, PanelPainter::kTextColor, 0, Rect(280, 304, 830, 332));
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t size = kInterfaceSizes[k];
            const double scale = size / 100.0;
            // Without a frame no size button lights. A button lights when the zoom is within 0.01
            // of its scale.
            const bool active = panel_.frame() && std::fabs(panel_.frame()->zoom() - scale) < 0.01;
            painter_.button(
                Rect(280 + 112 * k, 357, 383 + 112 * k, 397), std::to_string(size) + "%", active, [this, scale] {
                    // This is false when no callback is installed or when the callback refuses.
                    // The status line reports which of the two outcomes happened.
                    const bool accepted = state_.interfaceScaleCallback && state_.interfaceScaleCallback(scale);
                    state_.settingsStatus =
                        accepted ? "Interface size updated" : "This host did not accept the new size";
                });
        }
        painter_.text("Vector interface / no bitmap skin", 12, PanelPainter::kSecondaryColor, 0,
                      Rect(280, 438, 840, 470));
    } else if (state_.settingsTab == 2) {
        painter_.text(PanelQ44M::kProductTitle, 25, PanelPainter::kTextColor, 0, Rect(280, 304, 840, 346));
        painter_.text("Manual (EN)", 14, kLinkColour, 0, Rect(280, 480, 470, 510));
        painter_.line(kLinkColour, 280, 507, 367, 507);
        // The click region reaches a few pixels below the underline. A click does nothing when no
        // opener is set.
        painter_.addRegion(Rect(280, 480, 470, 514), [this](const Point&, bool) {
            if (state_.userManualOpener)
                state_.userManualOpener();
        });
    }

    // Painted on every tab. Switching tabs or closing the page clears it, so a message only shows
    // under the tab that caused it.
    painter_.text(state_.settingsStatus, 11, PanelPainter::kTextColor, 0, Rect(280, 567, 840, 595));
}

} // namespace r7qx::editor
