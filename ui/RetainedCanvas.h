// The editor's back buffer: the frame's last paint kept as device pixels, with the display list
// that made it. An update records the frame anew (the views' draw code runs as always, so hit
// regions stay as built), compares the operations with the kept ones and redraws only the tiles
// where an operation appeared, went or changed. A new zoom or size redraws everything.
#pragma once

#include "ui/DisplayList.h"

#include <cstdint>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace r7qx::ui {

class Frame;

// An area in device pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

class RetainedCanvas {
public:
    static constexpr int kTile = 32; // device pixels

    RetainedCanvas() = default;
    ~RetainedCanvas();
    RetainedCanvas(const RetainedCanvas&) = delete;
    RetainedCanvas& operator=(const RetainedCanvas&) = delete;

    // Brings the back buffer up to date with `frame`; returns the areas that were redrawn
    // (none when nothing visible changed).
    const std::vector<PixelRect>& update(Frame& frame);
    // The next update redraws everything.
    void invalidate() { valid_ = false; }

    // The back buffer (RGB24), or nullptr before the first update.
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Operations drawn by the last update (for tests and measurements).
    size_t opsDrawn() const { return opsDrawn_; }

private:
    void markChanges();
    void mark(const Rect& bounds);
    void collectAreas();

    cairo_surface_t* surface_ = nullptr;
    int width_ = 0, height_ = 0;
    double zoom_ = 0.0;
    bool valid_ = false;
    DisplayList shown_, next_;
    int columns_ = 0, rows_ = 0;
    std::vector<uint8_t> tiles_;
    std::vector<PixelRect> areas_;
    std::vector<std::pair<uint64_t, uint32_t>> byHash_;
    std::vector<uint32_t> taken_;
    std::vector<uint8_t> matched_;
    size_t opsDrawn_ = 0;
};

} // namespace r7qx::ui
