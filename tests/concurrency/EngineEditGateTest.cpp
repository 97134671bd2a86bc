// The live engine under concurrent use: process runs on its own thread, block after block, while
// the main thread edits the engine, publishes new engines, plays the on-screen keyboard and runs
// the timer. Run under ThreadSanitizer (label "tsan").
#include "tests/plugin/ProcessorRig.h"

#include "engine/SynthEngine.h"
#include "plugin/EngineEditGate.h"
#include "tests/support/UnderSanitizer.h"

#include "tests/support/HostPause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::SynthEngine;
using r7qx::test::kUnderSanitizer;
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

    const uint64_t byMain = rig.processor->gate().editsOnMainThread();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        float seen = -1.f;
        rig.processor->editEngine([&](SynthEngine& e) {
            e.setParameter(r7qx::pid::Accent, 0, i / 20.0);
            seen = e.params().values[r7qx::pid::Accent];
        });
        ASSERT_FLOAT_EQ(seen, static_cast<float>(i / 20.0));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(rig.processor->gate().editsOnMainThread(), byMain + 20);
    // Only the first edit waits for a block that does not come.
    EXPECT_LT(elapsed, std::chrono::seconds(2));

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
        // The timer frees the outgoing engine once its 960-sample fade has ended.
        for (int tick = 0; tick < 2000 && (rig.processor->hasPendingEngine() || !rig.processor->hasRetiredEngine());
             ++tick) {
            rig.processor->onTimer(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        rig.processor->onTimer(nullptr);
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
    for (int tick = 0; tick < 100; ++tick) {
        const auto start = std::chrono::steady_clock::now();
        rig.processor->onTimer(nullptr);
        // A tick reads what the audio thread published; it never waits for a block. (Under a
        // sanitizer on a busy machine an instrumented tick takes that long by itself: there the
        // counters below are the check.)
        if (!kUnderSanitizer) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(gate.editsOnAudioThread(), byAudio);
    EXPECT_EQ(gate.editsOnMainThread(), byMain);
    EXPECT_EQ(gate.blocksSkipped(), skipped);
    audio.stop();
    EXPECT_EQ(audio.failures.load(), 0);
}

TEST(EngineEditGate, ExclusiveSectionsStartInTheGapBetweenBlocks)
{
    using namespace std::chrono;
    auto timed = [](r7qx::EngineEditGate& gate) {
        const auto start = steady_clock::now();
        gate.runExclusive([] {});
        return duration<double, std::milli>(steady_clock::now() - start).count();
    };
    // "At once" and "gives up in time" are bounds on the call's own time: a sanitizer on a busy
    // machine makes a call that slow by itself, so there they only show a hang.
    const double atOnceMs = kUnderSanitizer ? 3000.0 : 15.0;
    const double gaveUpMs = kUnderSanitizer ? 3000.0 : 200.0;

    // 4096 frames at 48 kHz: a block every 85 ms.
    r7qx::EngineEditGate gate;
    gate.setProcessing(true, 4096, 48000.0);
    ASSERT_TRUE(gate.beginBlock());
    gate.endBlock();
    // Right after a block: the next one is far ahead, the section runs at once.
    EXPECT_LT(timed(gate), atOnceMs);

    // 128 frames (2.7 ms a block): late in the gap the next block is due, so the section waits
    // for it to end; no block comes here, and the wait gives up well within a host's patience.
    // The gate takes the host for stopped 50 ms after the last block: a round that ended later
    // than that without waiting says nothing (the machine held this thread up) and is made again.
    r7qx::EngineEditGate shortBlocks;
    shortBlocks.setProcessing(true, 128, 48000.0);
    double waited = 0.0;
    for (int round = 0; round < 20; ++round) {
        const auto blockStart = steady_clock::now();
        ASSERT_TRUE(shortBlocks.beginBlock());
        shortBlocks.endBlock();
        std::this_thread::sleep_for(microseconds(2200));
        waited = timed(shortBlocks);
        if (waited >= 20.0 || steady_clock::now() - blockStart < milliseconds(50))
            break;
    }
    EXPECT_GE(waited, 20.0);
    EXPECT_LT(waited, gaveUpMs);
    // The host has stopped calling process: nothing to wait for.
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_LT(timed(shortBlocks), atOnceMs);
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
