// What the panel and its pages paint with: the drawing primitives, the hit regions that every
// paint registers anew (in painting order, so what is painted later wins the click) and the five
// value widgets, each of which paints from its parameter's value and adds one region. The panel
// owns it and hands it to the pages; the context is valid only inside the panel's draw.
#pragma once

#include "ui/View.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

class PanelQ44M;

// Nearest integer, halves away from zero: a normalised value's position in a list of choices.
inline int32_t roundIndex(double v)
{
    return static_cast<int32_t>(std::lround(v));
}

struct HitRegion {
    ui::Rect rect;
    // Called with the press point (and, for a drag, every move) and whether the right button
    // made the press.
    std::function<void(const ui::Point& where, bool rightButton)> handler;
    int32_t paramId = -1; // >= 0: the press opens an edit of this parameter and drags
};

struct KeyRegion {
    ui::Rect rect;
    int32_t note = -1;
};

class PanelPainter {
public:
    static constexpr ui::Color kTextColor{213, 213, 204};
    static constexpr ui::Color kSecondaryColor{165, 168, 165};

    // The value widgets read and edit the parameters through `panel`.
    explicit PanelPainter(PanelQ44M& panel);

    // A paint pass: drops every region and paints into `context` until end.
    void begin(ui::DrawContext& context);
    void end() { context_ = nullptr; }
    ui::DrawContext* context() const { return context_; }

    //--- drawing primitives (nothing is drawn outside a paint pass) ---
    // align: 0 left, 1 centre, 2 right. The product title is drawn in italics.
    void text(const std::string& text, int size, ui::Color colour, int align, const ui::Rect& rect);
    void roundBox(ui::Color fill, ui::Color stroke, const ui::Rect& rect);
    void section(const std::string& title, double x, double y, double width, double height, double titleOffset);
    void button(const ui::Rect& rect, const std::string& label, bool active, std::function<void()> action);
    // A button whose region gets the press point and button (and, after followDrag, the drag).
    void pressButton(const ui::Rect& rect, const std::string& label, bool active,
                     std::function<void(const ui::Point&, bool)> handler);
    void presetButton(const ui::Rect& rect, const std::string& label, std::function<void()> action);
    void arrow(double x1, double y1, double x2, double y2);
    // A one-unit line (axis-aligned ones on the pixel centres) and a filled rectangle.
    void line(ui::Color colour, double x1, double y1, double x2, double y2);
    void fillRect(ui::Color fill, const ui::Rect& rect);

    //--- regions ---
    // Appends a hit region (regions painted later win).
    void addRegion(const ui::Rect& rect, std::function<void(const ui::Point&, bool)> handler, int32_t paramId = -1);
    void addKeyRegion(const ui::Rect& rect, int32_t note) { keyRegions_.push_back({rect, note}); }
    // Drops every region (a modal overlay clears what lies under it).
    void clearRegions();
    const std::vector<HitRegion>& hitRegions() const { return hitRegions_; }
    const std::vector<KeyRegion>& keyRegions() const { return keyRegions_; }

    //--- value widgets ---
    void selector(double x, double y, int32_t id, const std::string& label, const std::vector<std::string>& items,
                  double offset);
    void slider(double x, double y, int32_t id, const std::string& label);
    void rangeKnob(double x, double y);
    void flatControl(double x, int32_t id, const std::string& label);
    void rackValue(double x, double y, int32_t id, const std::string& label);

private:
    PanelQ44M& panel_;
    ui::DrawContext* context_ = nullptr;
    std::vector<HitRegion> hitRegions_;
    std::vector<KeyRegion> keyRegions_;
};

} // namespace r7qx::editor
