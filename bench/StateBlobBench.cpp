#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/SynthEngine.h"

namespace r7qx {
namespace {

// The host's getState and setState: the whole blob (32 patterns, 33 lane sets).
void BM_WriteState(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    for (auto _ : state) {
        std::vector<uint8_t> blob = engine->writeState();
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(engine->writeState().size()));
}
BENCHMARK(BM_WriteState);

void BM_ReadState(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    const std::vector<uint8_t> blob = engine->writeState();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->readState(blob.data(), blob.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob.size()));
}
BENCHMARK(BM_ReadState);

// The randomise that runs at a block start on the audio thread, over a 64-step pattern.
void BM_DeferredRandomise(benchmark::State& state)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->currentPattern()->setLength(64);
    engine->setRandomFlags(kRandomNotes | kRandomLength | kRandomScale);
    engine->setParameter(pid::RndEmptyProb, 0, 0.5);
    engine->setParameter(pid::RndRange, 0, 1.0);
    engine->setParameter(pid::RndScale, 0, 1.0);
    for (auto _ : state) {
        engine->randomiser().runDeferred();
        engine->clearPendingLength();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeferredRandomise);

} // namespace
} // namespace r7qx
