// What one instance costs a host: the whole engine through SynthEngine::process at 48 kHz, driven
// the way the processor drives it (tests/engine/EngineScenes.h), reported as CPU seconds per
// second of audio ("cpu_s_per_s"; 0.005 = 200 times real time on one core).
//
//   BM_EngineCost/<sound>/<mode>/<block>  sound 0 defaults, 1 every stage on;
//                                         mode 0 "MIDI In" bass line, 1 "Arp" with the CUTOFF lane
//   BM_EngineSilence/<sound>             after a bar of notes and 10 s of silence, silence goes on
//   BM_EngineConstructAndPrepare         construction and prepare, in ms
//
// scripts/bench.sh prints these with their targets; scripts/bench-ab.sh compares two revisions.

#include "tests/engine/EngineScenes.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace r7qx;

namespace {

constexpr double kSecondsPerIteration = 2.0;
constexpr int kConstructIterations = 12; // engines alive at once: about 10 MiB each

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void reportAudioCost(benchmark::State& state, double audioSeconds)
{
    // Rates are taken over the benchmark thread's CPU time, so this is CPU s per audio s.
    state.counters["cpu_s_per_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void renderSeconds(scene::Driver& driver, double seconds, int block, float** io)
{
    const int64_t frames = static_cast<int64_t>(seconds * scene::kRate);
    for (int64_t done = 0; done < frames; done += block)
        driver.block(io, block);
}

void BM_EngineCost(benchmark::State& state)
{
    scene::Scene s;
    s.sound = state.range(0) == 0 ? scene::Sound::Default : scene::Sound::AllStages;
    s.mode = state.range(1) == 0 ? scene::Mode::MidiIn : scene::Mode::Arp;
    s.lane = s.mode == scene::Mode::Arp;
    const int block = static_cast<int>(state.range(2));
    scene::Driver driver(s, block);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* io[2] = {left.data(), right.data()};
    double peak = 0.0;
    for (auto _ : state) {
        renderSeconds(driver, kSecondsPerIteration, block, io);
        peak = std::max(peak, static_cast<double>(std::fabs(left[0])));
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    reportAudioCost(state, kSecondsPerIteration);
    state.counters["sounding"] = peak > 0.0 ? 1.0 : 0.0;
}
BENCHMARK(BM_EngineCost)
    ->ArgNames({"sound", "mode", "block"})
    ->Args({0, 0, 64})
    ->Args({0, 0, 512})
    ->Args({1, 0, 64})
    ->Args({1, 0, 512})
    ->Args({0, 1, 64})
    ->Args({1, 1, 64})
    ->Unit(benchmark::kMillisecond);

// The same engine after its sound has died away: every decaying state (voice, delay, reverb)
// has had 10 s to fall toward the subnormal range. Compare with BM_EngineCost of the same sound.
void BM_EngineSilence(benchmark::State& state)
{
    scene::Scene s;
    s.sound = state.range(0) == 0 ? scene::Sound::Default : scene::Sound::AllStages;
    constexpr int kBlock = 64;
    scene::Driver driver(s, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* io[2] = {left.data(), right.data()};
    renderSeconds(driver, 2.0, kBlock, io); // the bass line
    driver.notes = false;                   // the bar ends with every key up
    renderSeconds(driver, 10.0, kBlock, io);
    for (auto _ : state) {
        renderSeconds(driver, kSecondsPerIteration, kBlock, io);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    reportAudioCost(state, kSecondsPerIteration);
}
BENCHMARK(BM_EngineSilence)->ArgNames({"sound"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every iteration builds a fresh engine while the earlier ones stay alive, so no allocation
// reuses memory a previous engine already touched: each pays the page faults of its own memory,
// as an instance a host creates does. "minflt" is the minor page faults per engine (each maps a
// 4 KiB page the system hands out zeroed), "touched_MiB" what they amount to. The process's
// first engine, which also builds the tables shared by all, is left out.
void BM_EngineConstructAndPrepare(benchmark::State& state)
{
    std::vector<std::unique_ptr<SynthEngine>> engines;
    engines.reserve(kConstructIterations + 1);
    // One engine first, outside the measurement: it takes whatever memory earlier benchmarks
    // freed, and builds the tables a process builds once.
    engines.push_back(std::make_unique<SynthEngine>());
    engines.back()->prepare(512, scene::kRate);
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        engines.push_back(std::make_unique<SynthEngine>());
        engines.back()->prepare(512, scene::kRate);
        faults += minorFaults() - before;
        benchmark::DoNotOptimize(engines.back().get());
    }
    const double perEngine = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["minflt"] = perEngine;
    state.counters["touched_MiB"] = perEngine * 4096.0 / (1024.0 * 1024.0);
}
BENCHMARK(BM_EngineConstructAndPrepare)->Iterations(kConstructIterations)->Unit(benchmark::kMillisecond);

} // namespace
