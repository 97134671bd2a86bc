// The editor without a host window: the processor and the controller in-process, connected as
// a host connects them, and the plug-in view opened on a headless window at a given interface
// scale, so its frame can be rendered to an image or a PNG file.
#pragma once

#include "editor/VectorQ44MEditor.h"
#include "host/HostContext.h"
#include "host/PlugFrame.h"
#include "plugin/Zundel.h"
#include "plugin/ZundelController.h"

#include <string>

namespace r7qx::tools {

class EditorSnapshot {
public:
    EditorSnapshot();
    ~EditorSnapshot();
    EditorSnapshot(const EditorSnapshot&) = delete;
    EditorSnapshot& operator=(const EditorSnapshot&) = delete;

    // A new view over the in-process controller: on a headless window, or on the X11 window
    // when it is attached to a host's window.
    Steinberg::IPtr<editor::VectorQ44MEditor> createView(bool headless);
    // Opens the editor headless at `scale` (0.5 to 2.0). False with a reason when it cannot.
    bool open(double scale, std::string& error);
    void close();

    Steinberg::Vst::ZundelController& controller() { return *controller_; }
    editor::VectorQ44MEditor* view() { return view_.get(); }
    ui::Frame* frame() { return view_ ? view_->frame() : nullptr; }
    // Runs the editor's idle tick `ticks` times (33 ms each), replies included.
    void idle(int ticks);
    // The host loop the in-process halves and their views run their timers on.
    host::RunLoop& runLoop() { return context_->runLoop(); }

private:
    Steinberg::IPtr<host::HostContext> context_;
    Steinberg::IPtr<Steinberg::Vst::Zundel> processor_;
    Steinberg::IPtr<Steinberg::Vst::ZundelController> controller_;
    Steinberg::IPtr<host::PlugFrame> plugFrame_;
    editor::SessionScaleStore scaleStore_;
    Steinberg::IPtr<editor::VectorQ44MEditor> view_;
};

} // namespace r7qx::tools
