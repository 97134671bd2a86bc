#include "ui/X11Window.h"

#include "ui/X11ErrorTrap.h"
#include "ui/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace r7qx::ui {
namespace {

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

// The client side of XEmbed (version 0): the info property and the messages we take and send.
constexpr long kXEmbedVersion = 0;
constexpr long kXEmbedMapped = 1L << 0;
enum : long {
    kXEmbedEmbeddedNotify = 0,
    kXEmbedWindowActivate = 1,
    kXEmbedWindowDeactivate = 2,
    kXEmbedRequestFocus = 3,
    kXEmbedFocusIn = 4,
    kXEmbedFocusOut = 5,
    kXEmbedFocusNext = 6,
};

// How long a host that has not spoken XEmbed gets before the window maps itself, and the least
// number of our own turns in between (an embedder reads the property on its next loop turn).
constexpr uint64_t kSelfMapMs = 250;
constexpr int kSelfMapTurns = 2;
// Input alone repaints at most this often; the tick and exposures paint when they come.
constexpr uint64_t kInputPaintMs = 15;

uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Two windows: `outer` is the one the host embeds (XEmbed client, sized by the embedder when it
// redirects), `window` inside it is ours alone, always the frame's size, and takes the input
// and the paints.
struct X11Window::Impl {
    Frame& frame;
    Display* display = nullptr;
    Window outer = 0;
    Window window = 0;
    Visual* visual = nullptr;
    int width = 0;
    int height = 0;
    bool exposed = true;
    std::unique_ptr<X11Presenter> presenter;
    bool holdsKeyboard = false;
    bool releasePending = false;
    Window keyboardBefore = 0;

    Atom xembedAtom = 0;
    Atom xembedInfoAtom = 0;
    // XEmbed: the embedder once it has said so.
    Window embedder = 0;
    bool mappedFlag = false;
    uint64_t createdMs = 0;
    int turns = 0;

    // What decides whether a paint can be seen: our two windows mapped, the inner one not fully
    // covered, and every window above us up to the root mapped.
    bool outerMapped = false;
    bool innerMapped = false;
    bool obscured = false;
    std::vector<Window> ancestors;
    std::vector<bool> ancestorMapped;

    uint64_t paints = 0;
    uint64_t lastPaintMs = 0;

    explicit Impl(Frame& f) : frame(f) {}

    ~Impl()
    {
        presenter.reset();
        if (display) {
            if (outer)
                XDestroyWindow(display, outer);
            XCloseDisplay(display);
        }
    }

    Point at(int x, int y) const { return {static_cast<double>(x), static_cast<double>(y)}; }

    bool visible() const
    {
        if (!outerMapped || !innerMapped || obscured)
            return false;
        for (bool mapped : ancestorMapped)
            if (!mapped)
                return false;
        return true;
    }

    void setInfo(long flags)
    {
        const long info[2] = {kXEmbedVersion, flags};
        XChangeProperty(display, outer, xembedInfoAtom, xembedInfoAtom, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
    }

    void sendXEmbed(long message)
    {
        if (!embedder)
            return;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = embedder;
        ev.xclient.message_type = xembedAtom;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = message;
        XSendEvent(display, embedder, False, NoEventMask, &ev);
        XFlush(display);
    }

    // The size the embedder should give us: GtkSocket reads it from the normal hints.
    void setSizeHints()
    {
        XSizeHints hints{};
        hints.flags = PMinSize | PBaseSize;
        hints.min_width = hints.base_width = width;
        hints.min_height = hints.base_height = height;
        XSetWMNormalHints(display, outer, &hints);
    }

    // A host that speaks XEmbed maps us when the flag says so; one that only reparents never
    // will, so after a short while with no word from it the window shows itself.
    void mapWhenUnclaimed()
    {
        if (mappedFlag || embedder)
            return;
        ++turns;
        if (turns < kSelfMapTurns || nowMs() - createdMs < kSelfMapMs)
            return;
        mappedFlag = true;
        setInfo(kXEmbedMapped);
        XMapWindow(display, outer);
        XFlush(display);
    }

    void takeXEmbed(const XClientMessageEvent& m)
    {
        switch (m.data.l[1]) {
        case kXEmbedEmbeddedNotify:
            embedder = static_cast<Window>(m.data.l[3]);
            if (!mappedFlag) {
                mappedFlag = true;
                setInfo(kXEmbedMapped);
                XFlush(display);
            }
            break;
        case kXEmbedWindowDeactivate:
            // Our own taking of the X focus deactivates the host's window too: while we hold
            // the keyboard only the X focus events say when it is really lost.
            if (!holdsKeyboard)
                frame.mouseCancel();
            break;
        default:
            // WINDOW_ACTIVATE and FOCUS_IN/OUT need nothing: a field takes the X focus itself
            // while it edits and follows the X focus events.
            break;
        }
    }

    // A map or unmap of one of our windows or of a watched one above them.
    void noteMapped(Window w, bool mapped)
    {
        if (w == outer)
            outerMapped = mapped;
        else if (w == window)
            innerMapped = mapped;
        else
            for (size_t i = 0; i < ancestors.size(); ++i)
                if (ancestors[i] == w)
                    ancestorMapped[i] = mapped;
    }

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
        case MapNotify:
            noteMapped(ev.xmap.window, true);
            exposed = true;
            break;
        case UnmapNotify:
            noteMapped(ev.xunmap.window, false);
            frame.mouseCancel();
            break;
        case VisibilityNotify:
            if (ev.xvisibility.window == window) {
                const bool wasObscured = obscured;
                obscured = ev.xvisibility.state == VisibilityFullyObscured;
                if (wasObscured && !obscured)
                    exposed = true;
            }
            break;
        case ClientMessage:
            if (ev.xclient.message_type == xembedAtom && ev.xclient.format == 32)
                takeXEmbed(ev.xclient);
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
            // Ours directly, or forwarded to the outer window by an XEmbed embedder.
            KeySym sym = 0;
            char buffer[16];
            XLookupString(&ev.xkey, buffer, sizeof(buffer), &sym, nullptr);
            KeyEvent key;
            if (keyEventOf(sym, ev.xkey.state, key))
                frame.keyDown(key);
            break;
        }
        case FocusIn:
            // The embedded window itself was given the focus from outside while a field edits
            // (an embedder that answers our request for it that way): the keys go on to the
            // field, unless the focus has moved on meanwhile.
            if (ev.xfocus.window == outer && focusMoved(ev.xfocus) && frame.focusView() && currentFocus() == outer)
                passFocusInward();
            break;
        case FocusOut:
            // One of our windows that had the focus itself lost it: not to a grab, not the
            // pointer-root focus that leaves when our own XSetInputFocus takes the keyboard,
            // not the outer window's focus moving into ours.
            if (focusMoved(ev.xfocus) && (ev.xfocus.window == window || (ev.xfocus.window == outer && holdsKeyboard)))
                focusLeft();
            break;
        default:
            break;
        }
    }

    // A focus change of the window the event is for, itself having or getting the focus (not
    // one of its children, nor a window the focus passed through), outside any grab.
    static bool focusMoved(const XFocusChangeEvent& e)
    {
        return (e.mode == NotifyNormal || e.mode == NotifyWhileGrabbed) &&
               (e.detail == NotifyAncestor || e.detail == NotifyNonlinear);
    }

    Window currentFocus()
    {
        Window now = 0;
        int revert = 0;
        XGetInputFocus(display, &now, &revert);
        return now;
    }

    // Our window may have been hidden since the focus was seen on the outer one: a refusal is
    // only noted.
    void passFocusInward()
    {
        runNotingXErrors(display, [this] { XSetInputFocus(display, window, RevertToParent, CurrentTime); });
    }

    // The focus left one of our windows. It may only have moved to the other one: a host that
    // answers a request for the focus by focusing the embedded window, or whose toolkit gives
    // an embedded window the focus whenever its own window gets it. Where it is now says which
    // (the events alone cannot tell the outer window from the host's window above it).
    void focusLeft()
    {
        if (!holdsKeyboard && !frame.focusView()) {
            frame.mouseCancel();
            return;
        }
        const Window now = currentFocus();
        if (now == window)
            return;
        if (now == outer) {
            if (frame.focusView())
                passFocusInward();
            return;
        }
        frame.mouseCancel();
        // The keyboard went elsewhere: an edit in progress ends (and commits), and nothing is
        // handed back.
        holdsKeyboard = false;
        releasePending = false;
        if (frame.focusView())
            frame.setFocusView(nullptr);
    }

    // A text field that edits takes the keyboard from the host's window and gives it back to
    // the window that had it when the edit ends. An XEmbed embedder is also asked for the focus
    // and, afterwards, to move it on: a GtkSocket would otherwise keep forwarding the host's
    // keys to us. The X focus is taken in every host, because some (Ardour) never pass keys on.
    void followFocus()
    {
        if (frame.focusView()) {
            releasePending = false;
            if (holdsKeyboard)
                return;
            holdsKeyboard = true;
            // Where the keyboard was is read before the embedder hears the request: one that
            // answers by focusing the embedded window must not be taken for its owner.
            int revert = 0;
            XGetInputFocus(display, &keyboardBefore, &revert);
            if (embedder)
                sendXEmbed(kXEmbedRequestFocus);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XFlush(display);
            return;
        }
        // Given back on the next turn: a field that ends one edit and opens the next (the save
        // field after a refusal) keeps the keyboard instead of racing the window manager for it.
        if (holdsKeyboard)
            releasePending = true;
    }

    void releaseKeyboard()
    {
        if (!releasePending)
            return;
        releasePending = false;
        if (!holdsKeyboard || frame.focusView())
            return;
        holdsKeyboard = false;
        if (keyboardBefore != window) {
            // The window that had the keyboard may be gone by now: a failure is only noted.
            runNotingXErrors(display, [this] { XSetInputFocus(display, keyboardBefore, RevertToParent, CurrentTime); });
        }
        if (embedder)
            sendXEmbed(kXEmbedFocusNext);
    }

    // Every window from the host's parent up to the root is watched for unmapping, so that a
    // hidden host window stops our paints. Runs once at creation, where round trips are allowed.
    void watchAncestors(Window parent)
    {
        Window w = parent;
        const Window root = DefaultRootWindow(display);
        while (w && w != root) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display, w, &a))
                break;
            XSelectInput(display, w, StructureNotifyMask);
            ancestors.push_back(w);
            ancestorMapped.push_back(a.map_state != IsUnmapped);
            Window rootReturn = 0, up = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, w, &rootReturn, &up, &children, &count))
                break;
            if (children)
                XFree(children);
            w = up;
        }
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
    Status ok = 0;
    const bool clean = runNotingXErrors(dpy, [&] {
        ok = XGetWindowAttributes(dpy, static_cast<Window>(parent), &parentAttributes);
        if (ok)
            impl->watchAncestors(static_cast<Window>(parent));
    });
    if (!ok || !clean)
        return nullptr;

    char xembedName[] = "_XEMBED";
    char xembedInfoName[] = "_XEMBED_INFO";
    char* names[2] = {xembedName, xembedInfoName};
    Atom atoms[2] = {0, 0};
    if (!XInternAtoms(dpy, names, 2, False, atoms))
        return nullptr;
    impl->xembedAtom = atoms[0];
    impl->xembedInfoAtom = atoms[1];

    impl->width = frame.deviceWidth();
    impl->height = frame.deviceHeight();
    const auto w = static_cast<unsigned>(impl->width);
    const auto h = static_cast<unsigned>(impl->height);
    // Created unmapped, and the info property goes out in the same flush as the window, so an
    // embedder that reads it when it hears of the window finds it, with "not mapped" in it.
    XSetWindowAttributes outerAttributes{};
    outerAttributes.event_mask = StructureNotifyMask | KeyPressMask | FocusChangeMask;
    outerAttributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    impl->outer = XCreateWindow(dpy, static_cast<Window>(parent), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWEventMask | CWBackPixel, &outerAttributes);
    impl->setInfo(0);
    impl->setSizeHints();

    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            StructureNotifyMask | FocusChangeMask | VisibilityChangeMask;
    attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    impl->window = XCreateWindow(dpy, impl->outer, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask | CWBackPixel, &attributes);
    XMapWindow(dpy, impl->window);
    XFlush(dpy);
    impl->visual = parentAttributes.visual;
    XWindowAttributes own{};
    if (XGetWindowAttributes(dpy, impl->window, &own))
        impl->visual = own.visual;
    impl->createdMs = nowMs();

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
    // Only what has already arrived: reading never waits for the server.
    Display* dpy = impl_->display;
    while (XEventsQueued(dpy, QueuedAfterReading) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        impl_->dispatch(ev);
    }
    impl_->mapWhenUnclaimed();
    impl_->releaseKeyboard();
    if (impl_->exposed || nowMs() - impl_->lastPaintMs >= kInputPaintMs)
        paintIfNeeded();
    XFlush(dpy);
}

void X11Window::paintIfNeeded()
{
    // A window that cannot be seen is not painted; it paints once when it can be again.
    if (!impl_->visible())
        return;
    if (impl_->exposed || impl_->frame.isDirty() || (impl_->presenter && impl_->presenter->hasPending())) {
        impl_->paint();
        ++impl_->paints;
        impl_->lastPaintMs = nowMs();
    }
}

void X11Window::setSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // Our own window takes the size at once; the outer one is only asked, as an embedder that
    // redirects its children decides (it reads the hints).
    impl_->width = width;
    impl_->height = height;
    XResizeWindow(impl_->display, impl_->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XResizeWindow(impl_->display, impl_->outer, static_cast<unsigned>(width), static_cast<unsigned>(height));
    impl_->setSizeHints();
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

unsigned long X11Window::embeddedWindowId() const
{
    return impl_->outer;
}

uint64_t X11Window::paintCount() const
{
    return impl_->paints;
}

bool X11Window::canBeSeen() const
{
    return impl_->visible();
}

bool X11Window::speaksXEmbed() const
{
    return impl_->embedder != 0;
}

} // namespace r7qx::ui
