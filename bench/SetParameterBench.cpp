#include <benchmark/benchmark.h>

#include <memory>

#include "engine/SynthEngine.h"

namespace r7qx {
namespace {

constexpr double kValues[5] = {0.0, 0.25, 0.5, 0.75, 1.0};

// Every id in turn, as a state load or the host's parameter queues deliver them,
// on the audio thread (work that cannot run there is only requested).
void BM_SetParameterAllIds(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(256, 48000.0);
    engine->markAudioThread();
    const int origin = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        const double value = kValues[round++ % 5];
        for (int id = 0; id < kNumParams; ++id)
            engine->setParameter(id, origin, value);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNumParams);
    state.SetLabel(origin == 0 ? "edits" : "lane playback");
}
BENCHMARK(BM_SetParameterAllIds)->Arg(0)->Arg(1);

// One plain continuous id, the most common host automation.
void BM_SetParameterPlain(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->markAudioThread();
    int round = 0;
    for (auto _ : state) {
        engine->setParameter(pid::CutOff, 0, kValues[round++ % 5]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetParameterPlain);

// A shared id writes all 32 pattern snapshots.
void BM_SetParameterShared(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->markAudioThread();
    int round = 0;
    for (auto _ : state) {
        engine->setParameter(pid::PatternSync, 0, kValues[round++ % 5]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetParameterShared);

void BM_EngineConstruction(benchmark::State& state)
{
    for (auto _ : state) {
        auto engine = std::make_unique<SynthEngine>();
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_EngineConstruction)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace r7qx
