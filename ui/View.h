// Views and controls of the editor's drawing layer. A view paints itself into a DrawContext and
// takes mouse and key input in view units; a control adds a tag, a normalized value and a
// listener that hears about user changes.
#pragma once

#include "ui/DrawContext.h"
#include "ui/Geometry.h"

#include <cstdint>

namespace r7qx::ui {

class Frame;

enum class WheelAxis { Vertical, Horizontal };

class View {
public:
    explicit View(const Rect& rect) : rect_(rect) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& viewSize() const { return rect_; }
    void setViewSize(const Rect& rect) { rect_ = rect; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    // A view that is not mouse-enabled is skipped by the frame's hit test.
    bool isMouseEnabled() const { return mouseEnabled_; }
    void setMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }

    // The frame this view is in, or nullptr.
    Frame* frame() const { return frame_; }
    // Asks for a repaint (every view draws again; a window redraws only what changed).
    void invalid();

    virtual void draw(DrawContext& context) { (void)context; }

    // Points are in view units of the frame's canvas. `buttons` carries buttons:: bits.
    virtual MouseResult onMouseDown(Point where, uint32_t buttons)
    {
        (void)where, (void)buttons;
        return MouseResult::NotHandled;
    }
    virtual MouseResult onMouseUp(Point where, uint32_t buttons)
    {
        (void)where, (void)buttons;
        return MouseResult::NotHandled;
    }
    virtual MouseResult onMouseMoved(Point where, uint32_t buttons)
    {
        (void)where, (void)buttons;
        return MouseResult::NotHandled;
    }
    // The press ended without a release (focus lost, window unmapped or removed).
    virtual void onMouseCancel() {}
    // `distance` > 0 for the wheel turned up (away from the user).
    virtual bool onWheel(Point where, WheelAxis axis, double distance, uint32_t buttons)
    {
        (void)where, (void)axis, (void)distance, (void)buttons;
        return false;
    }
    virtual bool onKeyDown(const KeyEvent& key)
    {
        (void)key;
        return false;
    }
    virtual void takeFocus() {}
    virtual void looseFocus() {}

private:
    friend class Frame;
    Rect rect_;
    bool visible_ = true;
    bool mouseEnabled_ = true;
    Frame* frame_ = nullptr;
};

class Control;

class IControlListener {
public:
    virtual ~IControlListener() = default;
    virtual void valueChanged(Control* control) = 0;
};

class Control : public View {
public:
    Control(const Rect& rect, IControlListener* listener, int32_t tag) : View(rect), listener_(listener), tag_(tag) {}

    int32_t tag() const { return tag_; }
    IControlListener* listener() const { return listener_; }
    void setListener(IControlListener* listener) { listener_ = listener; }

    // Normalized value in [0, 1]; non-finite values are ignored.
    virtual void setValueNormalized(double value);
    virtual double valueNormalized() const { return value_; }

    // Tells the listener that the user changed the control.
    void valueChanged();

protected:
    double value_ = 0.0;

private:
    IControlListener* listener_;
    int32_t tag_;
};

} // namespace r7qx::ui
