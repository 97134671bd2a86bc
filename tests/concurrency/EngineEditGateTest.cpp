// The live engine under concurrent use: process runs on its own thread, block after block, while
// the main thread edits the engine, publishes new engines, plays the on-screen keyboard and runs
// the timer. Run under ThreadSanitizer (label "tsan").
#include "tests/plugin/ProcessorRig.h"

#include "engine/SynthEngine.h"
#include "plugin/EngineEditGate.h"

#include "tests/support/HostPause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::SynthEngine;
using r7qx::test::ProcessorRig;

namespace {

// The host's audio thread: blocks back to back, with automation and notes; `pause` models a
// host that is active but has stopped calling process.
class AudioThread {
public:
    explicit AudioThread(ProcessorRig& rig) : rig(rig)
    {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }
    void stop()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
    }
    // The host stops calling process and starts it again.
    bool pause() { return hostPause.pause(); }
    void resume() { hostPause.resume(); }
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> failures{0};

private:
    r7qx::test::HostPause hostPause;
    void run()
    {
        int64_t block = 0;
        while (!quit.load()) {
            if (hostPause.holding())
                continue;
            // Automation, including a parameter whose work belongs to the main thread.
            rig.changes->add(r7qx::pid::CutOff, 0, (block % 100) / 100.0);
            if (block % 7 == 0)
                rig.changes->add(r7qx::pid::Waveform2, 0, (block % 32) / 31.0);
            if (block % 5 == 0)
                rig.inputEvents->addNoteOn(0, block % 16, 40 + block % 30, 0.7f);
            if (block % 5 == 2)
                rig.inputEvents->addNoteOff(3, (block - 2) % 16, 40 + (block - 2) % 30);
            if (rig.process(64) != kResultOk)
                failures.fetch_add(1);
            ++block;
            blocks.store(block);
        }
    }
    ProcessorRig& rig;
    std::atomic<bool> quit{false};
    std::thread thread;
};

void waitForBlocks(const AudioThread& audio, int64_t count)
{
    const int64_t target = audio.blocks.load() + count;
    while (audio.blocks.load() < target)
        std::this_thread::yield();
}

TEST(EngineEditGate, MainThreadEditsLandInOrderWhileTheAudioThreadRenders)
{
    ProcessorRig rig(48000.0, 64);
    AudioThread audio(rig);
    waitForBlocks(audio, 5);

    std::vector<int> order;
    for (int i = 0; i < 200; ++i) {
        const double value = (i % 50) / 50.0;
        rig.processor->editEngine([&](SynthEngine& e) {
            e.setParameter(r7qx::pid::Decay, 0, value);
            e.setParameter(r7qx::pid::RndRange, 0, value);
            order.push_back(i);
        });
        // A reply made right after the edit sees it.
        float seen = -1.f;
        rig.processor->editEngine([&](SynthEngine& e) { seen = e.params().values[r7qx::pid::RndRange]; });
        ASSERT_FLOAT_EQ(seen, static_cast<float>(value));
        if (i % 20 == 0) {
            // Built on the main thread, swapped in between two blocks, the old one freed here.
            auto staged = std::make_unique<r7qx::Pattern>(r7qx::Pattern::kMaxSteps);
            rig.processor->editEngine([&](SynthEngine& e) { e.swapPatternClipboard(staged); });
            staged.reset();
            rig.processor->editEngine([](SynthEngine& e) { e.transposePatternUp(); });
            rig.processor->queueUiMidi(0x90, 60, 100);
            rig.processor->queueUiMidi(0x80, 60, 0);
            (void)rig.processor->heldNoteChannels(45);
            rig.processor->onTimer(nullptr);
        }
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[static_cast<size_t>(i)], i);
    // On a loaded machine the audio thread can miss the wait now and then (the edit then runs on
    // the main thread); while blocks flow, edits land on the audio thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.processor->gate().editsOnAudioThread() == 0 && std::chrono::steady_clock::now() < deadline)
        rig.processor->editEngine([](SynthEngine& e) { e.setParameter(r7qx::pid::Decay, 0, 0.5); });
    EXPECT_GT(rig.processor->gate().editsOnAudioThread(), 0u);

    audio.stop();
    EXPECT_EQ(audio.failures.load(), 0);
}

TEST(EngineEditGate, EditsStillLandWhenTheHostStopsCallingProcess)
{
    ProcessorRig rig(48000.0, 64);
    AudioThread audio(rig);
    waitForBlocks(audio, 3);
    ASSERT_TRUE(audio.pause());

    const auto& gate = rig.processor->gate();
    const uint64_t byMain = gate.editsOnMainThread();
    const uint64_t unanswered = gate.editsNoBlockTook();
    for (int i = 0; i < 20; ++i) {
        float seen = -1.f;
        rig.processor->editEngine([&](SynthEngine& e) {
            e.setParameter(r7qx::pid::Accent, 0, i / 20.0);
            seen = e.params().values[r7qx::pid::Accent];
        });
        ASSERT_FLOAT_EQ(seen, static_cast<float>(i / 20.0));
    }
    EXPECT_GE(gate.editsOnMainThread(), byMain + 20);
    // Only the first edit waits for a block that does not come; the rest run at once.
    EXPECT_EQ(gate.editsNoBlockTook(), unanswered + 1);

    // Processing resumes; edits go back to the audio thread.
    audio.resume();
    waitForBlocks(audio, 3);
    const uint64_t byAudio = rig.processor->gate().editsOnAudioThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.processor->gate().editsOnAudioThread() == byAudio && std::chrono::steady_clock::now() < deadline)
        rig.processor->editEngine([](SynthEngine& e) { e.setParameter(r7qx::pid::Accent, 0, 0.5); });
    EXPECT_GT(rig.processor->gate().editsOnAudioThread(), byAudio);
    audio.stop();
}

TEST(EngineEditGate, EnginesAreHandedOverAndFreedWhileProcessing)
{
    ProcessorRig rig(48000.0, 64);
    AudioThread audio(rig);
    waitForBlocks(audio, 3);
    for (int round = 0; round < 2; ++round) {
        auto* next = new SynthEngine;
        next->prepare(64, 48000.0);
        rig.processor->publishEngine(next);
        // The audio thread takes the new engine and retires the old one once its 960-sample fade
        // has ended; the timer frees it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((rig.processor->hasPendingEngine() || !rig.processor->hasRetiredEngine()) &&
               std::chrono::steady_clock::now() < deadline)
            waitForBlocks(audio, 1);
        ASSERT_FALSE(rig.processor->hasPendingEngine());
        ASSERT_TRUE(rig.processor->hasRetiredEngine());
        rig.processor->onTimer(nullptr);
        EXPECT_FALSE(rig.processor->hasRetiredEngine());
        rig.processor->editEngine([&](SynthEngine& e) { EXPECT_EQ(&e, next); });
    }
    audio.stop();
    EXPECT_EQ(audio.failures.load(), 0);
    EXPECT_FALSE(rig.processor->hasPendingEngine());
}

TEST(EngineEditGate, TheTimerNeverEditsOrHoldsTheEngineWhileBlocksFlow)
{
    ProcessorRig rig(48000.0, 64);
    AudioThread audio(rig);
    waitForBlocks(audio, 5);
    // Flags, notes and values to report: the audio thread selects wavetables and plays notes.
    rig.processor->editEngine([](SynthEngine& e) { e.raise(r7qx::kTimerParameters); });
    const auto& gate = rig.processor->gate();
    const uint64_t byAudio = gate.editsOnAudioThread();
    const uint64_t byMain = gate.editsOnMainThread();
    const uint64_t skipped = gate.blocksSkipped();
    // A tick reads what the audio thread published: it neither edits the engine through the gate
    // (so it never waits for a block) nor holds it (no block is skipped).
    for (int tick = 0; tick < 100; ++tick) {
        rig.processor->onTimer(nullptr);
        waitForBlocks(audio, 1);
    }
    EXPECT_EQ(gate.editsOnAudioThread(), byAudio);
    EXPECT_EQ(gate.editsOnMainThread(), byMain);
    EXPECT_EQ(gate.blocksSkipped(), skipped);
    audio.stop();
    EXPECT_EQ(audio.failures.load(), 0);
}

// A clock for the gate that moves on by a few microseconds at each look, as time passes while
// the gate spins: a wait lasts the same number of looks on any machine, so the time it took
// reads the same however busy the machine is.
struct SteppingClock {
    int64_t now = 1000000;
    static int64_t read(void* context)
    {
        auto* c = static_cast<SteppingClock*>(context);
        c->now += 50;
        return c->now;
    }
};

TEST(EngineEditGate, ExclusiveSectionsStartInTheGapBetweenBlocks)
{
    // The gate waits at most 30 ms for a block to end.
    constexpr double kGaveUpMs = 30.0;
    struct Case {
        int frames;           // at 48 kHz
        int64_t sinceBlockUs; // since the last block started (it has ended)
        bool waits;
        const char* why;
    };
    const Case cases[] = {
        {4096, 0, false, "right after a block: the next one is 85 ms ahead"},
        {4096, 40000, false, "mid-gap: 45 ms left"},
        {4096, 81000, true, "4 ms left: the next block is due, start after it"},
        {128, 0, false, "2.7 ms left of a 2.7 ms gap"},
        {128, 2200, true, "0.5 ms left: start after the next block"},
        {128, 60000, false, "the host stopped calling process 50 ms ago: nothing to wait for"},
        {4096, 400000, false, "no block for four block periods: the host stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.sinceBlockUs) +
                     " us after a block: " + c.why);
        SteppingClock clock;
        r7qx::EngineEditGate gate;
        gate.setClock(&SteppingClock::read, &clock);
        gate.setProcessing(true, c.frames, 48000.0);
        ASSERT_TRUE(gate.beginBlock());
        gate.endBlock();
        clock.now += c.sinceBlockUs;
        const int64_t start = clock.now;
        bool ran = false;
        gate.runExclusive([&] { ran = true; });
        const double tookMs = (clock.now - start) / 1000.0;
        EXPECT_TRUE(ran);
        if (c.waits) {
            // No block comes here: the wait gives up, well within a host's patience.
            EXPECT_GE(tookMs, kGaveUpMs);
            EXPECT_LT(tookMs, kGaveUpMs + 1.0);
        } else {
            EXPECT_LT(tookMs, 1.0);
        }
    }
}

// A section asked for while a block renders starts when that block ends, not when the wait
// gives up. The gate's clock stops 5 ms into the wait until the block has ended, so however the
// two threads are scheduled, the block always ends at that point of the wait.
TEST(EngineEditGate, AnExclusiveSectionAskedForDuringABlockStartsWhenItEnds)
{
    struct HeldClock {
        std::atomic<int64_t> now{1000000};
        std::atomic<int64_t> holdAt{INT64_MAX};
        static int64_t read(void* context)
        {
            auto* c = static_cast<HeldClock*>(context);
            const int64_t t = c->now.load();
            if (t >= c->holdAt.load())
                return t;
            return c->now.fetch_add(10) + 10;
        }
    } clock;
    r7qx::EngineEditGate gate;
    gate.setClock(&HeldClock::read, &clock);
    gate.setProcessing(true, 4096, 48000.0);
    ASSERT_TRUE(gate.beginBlock());
    gate.endBlock();

    std::atomic<bool> inBlock{false};
    std::thread audio([&] {
        if (!gate.beginBlock())
            return;
        inBlock.store(true);
        // Until the section's wait has reached the held point (a gate that never looks at the
        // clock while it waits gets a minute).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (clock.now.load() < clock.holdAt.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        inBlock.store(false);
        gate.endBlock();
        clock.holdAt.store(INT64_MAX);
    });
    while (!inBlock.load())
        std::this_thread::yield();
    const int64_t start = clock.now.load();
    clock.holdAt.store(start + 5000);
    bool ranInBlock = true;
    gate.runExclusive([&] { ranInBlock = inBlock.load(); });
    const double tookMs = (clock.now.load() - start) / 1000.0;
    audio.join();
    EXPECT_FALSE(ranInBlock);
    EXPECT_GE(tookMs, 5.0);
    EXPECT_LT(tookMs, 10.0) << "the section waited past the end of the block";
}

TEST(EngineEditGate, ExclusiveWorkRunsOnTheMainThreadWhileNoBlockRenders)
{
    r7qx::EngineEditGate gate;
    gate.setProcessing(true, 64, 48000.0);
    std::atomic<bool> quit{false};
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    int shared = 0; // touched by both threads, only ever one at a time
    std::thread audio([&] {
        while (!quit.load()) {
            if (!gate.beginBlock())
                continue;
            if (inside.fetch_add(1) != 0)
                overlap.store(true);
            ++shared;
            inside.fetch_sub(1);
            gate.endBlock();
        }
    });
    for (int i = 0; i < 300; ++i) {
        gate.runExclusive([&] {
            if (inside.fetch_add(1) != 0)
                overlap.store(true);
            ++shared;
            inside.fetch_sub(1);
        });
        gate.run([&] { ++shared; });
    }
    quit.store(true);
    audio.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(gate.editsOnMainThread() >= 300u, true);
}

} // namespace
