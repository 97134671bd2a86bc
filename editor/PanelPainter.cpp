/*
 * Implements the painter in two layers. The drawing primitives paint through the context that
 * begin sets and end clears, and draw nothing outside that pass. The value widgets each read one
 * parameter through the panel, paint its current position, and append one hit region whose handler
 * changes it. The selector and the range knob step through discrete choices on a click via
 * editParameter. The slider, flatControl and rackValue turn the pointer position along their
 * travel into 0..1 through the messenger and then invalidate the panel. begin drops all regions,
 * so every paint rebuilds them.
 */
#include "editor/PanelPainter.h"

#include "editor/PanelQ44M.h"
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

constexpr double kPi = 3.14159265358979323846;

// Listed in knob order: label k sits at -210 + 40k degrees, which is where the pointer of
// rangeKnob points when the value is k/6.
const char* const kVcoRangeLabels[7]{"LOW", "64", "32", "16", "8", "4", "2"};

} // namespace

PanelPainter::PanelPainter(PanelQ44M& panel) : panel_(panel) {}

void PanelPainter::begin(ui::DrawContext& context)
{
    context_ = &context;
    clearRegions();
}

//--- drawing primitives ----------------------------------------------------------------------

void PanelPainter::text(const std::string& s, int size, Color colour, int align, const Rect& rect)
{
    if (!context_)
        return;
    ui::Font font;
    font.family = "Arial";
    font.size = size;
    // Only this exact string is set in italics.
    font.italic = s == "Synthesizer-R7QX";
    context_->setFont(font);
    context_->setFontColor(colour);
    // Any align value other than 1 or 2 falls back to left.
    const ui::HAlign h = align == 1 ? ui::HAlign::Center : (align == 2 ? ui::HAlign::Right : ui::HAlign::Left);
    context_->drawString(s, rect, h, true);
}

void PanelPainter::roundBox(Color fill, Color stroke, const Rect& rect)
{
    if (!context_)
        return;
    // Half the shorter side, capped at 4. For example, the 4x8 thumb of flatControl gets a radius
    // of 2, so small boxes stay pill-shaped.
    const double radius = std::min(std::min(rect.width(), rect.height()) * 0.5, 4.0);
    context_->setFillColor(fill);
    context_->setFrameColor(stroke);
    context_->setLineWidth(1.0);
    context_->drawRoundRect(rect, radius, ui::DrawStyle::FilledAndStroked);
}

void PanelPainter::section(const std::string& title, double x, double y, double w, double h, double titleOffset)
{
    if (!context_)
        return;
    context_->setFillColor({34, 35, 35});
    context_->setFrameColor({176, 177, 168});
    context_->setLineWidth(1.2);
    context_->drawRoundRect(Rect(x, y, x + w, y + h), 5.0, ui::DrawStyle::FilledAndStroked);
    context_->setLineWidth(1.0);
    // The title band is 19 units tall, starts 5 below the box top and moves down by titleOffset.
    text(title, 11, kTextColor, 1, Rect(x + 2, y + 5 + titleOffset, x + w - 2, y + 24 + titleOffset));
}

void PanelPainter::button(const Rect& rect, const std::string& label, bool active, std::function<void()> action)
{
    // An empty action is ignored, but the region is still added, so the button swallows its
    // clicks.
    pressButton(rect, label, active, [action](const Point&, bool) {
        if (action)
            action();
    });
}

void PanelPainter::pressButton(const Rect& rect, const std::string& label, bool active,
                               std::function<void(const Point&, bool)> handler)
{
    if (active)
        roundBox({40, 118, 162}, {112, 196, 231}, rect);
    else
        roundBox({24, 46, 60}, {80, 106, 122}, rect);
    text(label, 11, kTextColor, 1, rect);
    addRegion(rect, std::move(handler));
}

void PanelPainter::presetButton(const Rect& rect, const std::string& label, std::function<void()> action)
{
    roundBox({28, 33, 33}, {71, 79, 78}, rect);
    text(label, 11, kTextColor, 1, rect);
    addRegion(rect, [action](const Point&, bool) {
        if (action)
            action();
    });
}

void PanelPainter::arrow(double x1, double y1, double x2, double y2)
{
    if (!context_)
        return;
    context_->setFrameColor(kSecondaryColor);
    context_->setLineWidth(1.0);
    context_->drawLine({x1, y1}, {x2, y2});
    const double dx = x2 - x1, dy = y2 - y1;
    // The length is floored at 1, so equal endpoints give a zero unit vector and a collapsed head
    // instead of a division by zero. For an arrow from (0,0) to (10,0), back is (5,0) and side is
    // (0,-3), so the head lines run from (5,-3) and (5,3) to (10,0).
    const double len = std::max(std::hypot(dx, dy), 1.0);
    const double ux = dx / len, uy = dy / len;
    const Point back{x2 - 5 * ux, y2 - 5 * uy};
    const Point side{3 * uy, -3 * ux};
    context_->drawLine(back + side, {x2, y2});
    context_->drawLine(back - side, {x2, y2});
}

void PanelPainter::addRegion(const Rect& rect, std::function<void(const Point&, bool)> handler, int32_t paramId)
{
    // Every region has a handler: one that does nothing is how overlays swallow clicks.
    if (!handler)
        handler = [](const Point&, bool) {};
    hitRegions_.push_back({rect, std::move(handler), paramId});
}

void PanelPainter::clearRegions()
{
    // Key regions are dropped too, so the keyboard must re-add them on every paint.
    hitRegions_.clear();
    keyRegions_.clear();
}

void PanelPainter::line(Color colour, double x1, double y1, double x2, double y2)
{
    if (!context_)
        return;
    // Axis-aligned lines of one unit sit on the pixel centres, so they cover whole pixels.
    if (y1 == y2 && x1 != x2)
        y1 = y2 = y1 + 0.5;
    else if (x1 == x2 && y1 != y2)
        x1 = x2 = x1 + 0.5;
    context_->setFrameColor(colour);
    context_->setLineWidth(1.0);
    context_->drawLine({x1, y1}, {x2, y2});
}

void PanelPainter::fillRect(Color fill, const Rect& rect)
{
    if (!context_)
        return;
    context_->setFillColor(fill);
    context_->drawRect(rect, DrawStyle::Filled);
}

//--- value widgets -----------------------------------------------------------------------------

void PanelPainter::selector(double x, double y, int32_t id, const std::string& label,
                            const std::vector<std::string>& items, double offset)
{
    const int32_t n = static_cast<int32_t>(items.size());
    // With fewer than two items the (n - 1) divisor below would be zero, so nothing is painted and
    // no region is added.
    if (n < 2 || !context_)
        return;
    const double v = panel_.paramValue(id);
    text(label, 8, kTextColor, 1, Rect(x - 4, y, x + 44, y + 13));
    fillRect({6, 7, 7}, Rect(x + 3, y + 20, x + 11, y + 31 + 18.0 * (n - 1)));
    // Maps the value above offset onto the items. For n=4, offset 0.25 and v=0.75, 3*0.5/0.75
    // gives item 2. Values below offset clamp to item 0.
    const int32_t i = std::clamp(roundIndex((n - 1) * (v - offset) / (1.0 - offset)), 0, n - 1);
    for (int32_t k = 0; k < n; ++k)
        text(items[static_cast<size_t>(k)], 8, kTextColor, 0,
             Rect(x + 14, y + 16 + 18.0 * k, x + 46, y + 31 + 18.0 * k));
    const double lever = y + 18.0 * i;
    context_->setFillColor({100, 103, 99});
    context_->setFrameColor({173, 177, 169});
    context_->setLineWidth(1.0);
    context_->drawRect(Rect(x, lever + 20, x + 14, lever + 29), DrawStyle::FilledAndStroked);
    for (int g = 0; g < 4; ++g)
        line({37, 39, 38}, x + 1, lever + 21 + 2 * g, x + 13, lever + 21 + 2 * g);

    PanelQ44M* panel = &panel_;
    // The value is read again at click time. A left click moves one item on; a right click adds
    // n-1, which modulo n steps back one, so from item 0 of 4 it goes to 3. The written value is
    // the inverse mapping: item 2 of 4 with offset 0.25 gives 2*0.75/3+0.25 = 0.75.
    addRegion(Rect(x - 3, y + 15, x + 47, y + 36 + 18.0 * (n - 1)), [panel, id, n, offset](const Point&, bool right) {
        const double now = panel->paramValue(id);
        const int32_t step = right ? n - 1 : 1;
        const int32_t at = roundIndex((n - 1) * std::clamp((now - offset) / (1.0 - offset), 0.0, 1.0));
        const int32_t next = (at + step) % n;
        panel->editParameter(id, next * (1.0 - offset) / (n - 1) + offset);
    });
}

void PanelPainter::slider(double x, double y, int32_t id, const std::string& label)
{
    if (!context_)
        return;
    const double v = panel_.paramValue(id);
    text(label, 9, kTextColor, 1, Rect(x - 2, y, x + 48, y + 16));
    // The scale runs top to bottom from 10 to 0, and is drawn only for sliders placed above y=400.
    static const char* const kScale[6]{"10", "8", "6", "4", "2", "0"};
    for (int k = 0; k < 6; ++k)
        line({112, 132, 143}, x + 7, y + 25 + 11 * k, x + 39, y + 25 + 11 * k);
    if (y < 400)
        for (int k = 0; k < 6; ++k)
            text(kScale[k], 6, kSecondaryColor, 1, Rect(x + 38, y + 20 + 11 * k, x + 47, y + 31 + 11 * k));
    fillRect({5, 6, 6}, Rect(x + 19, y + 21, x + 27, y + 84));

    // The handle centre moves over 55 units: it is at y+80 for v=0 and at y+25 for v=1.
    const double yc = y + 80 - 55 * v;
    fillRect({11, 12, 12}, Rect(x + 5, yc - 7, x + 41, yc + 8));
    const bool volume = id == pid::Volume;
    for (int j = 0; j < 12; ++j) {
        // The stripes shade from 208, 198 and 188 down through 160 at j=3 to 96 at j=11. The
        // Volume fader tints them as (c, c/3, c/4); the others stay near grey.
        const int c = j < 3 ? 208 - 10 * j : 184 - 8 * j;
        const auto b = static_cast<uint8_t>(c);
        const Color stripe = volume ? Color(b, static_cast<uint8_t>(c / 3), static_cast<uint8_t>(c / 4))
                                    : Color(b, b, static_cast<uint8_t>(c - 3));
        fillRect(stripe, Rect(x + 7, yc - 6 + j, x + 39, yc - 5 + j));
    }
    line(volume ? Color(248, 175, 155) : Color(233, 234, 225), x + 8, yc - 2, x + 38, yc - 2);

    // A readout is shown only for sliders in the lower area and for the LFO rate. The rate is
    // exponential: v=0 gives 0.03 Hz, v=1 gives 50 Hz, and v=0.5 gives about 1.22 Hz.
    if (y >= 500 || id == pid::LfoRate) {
        char readout[32];
        if (id == pid::LfoRate)
            std::snprintf(readout, sizeof(readout), "%.2f Hz", 0.03 * std::pow(1666.6666666666667, v));
        else
            std::snprintf(readout, sizeof(readout), "%.0f", 100 * v);
        text(readout, 9, kSecondaryColor, 1, Rect(x - 4, y + 86, x + 50, y + 103));
    }

    PanelQ44M* panel = &panel_;
    addRegion(
        Rect(x, y + 19, x + 46, y + 84),
        [panel, id, y](const Point& where, bool) {
            // This inverts the handle mapping: a pointer at y+52.5 gives 0.5. Because the region
            // carries the parameter id, drags call this again, and the clamp pins the value at 0
            // or 1 past the ends.
            panel->messenger().setValue(id, std::clamp((y + 80 - where.y) / 55.0, 0.0, 1.0));
            panel->invalid();
        },
        id);
}

void PanelPainter::rangeKnob(double x, double y)
{
    if (!context_)
        return;
    const double v = panel_.paramValue(pid::VcoRange);
    const double cx = x + 42, cy = y + 52;
    context_->setFillColor({14, 15, 15});
    context_->setFrameColor({70, 72, 70});
    context_->setLineWidth(1.0);
    context_->drawEllipse(Rect(cx - 24, cy - 24, cx + 24, cy + 24), DrawStyle::FilledAndStroked);
    context_->setFillColor({42, 44, 43});
    context_->drawEllipse(Rect(cx - 20, cy - 20, cx + 20, cy + 20), DrawStyle::Filled);
    for (int k = 0; k < 7; ++k) {
        // The seven labels sit 40 degrees apart on a radius of 40, from -210 to 30 degrees, which
        // puts the gap at the bottom.
        const double a = (-210.0 + 40.0 * k) * kPi / 180.0;
        const double px = cx + 40 * std::cos(a), py = cy + 40 * std::sin(a);
        text(kVcoRangeLabels[k], 8, kTextColor, 1, Rect(px - 13, py - 7, px + 13, py + 7));
    }
    // The pointer sweeps 240 degrees, from -210 at v=0 to 30 at v=1. It is drawn between radii 8
    // and 19.
    const double b = (240.0 * v - 210.0) * kPi / 180.0;
    context_->setFrameColor(kTextColor);
    context_->drawLine({cx + 8 * std::cos(b), cy + 8 * std::sin(b)}, {cx + 19 * std::cos(b), cy + 19 * std::sin(b)});

    PanelQ44M* panel = &panel_;
    addRegion(Rect(cx - 25, cy - 25, cx + 25, cy + 25), [panel](const Point&, bool right) {
        const int32_t i = roundIndex(6 * panel->paramValue(pid::VcoRange));
        // A left click moves one range up, wrapping from 6 to 0. A right click adds 6, which
        // modulo 7 steps one down, so from 0 it goes to 6 and writes 1.0.
        const int32_t next = (i + 1 + (right ? 5 : 0)) % 7;
        panel->editParameter(pid::VcoRange, next / 6.0);
    });
}

void PanelPainter::flatControl(double x, int32_t id, const std::string& label)
{
    if (!context_)
        return;
    const double v = panel_.paramValue(id);
    // Flat controls always sit in the fixed band from 452 to 488, so only x varies.
    roundBox({25, 30, 32}, {67, 86, 96}, Rect(x, 452, x + 91, 488));
    text(label, 8, kSecondaryColor, 0, Rect(x + 6, 454, x + 54, 471));
    char value[16];
    std::snprintf(value, sizeof(value), "%.0f", 100 * v);
    text(value, 10, kTextColor, 2, Rect(x + 53, 454, x + 85, 471));
    fillRect({62, 77, 83}, Rect(x + 8, 478, x + 83, 480));
    // The lit part of the 75-unit track grows with v, and the thumb below is centred 8 + 75v from
    // x.
    fillRect({71, 166, 207}, Rect(x + 8, 478, x + 8 + 75 * v, 480));
    roundBox({164, 212, 231}, {164, 212, 231}, Rect(x + 6 + 75 * v, 475, x + 10 + 75 * v, 483));

    PanelQ44M* panel = &panel_;
    addRegion(
        Rect(x, 452, x + 91, 488),
        [panel, id, x](const Point& where, bool) {
            // The track runs from x+8 (value 0) to x+83 (value 1); presses outside it clamp to
            // those ends.
            panel->messenger().setValue(id, std::clamp((where.x - x - 8) / 75.0, 0.0, 1.0));
            panel->invalid();
        },
        id);
}

void PanelPainter::rackValue(double x, double y, int32_t id, const std::string& label)
{
    if (!context_)
        return;
    const double v = panel_.paramValue(id);
    roundBox({25, 30, 32}, {67, 86, 96}, Rect(x, y, x + 126, y + 38));
    text(label, 9, kTextColor, 0, Rect(x + 5, y + 2, x + 90, y + 18));
    // Shows the value as a whole percentage, rounded half away from zero.
    text(std::to_string(roundIndex(100 * v)), 9, kTextColor, 1, Rect(x + 89, y + 2, x + 121, y + 18));
    line(kSecondaryColor, x + 8, y + 28, x + 118, y + 28);
    roundBox({112, 196, 231}, {112, 196, 231}, Rect(x + 6 + 110 * v, y + 24, x + 10 + 110 * v, y + 32));

    PanelQ44M* panel = &panel_;
    addRegion(
        Rect(x, y, x + 126, y + 38),
        [panel, id, x](const Point& where, bool) {
            // Same scheme as flatControl, but over a 110-unit track starting at x+8.
            panel->messenger().setValue(id, std::clamp((where.x - x - 8) / 110.0, 0.0, 1.0));
            panel->invalid();
        },
        id);
}

} // namespace r7qx::editor
