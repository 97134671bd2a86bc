#include "ui/RetainedCanvas.h"

#include "ui/Frame.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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
    const Rect canvas = frame.size();
    columns_ = (w + kTile - 1) / kTile;
    rows_ = (h + kTile - 1) / kTile;
    tiles_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
    if (valid_)
        markChanges();
    // Most of the window changed (or nothing is kept): everything, drawn in place as the whole
    // paint draws it.
    if (!valid_ || 2 * static_cast<size_t>(std::count(tiles_.begin(), tiles_.end(), 1)) > tiles_.size()) {
        cairo_t* cr = cairo_create(surface_);
        cairo_scale(cr, zoom_, zoom_);
        cairo_rectangle(cr, canvas.left, canvas.top, canvas.width(), canvas.height());
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        opsDrawn_ = next_.replay(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        areas_.assign(1, PixelRect{0, 0, w, h});
        valid_ = true;
        std::swap(shown_, next_);
        return areas_;
    }
    collectAreas();

    // Each area as the whole paint draws it: the black ground, then every operation that can
    // touch the area, in order, on a surface of its own that holds every slanted operation
    // whole (see DrawOp::slanted); only the area is copied in.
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
    const auto& before = shown_.ops();
    const auto& now = next_.ops();
    // What stayed the same at the start and at the end is skipped.
    const size_t shorter = std::min(before.size(), now.size());
    size_t head = 0, tail = 0;
    while (head < shorter && before[head].hash == now[head].hash)
        ++head;
    while (tail < shorter - head && before[before.size() - 1 - tail].hash == now[now.size() - 1 - tail].hash)
        ++tail;
    const size_t oldEnd = before.size() - tail, newEnd = now.size() - tail;
    if (oldEnd - head == newEnd - head) {
        // As many operations as before: each that differs from the one it replaces is damage,
        // where it was and where it is.
        for (size_t i = head; i < newEnd; ++i)
            if (before[i].hash != now[i].hash) {
                mark(before[i].bounds);
                mark(now[i].bounds);
            }
        return;
    }
    // Otherwise the kept operations by hash (and by order among equal ones): a new operation
    // that matches none, or one out of order (its stacking changed), is damage; so is every
    // kept operation left unmatched.
    byHash_.clear();
    for (size_t i = head; i < oldEnd; ++i)
        byHash_.emplace_back(before[i].hash, static_cast<uint32_t>(i));
    std::sort(byHash_.begin(), byHash_.end());
    taken_.assign(byHash_.size(), 0);
    matched_.assign(before.size(), 0);
    int64_t last = -1;
    for (size_t i = head; i < newEnd; ++i) {
        const DrawOp& op = now[i];
        const auto first = std::lower_bound(byHash_.begin(), byHash_.end(), std::make_pair(op.hash, uint32_t{0}));
        if (first == byHash_.end() || first->first != op.hash) {
            mark(op.bounds);
            continue;
        }
        const size_t group = static_cast<size_t>(first - byHash_.begin());
        const size_t at = group + taken_[group];
        if (at >= byHash_.size() || byHash_[at].first != op.hash) {
            mark(op.bounds);
            continue;
        }
        ++taken_[group];
        const uint32_t old = byHash_[at].second;
        matched_[old] = 1;
        if (static_cast<int64_t>(old) < last)
            mark(op.bounds);
        else
            last = old;
    }
    for (size_t i = head; i < oldEnd; ++i)
        if (!matched_[i])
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
