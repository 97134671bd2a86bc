#include "ui/RetainedCanvas.h"

#include "ui/Frame.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace r7qx::ui {

RetainedCanvas::~RetainedCanvas()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

const std::vector<PixelRect>& RetainedCanvas::update(Frame& frame)
{
    areas_.clear();
    opsDrawn_ = 0;
    const int w = frame.deviceWidth(), h = frame.deviceHeight();
    frame.record(next_);
    if (w <= 0 || h <= 0)
        return areas_;
    if (!surface_ || w != width_ || h != height_ || frame.zoom() != zoom_) {
        if (surface_)
            cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        width_ = w;
        height_ = h;
        zoom_ = frame.zoom();
        valid_ = false;
    }
    columns_ = (w + kTile - 1) / kTile;
    rows_ = (h + kTile - 1) / kTile;
    tiles_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), valid_ ? 0 : 1);
    if (valid_)
        markChanges();
    collectAreas();

    // Each area as the whole paint draws it: the black ground, then every operation that can
    // touch the area, in order, on a surface of its own that holds every slanted operation
    // whole (see DrawOp::slanted); only the area is copied in.
    const Rect canvas = frame.size();
    cairo_surface_flush(surface_);
    unsigned char* target = cairo_image_surface_get_data(surface_);
    const int targetStride = cairo_image_surface_get_stride(surface_);
    for (const PixelRect& a : areas_) {
        const Rect area(a.x / zoom_, a.y / zoom_, (a.x + a.width) / zoom_, (a.y + a.height) / zoom_);
        const Rect reach = next_.reach(area);
        const int x0 = std::clamp(static_cast<int>(std::floor(reach.left * zoom_)) - 1, 0, a.x);
        const int y0 = std::clamp(static_cast<int>(std::floor(reach.top * zoom_)) - 1, 0, a.y);
        const int x1 = std::clamp(static_cast<int>(std::ceil(reach.right * zoom_)) + 1, a.x + a.width, width_);
        const int y1 = std::clamp(static_cast<int>(std::ceil(reach.bottom * zoom_)) + 1, a.y + a.height, height_);
        cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_RGB24, x1 - x0, y1 - y0);
        cairo_t* cr = cairo_create(part);
        cairo_translate(cr, -x0, -y0);
        cairo_scale(cr, zoom_, zoom_);
        cairo_rectangle(cr, canvas.left, canvas.top, canvas.width(), canvas.height());
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        opsDrawn_ += next_.replay(cr, &area);
        cairo_destroy(cr);
        cairo_surface_flush(part);
        const unsigned char* from = cairo_image_surface_get_data(part);
        const int fromStride = cairo_image_surface_get_stride(part);
        for (int y = 0; y < a.height; ++y)
            std::memcpy(target + static_cast<size_t>(a.y + y) * static_cast<size_t>(targetStride) +
                            static_cast<size_t>(a.x) * 4,
                        from + static_cast<size_t>(a.y - y0 + y) * static_cast<size_t>(fromStride) +
                            static_cast<size_t>(a.x - x0) * 4,
                        static_cast<size_t>(a.width) * 4);
        cairo_surface_destroy(part);
    }
    cairo_surface_mark_dirty(surface_);
    cairo_surface_flush(surface_);
    valid_ = true;
    std::swap(shown_, next_);
    return areas_;
}

void RetainedCanvas::mark(const Rect& bounds)
{
    if (bounds.empty())
        return;
    // Two pixels more on each side: antialiased edges and rounding of the zoom.
    const int x0 = std::max(static_cast<int>(std::floor(bounds.left * zoom_)) - 2, 0);
    const int y0 = std::max(static_cast<int>(std::floor(bounds.top * zoom_)) - 2, 0);
    const int x1 = std::min(static_cast<int>(std::ceil(bounds.right * zoom_)) + 2, width_);
    const int y1 = std::min(static_cast<int>(std::ceil(bounds.bottom * zoom_)) + 2, height_);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int ty = y0 / kTile; ty <= (y1 - 1) / kTile; ++ty)
        for (int tx = x0 / kTile; tx <= (x1 - 1) / kTile; ++tx)
            tiles_[static_cast<size_t>(ty) * static_cast<size_t>(columns_) + static_cast<size_t>(tx)] = 1;
}

void RetainedCanvas::markChanges()
{
    // The kept operations by their hash and how many came before with the same hash. A new
    // operation that matches none, or matches one out of order (its stacking changed), is
    // damage; so is every kept operation left unmatched.
    const auto& before = shown_.ops();
    const auto& now = next_.ops();
    std::unordered_map<uint64_t, std::vector<uint32_t>> where;
    where.reserve(before.size());
    for (uint32_t i = 0; i < before.size(); ++i)
        where[before[i].hash].push_back(i);
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(now.size());
    std::vector<uint8_t> matched(before.size(), 0);
    int64_t last = -1;
    for (const DrawOp& op : now) {
        const uint32_t n = seen[op.hash]++;
        auto it = where.find(op.hash);
        if (it == where.end() || n >= it->second.size()) {
            mark(op.bounds);
            continue;
        }
        const uint32_t old = it->second[n];
        matched[old] = 1;
        if (static_cast<int64_t>(old) < last)
            mark(op.bounds);
        else
            last = old;
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!matched[i])
            mark(before[i].bounds);
}

void RetainedCanvas::collectAreas()
{
    // Runs of marked tiles in each row, a run joined with the one above it when they span the
    // same columns.
    std::vector<PixelRect> row;
    for (int ty = 0; ty < rows_; ++ty) {
        row.clear();
        for (int tx = 0; tx < columns_;) {
            if (!tiles_[static_cast<size_t>(ty) * static_cast<size_t>(columns_) + static_cast<size_t>(tx)]) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < columns_ &&
                   tiles_[static_cast<size_t>(ty) * static_cast<size_t>(columns_) + static_cast<size_t>(end)])
                ++end;
            const int x = tx * kTile, y = ty * kTile;
            row.push_back({x, y, std::min(end * kTile, width_) - x, std::min(y + kTile, height_) - y});
            tx = end;
        }
        for (PixelRect& r : row) {
            auto above = std::find_if(areas_.begin(), areas_.end(), [&r](const PixelRect& a) {
                return a.x == r.x && a.width == r.width && a.y + a.height == r.y;
            });
            if (above != areas_.end()) {
                above->height += r.height;
                r.width = 0;
            }
        }
        for (const PixelRect& r : row)
            if (r.width > 0)
                areas_.push_back(r);
    }
}

} // namespace r7qx::ui
