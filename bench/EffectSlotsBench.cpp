/*
 * Times each slot effect alone through a prepared engine's first slot. The benchmark argument
 * picks the effect, a 220 Hz sine at half scale feeds both channels, and the result is reported as
 * time per stereo frame.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/FxSlotEffect.h"
#include "engine/SynthEngine.h"

using namespace r7qx;

namespace {

constexpr int kSlotBlock = 256;

// Each slot effect through SynthEngine::processEffectSlot, as the block render runs
// it: stereo, blocks of 256 frames at 44100 Hz, default parameters.
void BM_EffectSlot(benchmark::State& state)
{
    const int effect = static_cast<int>(state.range(0));
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(kSlotBlock, 44100.0);
    // The effect index becomes a normalised value by dividing by 7, so effect 2 is sent as 2/7,
    // about 0.286.
    engine->setParameter(pid::Fx1Id, 0, effect / 7.0);
    std::vector<float> source(kSlotBlock);
    for (int i = 0; i < kSlotBlock; ++i)
        source[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 220.0 * i / 44100.0));
    std::vector<float> left(kSlotBlock), right(kSlotBlock);
    float* io[2] = {left.data(), right.data()};
    for (auto _ : state) {
        // Both channels are refilled from the source every iteration, so each call sees the same
        // input and never its own earlier output.
        left = source;
        right = source;
        engine->processEffectSlot(io, kSlotBlock, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // Inverting a rate of frames per second gives seconds per frame.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSlotBlock,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EffectSlot)
    ->ArgName("effect")
    ->DenseRange(kFxSlotPrimeReverb, kFxSlotFlanger)
    ->Unit(benchmark::kMicrosecond);

} // namespace
