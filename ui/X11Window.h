// The frame in an X11 child window of a host's window: its own X connection, Expose and
// ConfigureNotify repaints coalesced to one paint per turn, pointer and key input mapped to the
// frame (buttons 1/2/3, wheel 4/5 and 6/7, extra buttons 8/9; Shift, Control, Alt), and a
// press cancelled on focus loss or unmap.
#pragma once

#include "ui/Frame.h"
#include "ui/PlatformWindow.h"

#include <memory>

namespace r7qx::ui {

class X11Window : public PlatformWindow {
public:
    // Creates and maps the window as a child of `parent` (an X window id), sized to the frame's
    // device size. `display` names the X display (nullptr: $DISPLAY). nullptr when there is no
    // X server or the parent is not a window.
    static std::unique_ptr<X11Window> create(Frame& frame, unsigned long parent, const char* display = nullptr);
    ~X11Window() override;

    int eventDescriptor() const override;
    void processEvents() override;
    void paintIfNeeded() override;
    void setSize(int width, int height) override;
    void cancelPress() override;

    unsigned long windowId() const;

private:
    struct Impl;
    explicit X11Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace r7qx::ui
