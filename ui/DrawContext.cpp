#include "ui/DrawContext.h"

#include "ui/Utf8.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace r7qx::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

void setSource(cairo_t* cr, Color c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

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

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

LayoutPtr makeLayout(cairo_t* cr, const std::string& text, const Font& font, bool antialias)
{
    setTextOptions(cr, antialias);
    LayoutPtr layout(pango_cairo_create_layout(cr));
    // Fractional glyph positions: widths scale exactly with the zoom.
    pango_context_set_round_glyph_positions(pango_layout_get_context(layout.get()), FALSE);
    pango_layout_context_changed(layout.get());
    const FontDescPtr d = describe(font);
    pango_layout_set_font_description(layout.get(), d.get());
    const std::string clean = sanitizeUtf8(text);
    pango_layout_set_text(layout.get(), clean.data(), static_cast<int>(clean.size()));
    return layout;
}

// A scratch context for measuring outside a paint, freed when the module unloads (a host
// may load and unload the plug-in many times).
cairo_t* measureContext()
{
    struct Scratch {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Scratch()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    };
    static Scratch scratch;
    return scratch.cr;
}

double layoutWidth(PangoLayout* layout)
{
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical.width / static_cast<double>(PANGO_SCALE);
}

} // namespace

DrawContext::DrawContext(cairo_t* cr) : cr_(cr)
{
    cairo_save(cr_);
}

DrawContext::~DrawContext()
{
    cairo_restore(cr_);
}

void DrawContext::applyStyle(DrawStyle style, bool closedPath)
{
    if (closedPath && style != DrawStyle::Stroked) {
        setSource(cr_, fill_);
        if (style == DrawStyle::FilledAndStroked)
            cairo_fill_preserve(cr_);
        else
            cairo_fill(cr_);
    }
    if (style != DrawStyle::Filled) {
        setSource(cr_, frame_);
        cairo_set_line_width(cr_, lineWidth_);
        cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
}

void DrawContext::drawLine(Point from, Point to)
{
    cairo_new_path(cr_);
    cairo_move_to(cr_, from.x, from.y);
    cairo_line_to(cr_, to.x, to.y);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    applyStyle(DrawStyle::Stroked, false);
}

void DrawContext::drawPolygon(const std::vector<Point>& points, DrawStyle style, bool closed)
{
    if (points.size() < 2)
        return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr_, points[i].x, points[i].y);
    if (closed)
        cairo_close_path(cr_);
    applyStyle(style, closed);
}

void DrawContext::drawRect(const Rect& rect, DrawStyle style)
{
    cairo_new_path(cr_);
    if (style != DrawStyle::Stroked) {
        cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
        setSource(cr_, fill_);
        cairo_fill(cr_);
    }
    if (style != DrawStyle::Filled) {
        // The outline lies inside the rectangle, so a 1-unit frame covers whole pixels.
        const double h = lineWidth_ * 0.5;
        cairo_rectangle(cr_, rect.left + h, rect.top + h, rect.width() - lineWidth_, rect.height() - lineWidth_);
        applyStyle(DrawStyle::Stroked, true);
    }
}

void DrawContext::drawRoundRect(const Rect& rect, double radius, DrawStyle style)
{
    if (rect.empty())
        return;
    radius = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) * 0.5));
    const double l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    cairo_new_path(cr_);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, r - radius, t + radius, radius, -kPi / 2, 0);
    cairo_arc(cr_, r - radius, b - radius, radius, 0, kPi / 2);
    cairo_arc(cr_, l + radius, b - radius, radius, kPi / 2, kPi);
    cairo_arc(cr_, l + radius, t + radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr_);
    applyStyle(style, true);
}

void DrawContext::drawEllipse(const Rect& rect, DrawStyle style)
{
    if (rect.empty())
        return;
    cairo_new_path(cr_);
    cairo_save(cr_);
    const Point c = rect.center();
    cairo_translate(cr_, c.x, c.y);
    cairo_scale(cr_, rect.width() * 0.5, rect.height() * 0.5);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr_);
    applyStyle(style, true);
}

void DrawContext::drawArc(const Rect& rect, double startDegrees, double endDegrees, DrawStyle style)
{
    if (rect.empty())
        return;
    const Point c = rect.center();
    cairo_new_path(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, c.x, c.y);
    cairo_scale(cr_, rect.width() * 0.5, rect.height() * 0.5);
    if (style != DrawStyle::Stroked)
        cairo_move_to(cr_, 0, 0);
    cairo_arc(cr_, 0, 0, 1, startDegrees * kPi / 180.0, endDegrees * kPi / 180.0);
    if (style != DrawStyle::Stroked)
        cairo_close_path(cr_);
    cairo_restore(cr_);
    applyStyle(style, style != DrawStyle::Stroked);
}

void DrawContext::drawString(const std::string& text, const Rect& rect, HAlign align, bool antialias)
{
    if (text.empty())
        return;
    cairo_save(cr_);
    LayoutPtr layout = makeLayout(cr_, text, font_, antialias);
    const double cap = capHeight(font_);
    const double baseline = rect.bottom - (rect.height() * 0.5 - cap * 0.5);
    double x = rect.left;
    if (align != HAlign::Left) {
        const double width = layoutWidth(layout.get());
        x = align == HAlign::Right ? rect.right - width : rect.left + rect.width() * 0.5 - width * 0.5;
    }
    const double ascent = pango_layout_get_baseline(layout.get()) / static_cast<double>(PANGO_SCALE);
    setSource(cr_, fontColor_);
    cairo_move_to(cr_, x, baseline - ascent);
    pango_cairo_show_layout(cr_, layout.get());
    cairo_restore(cr_);
}

void DrawContext::drawStringAt(const std::string& text, Point baseline, bool antialias)
{
    if (text.empty())
        return;
    cairo_save(cr_);
    LayoutPtr layout = makeLayout(cr_, text, font_, antialias);
    const double ascent = pango_layout_get_baseline(layout.get()) / static_cast<double>(PANGO_SCALE);
    setSource(cr_, fontColor_);
    cairo_move_to(cr_, baseline.x, baseline.y - ascent);
    pango_cairo_show_layout(cr_, layout.get());
    cairo_restore(cr_);
}

double DrawContext::stringWidth(const std::string& text)
{
    return measureStringWidth(text, font_);
}

void DrawContext::saveState()
{
    cairo_save(cr_);
}

void DrawContext::restoreState()
{
    cairo_restore(cr_);
}

void DrawContext::clipRect(const Rect& rect)
{
    cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cr_);
}

double measureStringWidth(const std::string& text, const Font& font)
{
    if (text.empty())
        return 0.0;
    cairo_t* cr = measureContext();
    LayoutPtr layout = makeLayout(cr, text, font, true);
    return layoutWidth(layout.get());
}

double capHeight(const Font& font)
{
    // Cap height is proportional to the size: measure the ink of "H" once per face at a
    // reference size.
    constexpr double kReference = 100.0;
    static std::map<std::tuple<std::string, bool, bool>, double> ratios;
    const auto key = std::make_tuple(familyFor(font.family), font.bold, font.italic);
    auto it = ratios.find(key);
    if (it == ratios.end()) {
        Font probe = font;
        probe.size = kReference;
        LayoutPtr layout = makeLayout(measureContext(), "H", probe, true);
        PangoRectangle ink{};
        pango_layout_get_extents(layout.get(), &ink, nullptr);
        double ratio = ink.height / static_cast<double>(PANGO_SCALE) / kReference;
        if (!(ratio > 0.2 && ratio < 1.5))
            ratio = 0.7; // no usable glyph: a typical sans-serif cap height
        it = ratios.emplace(key, ratio).first;
    }
    const double size = std::isfinite(font.size) && font.size > 0.0 ? font.size : 12.0;
    return it->second * size;
}

std::string resolvedFontFamily(const Font& font)
{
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
