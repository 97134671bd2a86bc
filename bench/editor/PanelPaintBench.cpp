// What the editor's paints cost on the host's GUI thread, at zoom 1.0 and 2.0 (the argument is the
// zoom in percent): recording the panel's display list (what every tick did before it learned to
// skip unchanged panels), a whole-window redraw into the kept back buffer (the first paint, a new
// zoom, a page change), one moved slider, and the idle tick with nothing changed.
#include "editor/PanelQ44M.h"
#include "params/ParamTable.h"
#include "tests/editor/EditorFakes.h"
#include "ui/DisplayList.h"
#include "ui/Frame.h"
#include "ui/RetainedCanvas.h"

#include <benchmark/benchmark.h>

namespace r7qx::editor {
namespace {

struct Panel {
    explicit Panel(benchmark::State& state) : frame(ui::Rect(0, 0, PanelQ44M::kWidth, PanelQ44M::kHeight))
    {
        panel = frame.emplaceView<PanelQ44M>(&controller);
        panel->createNativeControls();
        controller.values[pid::SyncType] = 1.0; // "Arp": the sequencer page, the busiest
        frame.setZoom(state.range(0) / 100.0);
        canvas.update(frame);
    }
    test::FakeController controller;
    ui::Frame frame;
    PanelQ44M* panel = nullptr;
    ui::RetainedCanvas canvas;
};

void BM_RecordPanel(benchmark::State& state)
{
    Panel p(state);
    ui::DisplayList list;
    for (auto _ : state) {
        p.frame.record(list);
        benchmark::DoNotOptimize(list.ops().data());
    }
    state.counters["ops"] = static_cast<double>(list.ops().size());
}
BENCHMARK(BM_RecordPanel)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_WholeRedraw(benchmark::State& state)
{
    Panel p(state);
    for (auto _ : state) {
        p.canvas.invalidate();
        p.frame.invalidate();
        benchmark::DoNotOptimize(p.canvas.update(p.frame).size());
    }
}
BENCHMARK(BM_WholeRedraw)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_MovedSlider(benchmark::State& state)
{
    Panel p(state);
    int i = 0;
    for (auto _ : state) {
        p.controller.values[pid::CutOff] = (++i % 2) ? 0.25 : 0.75;
        p.frame.invalidate();
        benchmark::DoNotOptimize(p.canvas.update(p.frame).size());
    }
}
BENCHMARK(BM_MovedSlider)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_IdleTick(benchmark::State& state)
{
    Panel p(state);
    for (auto _ : state) {
        p.panel->requestProcessorState();
        if (p.frame.isDirty())
            p.canvas.update(p.frame);
        p.controller.messages.clear();
    }
}
BENCHMARK(BM_IdleTick)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace r7qx::editor
