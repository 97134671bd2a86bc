// The host's second-thread processing: the audio thread runs blocks while the main thread keeps
// calling into the plug-in, as a host does.
#include "host/ProcessThread.h"
#include "params/ParamTable.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace r7qx::host;
using r7qx::test::BundleRig;

namespace {

TEST(ProcessThread, RunsBlocksWhileTheMainThreadWorks)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(48000.0, 128));

    std::vector<int64_t> hookBlocks;
    ProcessThread audio;
    audio.start(*bundle.instance, 128, 0, [&](PluginInstance& pi, int64_t block) {
        hookBlocks.push_back(block); // audio thread only
        if (block % 10 == 0)
            pi.inputEvents().addNoteOn(0, 0, 60, 0.5f);
    });
    // Main-thread traffic meanwhile, until both threads have done their share.
    int mainCalls = 0;
    while (audio.blocksProcessed() < 200 || mainCalls < 50) {
        BusInfo info{};
        bundle.instance->component()->getBusInfo(kEvent, kOutput, 0, info);
        std::vector<char> state;
        bundle.instance->getState(state);
        bundle.context->runLoop().advance(1);
        ++mainCalls;
    }
    audio.stop();
    EXPECT_GE(audio.blocksProcessed(), 200);
    EXPECT_EQ(audio.failedBlocks(), 0);
    ASSERT_EQ(static_cast<int64_t>(hookBlocks.size()), audio.blocksProcessed());
    for (size_t i = 0; i < hookBlocks.size(); ++i)
        ASSERT_EQ(hookBlocks[i], static_cast<int64_t>(i));
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

TEST(ProcessThread, LinkedValueReachesTheControllerWhileStatesAreTaken)
{
    // Host automation of "Decay" on the audio thread; the main thread takes states (blocks that
    // find the engine held keep their input for the next) and runs the timer meanwhile.
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(48000.0, 128));
    const ParamID decay = r7qx::pid::Decay;
    const ParamID envIIDecay = r7qx::pid::EnvIIDecay;
    ProcessThread audio;
    audio.start(*bundle.instance, 128, 0, [&](PluginInstance& pi, int64_t block) {
        pi.inputParameterChanges().add(decay, 0, static_cast<double>(block % 97) / 97.0);
    });
    int mainCalls = 0;
    while (audio.blocksProcessed() < 300 || mainCalls < 50) {
        std::vector<char> state;
        bundle.instance->getState(state);
        bundle.context->runLoop().advance(3);
        ++mainCalls;
    }
    audio.stop();
    EXPECT_EQ(audio.failedBlocks(), 0);
    // A last block applies whatever a held block kept; then the timer reports.
    ASSERT_EQ(bundle.instance->process(128), kResultOk);
    bundle.context->runLoop().advance(30);
    std::vector<char> state;
    ASSERT_TRUE(bundle.instance->getState(state));
    float held = 0.f;
    std::memcpy(&held, state.data() + 8 + 4 * envIIDecay, 4);
    EXPECT_EQ(static_cast<float>(bundle.instance->controller()->getParamNormalized(envIIDecay)), held);
    EXPECT_EQ(held, static_cast<float>(static_cast<double>((audio.blocksProcessed() - 1) % 97) / 97.0));
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

TEST(ProcessThread, ControllerValuesAreSafeFromTheFallbackTimersMessages)
{
    // No run loop: the processor's timer ticks on the module's fallback thread and its messages
    // set controller values (the linked "ENV II Decay" of automated "Decay") from there, while
    // the main thread reads every value, writes some and loads the component state, as a host
    // that refreshes its generic editor and reopens a project does.
    BundleRig bundle;
    ASSERT_TRUE(bundle.open(r7qx::test::kTestHostName, false));
    ASSERT_TRUE(bundle.activate(48000.0, 128));
    const ParamID decay = r7qx::pid::Decay;
    ProcessThread audio;
    audio.start(
        *bundle.instance, 128, 0,
        [&](PluginInstance& pi, int64_t block) {
            pi.inputParameterChanges().add(decay, 0, static_cast<double>(block % 89) / 89.0);
        },
        true);
    std::vector<char> saved;
    ASSERT_TRUE(bundle.instance->getState(saved));
    IEditController* controller = bundle.instance->controller();
    const int32 count = controller->getParameterCount();
    const int messagesBefore = bundle.context->messagesCreated();
    for (int round = 0; audio.blocksProcessed() < 300 || round < 40; ++round) {
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk)
                controller->setParamNormalized(info.id, controller->getParamNormalized(info.id));
        }
        if (round % 8 == 0) {
            EXPECT_EQ(bundle.instance->setState(saved), kResultOk);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The timer reports beside the calls: they never starve it of the gate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bundle.context->messagesCreated() - messagesBefore <= 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audio.stop();
    EXPECT_EQ(audio.failedBlocks(), 0);
    EXPECT_GT(bundle.context->messagesCreated() - messagesBefore, 10);
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

TEST(ProcessThread, EndlessRunStopsOnRequest)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(44100.0, 64));
    ProcessThread audio;
    audio.start(*bundle.instance, 64, 0, {}, true);
    while (audio.blocksProcessed() < 3)
        std::this_thread::yield();
    audio.stop();
    EXPECT_FALSE(audio.running());
    const auto done = audio.blocksProcessed();
    EXPECT_GE(done, 3);
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

} // namespace
