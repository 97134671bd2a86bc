// The first seconds after prepare, block by block: an engine with every stage on
// (tests/engine/EngineScenes.h) is made and prepared as a host's setActive does, then plays 4 s
// in 64-frame blocks, each block timed alone. Work left from prepare to the audio thread (first
// writes of pages, lazily built state) shows here as blocks far dearer than the rest, and the
// delay and reverb lines, written one float a frame, cross into a new 4 KiB page every 16 blocks.
//
//   BM_AfterPrepareBlocks  worst_us: the dearest block of the first 3 s; late_worst_us: of the
//                          last second; median_us: the median block; phase16_excess_us: how much
//                          the median block of the dearest of the 16 phases (block index mod 16)
//                          costs over the median phase in the first 3 s; slow_blocks: blocks of
//                          the first 3 s over three times the median (a busy machine adds some)
//
// Build and run: ninja -C build/release r7qx_bench &&
//   build/release/r7qx_bench --benchmark_filter=AfterPrepare

#include "tests/engine/EngineScenes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace r7qx;

namespace {

constexpr int kBlock = 64;
constexpr int kEarlyBlocks = static_cast<int>(3.0 * scene::kRate) / kBlock;
constexpr int kBlocks = static_cast<int>(4.0 * scene::kRate) / kBlock;

double medianOf(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_AfterPrepareBlocks(benchmark::State& state)
{
    scene::Scene s;
    s.sound = scene::Sound::AllStages;
    std::vector<float> left(kBlock), right(kBlock);
    float* io[2] = {left.data(), right.data()};
    std::vector<double> micros(kBlocks);
    double worst = 0.0, lateWorst = 0.0, median = 0.0, excess = 0.0, slow = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        scene::Driver driver(s, kBlock);
        state.ResumeTiming();
        for (int b = 0; b < kBlocks; ++b) {
            const auto t0 = std::chrono::steady_clock::now();
            driver.block(io, kBlock);
            const auto t1 = std::chrono::steady_clock::now();
            micros[static_cast<size_t>(b)] = std::chrono::duration<double, std::micro>(t1 - t0).count();
        }
        benchmark::DoNotOptimize(left.data());
        state.PauseTiming();
        const double med = medianOf(micros);
        std::vector<double> phase[16];
        for (int b = 0; b < kEarlyBlocks; ++b) {
            const double us = micros[static_cast<size_t>(b)];
            worst = std::max(worst, us);
            slow += us > 3.0 * med ? 1.0 : 0.0;
            phase[b % 16].push_back(us);
        }
        for (int b = kEarlyBlocks; b < kBlocks; ++b)
            lateWorst = std::max(lateWorst, micros[static_cast<size_t>(b)]);
        // Medians per phase: a page crossed every 16 blocks moves its phase's median, the
        // scheduler's odd preemption does not.
        std::vector<double> phaseMedians;
        for (const auto& p : phase)
            phaseMedians.push_back(medianOf(p));
        excess += *std::max_element(phaseMedians.begin(), phaseMedians.end()) - medianOf(phaseMedians);
        median += med;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["worst_us"] = worst;
    state.counters["late_worst_us"] = lateWorst;
    state.counters["median_us"] = median / n;
    state.counters["phase16_excess_us"] = excess / n;
    state.counters["slow_blocks"] = slow / n;
}
BENCHMARK(BM_AfterPrepareBlocks)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
