// Voice cost in nanoseconds per output frame (items per second inverted).

#include "engine/VoiceState.h"

#include <benchmark/benchmark.h>

using namespace r7qx;

namespace {

VoiceState playingVoice(int model, double rate)
{
    VoiceState v;
    v.editSettings().cutoff = 0.5;
    v.editSettings().resonance = 0.7;
    v.editSettings().envMod = 0.5;
    v.editSettings().subLevel = 0.5;
    v.editSettings().lfoPitch = 0.01;
    v.editSettings().filterModel = model;
    v.reset(rate);
    v.startNote(45, 100, false, true);
    return v;
}

// Reports the time per output frame as "frame".
void perFrame(benchmark::State& state, int framesPerIteration)
{
    state.counters["frame"] = benchmark::Counter(framesPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

void renderFrames(benchmark::State& state, VoiceState& v)
{
    constexpr int kBlock = 256;
    float out[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            out[i] = v.renderSample(0.0, 1.0);
        benchmark::DoNotOptimize(out);
    }
    perFrame(state, kBlock);
}

// One voice frame (two sub-samples) per item, for each filter model.
void BM_VoiceFrame(benchmark::State& state)
{
    VoiceState v = playingVoice(static_cast<int>(state.range(0)), 44100.0);
    renderFrames(state, v);
}
BENCHMARK(BM_VoiceFrame)->Arg(FilterLadder24)->Arg(FilterSvfLowPass)->Arg(FilterSvfBandPass)->Arg(FilterSvfHighPass);

// After 10 s of silence (silent input source, gate closed): every decaying state has reached
// zero; this must cost no more than a playing voice (no subnormal arithmetic).
void BM_VoiceFrameAfterSilence(benchmark::State& state)
{
    VoiceState v = playingVoice(static_cast<int>(state.range(0)), 44100.0);
    for (int i = 0; i < 2000; ++i)
        v.renderSample(0.0, 1.0);
    v.editSettings().source = SourceInput;
    v.editSettings().subLevel = 0.0;
    v.releaseAll();
    for (int i = 0; i < 441000; ++i)
        v.renderSample(0.0, 1.0);
    renderFrames(state, v);
}
BENCHMARK(BM_VoiceFrameAfterSilence)->Arg(FilterLadder24)->Arg(FilterSvfLowPass);

// A frame while a crossfade runs: live and old voice both render.
void BM_VoiceFrameCrossfading(benchmark::State& state)
{
    VoiceState live = playingVoice(FilterLadder24, 44100.0);
    VoiceState old = live;
    VoiceCrossfade fade;
    constexpr int kBlock = 256;
    float out[kBlock];
    for (auto _ : state) {
        fade.begin(live, old, 1.0, 44100.0);
        for (int i = 0; i < kBlock; ++i)
            out[i] = static_cast<float>(fade.render(live, old, 0.0, 1.0));
        benchmark::DoNotOptimize(out);
    }
    perFrame(state, kBlock);
}
BENCHMARK(BM_VoiceFrameCrossfading);

} // namespace
