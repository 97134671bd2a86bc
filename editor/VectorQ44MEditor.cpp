/*
 * Hosts the panel inside a Linux host's X11 window. attached builds the frame, panel, native
 * window, preset browser, idle timer and a run-loop event handler; removed and the destructor tear
 * them down through close. The host's key and wheel calls become frame events. At open the
 * interface scale is read from the store and applied by resizing the host window and zooming the
 * frame, and close writes back the last accepted scale. The host-facing calls that touch state
 * take MainThreadGate::Scope first.
 */
#include "editor/VectorQ44MEditor.h"

#include "formats/MessageKeys.h"
#include "platform/ModulePath.h"
#include "ui/X11Window.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace r7qx::editor {

using namespace Steinberg;

// Non-finite values and values outside 0.5 .. 2.0 fall back to 1.0: 2.5 gives 1.0, while 1.25 is
// kept.
double usableInterfaceScale(double stored)
{
    return std::isfinite(stored) && stored >= 0.5 && stored <= 2.0 ? stored : 1.0;
}

namespace {

// Key codes and modifiers of IPlugView::onKeyDown (the SDK's VirtualKeyCodes and KeyModifier).
enum : int16 {
    kVKeyBack = 1,
    kVKeyTab = 2,
    kVKeyReturn = 4,
    kVKeyEscape = 6,
    kVKeyEnd = 9,
    kVKeyHome = 10,
    kVKeyLeft = 11,
    kVKeyUp = 12,
    kVKeyRight = 13,
    kVKeyDown = 14,
    kVKeyEnter = 19,
    kVKeyDelete = 22,
};
enum : int16 { kModShift = 1 << 0, kModAlternate = 1 << 1, kModCommand = 1 << 2, kModControl = 1 << 3 };

// Forwards the X connection's readiness to the view.
class WindowEventHandler : public FObject, public Linux::IEventHandler {
public:
    // Holds a raw back pointer. close calls disconnect before dropping its reference, so a
    // readiness call arriving later finds null and does nothing.
    explicit WindowEventHandler(VectorQ44MEditor* view) : view_(view) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override
    {
        MainThreadGate::Scope gate;
        if (view_)
            view_->processWindowEvents();
    }
    void disconnect() { view_ = nullptr; }

    OBJ_METHODS(WindowEventHandler, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Linux::IEventHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    VectorQ44MEditor* view_;
};

std::unique_ptr<ui::PlatformWindow> openX11Window(ui::Frame& frame, void* parent)
{
    // The host passes the X window id as a void*. It goes through uintptr_t to reach the unsigned
    // long that X11 uses.
    return ui::X11Window::create(frame, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parent)));
}

} // namespace

// Without a factory the X11 window is used. The view's rect starts at the unscaled canvas size.
VectorQ44MEditor::VectorQ44MEditor(EditorController* controller, FUnknown* controllerOwner,
                                   InterfaceScaleStore* scaleStore, WindowFactory windowFactory)
    : controller_(controller), controllerOwner_(controllerOwner), scaleStore_(scaleStore),
      windowFactory_(windowFactory ? std::move(windowFactory) : WindowFactory(openX11Window))
{
    ViewRect r(0, 0, kWidth, kHeight);
    setRect(r);
}

VectorQ44MEditor::~VectorQ44MEditor()
{
    MainThreadGate::Scope gate;
    // close comes first because it unregisters the event handler through runLoop_, which
    // detachRunLoop then drops.
    close();
    detachRunLoop();
}

tresult PLUGIN_API VectorQ44MEditor::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API VectorQ44MEditor::attached(void* parent, FIDString type)
{
    MainThreadGate::Scope gate;
    // Refuses a null parent, any platform but X11 embedding, and a second attach while a frame
    // exists. The run loop is attached before open so that open can register its event handler; a
    // failed open undoes both steps in reverse.
    if (!parent || isPlatformTypeSupported(type) != kResultTrue || frame_)
        return kResultFalse;
    systemWindow = parent;
    attachRunLoop();
    if (!open(parent)) {
        detachRunLoop();
        systemWindow = nullptr;
        return kResultFalse;
    }
    return kResultTrue;
}

tresult PLUGIN_API VectorQ44MEditor::removed()
{
    MainThreadGate::Scope gate;
    close();
    detachRunLoop();
    return CPluginView::removed();
}

void VectorQ44MEditor::attachRunLoop()
{
    // Does nothing when a run loop is already held or the host has set no plug frame. The added
    // reference is released in detachRunLoop.
    if (runLoop_ || !plugFrame)
        return;
    runLoop_ = TimerRunLoop::attachFrom(plugFrame);
    if (runLoop_)
        runLoop_->addRef();
}

void VectorQ44MEditor::detachRunLoop()
{
    if (!runLoop_)
        return;
    TimerRunLoop::detach(runLoop_);
    runLoop_->release();
    runLoop_ = nullptr;
}

// Builds in order: frame, panel, scale callback, pattern display, then the window. A window
// failure closes everything built so far. opened_ is set only afterwards, so a failed open never
// saves a scale.
bool VectorQ44MEditor::open(void* parent)
{
    if (frame_)
        return false;
    frame_ = std::make_unique<ui::Frame>(ui::Rect(0, 0, kWidth, kHeight));
    panel_ = frame_->emplaceView<PanelQ44M>(controller_);
    panel_->setInterfaceScaleCallback([this](double scale) { return applyInterfaceScale(scale); });
    if (controller_)
        controller_->installPatternDisplay(this, [this](const uint8_t* payload, uint32_t size) {
            if (panel_)
                panel_->showPatternData(payload, size);
        });

    window_ = windowFactory_(*frame_, parent);
    if (!window_) {
        close();
        return false;
    }
    opened_ = true;

    // Asks once for the display to be updated, right after the window exists.
    UiMessenger(controller_).sendU32(msg::kNeedUpdateDisplay, 1);
    panel_->createNativeControls();
    if (controller_) {
        presets_ = std::make_unique<PanelPresets>(*panel_, *controller_);
        presets_->open(bundleResourcesFolder());
    }
    timer_ = Timer::create(this, kIdleMs);
    // The event handler is registered only with a run loop and a valid descriptor. Otherwise
    // window events are handled only by the idle tick.
    if (runLoop_ && window_->eventDescriptor() >= 0) {
        auto* handler = new WindowEventHandler(this);
        // owned() adopts the object's first reference, so the IPtr does not add a second one.
        eventHandler_ = owned(static_cast<Linux::IEventHandler*>(handler));
        eventHandlerRegistered_ =
            runLoop_->registerEventHandler(eventHandler_, window_->eventDescriptor()) == kResultTrue;
    }

    const double stored = usableInterfaceScale(scaleStore_ ? scaleStore_->readInterfaceScale() : 1.0);
    // Starting scaleToStore_ at the stored value means close writes it back even if the host
    // refuses to resize. A scale of 1.0 needs no resize.
    scaleToStore_ = stored;
    if (stored != 1.0)
        applyInterfaceScale(stored);
    return true;
}

void VectorQ44MEditor::close()
{
    // Only the callback this view installed is removed: another view may be open.
    if (controller_)
        controller_->clearPatternDisplay(this);
    // After the frame is gone, a second close only clears the pattern display again.
    if (!frame_)
        return;
    // The scale is saved before anything is torn down, and only after a successful open.
    if (opened_ && scaleStore_)
        scaleStore_->saveInterfaceScale(scaleToStore_);
    if (timer_) {
        timer_->stop();
        timer_->release();
        timer_ = nullptr;
    }
    if (eventHandler_) {
        if (eventHandlerRegistered_ && runLoop_)
            runLoop_->unregisterEventHandler(eventHandler_);
        // disconnect runs even when registration failed, so a reference still held elsewhere can
        // no longer reach this view.
        static_cast<WindowEventHandler*>(eventHandler_.get())->disconnect();
        eventHandler_ = nullptr;
        eventHandlerRegistered_ = false;
    }
    // A press going on ends here (its edit is closed, its note released).
    frame_->mouseCancel();
    if (panel_)
        panel_->removeNativeControls();
    // After the name field's last edit has reached it: the preset browser keeps its index in
    // the controller and takes its hooks and save field away; a dialog still running closes.
    presets_.reset();
    window_.reset();
    // Destroying the frame destroys the panel it owns, so panel_ must be cleared with it.
    frame_.reset();
    panel_ = nullptr;
    opened_ = false;
}

bool VectorQ44MEditor::applyInterfaceScale(double scale)
{
    if (!std::isfinite(scale))
        return false;
    // The size is truncated: scale 1.25 asks for 1400 x 940, and scale 0.75 asks for 840 x 564.
    const auto w = static_cast<int32>(kWidth * scale);
    const auto h = static_cast<int32>(kHeight * scale);
    if (!plugFrame || !frame_)
        return false;
    // Already at this zoom: this counts as success, and the host is not asked again.
    if (std::fabs(frame_->zoom() - scale) < kScaleTolerance)
        return true;

    ViewRect wanted(0, 0, w, h);
    // Set around the host call because the host may call onSize from inside resizeView. onSize
    // then leaves the window alone, and the window is sized below once the zoom has succeeded.
    ownResize_ = true;
    const tresult result = plugFrame->resizeView(this, &wanted);
    ownResize_ = false;
    if (result != kResultOk)
        return false;
    if (!frame_->setZoom(scale)) {
        // The host has already resized: give it back the size the frame still has.
        ViewRect old(0, 0, frame_->deviceWidth(), frame_->deviceHeight());
        ownResize_ = true;
        plugFrame->resizeView(this, &old);
        ownResize_ = false;
        setRect(old);
        return false;
    }
    setRect(wanted);
    if (window_)
        window_->setSize(w, h);
    // Only a scale the host and the frame both accepted is written at close.
    scaleToStore_ = scale;
    return true;
}

tresult PLUGIN_API VectorQ44MEditor::onSize(ViewRect* newSize)
{
    MainThreadGate::Scope gate;
    if (!newSize)
        return kInvalidArgument;
    setRect(*newSize);
    // During our own resize the zoom follows; a host resize only changes the window.
    if (!ownResize_ && window_)
        window_->setSize(newSize->getWidth(), newSize->getHeight());
    return kResultTrue;
}

tresult PLUGIN_API VectorQ44MEditor::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    MainThreadGate::Scope gate;
    if (!frame_)
        return kResultFalse;
    ui::KeyEvent event;
    if (modifiers & kModShift)
        event.modifiers |= ui::buttons::kShift;
    // Control and Command both become kControl.
    if (modifiers & (kModControl | kModCommand))
        event.modifiers |= ui::buttons::kControl;
    if (modifiers & kModAlternate)
        event.modifiers |= ui::buttons::kAlt;
    switch (keyCode) {
    case kVKeyBack:
        event.key = ui::VirtualKey::Backspace;
        break;
    case kVKeyDelete:
        event.key = ui::VirtualKey::Delete;
        break;
    case kVKeyLeft:
        event.key = ui::VirtualKey::Left;
        break;
    case kVKeyRight:
        event.key = ui::VirtualKey::Right;
        break;
    case kVKeyUp:
        event.key = ui::VirtualKey::Up;
        break;
    case kVKeyDown:
        event.key = ui::VirtualKey::Down;
        break;
    case kVKeyHome:
        event.key = ui::VirtualKey::Home;
        break;
    case kVKeyEnd:
        event.key = ui::VirtualKey::End;
        break;
    case kVKeyReturn:
    case kVKeyEnter:
        event.key = ui::VirtualKey::Return;
        break;
    case kVKeyEscape:
        event.key = ui::VirtualKey::Escape;
        break;
    case kVKeyTab:
        event.key = ui::VirtualKey::Tab;
        break;
    default:
        // An unmapped key with no character is not taken, so the host can use it.
        if (key == 0)
            return kResultFalse;
        event.character = static_cast<uint32_t>(key);
        // A lone UTF-16 surrogate is not a character.
        if (event.character >= 0xD800 && event.character <= 0xDFFF)
            return kResultFalse;
        break;
    }
    const bool taken = frame_->keyDown(event);
    // Repaints right away when the key was taken, rather than waiting for the next tick.
    if (taken && window_)
        window_->paintIfNeeded();
    return taken ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API VectorQ44MEditor::onWheel(float distance)
{
    MainThreadGate::Scope gate;
    if (!frame_)
        return kResultFalse;
    // The host gives no position for the wheel, so the last mouse position is used.
    return frame_->wheel(frame_->lastMousePosition(), ui::WheelAxis::Vertical, distance, 0) ? kResultTrue
                                                                                            : kResultFalse;
}

void VectorQ44MEditor::idleTick()
{
    // Does nothing before open. Otherwise it runs the preset browser's tick, the processor-state
    // request and any pending window events, in that order.
    if (!panel_)
        return;
    if (presets_)
        presets_->tick();
    panel_->requestProcessorState();
    if (window_)
        window_->processEvents();
}

void VectorQ44MEditor::onTimer(Timer*)
{
    idleTick();
}

// Called by WindowEventHandler when the window's descriptor becomes readable, between idle ticks.
void VectorQ44MEditor::processWindowEvents()
{
    if (window_)
        window_->processEvents();
}

} // namespace r7qx::editor
