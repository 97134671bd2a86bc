// The plug-in's view: an IPlugView that a Linux host embeds in its window (X11 embedding only).
// It owns the frame with the panel while it is attached, runs the 33 ms idle tick and the
// window's events on the host's run loop, and zooms the fixed 1120 x 752 canvas by the
// interface scale, asking the host for the matching window size.
#pragma once

#include "editor/EditorController.h"
#include "editor/InterfaceScaleStore.h"
#include "editor/PanelQ44M.h"
#include "platform/vst3/Timer.h"
#include "public.sdk/source/common/pluginview.h"
#include "ui/Frame.h"
#include "ui/PlatformWindow.h"

#include <functional>
#include <memory>

namespace r7qx::editor {

class VectorQ44MEditor : public Steinberg::CPluginView, public Steinberg::ITimerCallback {
public:
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 752;
    static constexpr Steinberg::uint32 kIdleMs = 33;
    static constexpr double kScaleTolerance = 0.001;

    // Makes the native window for an open (the X11 window by default); nullptr fails the open.
    using WindowFactory = std::function<std::unique_ptr<ui::PlatformWindow>(ui::Frame& frame, void* parent)>;

    // `controller` must outlive the view; `controllerOwner`, when given, is referenced for the
    // view's life (the edit controller that `controller` speaks for). `scaleStore` may be null.
    VectorQ44MEditor(EditorController* controller, Steinberg::FUnknown* controllerOwner,
                     InterfaceScaleStore* scaleStore, WindowFactory windowFactory = {});
    ~VectorQ44MEditor() override;

    //--- IPlugView ---
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API removed() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onWheel(float distance) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE { return Steinberg::kResultFalse; }

    //--- the view's life ---
    bool open(void* parent);
    void close();
    bool isOpen() const { return frame_ != nullptr; }
    // The interface-scale callback: resizes the host window to the canvas times `scale` and
    // zooms the frame. False when the host has no frame or refuses, or the zoom fails.
    bool applyInterfaceScale(double scale);
    // The 33 ms tick: the panel's requests, pending window events, the repaint.
    void idleTick();
    void onTimer(Steinberg::Timer* timer) override;
    // The window's descriptor became readable.
    void processWindowEvents();

    PanelQ44M* panel() const { return panel_; }
    ui::Frame* frame() const { return frame_.get(); }
    ui::PlatformWindow* window() const { return window_.get(); }

    OBJ_METHODS(VectorQ44MEditor, CPluginView)

private:
    void attachRunLoop();
    void detachRunLoop();

    EditorController* controller_;
    Steinberg::IPtr<Steinberg::FUnknown> controllerOwner_;
    InterfaceScaleStore* scaleStore_;
    WindowFactory windowFactory_;

    std::unique_ptr<ui::Frame> frame_;
    PanelQ44M* panel_ = nullptr; // owned by the frame
    std::unique_ptr<ui::PlatformWindow> window_;
    Steinberg::Timer* timer_ = nullptr;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    Steinberg::IPtr<Steinberg::Linux::IEventHandler> eventHandler_;
    bool eventHandlerRegistered_ = false;
    bool ownResize_ = false;
    bool opened_ = false;
    // What close stores: the scale read at open, or the last scale the host accepted.
    double scaleToStore_ = 1.0;
};

} // namespace r7qx::editor
