// Saving and loading while the host plays: the built bundle in the project's host, an audio
// thread rendering real-time-paced blocks at 48 kHz, the processor's fallback timer thread
// running (the host offers no run loop), and the main thread calling getState and setState as
// a host does when it saves a project or loads one. The calls come back within 50 ms, at any
// block size: no main-thread call waits behind the timer, and the timer never waits for a block.
// Run under ThreadSanitizer (label "tsan").
#include "params/ParamTable.h"
#include "host/ProcessThread.h"
#include "tests/support/BundleRig.h"
#include "tests/support/UnderSanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace r7qx::host;
namespace pid = r7qx::pid;

namespace {

using r7qx::test::kUnderSanitizer;

// The longest a host's main-thread call may take. Under a sanitizer every memory access is
// instrumented and the engine's own work takes many times longer; there the bound catches a hang.
constexpr std::chrono::milliseconds kCallBound{kUnderSanitizer ? 1000 : 50};

class SaveUnderLoad : public ::testing::TestWithParam<int32> {};

TEST_P(SaveUnderLoad, GetStateAndSetStateReturnPromptlyWhileTheTimerAndTheAudioThreadRun)
{
    const int32 block = GetParam();
    constexpr double kRate = 48000.0;
    // No run loop: the processor's timer ticks on the module's fallback thread.
    r7qx::test::BundleRig bundle;
    ASSERT_TRUE(bundle.open(r7qx::test::kTestHostName, false));
    ASSERT_TRUE(bundle.activate(kRate, block));
    bundle.instance->transport().playing = true;

    // A running pattern with automation, so the timer has flags, notes and values to report.
    ProcessThread audio;
    audio.start(
        *bundle.instance, block, 0,
        [](PluginInstance& pi, int64_t b) {
            auto& changes = pi.inputParameterChanges();
            if (b == 0) {
                changes.add(pid::SyncType, 0, 1.0);
                pi.inputEvents().addNoteOn(0, 0, 60, 0.8f);
            }
            changes.add(pid::CutOff, 0, (b % 50) / 50.0);
            changes.add(pid::Decay, 0, (b % 30) / 30.0);
            if (b % 4 == 0)
                changes.add(pid::Waveform2, 0, (b % 32) / 31.0);
        },
        true);
    while (audio.blocksProcessed() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<char> saved;
    ASSERT_TRUE(bundle.instance->getState(saved));
    const int messagesBefore = bundle.context->messagesCreated();
    std::vector<double> getMs, setMs;
    for (int i = 0; i < 200; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::vector<char> state;
        EXPECT_TRUE(bundle.instance->getState(state));
        getMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (i % 4 == 0) {
            start = std::chrono::steady_clock::now();
            EXPECT_EQ(bundle.instance->setState(saved), kResultOk);
            setMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // A host's main thread does other work between saves.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    }
    const int messagesDuring = bundle.context->messagesCreated() - messagesBefore;
    audio.stop();
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);

    ASSERT_EQ(getMs.size(), 200u);
    ASSERT_EQ(setMs.size(), 50u);
    const double worstGet = *std::max_element(getMs.begin(), getMs.end());
    const double worstSet = *std::max_element(setMs.begin(), setMs.end());
    // A call that waited behind a block would take most of one (85 ms at 4096 frames), and such a
    // wait comes back call after call; a loaded machine may stall the odd call on its own. So: at
    // most two calls past the bound, none near a hang.
    const auto slow = [](const std::vector<double>& ms) {
        return std::count_if(ms.begin(), ms.end(), [](double m) { return m >= kCallBound.count(); });
    };
    EXPECT_LE(slow(getMs) + slow(setMs), 2)
        << "calls past " << kCallBound.count() << " ms at " << block << " frames per block; slowest getState "
        << worstGet << " ms, setState " << worstSet << " ms";
    EXPECT_LT(std::max(worstGet, worstSet), 10.0 * kCallBound.count()) << "a call hung";
    // The timer kept reporting meanwhile (it sends the scope data on every tick).
    EXPECT_GT(messagesDuring, 20);
    EXPECT_EQ(audio.failedBlocks(), 0);
    std::sort(getMs.begin(), getMs.end());
    std::sort(setMs.begin(), setMs.end());
    std::printf("[ figures  ] %d frames: getState median %.2f worst %.2f ms, setState median %.2f worst %.2f ms, "
                "%d timer messages\n",
                block, getMs[getMs.size() / 2], worstGet, setMs[setMs.size() / 2], worstSet, messagesDuring);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SaveUnderLoad, ::testing::Values(1024, 4096),
                         [](const ::testing::TestParamInfo<int32>& info) {
                             return "Frames" + std::to_string(info.param);
                         });

} // namespace
