/*
 * Draws the panel's primitives either straight into a cairo context or as recorded operations in a
 * DisplayList, depending on which DrawContext constructor was used. Each draw method copies the
 * current colours and line width into a DrawOp through styled(), fills in the geometry and hands
 * it to emit(). emit() either runs execute() at once or stores the op through DisplayList::add,
 * which works out its bounds and hash and cuts its bounds to the clip in force. Because execute()
 * draws both direct paints and replays, the two give the same pixels. Text is shaped once per
 * text, font, matrix and antialiasing in a process-wide layout cache.
 */
#include "ui/DrawContext.h"

#include "ui/DisplayList.h"
#include "ui/Hasher.h"
#include "ui/Utf8.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace r7qx::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Colour channels run 0..255 and cairo takes 0..1, so a channel of 128 becomes about 0.502.
void setSource(cairo_t* cr, Color c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// An empty family is mapped as well, so a Font with no family still gets a concrete face.
std::string familyFor(const std::string& family)
{
    // The panel names the classic family; this platform has its metric-compatible twin.
    if (family == "Arial" || family.empty())
        return "Liberation Sans";
    return family;
}

struct FontDescDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescPtr = std::unique_ptr<PangoFontDescription, FontDescDeleter>;

// A non-finite or non-positive size falls back to 12. The size is set as an absolute size in Pango
// units, so it counts in user-space units rather than points. The caller owns the description
// through the unique_ptr.
FontDescPtr describe(const Font& font)
{
    FontDescPtr d(pango_font_description_new());
    const std::string family = familyFor(font.family);
    pango_font_description_set_family(d.get(), family.c_str());
    const double size = std::isfinite(font.size) && font.size > 0.0 ? font.size : 12.0;
    pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(d.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// Unhinted metrics, so text measures scale exactly with the zoom.
void setTextOptions(cairo_t* cr, bool antialias)
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

// The 2 x 2 part of the user-to-device matrix: text is shaped for it (hinting and font
// selection may depend on it; a translation does not count).
struct TextMatrix {
    // These are the scale, rotation and shear terms only; the cache keys on them, so two paints at
    // different offsets share layouts.
    double xx = 1, yx = 0, xy = 0, yy = 1;
    // Orders the four terms lexicographically, which is all std::map needs to use the matrix as
    // part of a key.
    bool operator<(const TextMatrix& o) const { return std::tie(xx, yx, xy, yy) < std::tie(o.xx, o.yx, o.xy, o.yy); }
};

TextMatrix matrixOf(cairo_t* cr)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    return {m.xx, m.yx, m.xy, m.yy};
}

struct CachedText {
    LayoutRef layout;
    double width = 0.0;  // logical advance
    double ascent = 0.0; // top of the layout to its first baseline
    Rect ink;            // relative to the layout's top left
    Rect extents;        // ink and logical together, relative to the layout's top left
};

// Shaped layouts by text, font, matrix and antialiasing, on one Pango context per matrix and
// antialiasing made as a paint's context would be (an image surface with the text options),
// so a kept layout draws exactly as a fresh one. Freed when the module unloads.
class LayoutCache {
public:
    // When this is reached the whole table is emptied instead of evicting single entries. Layouts
    // still held by a LayoutRef in a display list or an entry survive this.
    static constexpr size_t kMaxEntries = 4096;

    ~LayoutCache()
    {
        entries_.clear();
        for (auto& c : contexts_)
            g_object_unref(c.second);
    }

    // The key is the raw bytes of the four matrix terms and the size, one flag byte (antialias 1,
    // bold 2, italic 4), the family, a NUL and the text. The NUL keeps family "Ab" with text "c"
    // apart from family "A" with text "bc". The key uses font.family as given, so "Arial" and ""
    // get separate entries even though both shape with the same face. The returned reference stays
    // valid only until a later call clears the table.
    const CachedText& get(const TextMatrix& matrix, bool antialias, const Font& font, const std::string& text)
    {
        key_.clear();
        const double size = std::isfinite(font.size) && font.size > 0.0 ? font.size : 12.0;
        const double numbers[5]{matrix.xx, matrix.yx, matrix.xy, matrix.yy, size};
        key_.append(reinterpret_cast<const char*>(numbers), sizeof(numbers));
        key_.push_back(static_cast<char>((antialias ? 1 : 0) | (font.bold ? 2 : 0) | (font.italic ? 4 : 0)));
        key_.append(font.family);
        key_.push_back('\0');
        key_.append(text);
        auto it = entries_.find(key_);
        if (it != entries_.end())
            return it->second;
        // Clearing invalidates every reference that earlier calls returned, which is why callers
        // finish with one result before asking for another.
        if (entries_.size() >= kMaxEntries)
            entries_.clear(); // display lists keep their own references
        PangoLayout* layout = pango_layout_new(context(matrix, antialias));
        const FontDescPtr d = describe(font);
        pango_layout_set_font_description(layout, d.get());
        const std::string clean = sanitizeUtf8(text);
        pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));
        CachedText entry;
        // LayoutRef takes its own reference, so the unref below drops only the one
        // pango_layout_new gave. The entry keeps the layout alive, and it can still be measured
        // afterwards.
        entry.layout = LayoutRef(layout);
        g_object_unref(layout);
        PangoRectangle ink{}, logical{};
        pango_layout_get_extents(layout, &ink, &logical);
        // Pango reports in units of PANGO_SCALE (1024) per user unit, so a logical width of 10240
        // becomes 10.0.
        const double s = PANGO_SCALE;
        entry.width = logical.width / s;
        entry.ascent = pango_layout_get_baseline(layout) / s;
        entry.ink = Rect::fromSize(ink.x / s, ink.y / s, ink.width / s, ink.height / s);
        // Extents are the union of the ink and logical boxes, so they cover glyphs that overhang
        // their advance as well as the line's full logical height.
        entry.extents = Rect(std::min(ink.x, logical.x) / s, std::min(ink.y, logical.y) / s,
                             std::max(ink.x + ink.width, logical.x + logical.width) / s,
                             std::max(ink.y + ink.height, logical.y + logical.height) / s);
        return entries_.emplace(key_, std::move(entry)).first->second;
    }

private:
    // There is one Pango context per matrix and antialias setting. Each is made from a throwaway 1
    // x 1 image surface whose matrix and text options match what a paint uses. The cairo objects
    // are released at once, and the Pango context lives in contexts_ until the cache is destroyed.
    PangoContext* context(const TextMatrix& matrix, bool antialias)
    {
        const auto key = std::make_pair(matrix, antialias);
        auto it = contexts_.find(key);
        if (it != contexts_.end())
            return it->second;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        cairo_matrix_t m{matrix.xx, matrix.yx, matrix.xy, matrix.yy, 0, 0};
        cairo_set_matrix(cr, &m);
        setTextOptions(cr, antialias);
        PangoContext* c = pango_cairo_create_context(cr);
        // Fractional glyph positions: widths scale exactly with the zoom.
        pango_context_set_round_glyph_positions(c, FALSE);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        contexts_.emplace(key, c);
        return c;
    }

    // Keyed by matrix and antialiasing; entries are only removed by the destructor.
    std::map<std::pair<TextMatrix, bool>, PangoContext*> contexts_;
    std::unordered_map<std::string, CachedText> entries_;
    // A reused buffer, so building a key does not allocate a fresh string on each lookup.
    std::string key_;
};

LayoutCache& layoutCache()
{
    // Built on first use and destroyed at static destruction, which releases every cached layout
    // and context.
    static LayoutCache cache;
    return cache;
}

// Uses the identity matrix with antialiasing on, so widths and heights come out in unscaled view
// units whatever zoom a paint uses.
const CachedText& measuredText(const std::string& text, const Font& font)
{
    return layoutCache().get(TextMatrix{}, true, font, text);
}

Rect unite(const Rect& a, const Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// A non-overlapping result is turned into a default Rect, so callers can test for overlap with
// empty().
Rect intersect(const Rect& a, const Rect& b)
{
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect() : r;
}

// Reversed corners are put in order before growing. For example, a line from (10,5) to (2,5) grown
// by 2 gives (0,3,12,7).
Rect grow(const Rect& r, double d)
{
    return {std::min(r.left, r.right) - d, std::min(r.top, r.bottom) - d, std::max(r.left, r.right) + d,
            std::max(r.top, r.bottom) + d};
}

// Fills only closed paths that are not Stroked, and keeps the path for the stroke when the style
// is FilledAndStroked. The path is always cleared at the end, so the next operation starts from
// nothing.
void applyStyle(cairo_t* cr, const DrawOp& op, DrawStyle style, bool closedPath)
{
    if (closedPath && style != DrawStyle::Stroked) {
        setSource(cr, op.fill);
        if (style == DrawStyle::FilledAndStroked)
            cairo_fill_preserve(cr);
        else
            cairo_fill(cr);
    }
    if (style != DrawStyle::Filled) {
        setSource(cr, op.frame);
        cairo_set_line_width(cr, op.lineWidth);
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
}

// Draws one operation: the one place where the primitives meet cairo, for direct paints and
// for replays alike.
void execute(cairo_t* cr, const DrawOp& op)
{
    // Indexes a Polygon's points from 0, which relies on drawPolygon refusing fewer than two
    // points.
    const double* v = op.v;
    const Rect rect(v[0], v[1], v[2], v[3]);
    switch (op.kind) {
    case OpKind::Line:
        cairo_new_path(cr);
        cairo_move_to(cr, v[0], v[1]);
        cairo_line_to(cr, v[2], v[3]);
        // Butt caps make the stroke end exactly at the two end points, so the bounds grown by the
        // half width cover it.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        applyStyle(cr, op, DrawStyle::Stroked, false);
        break;
    case OpKind::Polygon:
        cairo_new_path(cr);
        cairo_move_to(cr, op.points[0].x, op.points[0].y);
        for (size_t i = 1; i < op.points.size(); ++i)
            cairo_line_to(cr, op.points[i].x, op.points[i].y);
        if (op.closed)
            cairo_close_path(cr);
        applyStyle(cr, op, op.style, op.closed);
        break;
    case OpKind::Rect:
        cairo_new_path(cr);
        if (op.style != DrawStyle::Stroked) {
            cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
            setSource(cr, op.fill);
            cairo_fill(cr);
        }
        if (op.style != DrawStyle::Filled) {
            // The outline lies inside the rectangle, so a 1-unit frame covers whole pixels.
            const double h = op.lineWidth * 0.5;
            // For a 1-unit frame on (0,0,10,10), the path is (0.5,0.5) with size 9 x 9, and its
            // stroke spans exactly 0..10.
            cairo_rectangle(cr, rect.left + h, rect.top + h, rect.width() - op.lineWidth, rect.height() - op.lineWidth);
            applyStyle(cr, op, DrawStyle::Stroked, true);
        }
        break;
    case OpKind::RoundRect: {
        // drawRoundRect has already clamped the radius to half the shorter side, so the four
        // corner arcs never overlap.
        const double radius = v[4];
        const double l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
        cairo_new_path(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, r - radius, t + radius, radius, -kPi / 2, 0);
        cairo_arc(cr, r - radius, b - radius, radius, 0, kPi / 2);
        cairo_arc(cr, l + radius, b - radius, radius, kPi / 2, kPi);
        cairo_arc(cr, l + radius, t + radius, radius, kPi, 3 * kPi / 2);
        cairo_close_path(cr);
        applyStyle(cr, op, op.style, true);
        break;
    }
    case OpKind::Ellipse: {
        cairo_new_path(cr);
        cairo_save(cr);
        const Point c = rect.center();
        cairo_translate(cr, c.x, c.y);
        // The circle is built in a scaled space, and the matrix is restored before stroking. The
        // path keeps its shape while the line width is applied unscaled, so an ellipse's outline
        // is as wide on every side.
        cairo_scale(cr, rect.width() * 0.5, rect.height() * 0.5);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
        applyStyle(cr, op, op.style, true);
        break;
    }
    case OpKind::Arc: {
        const Point c = rect.center();
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, rect.width() * 0.5, rect.height() * 0.5);
        // A filled arc starts at the centre and is closed back to it, which makes a pie slice; a
        // stroked arc stays an open curve.
        if (op.style != DrawStyle::Stroked)
            cairo_move_to(cr, 0, 0);
        // Degrees are converted to radians. In cairo's y-down space, angles grow clockwise from
        // the positive x axis.
        cairo_arc(cr, 0, 0, 1, v[4] * kPi / 180.0, v[5] * kPi / 180.0);
        if (op.style != DrawStyle::Stroked)
            cairo_close_path(cr);
        cairo_restore(cr);
        applyStyle(cr, op, op.style, op.style != DrawStyle::Stroked);
        break;
    }
    case OpKind::Text:
        cairo_save(cr);
        // Done inside save and restore, so the text options and colour do not leak into later
        // operations.
        setTextOptions(cr, op.antialias);
        setSource(cr, op.font);
        cairo_move_to(cr, v[0], v[1]);
        pango_cairo_show_layout(cr, op.layout.get());
        cairo_restore(cr);
        break;
    case OpKind::Save:
        cairo_save(cr);
        break;
    case OpKind::Restore:
        cairo_restore(cr);
        break;
    case OpKind::Clip:
        // The clip stays in force until the cairo_restore of an enclosing Save or of the
        // DrawContext.
        cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
        cairo_clip(cr);
        break;
    }
}

// The area an operation can touch (antialiasing and the stroke's half width included) and
// the hash of what decides its pixels.
void describeOp(DrawOp& op)
{
    // The hash takes in the kind, style, closed and antialias flags and all six v values for every
    // kind. Colours and line width are added only where they draw, so changing an unused colour
    // keeps the hash.
    Hasher h;
    h.value(op.kind);
    h.value(op.style);
    h.value(op.closed);
    h.value(op.antialias);
    h.bytes(op.v, sizeof(op.v));
    const bool stroked = op.style != DrawStyle::Filled;
    // One unit covers the antialiasing fringe, and half the line width is added when the shape is
    // stroked.
    const double edge = 1.0 + (stroked ? op.lineWidth * 0.5 : 0.0);
    switch (op.kind) {
    case OpKind::Line:
        h.color(op.frame);
        h.value(op.lineWidth);
        // A line is slanted only when it is neither horizontal nor vertical; axis-aligned lines
        // keep the non-slanted replay path.
        op.slanted = op.v[0] != op.v[2] && op.v[1] != op.v[3];
        op.bounds = grow(Rect(op.v[0], op.v[1], op.v[2], op.v[3]), 1.0 + op.lineWidth * 0.5);
        break;
    case OpKind::Polygon: {
        op.slanted = true;
        h.color(op.fill);
        h.color(op.frame);
        h.value(op.lineWidth);
        Rect r(op.points[0].x, op.points[0].y, op.points[0].x, op.points[0].y);
        for (const Point& p : op.points) {
            h.value(p.x);
            h.value(p.y);
            r = unite(r, Rect(p.x, p.y, p.x, p.y));
        }
        // Mitred corners reach out up to the miter limit (10) times the half width.
        op.bounds = grow(r, 1.0 + (stroked ? op.lineWidth * 5.0 : 0.0));
        break;
    }
    case OpKind::Rect:
    case OpKind::RoundRect:
    case OpKind::Ellipse:
    case OpKind::Arc:
        // Only plain rectangles have straight axis-aligned edges; rounded rects, ellipses and arcs
        // all have curves.
        op.slanted = op.kind != OpKind::Rect;
        if (op.style != DrawStyle::Stroked)
            h.color(op.fill);
        if (stroked) {
            h.color(op.frame);
            h.value(op.lineWidth);
        }
        op.bounds = grow(Rect(op.v[0], op.v[1], op.v[2], op.v[3]), edge);
        break;
    case OpKind::Text: {
        // Bounds are left to textOp, which sets them from the cached extents before the op reaches
        // here.
        h.color(op.font);
        // Two keys of the cache name the same text only when the layouts are the same object
        // or equal in text and font; the layout's own text and font description decide.
        const char* text = pango_layout_get_text(op.layout.get());
        h.bytes(text, std::strlen(text));
        const PangoFontDescription* d = pango_layout_get_font_description(op.layout.get());
        h.value(d ? pango_font_description_hash(d) : 0u);
        break;
    }
    // State operations keep empty bounds and are hashed only by kind and v.
    case OpKind::Clip:
    case OpKind::Save:
    case OpKind::Restore:
        break;
    }
    op.hash = h.h;
}

} // namespace

// A null layout is allowed and gives an empty reference.
LayoutRef::LayoutRef(PangoLayout* layout) : layout_(layout)
{
    if (layout_)
        g_object_ref(layout_);
}

LayoutRef::LayoutRef(const LayoutRef& o) : LayoutRef(o.layout_) {}

// Copy and swap: the old layout ends up in `copy` and is released when it goes out of scope.
LayoutRef& LayoutRef::operator=(const LayoutRef& o)
{
    if (this != &o) {
        LayoutRef copy(o);
        std::swap(layout_, copy.layout_);
    }
    return *this;
}

// Swapping hands the old layout to `o`, which releases it when it is destroyed.
LayoutRef& LayoutRef::operator=(LayoutRef&& o) noexcept
{
    std::swap(layout_, o.layout_);
    return *this;
}

LayoutRef::~LayoutRef()
{
    if (layout_)
        g_object_unref(layout_);
}

void DisplayList::clear(double zoom)
{
    ops_.clear();
    clips_.clear();
    // A clip of ±1e9 units stands for no clip at all.
    clip_ = Rect(-1e9, -1e9, 1e9, 1e9);
    zoom_ = zoom;
}

// Save pushes the clip in force and Restore pops it, while Clip narrows the current clip. A
// Restore with nothing saved is ignored. A drawing operation's bounds are cut to the current clip,
// so one wholly clipped away ends up with empty bounds and replay skips it.
void DisplayList::add(DrawOp&& op)
{
    describeOp(op);
    switch (op.kind) {
    case OpKind::Save:
        clips_.push_back(clip_);
        break;
    case OpKind::Restore:
        if (!clips_.empty()) {
            clip_ = clips_.back();
            clips_.pop_back();
        }
        break;
    case OpKind::Clip:
        clip_ = intersect(clip_, Rect(op.v[0], op.v[1], op.v[2], op.v[3]));
        break;
    default:
        op.bounds = intersect(op.bounds, clip_);
        break;
    }
    // The clip in force is part of what decides the pixels.
    Hasher h;
    h.value(op.hash);
    h.value(op.bounds);
    op.hash = h.h;
    ops_.push_back(std::move(op));
}

Rect DisplayList::reach(const Rect& area) const
{
    // Example: when a slanted line with bounds (0,0,50,50) meets an area (40,40,60,60), the result
    // is (0,0,60,60).
    Rect r = area;
    for (const DrawOp& op : ops_)
        if (op.slanted && !op.bounds.empty() && !intersect(op.bounds, area).empty())
            r = unite(r, op.bounds);
    return r;
}

size_t DisplayList::replay(cairo_t* cr, const Rect* area) const
{
    size_t drawn = 0;
    // State operations are always executed, even outside `area`, so the save and clip stack during
    // a partial replay is the same as in a whole one.
    for (const DrawOp& op : ops_) {
        const bool state = op.kind == OpKind::Save || op.kind == OpKind::Restore || op.kind == OpKind::Clip;
        if (!state) {
            if (op.bounds.empty())
                continue;
            if (area && intersect(op.bounds, *area).empty())
                continue;
            ++drawn;
        }
        execute(cr, op);
    }
    return drawn;
}

DrawContext::DrawContext(cairo_t* cr) : cr_(cr)
{
    // Saves the caller's cairo state; the destructor restores it, undoing any clip or options a
    // paint left behind.
    cairo_save(cr_);
}

DrawContext::DrawContext(DisplayList& list) : list_(&list)
{
    // In list mode each context opens with a Save that the destructor's Restore closes, so clips
    // set through one context do not reach later operations in the list.
    DrawOp op;
    op.kind = OpKind::Save;
    list_->add(std::move(op));
}

DrawContext::~DrawContext()
{
    if (cr_) {
        cairo_restore(cr_);
        return;
    }
    DrawOp op;
    op.kind = OpKind::Restore;
    list_->add(std::move(op));
}

// Carries only the current fill, frame and font colours and line width; each draw method sets the
// kind, style and geometry.
DrawOp DrawContext::styled() const
{
    DrawOp op;
    op.fill = fill_;
    op.frame = frame_;
    op.font = fontColor_;
    op.lineWidth = lineWidth_;
    return op;
}

// Direct paints run the op at once, while list mode gives it to DisplayList::add, which describes
// and stores it.
void DrawContext::emit(DrawOp&& op)
{
    if (cr_)
        execute(cr_, op);
    else
        list_->add(std::move(op));
}

void DrawContext::drawLine(Point from, Point to)
{
    DrawOp op = styled();
    op.kind = OpKind::Line;
    op.v[0] = from.x, op.v[1] = from.y, op.v[2] = to.x, op.v[3] = to.y;
    emit(std::move(op));
}

void DrawContext::drawPolygon(const std::vector<Point>& points, DrawStyle style, bool closed)
{
    // Fewer than two points draws and records nothing.
    if (points.size() < 2)
        return;
    DrawOp op = styled();
    op.kind = OpKind::Polygon;
    op.style = style;
    op.closed = closed;
    op.points = points;
    emit(std::move(op));
}

void DrawContext::drawRect(const Rect& rect, DrawStyle style)
{
    DrawOp op = styled();
    op.kind = OpKind::Rect;
    op.style = style;
    op.v[0] = rect.left, op.v[1] = rect.top, op.v[2] = rect.right, op.v[3] = rect.bottom;
    emit(std::move(op));
}

void DrawContext::drawRoundRect(const Rect& rect, double radius, DrawStyle style)
{
    if (rect.empty())
        return;
    DrawOp op = styled();
    op.kind = OpKind::RoundRect;
    op.style = style;
    op.v[0] = rect.left, op.v[1] = rect.top, op.v[2] = rect.right, op.v[3] = rect.bottom;
    // The radius is clamped to 0..half the shorter side; a 20 x 10 rect with radius 8 gets 5.
    op.v[4] = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) * 0.5));
    emit(std::move(op));
}

void DrawContext::drawEllipse(const Rect& rect, DrawStyle style)
{
    if (rect.empty())
        return;
    DrawOp op = styled();
    op.kind = OpKind::Ellipse;
    op.style = style;
    op.v[0] = rect.left, op.v[1] = rect.top, op.v[2] = rect.right, op.v[3] = rect.bottom;
    emit(std::move(op));
}

void DrawContext::drawArc(const Rect& rect, double startDegrees, double endDegrees, DrawStyle style)
{
    if (rect.empty())
        return;
    DrawOp op = styled();
    op.kind = OpKind::Arc;
    op.style = style;
    op.v[0] = rect.left, op.v[1] = rect.top, op.v[2] = rect.right, op.v[3] = rect.bottom;
    op.v[4] = startDegrees, op.v[5] = endDegrees;
    emit(std::move(op));
}

namespace {

// In list mode the matrix is assumed to be a plain scale by the list's zoom, the scale replay()
// expects `cr` to carry.
TextMatrix matrixFor(cairo_t* cr, const DisplayList* list)
{
    if (cr)
        return matrixOf(cr);
    TextMatrix m;
    m.xx = m.yy = list->zoom();
    return m;
}

// A text operation whose layout's top left goes to `origin`.
DrawOp textOp(DrawOp op, const CachedText& text, Point origin, bool antialias)
{
    op.kind = OpKind::Text;
    op.antialias = antialias;
    op.v[0] = origin.x, op.v[1] = origin.y;
    op.layout = text.layout;
    op.bounds = grow(text.extents.offset(origin.x, origin.y), 1.0);
    return op;
}

} // namespace

void DrawContext::drawString(const std::string& text, const Rect& rect, HAlign align, bool antialias)
{
    if (text.empty())
        return;
    // The cap height first: measuring it may refill the cache under a reference.
    const double cap = capHeight(font_);
    const CachedText& shaped = layoutCache().get(matrixFor(cr_, list_), antialias, font_, text);
    // Centres the cap height vertically. For a rect from 0 to 20 with a cap height of 7, the
    // baseline is 20 - (10 - 3.5) = 13.5, and the layout's top goes at 13.5 minus its ascent.
    const double baseline = rect.bottom - (rect.height() * 0.5 - cap * 0.5);
    double x = rect.left;
    if (align != HAlign::Left)
        x = align == HAlign::Right ? rect.right - shaped.width : rect.left + rect.width() * 0.5 - shaped.width * 0.5;
    emit(textOp(styled(), shaped, {x, baseline - shaped.ascent}, antialias));
}

void DrawContext::drawStringAt(const std::string& text, Point baseline, bool antialias)
{
    if (text.empty())
        return;
    const CachedText& shaped = layoutCache().get(matrixFor(cr_, list_), antialias, font_, text);
    // The ascent moves the layout up, so its first baseline lands on `baseline.y`.
    emit(textOp(styled(), shaped, {baseline.x, baseline.y - shaped.ascent}, antialias));
}

double DrawContext::stringWidth(const std::string& text)
{
    // Measures through the unscaled identity-matrix cache, so the width ignores the current zoom.
    return measureStringWidth(text, font_);
}

void DrawContext::saveState()
{
    DrawOp op;
    op.kind = OpKind::Save;
    emit(std::move(op));
}

void DrawContext::restoreState()
{
    DrawOp op;
    op.kind = OpKind::Restore;
    emit(std::move(op));
}

void DrawContext::clipRect(const Rect& rect)
{
    DrawOp op;
    op.kind = OpKind::Clip;
    op.v[0] = rect.left, op.v[1] = rect.top, op.v[2] = rect.right, op.v[3] = rect.bottom;
    emit(std::move(op));
}

double measureStringWidth(const std::string& text, const Font& font)
{
    if (text.empty())
        return 0.0;
    return measuredText(text, font).width;
}

double capHeight(const Font& font)
{
    // Cap height is proportional to the size: measure the ink of "H" once per face at a
    // reference size.
    constexpr double kReference = 100.0;
    // Keyed by the family after familyFor, so "Arial" and an empty family share one ratio. Entries
    // are never removed.
    static std::map<std::tuple<std::string, bool, bool>, double> ratios;
    const auto key = std::make_tuple(familyFor(font.family), font.bold, font.italic);
    auto it = ratios.find(key);
    if (it == ratios.end()) {
        Font probe = font;
        probe.size = kReference;
        double ratio = measuredText("H", probe).ink.height() / kReference;
        if (!(ratio > 0.2 && ratio < 1.5))
            ratio = 0.7; // no usable glyph: a typical sans-serif cap height
        it = ratios.emplace(key, ratio).first;
    }
    const double size = std::isfinite(font.size) && font.size > 0.0 ? font.size : 12.0;
    return it->second * size;
}

std::string resolvedFontFamily(const Font& font)
{
    // Asks the default font map which face it would really load for the description. The result is
    // empty when no font loads. The temporary context and font are released before returning.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    const FontDescPtr d = describe(font);
    std::string family;
    if (PangoFont* loaded = pango_font_map_load_font(map, context, d.get())) {
        PangoFontDescription* got = pango_font_describe(loaded);
        if (const char* f = pango_font_description_get_family(got))
            family = f;
        pango_font_description_free(got);
        g_object_unref(loaded);
    }
    g_object_unref(context);
    return family;
}

} // namespace r7qx::ui
