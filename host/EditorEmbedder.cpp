/*
 * Embeds a VST3 plug-in view into an X11 window for tests: it opens a display, requires XTest,
 * creates or adopts a parent window and hands it to the view. It then drives the editor by pumping
 * X events together with the run loop's timers and descriptors, fakes pointer and key input
 * through XTest, and reads back pixels, sizes and focus. In an embedding mode other than Reparent
 * it also plays the embedder side of XEmbed toward the child the view creates, answering and
 * counting its focus requests. create must succeed before attach or attachTo, and detach undoes
 * either.
 */
#include "host/EditorEmbedder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>

using namespace Steinberg;

namespace r7qx::host {

namespace {

// Milliseconds of the monotonic clock, so pump deadlines and run-loop advances ignore wall-clock
// changes.
uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// How long a turn may sleep when another toolkit's loop runs in it (its descriptors are not
// polled here).
constexpr uint64_t kForeignLoopMs = 5;

// The XEMBED_MAPPED bit of the _XEMBED_INFO flags word.
constexpr long kXEmbedMapped = 1L << 0;
// XEmbed opcodes, carried in data.l[1] of an _XEMBED client message.
enum : long {
    kXEmbedEmbeddedNotify = 0,
    kXEmbedWindowActivate = 1,
    kXEmbedRequestFocus = 3,
    kXEmbedFocusIn = 4,
    kXEmbedFocusOut = 5,
    kXEmbedFocusNext = 6,
};

} // namespace

// All Xlib state; ownParent tells whether parent was created by attach and is destroyed here, or
// was given to attachTo and belongs to the caller.
struct EditorEmbedder::X {
    Display* display{nullptr};
    Window parent{0};
    bool ownParent{true};
    int width{0};
    int height{0};
    Embedding embedding{Embedding::Reparent};
    Atom xembed{0};
    Atom xembedInfo{0};
    Window child{0};
    Window cover{0};
    // Set when the child has no readable _XEMBED_INFO or maps itself; no XEmbed messages are then
    // sent or served.
    bool refused{false};
    // REQUEST_FOCUS and FOCUS_NEXT messages received, reset by attach.
    int focusRequests{0};
    int focusNextRequests{0};

    // The cover and an owned parent go before the display closes; a parent given to attachTo is
    // left to its owner.
    ~X()
    {
        if (display) {
            if (cover)
                XDestroyWindow(display, cover);
            if (parent && ownParent)
                XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }

    // One XEmbed message to the child: l[0] the time, l[1] the opcode, l[3] the embedder's window.
    void send(long message)
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = child;
        ev.xclient.message_type = xembed;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = message;
        ev.xclient.data.l[3] = static_cast<long>(parent);
        ev.xclient.data.l[4] = 0;
        XSendEvent(display, child, False, NoEventMask, &ev);
    }

    // The child's _XEMBED_INFO flags, or false when it has none.
    bool readInfo(Window w, long& flags)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads at most two 32-bit items: the protocol version and the flags.
        if (XGetWindowProperty(display, w, xembedInfo, 0, 2, False, xembedInfo, &type, &format, &items, &after,
                               &data) != Success)
            return false;
        // A property that is missing, has another format or holds fewer than two items counts as
        // none.
        const bool ok = data && format == 32 && items >= 2;
        if (ok)
            flags = reinterpret_cast<long*>(data)[1];
        if (data)
            XFree(data);
        return ok;
    }

    bool speaksXEmbed() const { return embedding != Embedding::Reparent; }

    // The keyboard on the host's own window, as when it is the active one or one of its
    // controls was clicked.
    void focusOwnWindow()
    {
        // FOCUS_OUT tells an accepted XEmbed child it lost the keyboard; in Reparent mode or for a
        // refused child none is sent.
        XSetInputFocus(display, parent, RevertToParent, CurrentTime);
        if (speaksXEmbed() && child && !refused)
            send(kXEmbedFocusOut);
        XFlush(display);
    }

    // Called for each window created directly under an owned parent, so the latest such window
    // becomes child in every mode.
    void onCreate(Window w)
    {
        child = w;
        if (!speaksXEmbed())
            return;
        long flags = 0;
        // A child with no info, or one that already set the mapped flag, is refused and left
        // alone; otherwise it is notified, mapped, sized to the parent, activated and given focus.
        if (!readInfo(w, flags) || (flags & kXEmbedMapped)) {
            refused = true;
            return;
        }
        send(kXEmbedEmbeddedNotify);
        XMapWindow(display, w);
        XResizeWindow(display, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        send(kXEmbedWindowActivate);
        send(kXEmbedFocusIn);
        // The map and the messages reach the server before the turn goes on.
        XSync(display, False);
    }

    void onMessage(const XClientMessageEvent& m)
    {
        // Only _XEMBED messages, in an XEmbed mode, with an accepted child, are handled.
        if (m.message_type != xembed || !speaksXEmbed() || refused)
            return;
        if (m.data.l[1] == kXEmbedRequestFocus) {
            ++focusRequests;
            // Only XEmbedFocusesChild moves the X focus itself; other XEmbed modes only answer
            // with FOCUS_IN.
            if (embedding == Embedding::XEmbedFocusesChild)
                XSetInputFocus(display, child, RevertToParent, CurrentTime);
            send(kXEmbedFocusIn);
            XFlush(display);
        } else if (m.data.l[1] == kXEmbedFocusNext) {
            ++focusNextRequests;
            // In that mode FOCUS_NEXT hands the keyboard back to the host window.
            if (embedding == Embedding::XEmbedFocusesChild)
                focusOwnWindow();
        }
    }
};

// Uses the given run loop, or makes and owns one when none is given; the plug frame shares it.
EditorEmbedder::EditorEmbedder(RunLoop* runLoop) : x_(std::make_unique<X>()), lastAdvanceMs_(nowMs())
{
    if (runLoop)
        runLoop_ = runLoop;
    else
        runLoop_ = owned(new RunLoop);
    plugFrame_ = owned(new PlugFrame(runLoop_));
}

EditorEmbedder::~EditorEmbedder()
{
    // The view is removed before x_ and its display are destroyed.
    detach();
}

std::unique_ptr<EditorEmbedder> EditorEmbedder::create(const char* display, std::string& error, RunLoop* runLoop,
                                                       Embedding embedding)
{
    std::unique_ptr<EditorEmbedder> e(new EditorEmbedder(runLoop));
    e->x_->embedding = embedding;
    e->x_->display = XOpenDisplay(display);
    // On any failure the half-built embedder is dropped and error says why; an open display
    // without XTest is closed by X's destructor.
    if (!e->x_->display) {
        error = "cannot open the X display";
        return nullptr;
    }
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(e->x_->display, &event, &errorBase, &major, &minor)) {
        error = "the X server has no XTest extension";
        return nullptr;
    }
    e->x_->xembed = XInternAtom(e->x_->display, "_XEMBED", False);
    e->x_->xembedInfo = XInternAtom(e->x_->display, "_XEMBED_INFO", False);
    return e;
}

tresult EditorEmbedder::attach(IPlugView* view)
{
    // One view at a time: a second attach before detach is refused.
    if (!view || view_)
        return kInvalidArgument;
    ViewRect size;
    if (view->getSize(&size) != kResultTrue)
        return kResultFalse;
    Display* d = x_->display;
    x_->width = size.getWidth();
    x_->height = size.getHeight();
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    // Children's creation is what an XEmbed embedder listens for; their messages come here too.
    a.event_mask = StructureNotifyMask | SubstructureNotifyMask;
    // No window manager runs under a test server: the window stays where it is put.
    x_->parent = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(x_->width),
                               static_cast<unsigned>(x_->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &a);
    XMapRaised(d, x_->parent);
    XSync(d, False);
    if (x_->embedding == Embedding::XEmbedFocusesChild)
        XSetInputFocus(d, x_->parent, RevertToParent, CurrentTime);
    // Per-attachment state is reset so a previous view's child, refusal and counts do not carry
    // over.
    x_->ownParent = true;
    x_->child = 0;
    x_->refused = false;
    x_->focusRequests = x_->focusNextRequests = 0;
    // The frame is given before attached, so the view can already ask for a resize while
    // attaching.
    view->setFrame(plugFrame_);
    const tresult result = view->attached(reinterpret_cast<void*>(x_->parent), kPlatformTypeX11EmbedWindowID);
    // A refused attach takes back the frame and destroys the window, leaving the embedder ready
    // for another attach.
    if (result != kResultTrue) {
        view->setFrame(nullptr);
        XDestroyWindow(d, x_->parent);
        x_->parent = 0;
        return result;
    }
    view_ = view;
    lastAdvanceMs_ = nowMs();
    // Picks up a size the view changed during attached.
    followViewSize();
    return result;
}

// Embeds into a window the caller owns, as when hosted inside another toolkit: turn runs once per
// pump turn so that toolkit's loop advances, and the window is never resized or mapped here.
tresult EditorEmbedder::attachTo(IPlugView* view, unsigned long parent, std::function<void()> turn)
{
    if (!view || view_ || !parent)
        return kInvalidArgument;
    ViewRect size;
    if (view->getSize(&size) != kResultTrue)
        return kResultFalse;
    x_->parent = static_cast<Window>(parent);
    x_->ownParent = false;
    x_->child = 0;
    x_->width = size.getWidth();
    x_->height = size.getHeight();
    turn_ = std::move(turn);
    view->setFrame(plugFrame_);
    const tresult result = view->attached(reinterpret_cast<void*>(x_->parent), kPlatformTypeX11EmbedWindowID);
    if (result != kResultTrue) {
        view->setFrame(nullptr);
        x_->parent = 0;
        turn_ = nullptr;
        return result;
    }
    view_ = view;
    lastAdvanceMs_ = nowMs();
    return result;
}

// The host follows the view's size requests with its own window.
void EditorEmbedder::followViewSize()
{
    ViewRect now;
    // Only an owned parent follows the view; a caller's window keeps the size its owner gives it.
    if (!view_ || !x_->ownParent || view_->getSize(&now) != kResultTrue)
        return;
    if (now.getWidth() == x_->width && now.getHeight() == x_->height)
        return;
    x_->width = now.getWidth();
    x_->height = now.getHeight();
    XResizeWindow(x_->display, x_->parent, static_cast<unsigned>(x_->width), static_cast<unsigned>(x_->height));
    XSync(x_->display, False);
}

void EditorEmbedder::serveX()
{
    Display* d = x_->display;
    // Drains every event Xlib has queued or can read without blocking.
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Creations are watched only under an owned parent, whose SubstructureNotifyMask attach
        // selected; other client messages are passed on and filtered by onMessage.
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == x_->parent && x_->ownParent)
            x_->onCreate(ev.xcreatewindow.window);
        else if (ev.type == ClientMessage)
            x_->onMessage(ev.xclient);
    }
}

void EditorEmbedder::showParent(bool shown)
{
    if (!x_->parent || !x_->ownParent)
        return;
    if (shown)
        XMapRaised(x_->display, x_->parent);
    else
        XUnmapWindow(x_->display, x_->parent);
    XSync(x_->display, False);
}

void EditorEmbedder::coverParent(bool covered)
{
    Display* d = x_->display;
    // The cover is an override-redirect black window at the parent's root position and size,
    // mapped above it; asking for a cover while one exists does nothing.
    if (covered && !x_->cover && x_->parent) {
        int x = 0, y = 0;
        Window under = 0;
        XWindowAttributes a{};
        XGetWindowAttributes(d, x_->parent, &a);
        XTranslateCoordinates(d, x_->parent, DefaultRootWindow(d), 0, 0, &x, &y, &under);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
        x_->cover = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, x_->cover);
    } else if (!covered && x_->cover) {
        XDestroyWindow(d, x_->cover);
        x_->cover = 0;
    }
    XSync(d, False);
}

unsigned long EditorEmbedder::embeddedChild()
{
    // A cached child is returned as is; otherwise the parent's first child in stacking order, the
    // bottom-most, is taken and cached.
    if (x_->child || !x_->parent)
        return x_->child;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_->display, x_->parent, &root, &up, &children, &count) && children) {
        if (count > 0)
            x_->child = children[0];
        XFree(children);
    }
    return x_->child;
}

bool EditorEmbedder::editorShown()
{
    const Window child = embeddedChild();
    XWindowAttributes a{};
    // Shown only when the child and all its ancestors are mapped, which IsViewable means.
    return child && XGetWindowAttributes(x_->display, child, &a) && a.map_state == IsViewable;
}

void EditorEmbedder::focusHostWindow()
{
    if (!x_->parent)
        return;
    x_->focusOwnWindow();
    // The server has moved the focus when this returns.
    XSync(x_->display, False);
}

bool EditorEmbedder::refusedChild() const
{
    return x_->refused;
}

int EditorEmbedder::focusRequests() const
{
    return x_->focusRequests;
}

int EditorEmbedder::focusNextRequests() const
{
    return x_->focusNextRequests;
}

// False for a zero window or one the server cannot describe; width and height are then untouched.
bool EditorEmbedder::windowSize(unsigned long window, int& width, int& height)
{
    XWindowAttributes a{};
    if (!window || !XGetWindowAttributes(x_->display, static_cast<Window>(window), &a))
        return false;
    width = a.width;
    height = a.height;
    return true;
}

void EditorEmbedder::detach()
{
    if (view_) {
        view_->removed();
        view_->setFrame(nullptr);
        view_ = nullptr;
    }
    if (x_->parent) {
        // Only an owned parent is destroyed; the sync makes the server act on it before a new
        // attach.
        if (x_->ownParent)
            XDestroyWindow(x_->display, x_->parent);
        XSync(x_->display, False);
        x_->parent = 0;
    }
    x_->child = 0;
    turn_ = nullptr;
}

// One turn as a host's idle loop runs it: serve what is there, then sleep in poll() on the X
// connection and the run loop's descriptors until one is readable or the next timer is due.
void EditorEmbedder::pump(int milliseconds)
{
    Display* d = x_->display;
    // Zero or negative milliseconds run a single turn.
    const uint64_t end = nowMs() + static_cast<uint64_t>(milliseconds > 0 ? milliseconds : 0);
    std::vector<pollfd> fds;
    do {
        serveX();
        if (turn_)
            turn_();
        followViewSize();
        const uint64_t now = nowMs();
        uint64_t wait = end > now ? end - now : 0;
        // The run loop's clock stands at lastAdvanceMs_; its timers are due that much sooner.
        const uint64_t behind = now > lastAdvanceMs_ ? now - lastAdvanceMs_ : 0;
        // Example: a timer due in 10 ms on a clock standing 4 ms behind now waits 6 ms; one
        // already overdue waits 0.
        const uint64_t timer = runLoop_->untilNextTimer();
        if (timer != RunLoop::kNoTimer)
            wait = std::min(wait, timer > behind ? timer - behind : 0);
        // Another toolkit's loop has descriptors of its own that are not polled here.
        if (turn_)
            wait = std::min<uint64_t>(wait, kForeignLoopMs);
        // Events that Xlib has read already would not wake poll().
        if (XQLength(d) > 0)
            wait = 0;
        XFlush(d);
        fds.clear();
        fds.push_back({ConnectionNumber(d), POLLIN, 0});
        for (int fd : runLoop_->eventDescriptors())
            fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        // Index 0 is the X connection, which serveX reads next turn; each readable run-loop
        // descriptor is signalled.
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                runLoop_->signalEvent(fds[i].fd);
        const uint64_t t = nowMs();
        if (t > lastAdvanceMs_) {
            // Advances the run loop's clock by the real time since the last advance, for instance
            // 7 ms after a 7 ms poll.
            runLoop_->advanceCoalescing(t - lastAdvanceMs_);
            lastAdvanceMs_ = t;
        }
        // Until the run loop's clock has passed the end: time a timer's callback took (a busy
        // machine can stretch one past the end) is the loop's time too, and its timers due by
        // then run before this returns.
    } while (lastAdvanceMs_ < end);
}

bool EditorEmbedder::pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds)
{
    // done is checked before each 5 ms pump, so a condition already true returns at once; false
    // means the timeout came first.
    const uint64_t end = nowMs() + static_cast<uint64_t>(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
    while (!done()) {
        if (nowMs() >= end)
            return false;
        pump(5);
    }
    return true;
}

void EditorEmbedder::moveTo(int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Positions are relative to the parent and turned into root coordinates, which XTest motion
    // takes.
    XTranslateCoordinates(x_->display, x_->parent, DefaultRootWindow(x_->display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), rootX, rootY, CurrentTime);
    // The server has taken the input when this returns.
    XSync(x_->display, False);
}

void EditorEmbedder::press(int button)
{
    XTestFakeButtonEvent(x_->display, static_cast<unsigned>(button), True, CurrentTime);
    // The server has taken the input when this returns.
    XSync(x_->display, False);
}

void EditorEmbedder::release(int button)
{
    XTestFakeButtonEvent(x_->display, static_cast<unsigned>(button), False, CurrentTime);
    // The server has taken the input when this returns.
    XSync(x_->display, False);
}

void EditorEmbedder::typeKey(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(x_->display, static_cast<KeySym>(keysym));
    // A keysym with no key in the current keyboard map is dropped.
    if (code == 0)
        return;
    XTestFakeKeyEvent(x_->display, code, True, CurrentTime);
    XTestFakeKeyEvent(x_->display, code, False, CurrentTime);
    // The server has taken the input when this returns.
    XSync(x_->display, False);
}

unsigned long EditorEmbedder::keyboardFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_->display, &focus, &revert);
    return focus;
}

// The size last set on or followed by the parent, not a server query.
int EditorEmbedder::parentWidth() const
{
    return x_->width;
}
int EditorEmbedder::parentHeight() const
{
    return x_->height;
}

bool EditorEmbedder::capture(std::vector<uint8_t>& rgba, int& width, int& height)
{
    if (!x_->parent)
        return false;
    XSync(x_->display, False);
    // The embedded child's pixels come from the server's screen contents of the parent.
    XImage* image = XGetImage(x_->display, x_->parent, 0, 0, static_cast<unsigned>(x_->width),
                              static_cast<unsigned>(x_->height), AllPlanes, ZPixmap);
    // No image when the parent is not viewable or lies partly off screen.
    if (!image)
        return false;
    width = x_->width;
    height = x_->height;
    // Four bytes per pixel in RGBA order, row by row, with alpha always 255.
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out =
                rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            // Each mask is shifted down by its trailing zero count: with red mask 0xff0000, pixel
            // 0x3366cc gives red 0x33; wider channels keep only their low byte.
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
            out[2] = static_cast<uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            out[3] = 255;
        }
    XDestroyImage(image);
    return true;
}

} // namespace r7qx::host
