// A window without a display, for rendering the editor to images and files: no events, and
// painting is left to whoever renders the frame.
#pragma once

#include "ui/PlatformWindow.h"

namespace r7qx::ui {

class HeadlessWindow : public PlatformWindow {
public:
    int eventDescriptor() const override { return -1; }
    void processEvents() override {}
    void paintIfNeeded() override {}
    void setSize(int, int) override {}
    void cancelPress() override {}
};

} // namespace r7qx::ui
