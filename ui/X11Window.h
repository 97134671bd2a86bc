// The frame in an X11 child window of a host's window: its own X connection, an XEmbed client
// (version 0) that also works in hosts that only reparent, Expose and ConfigureNotify repaints
// coalesced to one paint per turn and none while the window cannot be seen (unmapped, a host
// window above it unmapped, or fully covered), events read without waiting for the server,
// pointer and key input mapped to the frame (buttons 1/2/3, wheel 4/5 and 6/7, extra buttons
// 8/9; Shift, Control, Alt), a press cancelled on focus loss or unmap, and a field's edit that
// keeps the keyboard while the focus only moves between the embedded window and ours.
#pragma once

#include "ui/Frame.h"
#include "ui/PlatformWindow.h"

#include <cstdint>
#include <memory>

namespace r7qx::ui {

class X11Window : public PlatformWindow {
public:
    // Creates the window as a child of `parent` (an X window id), sized to the frame's device
    // size, as an XEmbed client: an embedder that speaks XEmbed maps it, otherwise it maps itself
    // after a short while. `display` names the X display (nullptr: $DISPLAY). nullptr when there is no
    // X server or the parent is not a window.
    static std::unique_ptr<X11Window> create(Frame& frame, unsigned long parent, const char* display = nullptr);
    ~X11Window() override;

    int eventDescriptor() const override;
    void processEvents() override;
    void paintIfNeeded() override;
    void setSize(int width, int height) override;
    void cancelPress() override;

    // The window that shows the frame (always the frame's size) and takes input.
    unsigned long windowId() const;
    // The window the host embeds: the XEmbed client, parent of windowId().
    unsigned long embeddedWindowId() const;
    // Paints made so far.
    uint64_t paintCount() const;
    // Whether a paint could be seen now, as far as the events read so far tell: both windows
    // mapped, every window above them mapped, the inner one not fully covered.
    bool canBeSeen() const;
    // Whether the host has embedded the window through XEmbed.
    bool speaksXEmbed() const;

private:
    struct Impl;
    explicit X11Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace r7qx::ui
