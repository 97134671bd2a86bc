// Immediate-mode drawing on cairo, text through Pango. One context wraps one cairo context for
// the length of a paint, or records into a display list to be replayed later; coordinates are
// view units (the frame has already applied the zoom). Text layouts are shaped once and kept.
#pragma once

#include "ui/Geometry.h"

#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace r7qx::ui {

class DisplayList;
struct DrawOp;

enum class DrawStyle { Stroked, Filled, FilledAndStroked };
enum class HAlign { Left = 0, Center = 1, Right = 2 };

// A font by family and size in view units. "Arial" is drawn with its metric-compatible
// equivalent, Liberation Sans.
struct Font {
    std::string family = "Arial";
    double size = 12.0;
    bool bold = false;
    bool italic = false;
};

class DrawContext {
public:
    // Draws into `cr` (not owned); the caller keeps `cr` alive while the context is used.
    explicit DrawContext(cairo_t* cr);
    // Records into `list` (not owned) instead of drawing.
    explicit DrawContext(DisplayList& list);
    ~DrawContext();
    DrawContext(const DrawContext&) = delete;
    DrawContext& operator=(const DrawContext&) = delete;

    void setFillColor(Color c) { fill_ = c; }
    void setFrameColor(Color c) { frame_ = c; }
    void setFontColor(Color c) { fontColor_ = c; }
    void setLineWidth(double width) { lineWidth_ = width > 0.0 ? width : 1.0; }
    void setFont(const Font& font) { font_ = font; }
    Color fillColor() const { return fill_; }
    Color frameColor() const { return frame_; }
    Color fontColor() const { return fontColor_; }
    double lineWidth() const { return lineWidth_; }
    const Font& font() const { return font_; }

    // Lines and outlines use the frame colour and line width; fills the fill colour.
    void drawLine(Point from, Point to);
    void drawPolygon(const std::vector<Point>& points, DrawStyle style = DrawStyle::Stroked, bool closed = true);
    void drawRect(const Rect& rect, DrawStyle style = DrawStyle::Stroked);
    void drawRoundRect(const Rect& rect, double radius, DrawStyle style = DrawStyle::Stroked);
    void drawEllipse(const Rect& rect, DrawStyle style = DrawStyle::Stroked);
    // An arc of the ellipse in `rect` from `startDegrees` to `endDegrees`, 0 at three o'clock,
    // growing clockwise. Filled arcs are pie slices.
    void drawArc(const Rect& rect, double startDegrees, double endDegrees, DrawStyle style = DrawStyle::Stroked);

    // Draws `text` (any bytes; invalid UTF-8 is replaced) in `rect` with the font and font
    // colour. Horizontal placement by `align`; vertically the baseline sits at
    // rect.bottom - (rect.height / 2 - capHeight / 2), so capitals are centred in the rectangle.
    void drawString(const std::string& text, const Rect& rect, HAlign align = HAlign::Center, bool antialias = true);
    // Draws `text` with its baseline starting at `baseline`.
    void drawStringAt(const std::string& text, Point baseline, bool antialias = true);
    // Advance width of `text` in the current font, in view units.
    double stringWidth(const std::string& text);

    void saveState();
    void restoreState();
    void clipRect(const Rect& rect);

    // nullptr while recording.
    cairo_t* cairo() const { return cr_; }

private:
    // Draws `op` now, or records it.
    void emit(DrawOp&& op);
    DrawOp styled() const;

    cairo_t* cr_ = nullptr;
    DisplayList* list_ = nullptr;
    Color fill_{255, 255, 255};
    Color frame_{0, 0, 0};
    Color fontColor_{0, 0, 0};
    double lineWidth_ = 1.0;
    Font font_;
};

// Text measures without a paint (the same numbers as DrawContext gives).
double measureStringWidth(const std::string& text, const Font& font);
// Height of a capital letter of `font`, in view units.
double capHeight(const Font& font);
// The family Pango actually resolved for `font` ("Liberation Sans" for "Arial" when the
// fonts are installed), for checks that the expected font is present.
std::string resolvedFontFamily(const Font& font);

} // namespace r7qx::ui
