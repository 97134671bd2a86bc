// The host's second-thread processing: the audio thread runs blocks while the main thread keeps
// calling into the plug-in, as a host does.
#include "host/ProcessThread.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <atomic>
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
