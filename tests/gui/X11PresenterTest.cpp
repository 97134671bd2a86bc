// The presenter in a real X server: the editor's panel shown in a window through MIT-SHM and
// through XPutImage; the window shows exactly the headless render, a tick that changes nothing
// sends nothing, and a moved control sends a small area.
#include "tests/editor/PageTestRig.h"
#include "ui/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using r7qx::editor::test::PageRig;
using r7qx::ui::X11Presenter;

// Pixels of the window that differ from the image (RGB).
int differingPixels(Display* d, Window w, const r7qx::ui::Image& image)
{
    XImage* shot = XGetImage(d, w, 0, 0, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
                             AllPlanes, ZPixmap);
    if (!shot)
        return -1;
    int differ = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned long p = XGetPixel(shot, x, y);
            const r7qx::ui::Color c = image.pixel(x, y);
            if (((p >> 16) & 0xFF) != c.r || ((p >> 8) & 0xFF) != c.g || (p & 0xFF) != c.b)
                ++differ;
        }
    XDestroyImage(shot);
    return differ;
}

// Presents, and once more after the server has read the shared segment if it was still busy.
void presentAll(Display* d, X11Presenter& presenter, r7qx::ui::Frame& frame, bool whole)
{
    presenter.present(frame, whole);
    for (int i = 0; i < 10 && presenter.hasPending(); ++i) {
        XSync(d, False);
        presenter.present(frame, false);
    }
    XSync(d, False);
}

TEST(X11Presenter, SendsOnlyWhatChangedAndShowsWhatTheRenderShows)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run through run-under-xvfb.sh)";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const struct {
        bool sharedMemory;
        X11Presenter::Path path;
    } cases[]{{true, X11Presenter::Path::SharedMemory}, {false, X11Presenter::Path::PutImage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sharedMemory ? "MIT-SHM" : "XPutImage");
        PageRig rig;
        rig.arpMode();
        rig.showPattern(0, 16, {25, 25, 25, 25}, 2);
        const int w = rig.frame.deviceWidth(), h = rig.frame.deviceHeight();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                                                  static_cast<unsigned>(h), 0, 0, 0);
        XMapWindow(d, window);
        XSync(d, False);
        {
            X11Presenter presenter(d, window, DefaultVisual(d, DefaultScreen(d)), c.sharedMemory);
            EXPECT_EQ(presenter.path(), c.path);

            presentAll(d, presenter, rig.frame, true);
            EXPECT_EQ(presenter.stats().pixels, static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
            EXPECT_EQ(differingPixels(d, window, rig.frame.render()), 0);

            // Ticks that change nothing send nothing.
            const X11Presenter::Stats before = presenter.stats();
            for (int tick = 0; tick < 3; ++tick) {
                rig.panel->requestProcessorState();
                presentAll(d, presenter, rig.frame, false);
            }
            EXPECT_EQ(presenter.stats().presents, before.presents);
            EXPECT_EQ(presenter.stats().pixels, before.pixels);

            // A moved fader and the next step lit send a small area, and the window follows.
            rig.setParam(r7qx::pid::CutOff, 0.2);
            rig.showPattern(0, 16, {25, 25, 25, 25}, 3);
            presentAll(d, presenter, rig.frame, false);
            const uint64_t sent = presenter.stats().pixels - before.pixels;
            EXPECT_EQ(presenter.stats().presents, before.presents + 1);
            EXPECT_GT(sent, 0u);
            EXPECT_LT(sent, static_cast<uint64_t>(w) * static_cast<uint64_t>(h) / 20);
            EXPECT_EQ(differingPixels(d, window, rig.frame.render()), 0);

            // An expose sends the whole window again.
            presentAll(d, presenter, rig.frame, true);
            EXPECT_EQ(presenter.stats().pixels - before.pixels - sent, static_cast<uint64_t>(w) * h);
        }
        XDestroyWindow(d, window);
        XSync(d, False);
    }
    XCloseDisplay(d);
}

} // namespace
