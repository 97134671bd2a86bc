// A native window that shows a frame and feeds it input. The editor's view drives it from the
// host's run loop: events when the connection's file descriptor is readable (and on every
// tick), a paint when the frame is dirty.
#pragma once

namespace r7qx::ui {

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    // The descriptor to watch for events, or -1 when there is none.
    virtual int eventDescriptor() const = 0;
    // Reads and dispatches every pending event, then paints once if anything asked for it.
    virtual void processEvents() = 0;
    // Paints now if the frame is dirty or the window was exposed.
    virtual void paintIfNeeded() = 0;
    // New size in device pixels.
    virtual void setSize(int width, int height) = 0;
    // Ends a press that is going on (the window is going away).
    virtual void cancelPress() = 0;
};

} // namespace r7qx::ui
