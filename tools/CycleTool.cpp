// r7qx_cycle: adds and removes the plug-in many times the way a host does (the module stays
// loaded; each cycle creates the processor and controller, initializes and connects them, sets
// up processing, activates, plays a note for a few blocks, optionally opens and closes the
// editor, deactivates and terminates) and prints, after every cycle, the process's resident
// memory and what the C library's heap holds, so that growth per cycle can be told apart: memory
// our instances keep (live heap grows), memory the heap keeps for reuse (free heap grows, gone
// after malloc_trim) and memory libraries keep (resident grows, heap does not).
//
//   r7qx_cycle [--bundle DIR] [--cycles N] [--editor-every K] [--trim] [--blocks B] [--no-run-loop]
//
// --editor-every K opens the editor in every K-th cycle (needs an X server: $DISPLAY, e.g. under
// tests/gui/run-under-xvfb.sh). --trim calls malloc_trim(0) after every cycle. --no-run-loop: the
// host context offers no run loop (as Ardour's), so the plug-in's timers run on its own thread.

#include "host/EditorEmbedder.h"
#include "host/HostContext.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace Steinberg;
namespace host = r7qx::host;

namespace {

struct Options {
    std::string bundle = R7QX_DEFAULT_BUNDLE;
    int cycles = 200;
    int editorEvery = 0;
    int blocks = 50;
    bool trim = false;
    bool runLoop = true;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto number = [&](int lo, int hi, int& out) {
            if (!hasValue)
                return false;
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || v < lo || v > hi)
                return false;
            out = static_cast<int>(v);
            return true;
        };
        if (a == "--bundle" && hasValue) {
            o.bundle = argv[++i];
        } else if (a == "--cycles") {
            if (!number(1, 100000, o.cycles))
                return false;
        } else if (a == "--editor-every") {
            if (!number(0, 100000, o.editorEvery))
                return false;
        } else if (a == "--blocks") {
            if (!number(0, 100000, o.blocks))
                return false;
        } else if (a == "--trim") {
            o.trim = true;
        } else if (a == "--no-run-loop") {
            o.runLoop = false;
        } else {
            return false;
        }
    }
    return true;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool cycle(host::PluginModule& module, host::HostContext& context, host::EditorEmbedder* embedder, int blocks,
           std::string& error)
{
    auto instance = host::PluginInstance::create(module, context, error);
    if (!instance)
        return false;
    instance->syncControllerState();
    if (instance->setupProcessing(48000.0, 1024) != kResultOk || instance->setActive(true) != kResultOk) {
        error = "the instance refused to activate";
        return false;
    }
    instance->transport().playing = true;
    for (int b = 0; b < blocks; ++b) {
        if (b == 0)
            instance->inputEvents().addNoteOn(0, 0, 48, 0.8f);
        if (b == blocks / 2)
            instance->inputEvents().addNoteOff(0, 0, 48);
        instance->process(1024);
    }
    if (embedder) {
        IPtr<IPlugView> view = owned(instance->controller()->createView("editor"));
        if (!view || embedder->attach(view) != kResultTrue) {
            error = "the editor did not open";
            return false;
        }
        embedder->pump(120);
        embedder->detach();
    }
    instance->setActive(false);
    instance->terminate();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: r7qx_cycle [--bundle DIR] [--cycles N] [--editor-every K] [--trim] [--blocks B] [--no-run-loop]\n");
        return 2;
    }
    std::string error;
    auto module = host::PluginModule::load(o.bundle, error);
    if (!module) {
        std::fprintf(stderr, "r7qx_cycle: %s\n", error.c_str());
        return 1;
    }
    IPtr<host::HostContext> context = owned(new host::HostContext("R7QX Cycle", o.runLoop));
    std::unique_ptr<host::EditorEmbedder> embedder;
    if (o.editorEvery > 0) {
        embedder = host::EditorEmbedder::create(nullptr, error, &context->runLoop());
        if (!embedder) {
            std::fprintf(stderr, "r7qx_cycle: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("cycle rss_kib heap_in_use_kib heap_free_kib mmapped_kib\n");
    for (int c = 1; c <= o.cycles; ++c) {
        const bool editor = o.editorEvery > 0 && c % o.editorEvery == 0;
        if (!cycle(*module, *context, editor ? embedder.get() : nullptr, o.blocks, error)) {
            std::fprintf(stderr, "r7qx_cycle: cycle %d: %s\n", c, error.c_str());
            return 1;
        }
        if (o.trim)
            malloc_trim(0);
        const struct mallinfo2 m = mallinfo2();
        std::printf("%d %ld %zu %zu %zu\n", c, residentKiB(), m.uordblks / 1024, m.fordblks / 1024, m.hblkhd / 1024);
        std::fflush(stdout);
    }
    return 0;
}
