// The panel's paint pass. Until the pages are painted here, the pass lays out the canvas, the
// top bar and the synthesizer panel's frame, the two faders that the editor's own tests drive
// (VOLUME and TUNE) and a frame where the bottom pages go.
#include "editor/PanelQ44M.h"

#include "engine/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

// A vertical fader: 55 units of travel, the handle jumps to the pointer on the press.
void placeholderSlider(PanelQ44M& panel, ui::DrawContext& c, double x, double y, int32_t id, const char* label) {
    const double v = std::clamp(panel.messenger().getValue(id), 0.0, 1.0);
    panel.text(label, 9, panel.textColor, 1, Rect(x - 2, y, x + 48, y + 16));
    c.setLineWidth(1.0);
    c.setFrameColor({112, 132, 143});
    for (int k = 0; k < 6; ++k)
        c.drawLine({x + 7, y + 25.5 + 11 * k}, {x + 39, y + 25.5 + 11 * k});
    c.setFillColor({5, 6, 6});
    c.drawRect(Rect(x + 19, y + 21, x + 27, y + 84), ui::DrawStyle::Filled);
    const double yc = y + 80 - 55 * v;
    c.setFillColor({11, 12, 12});
    c.drawRect(Rect(x + 5, yc - 7, x + 41, yc + 8), ui::DrawStyle::Filled);
    for (int j = 0; j < 12; ++j) {
        const int shade = j < 3 ? 208 - 10 * j : 184 - 8 * j;
        const auto s = static_cast<uint8_t>(shade);
        c.setFillColor(id == pid::Volume ? Color(s, static_cast<uint8_t>(shade / 3), static_cast<uint8_t>(shade / 4))
                                         : Color(s, s, static_cast<uint8_t>(shade - 3)));
        c.drawRect(Rect(x + 7, yc - 6 + j, x + 39, yc - 5 + j), ui::DrawStyle::Filled);
    }
    c.setFrameColor(id == pid::Volume ? Color(248, 175, 155) : Color(233, 234, 225));
    c.drawLine({x + 8, yc - 1.5}, {x + 38, yc - 1.5});
    PanelQ44M* p = &panel;
    panel.addRegion(Rect(x, y + 19, x + 46, y + 84),
                    [p, id, y](const Point& where, bool) {
                        p->messenger().setValue(id, std::clamp((y + 80 - where.y) / 55.0, 0.0, 1.0));
                        p->invalid();
                    },
                    id);
}

} // namespace

void PanelQ44M::draw(ui::DrawContext& c) {
    context_ = &c;
    clearRegions();

    c.setFillColor({24, 25, 25});
    c.drawRect(Rect(0, 0, kWidth, kHeight), ui::DrawStyle::Filled);
    c.setFillColor({17, 19, 20});
    c.drawRect(Rect(0, 0, kWidth, 70), ui::DrawStyle::Filled);
    text(statusText, 9, secondaryColor, 2, Rect(475, 7, 940, 26));

    // Synthesizer panel.
    c.setFillColor({32, 33, 33});
    c.setFrameColor({9, 11, 12});
    c.drawRect(Rect(25, 70, 1095, 434), ui::DrawStyle::FilledAndStroked);
    c.setFrameColor({54, 139, 173});
    c.drawLine({53, 78.5}, {1068, 78.5});
    c.drawLine({53, 80.5}, {1068, 80.5});
    section("VCO", 434, 95, 171, 146, 0);
    placeholderSlider(*this, c, 549, 120, pid::Tuning, "HIGH");
    section("VOLUME", 64, 257, 66, 138, 0);
    placeholderSlider(*this, c, 74, 283, pid::Volume, "");

    // Title.
    text("Synthesizer-R7QX", 28, {55, 138, 172}, 2, Rect(697, 398, 1059, 431));
    c.setFrameColor({81, 113, 130});
    c.drawLine({29, 445.5}, {1091, 445.5});

    // Where the bottom pages go.
    roundBox({19, 25, 27}, {80, 106, 122}, Rect(29, 500, 1091, 730));
    text("KEYBOARD / SEQUENCER / EFFECTS", 12, secondaryColor, 1, Rect(29, 500, 1091, 730));

    // Pattern shown, as the processor last reported it.
    char pattern[64];
    std::snprintf(pattern, sizeof(pattern), "PATTERN %u  %u STEPS", patternRecord_.patternIndex + 1,
                  patternRecord_.length);
    text(pattern, 9, secondaryColor, 0, Rect(29, 7, 300, 26));
    text(patternName_, 9, secondaryColor, 0, Rect(170, 7, 470, 26));

    context_ = nullptr;
}

} // namespace r7qx::editor
