// Saving and loading while the host plays: the built bundle in the project's host, an audio
// thread rendering real-time-paced blocks at 48 kHz, the processor's fallback timer thread
// running (the host offers no run loop), and the main thread calling getState and setState as
// a host does when it saves a project or loads one, at two block sizes: every call returns and
// restores, no block fails, the timer keeps reporting. Run under ThreadSanitizer (label "tsan").
#include "params/ParamTable.h"
#include "host/ProcessThread.h"
#include "tests/support/BundleRig.h"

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

// A call that hangs (a lost wake-up, a gate never given back) rather than one a busy machine
// held up.
constexpr double kHangMs = 60000.0;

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
    // The timer keeps reporting beside the calls (it sends the scope data on every tick): the
    // calls never starve it of the gate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bundle.context->messagesCreated() - messagesBefore <= 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int messagesDuring = bundle.context->messagesCreated() - messagesBefore;
    audio.stop();
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);

    ASSERT_EQ(getMs.size(), 200u);
    ASSERT_EQ(setMs.size(), 50u);
    const double worstGet = *std::max_element(getMs.begin(), getMs.end());
    const double worstSet = *std::max_element(setMs.begin(), setMs.end());
    // How long the calls take is printed, not judged: a loaded machine preempts a call for as
    // long as it likes. That no call waits for a block call after call is shown where it can be
    // shown whatever the load: the live-engine gate tests (a section waits at most for the gap
    // after the block in flight, the timer never edits or holds the engine while blocks flow)
    // and the timer tests (a call waits at most for one callback).
    const double blockMs = 1000.0 * block / kRate;
    const double slowMs = std::max(blockMs / 2, 40.0);
    const auto slow = [&](const std::vector<double>& ms) {
        return std::count_if(ms.begin(), ms.end(), [&](double m) { return m >= slowMs; });
    };
    EXPECT_LT(std::max(worstGet, worstSet), kHangMs) << "a call hung";
    EXPECT_GT(messagesDuring, 20);
    EXPECT_EQ(audio.failedBlocks(), 0);
    std::sort(getMs.begin(), getMs.end());
    std::sort(setMs.begin(), setMs.end());
    std::printf("[ figures  ] %d frames: getState median %.2f worst %.2f ms, setState median %.2f worst %.2f ms, "
                "%d timer messages, %d calls past %.0f ms\n",
                block, getMs[getMs.size() / 2], worstGet, setMs[setMs.size() / 2], worstSet, messagesDuring,
                static_cast<int>(slow(getMs) + slow(setMs)), slowMs);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SaveUnderLoad, ::testing::Values(1024, 4096),
                         [](const ::testing::TestParamInfo<int32>& info) {
                             return "Frames" + std::to_string(info.param);
                         });

} // namespace
