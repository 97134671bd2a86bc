// Puts the frame on an X window at the cost of what changed: the frame is kept in a back buffer
// (RetainedCanvas) that redraws only changed tiles, and only those tiles go to the X server,
// through MIT-SHM when the server offers it and the window is 24-bit true colour, else
// XPutImage, else cairo-xlib. A turn where nothing visible changed sends nothing. It never waits
// for the X server after the shared segment is set up: while the server still reads the segment,
// the areas are kept for a later turn.
#pragma once

#include "ui/RetainedCanvas.h"

#include <cstdint>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;

namespace r7qx::ui {

class Frame;

class X11Presenter {
public:
    enum class Path { SharedMemory, PutImage, Cairo };

    struct Stats {
        uint64_t presents = 0; // turns that sent something
        uint64_t areas = 0;    // rectangles sent
        uint64_t pixels = 0;   // pixels sent
    };

    // `visual` is the window's Visual*. `allowSharedMemory` false keeps to XPutImage.
    X11Presenter(Display* display, unsigned long window, void* visual, bool allowSharedMemory = true);
    ~X11Presenter();
    X11Presenter(const X11Presenter&) = delete;
    X11Presenter& operator=(const X11Presenter&) = delete;

    // Brings the back buffer up to date with `frame` and sends what changed; `whole` sends the
    // whole window (it was exposed or resized).
    void present(Frame& frame, bool whole);
    // Areas wait for the server to finish reading the shared segment.
    bool hasPending() const { return !pending_.empty(); }

    Path path() const { return path_; }
    const Stats& stats() const { return stats_; }

private:
    struct Shared;
    bool segmentBusy();
    bool makeSegment(int width, int height);
    void send(const std::vector<PixelRect>& areas);

    Display* display_;
    unsigned long window_;
    void* visual_;
    int depth_ = 0;
    Path path_ = Path::Cairo;
    void* gc_ = nullptr;
    RetainedCanvas canvas_;
    std::unique_ptr<Shared> shared_;
    unsigned long lastPut_ = 0;
    std::vector<PixelRect> pending_;
    Stats stats_;
};

} // namespace r7qx::ui
