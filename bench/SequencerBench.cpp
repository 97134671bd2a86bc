/*
 * Times the engine's per-block sequencer render on a playing transport. It runs either in "Arp"
 * with the sequencer started, or with one key held, and can also turn on all eight step lanes with
 * interpolation. Each iteration repeats the processor's block cycle in a fixed order: close the
 * note rings, refresh voice settings, render, drain MIDI out, reset the ring, then move the
 * musical position on by one block.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/SynthEngine.h"

using namespace r7qx;

namespace {

constexpr int kBlock = 512;

void reportPerFrame(benchmark::State& state)
{
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The sequencer playing a 16-step pattern (voice, steps, lanes, pan) or the keyboard loop
// holding a note: the voice and step work that the block render runs per frame.
void BM_SequencerBlock(benchmark::State& state)
{
    const bool arp = state.range(0) != 0;
    const bool lanes = state.range(1) != 0;
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(kBlock, 44100.0);
    HostTransport playing = engine->transport();
    playing.playing = true;
    engine->setTransport(playing);
    if (arp) {
        engine->setParameter(pid::SyncType, 0, 1.0);
        engine->startSequencer();
    } else {
        engine->resetNoteEventRing();
        // The key goes into the ring after its reset and before the first iteration closes it, and
        // it is never released.
        engine->noteOn(48, 100, 0);
    }
    if (lanes) {
        for (int k = 0; k < 8; ++k) {
            StepLane* lane = engine->activeLaneSet()->lane(k);
            lane->active = true;
            lane->off = false;
            lane->interpolate = true;
        }
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        engine->closeNoteEventRings();
        engine->updateVoiceSettings();
        engine->runSequencerBlock(nullptr, outs, kBlock);
        engine->drainMidiOut([](const MidiOutEvent&) {});
        engine->resetNoteEventRing();
        HostTransport next = engine->transport();
        // Moving projectTimeMusic forward by one block's worth of beats keeps the pattern
        // advancing across iterations rather than replaying the same position.
        next.projectTimeMusic += kBlock / next.samplesPerBeat;
        engine->setTransport(next);
        benchmark::DoNotOptimize(left.data());
    }
    reportPerFrame(state);
}
BENCHMARK(BM_SequencerBlock)->ArgNames({"arp", "lanes"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

} // namespace
