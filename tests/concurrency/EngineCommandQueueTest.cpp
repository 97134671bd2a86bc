// Step edits queued for the audio thread while it renders blocks back to back: they land in the
// order they were sent, before any later edit that goes through the live-engine gate (at a
// block's start or with the engine held), and none is lost when the queue fills up because the
// host has briefly stopped calling process. Run under ThreadSanitizer (label "tsan").
#include "tests/plugin/MessageRig.h"

#include "engine/SynthEngine.h"

#include "tests/support/HostPause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::SynthEngine;

namespace r7qx::test {
namespace {

class Blocks {
public:
    explicit Blocks(MessageRig& rig) : rig(rig)
    {
        thread = std::thread([this] { run(); });
    }
    ~Blocks()
    {
        quit.store(true);
        thread.join();
    }
    void waitFor(int64_t count) const
    {
        const int64_t target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    }
    // The host stops calling process and starts it again.
    bool pause() { return hostPause.pause(); }
    void resume() { hostPause.resume(); }
    std::atomic<int64_t> blocks{0};

private:
    r7qx::test::HostPause hostPause;
    void run()
    {
        while (!quit.load()) {
            if (hostPause.holding())
                continue;
            rig.process(64);
            blocks.fetch_add(1);
        }
    }
    MessageRig& rig;
    std::atomic<bool> quit{false};
    std::thread thread;
};

struct StepNote {
    int32_t step, note;
};

int noteAt(MessageRig& rig, int32_t step, bool exclusive)
{
    int note = -1;
    const auto read = [&](SynthEngine& e) {
        if (const Pattern* p = e.currentPattern())
            if (const PatternStep* s = p->step(step))
                note = s->note;
    };
    if (exclusive)
        rig.processor->editEngineExclusive(read);
    else
        rig.processor->editEngine(read);
    return note;
}

TEST(EngineCommandQueue, QueuedStepEditsLandBeforeLaterGateEditsInOrder)
{
    MessageRig rig(true, 64);
    Blocks audio(rig);
    audio.waitFor(5);
    for (int i = 0; i < 300; ++i) {
        const int32_t step = i % 16;
        // Three notes in a row on one step; the last one stays.
        for (int k = 0; k < 3; ++k)
            rig.sendStruct("SetNote", StepNote{step, 1 + (i + 17 * k) % 60});
        const int expected = 1 + (i + 34) % 60;
        // A gate edit made after them, at a block's start or with the engine held, sees them.
        ASSERT_EQ(noteAt(rig, step, i % 3 == 0), expected) << "edit " << i;
    }
}

TEST(EngineCommandQueue, NothingIsLostWhenTheQueueFillsWhileTheHostPauses)
{
    MessageRig rig(true, 64);
    Blocks audio(rig);
    audio.waitFor(5);
    // The host stops calling process for a moment; blocks still count as flowing, so the
    // edits queue up until the queue is full and the next one waits (bounded) instead.
    ASSERT_TRUE(audio.pause());
    int expected[16]{};
    const uint64_t unanswered = rig.processor->gate().editsNoBlockTook();
    for (int i = 0; i < 1500; ++i) {
        const int32_t step = (i * 5) % 16;
        expected[step] = 1 + (i * 11) % 60;
        rig.sendStruct("SetNote", StepNote{step, expected[step]});
    }
    // Only the first edit that finds the queue full waits for a block; once none came, the
    // edits after it land at once.
    EXPECT_LE(rig.processor->gate().editsNoBlockTook(), unanswered + 1);
    audio.resume();
    audio.waitFor(3);
    for (int32_t step = 0; step < 16; ++step)
        EXPECT_EQ(noteAt(rig, step, true), expected[step]) << "step " << step;
}

} // namespace
} // namespace r7qx::test
