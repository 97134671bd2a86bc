// Host automation never costs a block: the built bundle in the project's host, an audio thread
// rendering real-time-paced blocks of 256 frames at 48 kHz with every parameter id automated in
// every block (the read-only ones too), a pattern running, and the processor's fallback timer
// thread reporting meanwhile. No block comes back silenced because the main thread held the
// engine, and no block stalls; the long form also counts the blocks whose own work (their
// thread's CPU time) exceeds the block's duration.
//
// The long form (ten minutes by default, R7QX_AUTOMATION_SECONDS to change it, R7QX_BUNDLE to
// measure another bundle) is disabled; run it with
//   r7qx_tests_plugin --gtest_also_run_disabled_tests --gtest_filter='*LongRender*'.
#include "params/ParamTable.h"
#include "tests/support/BundleRig.h"
#include "tests/support/UnderSanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace r7qx::host;

namespace {

using r7qx::test::kUnderSanitizer;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct RenderFigures {
    int64_t blocks{0};
    int64_t silencedBlocks{0};
    int64_t lateBlocks{0};   // the block's CPU time beyond its duration
    double worstCpuMs{0.0};  // the block's own work
    double worstWallMs{0.0}; // including the time the thread was not running
    double budgetMs{0.0};
};

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state;
}

RenderFigures renderWithEveryIdAutomated(double seconds, const char* bundlePath = R7QX_BUNDLE_PATH)
{
    constexpr double kRate = 48000.0;
    constexpr int32 kBlock = 256;
    RenderFigures f;
    f.budgetMs = 1000.0 * kBlock / kRate;
    // No run loop: the processor's timer runs on the module's fallback thread, as in a host
    // that offers none.
    r7qx::test::BundleRig bundle(bundlePath);
    EXPECT_TRUE(bundle.open(r7qx::test::kTestHostName, false));
    if (!bundle.instance)
        return f;
    EXPECT_TRUE(bundle.activate(kRate, kBlock));
    bundle.instance->transport().playing = true;

    const int64_t total = static_cast<int64_t>(seconds * kRate / kBlock);
    std::thread audio([&] {
        uint32_t random = 2024;
        auto& changes = bundle.instance->inputParameterChanges();
        auto& events = bundle.instance->inputEvents();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kBlock / kRate));
        auto next = std::chrono::steady_clock::now();
        for (int64_t b = 0; b < total; ++b) {
            // Every id, every block; "SyncType" mostly on "Arp" so the pattern keeps running.
            for (int32 id = 0; id < r7qx::kNumParams; ++id) {
                double value = (nextRandom(random) >> 8) / 16777216.0;
                if (id == r7qx::pid::SyncType)
                    value = b % 200 < 190 ? 1.0 : 0.0;
                changes.add(static_cast<ParamID>(id), static_cast<int32>(b % kBlock), value);
            }
            if (b % 24 == 0)
                events.addNoteOn(0, 0, 48 + static_cast<int16>(b / 24 % 24), 0.8f);
            if (b % 24 == 12)
                events.addNoteOff(0, 0, 48 + static_cast<int16>(b / 24 % 24));
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMs();
            bundle.instance->process(kBlock);
            const double cpu = threadCpuMs() - cpuStart;
            const double wall =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
            ++f.blocks;
            if (bundle.instance->outputSilenceFlags(0) != 0)
                ++f.silencedBlocks;
            if (cpu > f.budgetMs)
                ++f.lateBlocks;
            f.worstCpuMs = std::max(f.worstCpuMs, cpu);
            f.worstWallMs = std::max(f.worstWallMs, wall);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    audio.join();
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
    return f;
}

void print(const RenderFigures& f, double seconds)
{
    std::printf("[ figures  ] %.0f s, %lld blocks of 256 at 48 kHz (budget %.2f ms): %lld silenced, %lld late, "
                "worst block %.3f ms CPU, %.3f ms wall\n",
                seconds, static_cast<long long>(f.blocks), f.budgetMs, static_cast<long long>(f.silencedBlocks),
                static_cast<long long>(f.lateBlocks), f.worstCpuMs, f.worstWallMs);
}

TEST(AutomationDropout, EveryIdAutomatedCostsNoSilentAndNoStalledBlock)
{
    constexpr double kSeconds = 4.0;
    const RenderFigures f = renderWithEveryIdAutomated(kSeconds);
    print(f, kSeconds);
    EXPECT_EQ(f.blocks, static_cast<int64_t>(kSeconds * 48000.0 / 256));
    EXPECT_EQ(f.silencedBlocks, 0);
    // Whether blocks keep within their duration is a matter for the benchmarks and the long form
    // below: on a shared machine a test can only catch a block that stalls, far beyond it.
    if (!kUnderSanitizer) {
        EXPECT_LT(f.worstCpuMs, 20.0 * f.budgetMs) << "a block stalled";
    }
}

TEST(AutomationDropout, DISABLED_LongRender)
{
    const char* text = std::getenv("R7QX_AUTOMATION_SECONDS");
    const double seconds = text ? std::max(1.0, std::atof(text)) : 600.0;
    // R7QX_BUNDLE measures another build of the bundle (an installed one, for instance).
    const char* bundle = std::getenv("R7QX_BUNDLE");
    const RenderFigures f = renderWithEveryIdAutomated(seconds, bundle ? bundle : R7QX_BUNDLE_PATH);
    print(f, seconds);
    EXPECT_EQ(f.silencedBlocks, 0);
    EXPECT_EQ(f.lateBlocks, 0);
}

} // namespace
