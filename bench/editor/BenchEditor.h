// The plug-in view opened on the editor benchmarks' fake controller, in a headless window, as a
// host opens and closes it.
#pragma once

#include "editor/VectorQ44MEditor.h"
#include "host/PlugFrame.h"
#include "host/RunLoop.h"
#include "tests/editor/EditorFakes.h"

#include <memory>

namespace r7qx::editor {

struct BenchEditor {
    test::FakeController controller;
    test::CountingScaleStore scaleStore;
    test::WindowLog windows;
    Steinberg::IPtr<host::RunLoop> runLoop = Steinberg::owned(new host::RunLoop);
    Steinberg::IPtr<host::PlugFrame> plugFrame = Steinberg::owned(new host::PlugFrame(runLoop));
    Steinberg::IPtr<VectorQ44MEditor> view;
    int parent = 0;

    void open()
    {
        view = Steinberg::owned(new VectorQ44MEditor(
            &controller, nullptr, &scaleStore, [this](ui::Frame& f, void*) -> std::unique_ptr<ui::PlatformWindow> {
                return std::make_unique<test::HeadlessWindow>(f, windows);
            }));
        view->setFrame(plugFrame);
        view->attached(&parent, Steinberg::kPlatformTypeX11EmbedWindowID);
    }
    void close()
    {
        view->removed();
        view = nullptr;
    }
};

} // namespace r7qx::editor
