#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/DistortionStage.h"
#include "dsp/Downsampler4x.h"
#include "dsp/Upsampler4x.h"

using namespace r7qx;

namespace {

constexpr int kBlock = 512;

std::vector<float> testSignal()
{
    std::vector<float> x(kBlock);
    for (int i = 0; i < kBlock; ++i)
        x[size_t(i)] = float(0.8 * std::sin(2.0 * 3.14159265358979 * 110.0 * i / 44100.0));
    return x;
}

void reportPerFrame(benchmark::State& state)
{
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One type through the stage, in the 64-frame chunks of the block render (the 4x types
// include their up- and downsampling).
void BM_DistortionType(benchmark::State& state)
{
    const int type = int(state.range(0));
    auto stage = std::make_unique<DistortionStage>();
    stage->prepare(44100.0);
    stage->setFirstControl(0.7f);
    stage->setSecondControl(0.5f);
    const std::vector<float> source = testSignal();
    std::vector<float> buffer(kBlock);
    for (auto _ : state) {
        buffer = source;
        for (int i = 0; i < kBlock; i += DistortionStage::kMaxChunk)
            stage->process(type, buffer.data() + i, DistortionStage::kMaxChunk);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportPerFrame(state);
}

// type: 0 Overdrive, 1 Clipper (4x), 2 Valve (4x), 3 Crunch (4x), 4 BitReduce, 5 Fuzz,
// 6 RageClip (4x), 7 SinRemap.
void typeArgs(benchmark::internal::Benchmark* b)
{
    for (int t = 0; t < kDistortionTypeCount; ++t)
        b->Arg(t);
}

// The clipper with "Disto Param2" automated: a new value before every 64-frame chunk, so that its
// tone network never settles.
void BM_ClipperToneMoving(benchmark::State& state)
{
    auto stage = std::make_unique<DistortionStage>();
    stage->prepare(44100.0);
    stage->setFirstControl(0.7f);
    const std::vector<float> source = testSignal();
    std::vector<float> buffer(kBlock);
    int chunks = 0;
    for (auto _ : state) {
        buffer = source;
        for (int i = 0; i < kBlock; i += DistortionStage::kMaxChunk) {
            // A triangle between 0.2 and 0.8 over 500 chunks (about 0.7 s).
            const int phase = chunks++ % 500;
            stage->setSecondControl(0.2f + 0.6f * float(phase < 250 ? phase : 500 - phase) / 250.0f);
            stage->process(int(DistortionType::Clipper), buffer.data() + i, DistortionStage::kMaxChunk);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    reportPerFrame(state);
}

void BM_Oversampler4xRoundTrip(benchmark::State& state)
{
    Upsampler4x up;
    Downsampler4x down;
    up.prepare(1);
    down.prepare(1);
    const std::vector<float> source = testSignal();
    std::vector<float> buffer(kBlock);
    float scratch[4 * 64];
    for (auto _ : state) {
        buffer = source;
        for (int i = 0; i < kBlock; i += 64) {
            up.process(0, scratch, buffer.data() + i, 64);
            down.process(0, buffer.data() + i, scratch, 64);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    reportPerFrame(state);
}

} // namespace

BENCHMARK(BM_DistortionType)->Apply(typeArgs)->ArgName("type");
BENCHMARK(BM_ClipperToneMoving);
BENCHMARK(BM_Oversampler4xRoundTrip);
