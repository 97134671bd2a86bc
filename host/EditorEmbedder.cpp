#include "host/EditorEmbedder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <chrono>
#include <thread>

using namespace Steinberg;

namespace r7qx::host {

namespace {

uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

struct EditorEmbedder::X {
    Display* display{nullptr};
    Window parent{0};
    int width{0};
    int height{0};

    ~X()
    {
        if (display) {
            if (parent)
                XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }
};

EditorEmbedder::EditorEmbedder(RunLoop* runLoop) : x_(std::make_unique<X>())
{
    if (runLoop)
        runLoop_ = runLoop;
    else
        runLoop_ = owned(new RunLoop);
    plugFrame_ = owned(new PlugFrame(runLoop_));
}

EditorEmbedder::~EditorEmbedder()
{
    detach();
}

std::unique_ptr<EditorEmbedder> EditorEmbedder::create(const char* display, std::string& error, RunLoop* runLoop)
{
    std::unique_ptr<EditorEmbedder> e(new EditorEmbedder(runLoop));
    e->x_->display = XOpenDisplay(display);
    if (!e->x_->display) {
        error = "cannot open the X display";
        return nullptr;
    }
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(e->x_->display, &event, &errorBase, &major, &minor)) {
        error = "the X server has no XTest extension";
        return nullptr;
    }
    return e;
}

tresult EditorEmbedder::attach(IPlugView* view)
{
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
    a.event_mask = StructureNotifyMask;
    // No window manager runs under a test server: the window stays where it is put.
    x_->parent = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(x_->width),
                               static_cast<unsigned>(x_->height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &a);
    XMapRaised(d, x_->parent);
    XSync(d, False);
    view->setFrame(plugFrame_);
    const tresult result = view->attached(reinterpret_cast<void*>(x_->parent), kPlatformTypeX11EmbedWindowID);
    if (result != kResultTrue) {
        view->setFrame(nullptr);
        XDestroyWindow(d, x_->parent);
        x_->parent = 0;
        return result;
    }
    view_ = view;
    lastAdvanceMs_ = nowMs();
    // The host follows the view's size requests.
    ViewRect now;
    if (view->getSize(&now) == kResultTrue && (now.getWidth() != x_->width || now.getHeight() != x_->height)) {
        x_->width = now.getWidth();
        x_->height = now.getHeight();
        XResizeWindow(d, x_->parent, static_cast<unsigned>(x_->width), static_cast<unsigned>(x_->height));
        XSync(d, False);
    }
    return result;
}

void EditorEmbedder::detach()
{
    if (view_) {
        view_->removed();
        view_->setFrame(nullptr);
        view_ = nullptr;
    }
    if (x_->parent) {
        XDestroyWindow(x_->display, x_->parent);
        XSync(x_->display, False);
        x_->parent = 0;
    }
}

void EditorEmbedder::pump(int milliseconds)
{
    const uint64_t end = nowMs() + static_cast<uint64_t>(milliseconds > 0 ? milliseconds : 0);
    do {
        std::vector<pollfd> fds;
        for (int fd : runLoop_->eventDescriptors())
            fds.push_back({fd, POLLIN, 0});
        const uint64_t now = nowMs();
        const int wait = static_cast<int>(end > now ? std::min<uint64_t>(end - now, 5) : 0);
        if (!fds.empty())
            poll(fds.data(), fds.size(), wait);
        else if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        for (const pollfd& p : fds)
            if (p.revents & POLLIN)
                runLoop_->signalEvent(p.fd);
        const uint64_t t = nowMs();
        if (t > lastAdvanceMs_) {
            runLoop_->advanceCoalescing(t - lastAdvanceMs_);
            lastAdvanceMs_ = t;
        }
    } while (nowMs() < end);
}

bool EditorEmbedder::pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds)
{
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
    if (!image)
        return false;
    width = x_->width;
    height = x_->height;
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out =
                rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
            out[2] = static_cast<uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            out[3] = 255;
        }
    XDestroyImage(image);
    return true;
}

} // namespace r7qx::host
