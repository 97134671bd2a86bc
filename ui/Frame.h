// The frame: owns the root views of one canvas, applies the zoom on output (a cairo scale) and
// removes it from input (device coordinates divided by the zoom), dispatches mouse, wheel and key
// events, synthesises double-clicks and keeps the keyboard focus. It paints into any cairo
// context, into an RGBA image or a PNG file, with or without a window.
#pragma once

#include "ui/DisplayList.h"
#include "ui/Geometry.h"
#include "ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace r7qx::ui {

// Straight (not premultiplied) RGBA bytes, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Color pixel(int x, int y) const;
};

class Frame {
public:
    // Two presses of the same button count as a double-click within these limits.
    static constexpr uint64_t kDoubleClickMs = 400;
    static constexpr double kDoubleClickDistance = 4.0; // device pixels

    explicit Frame(const Rect& size);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Adds a root view on top of the others; the frame owns it.
    View* addView(std::unique_ptr<View> view);
    template <class T, class... Args>
    T* emplaceView(Args&&... args)
    {
        return static_cast<T*>(addView(std::make_unique<T>(std::forward<Args>(args)...)));
    }
    // Removes and destroys a root view. Returns false when it is not in the frame.
    bool removeView(View* view);
    int viewCount() const { return static_cast<int>(views_.size()); }

    const Rect& size() const { return size_; }
    // Accepts finite zooms in [0.25, 4]; returns false and keeps the old zoom otherwise.
    bool setZoom(double zoom);
    double zoom() const { return zoom_; }
    // Size in device pixels: the canvas size times the zoom, truncated.
    int deviceWidth() const;
    int deviceHeight() const;

    // Input in device pixels. `timeMs` is any monotonic millisecond clock (for double-clicks).
    MouseResult mouseDown(Point device, uint32_t buttons, uint64_t timeMs);
    MouseResult mouseUp(Point device, uint32_t buttons);
    MouseResult mouseMoved(Point device, uint32_t buttons);
    // Ends a press without a release; does nothing when no press is going on.
    void mouseCancel();
    bool wheel(Point device, WheelAxis axis, double distance, uint32_t buttons);
    // Goes to the focus view; false when nobody takes it.
    bool keyDown(const KeyEvent& key);
    bool isMousePressed() const { return pressed_ != nullptr; }
    // Where the pointer was last seen (device pixels), for wheel events that come without one.
    Point lastMousePosition() const { return lastMouse_; }

    View* focusView() const { return focus_; }
    // Moves the keyboard focus: the old view hears looseFocus, the new one takeFocus, and the
    // focus handler runs (a window takes the keyboard while a view has the focus and gives it
    // back when none has).
    void setFocusView(View* view);
    // Forgets the focus view without telling it (used by a view that is being destroyed).
    void clearFocusSilently() { focus_ = nullptr; }
    void setFocusRequestHandler(std::function<void()> handler) { onFocusRequest_ = std::move(handler); }

    // Repaint requests: invalidate marks the canvas dirty and calls the invalidation handler.
    void invalidate();
    bool isDirty() const { return dirty_; }
    void setInvalidationHandler(std::function<void()> handler) { onInvalidate_ = std::move(handler); }

    // Paints the canvas at the zoom into `cr`, whose origin is the canvas' top left device
    // pixel. Clears the dirty mark.
    void paint(cairo_t* cr);
    // Records what paint draws after the zoom and the black ground: the visible views, each
    // with a context of its own. Clears the dirty mark.
    void record(DisplayList& list);
    Image render();
    bool writePng(const std::string& path);

private:
    template <class Target>
    void drawViews(Target& target);
    Point toView(Point device) const { return {device.x / zoom_, device.y / zoom_}; }
    View* viewAt(Point where, size_t below) const;

    Rect size_;
    double zoom_ = 1.0;
    std::vector<std::unique_ptr<View>> views_;
    View* pressed_ = nullptr;
    View* focus_ = nullptr;
    bool dirty_ = true;
    bool painting_ = false;
    Point lastMouse_;
    std::function<void()> onInvalidate_;
    std::function<void()> onFocusRequest_;

    // Double-click synthesis.
    uint32_t lastButton_ = 0;
    uint64_t lastDownMs_ = 0;
    Point lastDown_;
    bool lastWasDouble_ = false;
    bool haveLastDown_ = false;
};

} // namespace r7qx::ui
