/*
 * Keeps a stack of owned views and routes input to them. A mouse press goes to the topmost
 * visible, mouse-enabled view under the point and falls through to lower views while each
 * declines. The view that handles the press then gets every move and the release until mouseUp or
 * mouseCancel. Keys go only to the focus view. Views draw in adding order, so later ones lie on
 * top, either into cairo under the zoom or into a display list. render and writePng paint
 * offscreen at device size.
 */
#include "ui/Frame.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace r7qx::ui {

// Out-of-range coordinates give a default Color. Pixels are row-major, four bytes each: with width
// 10, (3, 2) starts at (2*10+3)*4 = 92.
Color Image::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

Frame::Frame(const Rect& size) : size_(size) {}

// Each view's frame_ is cleared before pop_back destroys it, so its destructor sees no frame.
Frame::~Frame()
{
    pressed_ = nullptr;
    focus_ = nullptr;
    // Views go in reverse order of adding (controls above the panel first).
    while (!views_.empty()) {
        views_.back()->frame_ = nullptr;
        views_.pop_back();
    }
}

// A null view adds nothing and returns nullptr; the frame keeps ownership of the returned view.
View* Frame::addView(std::unique_ptr<View> view)
{
    if (!view)
        return nullptr;
    view->frame_ = this;
    views_.push_back(std::move(view));
    invalidate();
    return views_.back().get();
}

// A pressed view gets onMouseCancel and loses focus before it is erased, and it is destroyed with
// frame_ already null. Returns false for a view this frame does not hold.
bool Frame::removeView(View* view)
{
    auto it = std::find_if(views_.begin(), views_.end(), [view](const auto& v) { return v.get() == view; });
    if (it == views_.end())
        return false;
    if (pressed_ == view) {
        pressed_ = nullptr;
        view->onMouseCancel();
    }
    if (focus_ == view)
        setFocusView(nullptr);
    std::unique_ptr<View> gone = std::move(*it);
    views_.erase(it);
    gone->frame_ = nullptr;
    gone.reset();
    invalidate();
    return true;
}

// Accepts 0.25 to 4.0 inclusive; NaN, infinity or anything outside leaves the zoom unchanged.
bool Frame::setZoom(double zoom)
{
    if (!std::isfinite(zoom) || zoom < 0.25 || zoom > 4.0)
        return false;
    zoom_ = zoom;
    invalidate();
    return true;
}

// Truncates: width 101 at zoom 1.5 gives 151.5, so 151.
int Frame::deviceWidth() const
{
    return static_cast<int>(size_.width() * zoom_);
}

int Frame::deviceHeight() const
{
    return static_cast<int>(size_.height() * zoom_);
}

// Scans indices below `below` from the top down, with `below` clamped to the view count; 0 finds
// nothing.
View* Frame::viewAt(Point where, size_t below) const
{
    for (size_t i = std::min(below, views_.size()); i-- > 0;) {
        View* v = views_[i].get();
        if (v->isVisible() && v->isMouseEnabled() && v->viewSize().contains(where))
            return v;
    }
    return nullptr;
}

// A press is a double click when it uses the same button as the last one, lands within
// kDoubleClickMs and kDoubleClickDistance device units of it, and the last press was not itself a
// double. A third quick press is therefore single again. The time check keeps the unsigned
// subtraction from wrapping when time goes backwards.
MouseResult Frame::mouseDown(Point device, uint32_t buttons, uint64_t timeMs)
{
    lastMouse_ = device;
    const uint32_t button = buttons & buttons::kMouseButtons;
    // Any incoming double-click bit is dropped so only the test below sets it.
    buttons &= ~buttons::kDoubleClick;
    if (haveLastDown_ && !lastWasDouble_ && button == lastButton_ && timeMs >= lastDownMs_ &&
        timeMs - lastDownMs_ <= kDoubleClickMs && std::fabs(device.x - lastDown_.x) <= kDoubleClickDistance &&
        std::fabs(device.y - lastDown_.y) <= kDoubleClickDistance) {
        buttons |= buttons::kDoubleClick;
        lastWasDouble_ = true;
    } else {
        lastWasDouble_ = false;
    }
    haveLastDown_ = true;
    lastButton_ = button;
    lastDownMs_ = timeMs;
    lastDown_ = device;

    // A second button pressed during a press goes to the view that has the press.
    if (pressed_)
        return pressed_->onMouseDown(toView(device), buttons);

    const Point where = toView(device);
    size_t below = views_.size();
    View* target = nullptr;
    // When a view declines, `below` becomes its index so the next search covers only lower views.
    // If the handler removed the view, `below` stays 0 and the loop ends.
    while ((target = viewAt(where, below)) != nullptr) {
        if (focus_ && focus_ != target)
            setFocusView(nullptr);
        if (target->onMouseDown(where, buttons) == MouseResult::Handled) {
            // The handler may have removed the view; keep the press only on a live view.
            for (const auto& v : views_)
                if (v.get() == target)
                    pressed_ = target;
            return MouseResult::Handled;
        }
        below = 0;
        for (size_t i = 0; i < views_.size(); ++i)
            if (views_[i].get() == target)
                below = i;
    }
    // A press that no view handles clears focus.
    if (focus_)
        setFocusView(nullptr);
    return MouseResult::NotHandled;
}

MouseResult Frame::mouseUp(Point device, uint32_t buttons)
{
    lastMouse_ = device;
    // pressed_ is cleared before the call, so the handler may start a new press.
    View* target = pressed_;
    pressed_ = nullptr;
    if (!target)
        return MouseResult::NotHandled;
    return target->onMouseUp(toView(device), buttons);
}

MouseResult Frame::mouseMoved(Point device, uint32_t buttons)
{
    lastMouse_ = device;
    const Point where = toView(device);
    // While a press is held, moves go to the pressed view even outside its rectangle. Otherwise
    // only the topmost hit view is asked, with no fall-through.
    if (pressed_)
        return pressed_->onMouseMoved(where, buttons);
    if (View* v = viewAt(where, views_.size()))
        return v->onMouseMoved(where, buttons);
    return MouseResult::NotHandled;
}

void Frame::mouseCancel()
{
    View* target = pressed_;
    pressed_ = nullptr;
    if (target)
        target->onMouseCancel();
}

// Unlike moves, a wheel event is offered to each hit view from the top down until one returns
// true. A non-finite distance is ignored.
bool Frame::wheel(Point device, WheelAxis axis, double distance, uint32_t buttons)
{
    if (!std::isfinite(distance))
        return false;
    const Point where = toView(device);
    for (size_t i = views_.size(); i-- > 0;) {
        View* v = views_[i].get();
        if (v->isVisible() && v->isMouseEnabled() && v->viewSize().contains(where) &&
            v->onWheel(where, axis, distance, buttons))
            return true;
    }
    return false;
}

bool Frame::keyDown(const KeyEvent& key)
{
    return focus_ ? focus_->onKeyDown(key) : false;
}

void Frame::setFocusView(View* view)
{
    if (view == focus_)
        return;
    // focus_ is checked again after looseFocus because that callback may move focus itself.
    // takeFocus and onFocusRequest_ run only while the requested view, which may be null, is still
    // the focus.
    View* old = focus_;
    focus_ = view;
    if (old)
        old->looseFocus();
    if (focus_ == view && view)
        view->takeFocus();
    if (focus_ == view && onFocusRequest_)
        onFocusRequest_();
    invalidate();
}

void Frame::invalidate()
{
    dirty_ = true;
    // During drawViews the callback is held back, and dirty_ is cleared when drawing ends.
    if (onInvalidate_ && !painting_)
        onInvalidate_();
}

void Frame::paint(cairo_t* cr)
{
    // The scale lets views draw in view units. The frame rectangle is clipped and filled black
    // before any view draws.
    cairo_save(cr);
    cairo_scale(cr, zoom_, zoom_);
    cairo_rectangle(cr, size_.left, size_.top, size_.width(), size_.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    drawViews(cr);
    cairo_restore(cr);
}

void Frame::record(DisplayList& list)
{
    // The list is cleared and given the zoom, and views are recorded unscaled.
    list.clear(zoom_);
    drawViews(list);
}

template <class Target>
void Frame::drawViews(Target& target)
{
    painting_ = true;
    for (size_t i = 0; i < views_.size(); ++i) {
        View* v = views_[i].get();
        if (!v->isVisible())
            continue;
        // A fresh context for each view means colours, font and line width start from the defaults
        // every time.
        DrawContext context(target);
        v->draw(context);
    }
    painting_ = false;
    dirty_ = false;
}

Image Frame::render()
{
    Image image;
    const int w = deviceWidth(), h = deviceHeight();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // If surface creation fails, the result is an empty image with width and height 0.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return image;
    }
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    // Flush before reading the pixel memory directly.
    cairo_surface_flush(surface);
    image.width = w;
    image.height = h;
    image.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
        uint8_t* out = image.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            // ARGB32 words hold alpha in the top byte with colours premultiplied. Unpremultiplying
            // rounds: a = 128, c = 64 gives (16320+64)/128 = 128.
            const uint32_t a = p >> 24;
            auto unpremultiply = [a](uint32_t c) -> uint8_t {
                return static_cast<uint8_t>(a == 0 ? 0 : (a == 255 ? c : (c * 255 + a / 2) / a));
            };
            out[x * 4 + 0] = unpremultiply((p >> 16) & 0xFF);
            out[x * 4 + 1] = unpremultiply((p >> 8) & 0xFF);
            out[x * 4 + 2] = unpremultiply(p & 0xFF);
            out[x * 4 + 3] = static_cast<uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

// Paints as render does; returns false if the surface cannot be created or the PNG write fails.
bool Frame::writePng(const std::string& path)
{
    const int w = deviceWidth(), h = deviceHeight();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace r7qx::ui
