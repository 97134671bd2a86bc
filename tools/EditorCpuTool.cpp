// r7qx_editor_cpu: opens the editor of a built bundle in the project's host, embedded in a
// window of the project's embedder on the X server of $DISPLAY, with an audio thread running
// blocks in real time, and reports the CPU the host process and the X server use, read from
// /proc. scripts/editor-cpu.sh runs it under Xvfb.
#include "host/EditorEmbedder.h"
#include "host/HostContext.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"
#include "host/ProcessThread.h"
#include "params/ParamTable.h"

#include <X11/Xlib.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace r7qx;
using namespace Steinberg;

namespace {

// Prints to stdout; main calls it for --help or -h (exit 0) and for any bad or incomplete command
// line (exit 2).
void usage()
{
    std::printf("usage: r7qx_editor_cpu [--bundle PATH] --state idle|arp|hidden|closed|expose [--seconds N]\n"
                "                       [--xserver-pid PID] [--exposes N]\n"
                "  idle    the editor open, the transport stopped\n"
                "  arp     the \"Arp\" sequencer playing (transport running, a key held)\n"
                "  hidden  the editor open in a parent window that is unmapped\n"
                "  closed  the editor never opened (what the audio thread alone costs)\n"
                "  expose  CPU of one whole-window repaint, the mean over --exposes exposes\n"
                "Prints one line: the figures in %% of a core (expose: ms a repaint); \"GUI thread\" is\n"
                "the host's main thread alone, where the editor runs.\n");
}

// utime + stime of a process in clock ticks, or -1.
long long processTicks(long pid)
{
    // Reads the whole /proc/<pid>/stat line; a missing or unreadable file (process gone, bad pid)
    // makes getline fail and gives -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The command name may hold spaces: the fields after it start past the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " puts the stream at the state field, which is field 3 of stat; for "12 (my app)
    // S 1 ..." the stream starts at "S".
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Counting starts at 3 to match; fields 14 and 15 are utime and stime in clock ticks, and a
    // short line leaves them at 0.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// CPU time of the calling thread only, in ms; main calls it on the thread that runs
// embedder->pump, so it leaves out the audio thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Steady clock, so only differences of it are used and they are not disturbed by changes to the
// wall clock.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The embedder's parent window: the top-level window that holds a child of the view's size.
Window findParent(Display* d, int width, int height, Window& child)
{
    // Walks two levels, the root's children and then each one's children, and takes the first
    // grandchild whose width and height equal the view's; its parent is returned and the
    // grandchild goes out through child, and 0 means no match or a failed root query.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        Window r2 = 0, p2 = 0, *inner = nullptr;
        unsigned int m = 0;
        if (!XQueryTree(d, children[i], &r2, &p2, &inner, &m))
            continue;
        for (unsigned int k = 0; k < m && !found; ++k) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, inner[k], &a) && a.width == width && a.height == height) {
                found = children[i];
                child = inner[k];
            }
        }
        // Each list from XQueryTree is freed with XFree, the inner one per child and the outer one
        // once after the loop.
        if (inner)
            XFree(inner);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bundle = R7QX_DEFAULT_BUNDLE, state;
    double seconds = 30.0;
    long xserver = 0;
    int exposes = 20;
    // Every option but --help takes the next argument as its value, so --help is checked before
    // the missing-value test; an option as the last argument prints usage and exits 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (!value) {
            usage();
            return 2;
        }
        ++i;
        if (arg == "--bundle")
            bundle = value;
        else if (arg == "--state")
            state = value;
        else if (arg == "--seconds")
            seconds = std::atof(value);
        else if (arg == "--xserver-pid")
            xserver = std::atol(value);
        else if (arg == "--exposes")
            exposes = std::atoi(value);
        else {
            usage();
            return 2;
        }
    }
    // atof and atoi give 0 for text they cannot read, so a bad --seconds or --exposes fails here;
    // a bad --xserver-pid gives 0 and the X server figures print as zero.
    if ((state != "idle" && state != "arp" && state != "hidden" && state != "closed" && state != "expose") ||
        !(seconds > 0.0) || exposes < 1) {
        usage();
        return 2;
    }

    std::string error;
    auto module = host::PluginModule::load(bundle, error);
    if (!module) {
        std::fprintf(stderr, "r7qx_editor_cpu: cannot load %s: %s\n", bundle.c_str(), error.c_str());
        return 1;
    }
    IPtr<host::HostContext> context = owned(new host::HostContext("R7QX CPU Host", true));
    auto instance = host::PluginInstance::create(*module, *context, error);
    if (!instance) {
        std::fprintf(stderr, "r7qx_editor_cpu: no instance: %s\n", error.c_str());
        return 1;
    }
    instance->syncControllerState();
    // Set up at 48 kHz with 1024-sample blocks and activated before any audio thread or editor
    // starts.
    if (instance->setupProcessing(48000.0, 1024) != kResultOk || instance->setActive(true) != kResultOk) {
        std::fprintf(stderr, "r7qx_editor_cpu: the instance did not activate\n");
        return 1;
    }
    const bool arp = state == "arp";
    if (arp) {
        // The controller gets SyncType so the editor shows the arpeggiator; the processor gets the
        // same value as a parameter change in the first block, below.
        instance->controller()->setParamNormalized(pid::SyncType, kSyncTypeArpValue);
        instance->transport().playing = true;
        instance->transport().tempo = 120.0;
    }
    host::ProcessThread audio;
    // The expose state runs no audio thread, so only the repaints and the idle tick load the host.
    if (state != "expose")
        audio.start(
            *instance, 1024, 0,
            [arp](host::PluginInstance& in, int64_t block) {
                // Only block 0 sends the change and a note-on for key 60; no note-off follows, so
                // the key stays held for the whole run.
                if (arp && block == 0) {
                    in.inputParameterChanges().add(pid::SyncType, 0, kSyncTypeArpValue);
                    in.inputEvents().addNoteOn(0, 0, 60, 0.8f);
                }
            },
            true);

    // Created in every state, closed included, so the same run loop is pumped and the closed
    // figure keeps its cost.
    auto embedder = host::EditorEmbedder::create(nullptr, error, &context->runLoop());
    if (!embedder) {
        std::fprintf(stderr, "r7qx_editor_cpu: %s\n", error.c_str());
        return 1;
    }
    IPtr<IPlugView> view;
    const bool open = state != "closed";
    if (open) {
        view = owned(instance->controller()->createView("editor"));
        if (!view || embedder->attach(view) != kResultTrue) {
            std::fprintf(stderr, "r7qx_editor_cpu: the editor did not open\n");
            return 1;
        }
    }
    // Pumps 1.5 s before anything is measured, so the opening work of the editor falls outside the
    // figures.
    embedder->pump(1500);

    // A second connection to the display, used only to find, unmap and clear the editor's windows;
    // if it fails, parent stays 0 and any open state exits 1.
    Display* probe = XOpenDisplay(nullptr);
    // Left at its default when no view exists, as in the closed state.
    ViewRect size;
    if (view)
        view->getSize(&size);
    Window editorWindow = 0;
    const Window parent = probe && open ? findParent(probe, size.getWidth(), size.getHeight(), editorWindow) : 0;
    if (open && !parent) {
        std::fprintf(stderr, "r7qx_editor_cpu: the editor's window was not found\n");
        return 1;
    }
    // Unmaps the parent found above, then pumps 1 s so the unmap has taken effect before the count
    // starts.
    if (state == "hidden") {
        XUnmapWindow(probe, parent);
        XFlush(probe);
        embedder->pump(1000);
    }

    const long self = static_cast<long>(getpid());
    // Clock ticks per second, turning the /proc tick counts into time.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (state == "expose") {
        // Rounds of 100 ms with and without one expose, interleaved: the difference is the
        // expose's cost (the idle tick runs in both).
        double withExpose = 0.0, without = 0.0;
        long long xWith = 0, xWithout = 0;
        for (int k = 0; k < exposes; ++k) {
            for (int withIt = 0; withIt < 2; ++withIt) {
                const long long x0 = xserver ? processTicks(xserver) : 0;
                const double c0 = threadCpuMs();
                if (withIt) {
                    // Width and height 0 clear to the window's edges with exposures on, so the
                    // whole editor window gets an Expose; the round without it runs first.
                    XClearArea(probe, editorWindow, 0, 0, 0, 0, True);
                    XFlush(probe);
                }
                embedder->pump(100);
                const double c = threadCpuMs() - c0;
                const long long x = xserver ? processTicks(xserver) - x0 : 0;
                (withIt ? withExpose : without) += c;
                (withIt ? xWith : xWithout) += x;
            }
        }
        // Per-repaint X time is (xWith - xWithout) * 1000 / tick / exposes; with 100 ticks a
        // second, 30 extra ticks over 20 exposes give 15 ms.
        std::printf("expose %dx%d: host %.2f ms, X server %.2f ms a repaint (over %d)\n", size.getWidth(),
                    size.getHeight(), (withExpose - without) / exposes, (xWith - xWithout) * 1000.0 / tick / exposes,
                    exposes);
    } else {
        // Host ticks cover the whole process, audio thread included, while gui covers only this
        // thread.
        const long long h0 = processTicks(self), x0 = xserver ? processTicks(xserver) : 0;
        const double t0 = nowSeconds(), g0 = threadCpuMs();
        embedder->pump(static_cast<int>(seconds * 1000.0));
        const double wall = nowSeconds() - t0, gui = threadCpuMs() - g0;
        const long long h = processTicks(self) - h0, x = xserver ? processTicks(xserver) - x0 : 0;
        // 100 * h / tick / wall: 300 ticks at 100 a second over 30 s is 10 % of a core; gui / 10 /
        // wall turns 3000 ms over 30 s into the same 10 %.
        std::printf("%-6s: host %6.2f %% (GUI thread %5.2f %%), X server %5.2f %% of a core over %.1f s\n",
                    state.c_str(), 100.0 * h / tick / wall, gui / 10.0 / wall, 100.0 * x / tick / wall, wall);
    }
    // The audio thread stops first, then the editor is detached and the view and embedder
    // released, and only then is the instance deactivated and destroyed.
    audio.stop();
    if (view)
        embedder->detach();
    view = nullptr;
    embedder.reset();
    if (probe)
        XCloseDisplay(probe);
    instance->setActive(false);
    instance.reset();
    return 0;
}
