// A recorded paint: the drawing operations of one pass over the frame's views, in order, each
// with the colours, line width and text it was drawn with and the area it can touch. Replaying a
// list gives the pixels a direct paint gives; two lists compared tell which areas changed, so a
// repaint redraws only those and the X server gets only those.
#pragma once

#include "ui/DrawContext.h"
#include "ui/Geometry.h"

#include <cstdint>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace r7qx::ui {

enum class OpKind : uint8_t { Line, Polygon, Rect, RoundRect, Ellipse, Arc, Text, Save, Restore, Clip };

// A reference on a shaped text layout of the layout cache (the cache may drop its own
// reference while a list still holds the layout).
class LayoutRef {
public:
    LayoutRef() = default;
    explicit LayoutRef(PangoLayout* layout); // takes a new reference
    LayoutRef(const LayoutRef& o);
    LayoutRef& operator=(const LayoutRef& o);
    LayoutRef(LayoutRef&& o) noexcept : layout_(o.layout_) { o.layout_ = nullptr; }
    LayoutRef& operator=(LayoutRef&& o) noexcept;
    ~LayoutRef();
    PangoLayout* get() const { return layout_; }

private:
    PangoLayout* layout_ = nullptr;
};

struct DrawOp {
    OpKind kind = OpKind::Line;
    DrawStyle style = DrawStyle::Stroked;
    bool closed = false;
    bool antialias = true;
    // Line: x1 y1 x2 y2. Rect, round rect, ellipse, arc, clip: left top right bottom, then the
    // radius or the arc's start and end degrees. Text: where the layout's top left goes.
    double v[6]{};
    Color fill, frame, font;
    double lineWidth = 1.0;
    std::vector<Point> points; // polygons
    LayoutRef layout;          // text
    // What the operation can touch, in view units (empty for state operations).
    Rect bounds;
    // Everything that decides the operation's pixels.
    uint64_t hash = 0;
    // Has slanted or curved edges: cairo steps such edges from where the target's bounds cut
    // them, so a part drawn alone can differ by a level from the same part of a whole paint.
    bool slanted = false;
};

class DisplayList {
public:
    // Forgets every operation; `zoom` is the scale the list will be replayed at.
    void clear(double zoom);
    double zoom() const { return zoom_; }
    const std::vector<DrawOp>& ops() const { return ops_; }

    // Draws the operations into `cr` (already scaled by the zoom). With `area` (view units),
    // only the drawing operations whose bounds meet it (the caller clips to it). Returns how
    // many drawing operations it drew.
    size_t replay(cairo_t* cr, const Rect* area = nullptr) const;

    // `area` grown by the whole bounds of every slanted operation that meets it: a target that
    // holds this area draws `area` exactly as a whole paint does.
    Rect reach(const Rect& area) const;

private:
    friend class DrawContext;
    void add(DrawOp&& op);

    std::vector<DrawOp> ops_;
    std::vector<Rect> clips_; // the clip in force at each open save
    Rect clip_{-1e9, -1e9, 1e9, 1e9};
    double zoom_ = 1.0;
};

} // namespace r7qx::ui
