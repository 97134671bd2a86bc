#include "ui/X11Window.h"

#include "ui/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace r7qx::ui {
namespace {

// Xlib reports protocol errors through a process-wide handler whose default ends the process.
// While we check the host's parent window, errors are only noted.
bool gXError = false;
int noteXError(Display*, XErrorEvent*)
{
    gXError = true;
    return 0;
}

uint32_t modifiersOf(unsigned int state)
{
    uint32_t m = 0;
    if (state & ShiftMask)
        m |= buttons::kShift;
    if (state & ControlMask)
        m |= buttons::kControl;
    if (state & Mod1Mask)
        m |= buttons::kAlt;
    return m;
}

uint32_t heldButtonsOf(unsigned int state)
{
    uint32_t b = 0;
    if (state & Button1Mask)
        b |= buttons::kLeft;
    if (state & Button2Mask)
        b |= buttons::kMiddle;
    if (state & Button3Mask)
        b |= buttons::kRight;
    return b;
}

// X button numbers: 1 left, 2 middle, 3 right, 4/5 wheel, 6/7 horizontal wheel, 8/9 extra.
uint32_t buttonBit(unsigned int button)
{
    switch (button) {
    case 1:
        return buttons::kLeft;
    case 2:
        return buttons::kMiddle;
    case 3:
        return buttons::kRight;
    case 8:
        return buttons::kButton4;
    case 9:
        return buttons::kButton5;
    default:
        return 0;
    }
}

bool keyEventOf(KeySym sym, unsigned int state, KeyEvent& out)
{
    out = KeyEvent{};
    out.modifiers = modifiersOf(state);
    switch (sym) {
    case XK_BackSpace:
        out.key = VirtualKey::Backspace;
        return true;
    case XK_Delete:
    case XK_KP_Delete:
        out.key = VirtualKey::Delete;
        return true;
    case XK_Left:
    case XK_KP_Left:
        out.key = VirtualKey::Left;
        return true;
    case XK_Right:
    case XK_KP_Right:
        out.key = VirtualKey::Right;
        return true;
    case XK_Up:
    case XK_KP_Up:
        out.key = VirtualKey::Up;
        return true;
    case XK_Down:
    case XK_KP_Down:
        out.key = VirtualKey::Down;
        return true;
    case XK_Home:
    case XK_KP_Home:
        out.key = VirtualKey::Home;
        return true;
    case XK_End:
    case XK_KP_End:
        out.key = VirtualKey::End;
        return true;
    case XK_Return:
    case XK_KP_Enter:
        out.key = VirtualKey::Return;
        return true;
    case XK_Escape:
        out.key = VirtualKey::Escape;
        return true;
    case XK_Tab:
        out.key = VirtualKey::Tab;
        return true;
    default:
        break;
    }
    // Latin-1 keysyms are their code points; others carry the code point with 0x01000000.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        out.character = static_cast<uint32_t>(sym);
        return true;
    }
    if ((sym & 0xFF000000) == 0x01000000) {
        out.character = static_cast<uint32_t>(sym & 0x00FFFFFF);
        return true;
    }
    return false;
}

} // namespace

struct X11Window::Impl {
    Frame& frame;
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int width = 0;
    int height = 0;
    bool exposed = true;
    std::unique_ptr<X11Presenter> presenter;
    bool holdsKeyboard = false;
    Window keyboardBefore = 0;

    explicit Impl(Frame& f) : frame(f) {}

    ~Impl()
    {
        presenter.reset();
        if (display) {
            if (window)
                XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    Point at(int x, int y) const { return {static_cast<double>(x), static_cast<double>(y)}; }

    void dispatch(XEvent& ev)
    {
        switch (ev.type) {
        case Expose:
            exposed = true;
            break;
        case ConfigureNotify:
            if (ev.xconfigure.window == window) {
                width = ev.xconfigure.width;
                height = ev.xconfigure.height;
                exposed = true;
            }
            break;
        case ButtonPress: {
            const auto& b = ev.xbutton;
            const uint32_t mods = modifiersOf(b.state);
            if (b.button >= 4 && b.button <= 7) {
                const bool vertical = b.button <= 5;
                const double distance = (b.button == 4 || b.button == 6) ? 1.0 : -1.0;
                frame.wheel(at(b.x, b.y), vertical ? WheelAxis::Vertical : WheelAxis::Horizontal, distance,
                            mods | heldButtonsOf(b.state));
                break;
            }
            const uint32_t bit = buttonBit(b.button);
            if (bit)
                frame.mouseDown(at(b.x, b.y), bit | mods, b.time);
            break;
        }
        case ButtonRelease: {
            const auto& b = ev.xbutton;
            const uint32_t bit = buttonBit(b.button);
            if (bit)
                frame.mouseUp(at(b.x, b.y), bit | modifiersOf(b.state));
            break;
        }
        case MotionNotify: {
            // Only the newest position of a burst of moves matters.
            XEvent next;
            while (XCheckTypedWindowEvent(display, window, MotionNotify, &next))
                ev = next;
            const auto& m = ev.xmotion;
            frame.mouseMoved(at(m.x, m.y), heldButtonsOf(m.state) | modifiersOf(m.state));
            break;
        }
        case KeyPress: {
            KeySym sym = 0;
            char buffer[16];
            XLookupString(&ev.xkey, buffer, sizeof(buffer), &sym, nullptr);
            KeyEvent key;
            if (keyEventOf(sym, ev.xkey.state, key))
                frame.keyDown(key);
            break;
        }
        case FocusOut:
            // Real focus loss only: not a grab, not the pointer-root focus that leaves when our
            // own XSetInputFocus takes the keyboard, not focus moving into a child.
            if ((ev.xfocus.mode == NotifyNormal || ev.xfocus.mode == NotifyWhileGrabbed) &&
                ev.xfocus.detail != NotifyPointer && ev.xfocus.detail != NotifyInferior) {
                frame.mouseCancel();
                // The keyboard went elsewhere: an edit in progress ends (and commits), and
                // nothing is handed back.
                holdsKeyboard = false;
                if (frame.focusView())
                    frame.setFocusView(nullptr);
            }
            break;
        case UnmapNotify:
            frame.mouseCancel();
            break;
        default:
            break;
        }
    }

    // A text field that edits takes the keyboard from the host's window; when the edit ends
    // the keyboard goes back to the window that had it.
    void followFocus()
    {
        if (frame.focusView()) {
            if (holdsKeyboard)
                return;
            int revert = 0;
            XGetInputFocus(display, &keyboardBefore, &revert);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XFlush(display);
            holdsKeyboard = true;
            return;
        }
        if (!holdsKeyboard)
            return;
        holdsKeyboard = false;
        if (keyboardBefore == window)
            return;
        // The window that had the keyboard may be gone by now: a failure is only noted.
        gXError = false;
        auto previous = XSetErrorHandler(noteXError);
        XSetInputFocus(display, keyboardBefore, RevertToParent, CurrentTime);
        XSync(display, False);
        XSetErrorHandler(previous);
    }

    void paint()
    {
        if (!presenter)
            presenter = std::make_unique<X11Presenter>(display, window, visual);
        presenter->present(frame, exposed);
        exposed = false;
    }
};

X11Window::X11Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<X11Window> X11Window::create(Frame& frame, unsigned long parent, const char* displayName)
{
    if (parent == 0)
        return nullptr;
    auto impl = std::make_unique<Impl>(frame);
    impl->display = XOpenDisplay(displayName);
    if (!impl->display)
        return nullptr;
    Display* dpy = impl->display;

    XWindowAttributes parentAttributes{};
    gXError = false;
    auto previous = XSetErrorHandler(noteXError);
    const Status ok = XGetWindowAttributes(dpy, static_cast<Window>(parent), &parentAttributes);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!ok || gXError)
        return nullptr;

    impl->width = frame.deviceWidth();
    impl->height = frame.deviceHeight();
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            StructureNotifyMask | FocusChangeMask;
    attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    impl->window = XCreateWindow(dpy, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(impl->width),
                                 static_cast<unsigned>(impl->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask | CWBackPixel, &attributes);
    XWindowAttributes own{};
    XGetWindowAttributes(dpy, impl->window, &own);
    impl->visual = own.visual;
    XMapWindow(dpy, impl->window);
    XFlush(dpy);

    Impl* raw = impl.get();
    frame.setFocusRequestHandler([raw] { raw->followFocus(); });
    return std::unique_ptr<X11Window>(new X11Window(std::move(impl)));
}

X11Window::~X11Window()
{
    impl_->frame.mouseCancel();
    impl_->frame.setFocusRequestHandler(nullptr);
}

int X11Window::eventDescriptor() const
{
    return ConnectionNumber(impl_->display);
}

void X11Window::processEvents()
{
    while (XPending(impl_->display) > 0) {
        XEvent ev;
        XNextEvent(impl_->display, &ev);
        impl_->dispatch(ev);
    }
    paintIfNeeded();
}

void X11Window::paintIfNeeded()
{
    if (impl_->exposed || impl_->frame.isDirty() || (impl_->presenter && impl_->presenter->hasPending()))
        impl_->paint();
}

void X11Window::setSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    XResizeWindow(impl_->display, impl_->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(impl_->display);
    impl_->exposed = true;
}

void X11Window::cancelPress()
{
    impl_->frame.mouseCancel();
}

unsigned long X11Window::windowId() const
{
    return impl_->window;
}

} // namespace r7qx::ui
