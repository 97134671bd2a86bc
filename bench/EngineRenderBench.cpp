// The whole engine through its block render: the sequencer playing the built-in pattern in
// "Arp" at 120 BPM, the voice, a 4x distortion type and all three rack slots in use.
// One iteration renders 10 s at 48 kHz; "per_audio_second" is the wall time per second of
// audio (0.01 = 1 % of one core), "frame" the time per output frame.

#include "engine/SynthEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace r7qx;

namespace {

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int kSecondsPerIteration = 10;

std::unique_ptr<SynthEngine> playingEngine(int blockSize)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(blockSize, kRate);
    engine->markAudioThread();
    auto set = [&](int id, double v) { engine->setParameter(id, 0, v); };
    set(pid::SyncType, 1.0); // "Arp"
    set(pid::Disto, 1.0);
    set(pid::DistoSelect, 1.0 / 7.0); // the clipper, at 4x
    set(pid::DistoParam1, 0.6);
    set(pid::Delay, 1.0);
    set(pid::Fx1Type, 0.2);     // DELAY (the main delay)
    set(pid::Fx2Type, 0.4);     // PHASER
    set(pid::Fx3Type, 0.6);     // SYNTH VERB
    set(pid::Fx2Type + 2, 0.5); // mixes
    set(pid::Fx3Type + 2, 0.4);
    HostTransport transport = engine->transport();
    transport.playing = true;
    transport.tempo = kTempo;
    transport.sampleRate = kRate;
    transport.samplesPerBeat = kRate * 60.0 / kTempo;
    engine->setTransport(transport);
    // A held key starts and transposes the pattern.
    engine->resetNoteEventRing();
    engine->noteOn(60, 100, 0);
    engine->closeNoteEventRings();
    return engine;
}

void BM_EngineRender(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    auto engine = playingEngine(blockSize);
    std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
    float* io[2] = {left.data(), right.data()};
    const int64_t frames = static_cast<int64_t>(kRate) * kSecondsPerIteration;
    int64_t position = 0;
    int64_t blocks = 0, soundingBlocks = 0;
    for (auto _ : state) {
        for (int64_t done = 0; done < frames; done += blockSize) {
            // What the processor does around every block.
            HostTransport transport = engine->transport();
            transport.projectTimeSamples = position;
            transport.projectTimeMusic = static_cast<double>(position) / transport.samplesPerBeat;
            engine->setTransport(transport);
            engine->resetNoteEventRing();
            engine->closeNoteEventRings();
            engine->process(nullptr, io, blockSize);
            engine->releaseRequestedMidiOutNotes();
            engine->drainMidiOut([](const MidiOutEvent&) {});
            position += blockSize;
            ++blocks;
            soundingBlocks += left[0] != 0.0f || left[static_cast<size_t>(blockSize) - 1] != 0.0f;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_audio_second"] = benchmark::Counter(
        kSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Proof that the pattern plays: the share of blocks that carry sound (near 1).
    state.counters["sounding"] = blocks ? static_cast<double>(soundingBlocks) / static_cast<double>(blocks) : 0.0;
    state.counters["frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineRender)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace
