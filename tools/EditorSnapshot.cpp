/*
 * Runs the plug-in's processor and controller in this process under one host context, initialized
 * and connected both ways, with the controller loaded from the processor's state as a host would
 * do it. Views are made over the controller with the shared scale store and are attached to a
 * frame bound to the context's run loop. open replaces any view already open; idle advances that
 * loop by hand, with no real waiting. The destructor closes the view before disconnecting and
 * terminating the controller and then the processor.
 */
#include "tools/EditorSnapshot.h"

#include "ui/HeadlessWindow.h"

#include "public.sdk/source/common/memorystream.h"

namespace r7qx::tools {

using namespace Steinberg;

EditorSnapshot::EditorSnapshot()
{
    context_ = owned(new host::HostContext("R7QX Snapshot", true));
    processor_ = owned(new Vst::Zundel);
    controller_ = owned(new Vst::ZundelController);
    processor_->initialize(context_);
    controller_->initialize(context_);
    processor_->connect(controller_);
    controller_->connect(processor_);
    // The controller starts from the processor's state, as in a host.
    IPtr<MemoryStream> state = owned(new MemoryStream);
    if (processor_->getState(state) == kResultOk) {
        // getState leaves the stream at its end, and setComponentState reads from the current
        // position, so the seek back is needed.
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        controller_->setComponentState(state);
    }
    plugFrame_ = owned(new host::PlugFrame(&context_->runLoop()));
}

EditorSnapshot::~EditorSnapshot()
{
    close();
    processor_->disconnect(controller_);
    controller_->disconnect(processor_);
    controller_->terminate();
    processor_->terminate();
}

bool EditorSnapshot::open(double scale, std::string& error)
{
    close();
    if (!(scale >= 0.5 && scale <= 2.0)) {
        error = "the scale must lie between 0.5 and 2.0";
        return false;
    }
    // Stored before the view is made, because the view reads the scale from the store it is given.
    scaleStore_.saveInterfaceScale(scale);
    view_ = createView(true);
    view_->setFrame(plugFrame_);
    // The headless window factory ignores the handle it is given, so this only has to be a valid
    // address.
    static int parent = 0;
    if (view_->attached(&parent, kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        error = "the editor did not open";
        view_ = nullptr;
        return false;
    }
    return true;
}

IPtr<editor::VectorQ44MEditor> EditorSnapshot::createView(bool headless)
{
    editor::VectorQ44MEditor::WindowFactory factory;
    if (headless)
        factory = [](ui::Frame&, void*) { return std::make_unique<ui::HeadlessWindow>(); };
    return owned(new editor::VectorQ44MEditor(controller_->editorController(),
                                              static_cast<Vst::IEditController*>(controller_.get()), &scaleStore_,
                                              std::move(factory)));
}

void EditorSnapshot::close()
{
    if (!view_)
        return;
    view_->removed();
    view_->setFrame(nullptr);
    view_ = nullptr;
}

void EditorSnapshot::idle(int ticks)
{
    // Each tick moves the loop's clock on by kIdleMs, so the timers due in that time fire at once.
    for (int i = 0; i < ticks; ++i)
        context_->runLoop().advance(editor::VectorQ44MEditor::kIdleMs);
}

} // namespace r7qx::tools
