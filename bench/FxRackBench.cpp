// Cost of the effects rack in nanoseconds per stereo frame: each type alone in the
// first slot, and all three slots in use.
#include "effects/FxRack.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace r7qx;

constexpr int kBlock = 256;
constexpr int kParamCount = 194;

struct RackBench {
    std::unique_ptr<FxRack> rack = std::make_unique<FxRack>();
    std::unique_ptr<TempoDelay> mainDelay = std::make_unique<TempoDelay>();
    float params[kParamCount] = {};
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

    RackBench()
    {
        rack->setSampleRate(44100.0);
        mainDelay->setSampleRate(44100.0f);
        mainDelay->setVolume(0.3f);
        mainDelay->setFeedback(0.5f);
        mainDelay->setSync(true);
        mainDelay->setTime(0.5f);
        mainDelay->setTone(0.3f); // the filtered path costs the most
        params[FxRack::kMainDelayOnParam] = 1.0f;
        for (int s = 0; s < FxRack::kSlots; ++s)
            for (int k = FxRack::Mix; k <= FxRack::PingPong; ++k)
                knob(s, k) = 0.5f;
        unsigned seed = 1;
        for (int i = 0; i < kBlock; ++i) {
            seed = seed * 1664525u + 1013904223u;
            left[static_cast<size_t>(i)] = static_cast<float>(seed >> 9) / 8388608.0f - 0.5f;
            right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
        }
    }
    float& knob(int slot, int k) { return params[FxRack::kFirstSlotParam + FxRack::kParamsPerSlot * slot + k]; }

    void run(benchmark::State& state)
    {
        std::vector<float> l = left, r = right;
        for (auto _ : state) {
            float* io[2] = {l.data(), r.data()};
            rack->process(io, kBlock, 2, params, *mainDelay, 120.0);
            benchmark::DoNotOptimize(l.data());
            // Keep the input at a steady level instead of feeding the output back.
            l = left;
            r = right;
        }
        // Seconds per frame (shown with an SI prefix, so "25n" is 25 ns per frame).
        state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
};

void BM_FxRackType(benchmark::State& state)
{
    RackBench b;
    b.knob(0, FxRack::Type) = static_cast<float>(state.range(0)) / 5.0f;
    b.run(state);
}
BENCHMARK(BM_FxRackType)->DenseRange(FxOff, FxFlanger)->ArgName("type");

// The heaviest mix the rack allows: delay, synth verb and flanger together.
void BM_FxRackThreeSlots(benchmark::State& state)
{
    RackBench b;
    b.knob(0, FxRack::Type) = FxDelay / 5.0f;
    b.knob(1, FxRack::Type) = FxSynthVerb / 5.0f;
    b.knob(2, FxRack::Type) = FxFlanger / 5.0f;
    b.run(state);
}
BENCHMARK(BM_FxRackThreeSlots);

// Chorus, phaser and a slot delay, the other three-slot combination.
void BM_FxRackThreeSlotsModulated(benchmark::State& state)
{
    RackBench b;
    b.knob(0, FxRack::Type) = FxChorus / 5.0f;
    b.knob(1, FxRack::Type) = FxPhaser / 5.0f;
    b.knob(2, FxRack::Type) = FxDelay / 5.0f;
    b.run(state);
}
BENCHMARK(BM_FxRackThreeSlotsModulated);

} // namespace
