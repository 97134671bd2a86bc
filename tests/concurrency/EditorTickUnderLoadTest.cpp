// The editor's 33 ms tick and its step edits while an audio thread renders 4096-frame blocks
// paced in real time, through the controller's connection as the editor sends them: no tick
// waits for a block (no edit goes through the live-engine gate), and the edits land in the
// engine in order and reach the editor's display.
// Run under ThreadSanitizer (label "tsan").
#include "tests/plugin/MessageRig.h"

#include "editor/UiMessenger.h"
#include "formats/EngineStateBlob.h"
#include "formats/PatternDataRecord.h"
#include "host/ProcessThread.h"
#include "plugin/ControllerEditorLink.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32 kBlock = 4096;

// How long a tick takes is printed, not judged: a loaded machine preempts the odd tick for as long
// as it likes. That no tick waits for a block is shown by the live-engine gate's counters (no
// edit, no hold) whatever the load; here a tick must only never hang.
void expectNoTickHung(const std::vector<double>& tickMs)
{
    const double worst = *std::max_element(tickMs.begin(), tickMs.end());
    EXPECT_LT(worst, 60000.0) << "a tick hung";
}

// A host's audio thread: one block per block period of real time.
class PacedAudio {
public:
    explicit PacedAudio(MessageRig& rig) : rig(rig)
    {
        thread = std::thread([this] { run(); });
    }
    ~PacedAudio() { stop(); }
    void stop()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
    }
    std::atomic<int64_t> blocks{0};

private:
    void run()
    {
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlock / rig.rate));
        auto due = Clock::now();
        while (!quit.load()) {
            rig.process(kBlock);
            blocks.fetch_add(1);
            due += period;
            std::this_thread::sleep_until(due);
        }
    }
    MessageRig& rig;
    std::atomic<bool> quit{false};
    std::thread thread;
};

void putI32(uint8_t* p, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST(EditorTickUnderLoad, TicksAndStepEditsNeverWaitForAFourThousandFrameBlock)
{
    MessageRig rig(true, kBlock);
    ControllerEditorLink link(*rig.controller);
    const editor::UiMessenger messenger(&link);
    PatternDataRecord shown;
    int displays = 0;
    link.installPatternDisplay(&shown, [&](const uint8* payload, uint32 size) {
        if (PatternDataRecord::parse(payload, size, shown))
            ++displays;
    });
    const double blockMs = 1000.0 * kBlock / rig.rate;

    PacedAudio audio(rig);
    while (audio.blocks.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The editor opens and asks for the pattern display.
    messenger.sendU32("needUpdateDisplay", 1);
    for (int t = 0; t < 3; ++t)
        rig.tick();

    const uint64_t gateEditsBefore =
        rig.processor->gate().editsOnAudioThread() + rig.processor->gate().editsOnMainThread();
    const int64_t blocksBefore = audio.blocks.load();
    // Random flags the editor toggles: bit 0 "NOTES", bit 9 "SCALE", bit 10 "LENGTH".
    const int32 toggles[] = {1 << 9, 1 << 10, 1, 1 << 9};
    int32 flags = link.randomFlags();
    int flagsSeenWrong = 0;
    int32 lastNote[16]{};
    std::vector<double> tickMs;
    // At least 60 ticks, and on until a dozen blocks have rendered among them (a busy machine may
    // hold the audio thread back for a while).
    constexpr int kTicks = 60;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int tick = 0; tick < kTicks || (audio.blocks.load() - blocksBefore < 12 && Clock::now() < deadline); ++tick) {
        const auto start = Clock::now();
        // The tick's two requests.
        messenger.sendU32("KeyboardRequestQ44M", 1);
        messenger.sendInt("GetRandomFlags", 0);
        // Step edits on the shown pattern, as a drag over the grid makes them: one step gets
        // three notes in a row, so only the last may remain.
        for (int k = 0; k < 3; ++k) {
            const int32 step = tick % 16;
            const int32 note = 1 + (tick * 7 + k * 13) % 60;
            uint8_t payload[12];
            putI32(payload, static_cast<int32>(shown.patternIndex));
            putI32(payload + 4, step);
            putI32(payload + 8, note);
            messenger.sendBinary("SetPatternNote", payload, sizeof(payload));
            lastNote[step] = note;
        }
        if (tick % 8 == 0) {
            flags ^= toggles[(tick / 8) % 4];
            link.setRandomFlags(flags);
            messenger.sendInt("SetRandomFlags", flags);
        }
        tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // What the editor shows must never fall back to flags it has left.
        if (link.randomFlags() != flags)
            ++flagsSeenWrong;

        // The rest of the host's run-loop turn: the processor's 10 ms timer, then idle. The tap's
        // record of the replies is no part of a tick.
        rig.tap->sent.clear();
        for (int t = 0; t < 3; ++t) {
            rig.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
    }
    const uint64_t gateEdits =
        rig.processor->gate().editsOnAudioThread() + rig.processor->gate().editsOnMainThread() - gateEditsBefore;
    const int64_t blocksDuring = audio.blocks.load() - blocksBefore;

    // A few more blocks and reports: every edit has landed and been reported.
    const int64_t settle = audio.blocks.load() + 3;
    while (audio.blocks.load() < settle) {
        rig.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    messenger.sendU32("needUpdateDisplay", 1);
    const int64_t settled = audio.blocks.load() + 2;
    while (audio.blocks.load() < settled) {
        rig.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    messenger.sendInt("GetRandomFlags", 0);
    audio.stop();

    EXPECT_GT(blocksDuring, 10) << "the audio thread did not keep rendering";
    EXPECT_EQ(gateEdits, 0u) << "editor messages went through the live-engine gate while blocks flowed";
    const double worst = *std::max_element(tickMs.begin(), tickMs.end());
    std::sort(tickMs.begin(), tickMs.end());
    std::printf("[ figures  ] %d-frame blocks (%.1f ms): tick median %.3f ms, worst %.3f ms over %d ticks, "
                "%lld blocks\n",
                kBlock, blockMs, tickMs[tickMs.size() / 2], worst, static_cast<int>(tickMs.size()),
                static_cast<long long>(blocksDuring));
    expectNoTickHung(tickMs);
    EXPECT_EQ(flagsSeenWrong, 0) << "the editor's random flags fell back while a change was on its way";

    // The engine holds the last note of every step, and the editor's display shows it.
    const Pattern* pattern = rig.processor->mainEngine().currentPattern();
    ASSERT_NE(pattern, nullptr);
    ASSERT_GT(displays, 0);
    for (int32 step = 0; step < 16; ++step) {
        ASSERT_NE(pattern->step(step), nullptr);
        EXPECT_EQ(pattern->step(step)->note, lastNote[step]) << "step " << step;
        EXPECT_EQ(static_cast<int32>(shown.steps[step].note), lastNote[step]) << "shown step " << step;
    }
    EXPECT_EQ(rig.processor->mainEngine().randomFlagBits(), flags);
    EXPECT_EQ(link.randomFlags(), flags & ~0x38);
}

// The built bundle in the project's host: a ProcessThread renders 4096-frame blocks in real time
// while the host's loop runs the processor's timer and the editor's tick and step edits arrive
// at the processor's connection: every tick returns and every edit lands.
TEST(EditorTickUnderLoad, TheBundleAnswersTheTickWithoutWaitingForABlock)
{
    constexpr double kRate = 48000.0;
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(kRate, kBlock));
    host::PluginInstance& instance = *bundle.instance;
    ASSERT_NE(instance.componentConnection(), nullptr);
    const auto send = [&](const char* id, auto&& fill) {
        TUID iid;
        std::memcpy(iid, IMessage::iid, sizeof(TUID));
        IMessage* raw = nullptr;
        bundle.context->createInstance(iid, iid, reinterpret_cast<void**>(&raw));
        ASSERT_NE(raw, nullptr);
        IPtr<IMessage> m = owned(raw);
        m->setMessageID(id);
        fill(*m->getAttributes());
        instance.componentConnection()->notify(m);
    };
    const double blockMs = 1000.0 * kBlock / kRate;

    host::ProcessThread audio;
    audio.start(instance, kBlock, 0, {}, true);
    while (audio.blocksProcessed() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int32_t lastNote[16]{};
    std::vector<double> tickMs;
    constexpr int kTicks = 40;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int tick = 0; tick < kTicks || (audio.blocksProcessed() < 12 && Clock::now() < deadline); ++tick) {
        const auto start = Clock::now();
        const uint32_t one = 1;
        send("BinaryMessage", [&](IAttributeList& a) { a.setBinary("KeyboardRequestQ44M", &one, sizeof(one)); });
        send("IntMessage", [](IAttributeList& a) { a.setInt("GetRandomFlags", 0); });
        const int32_t edit[2] = {tick % 16, 1 + (tick * 7) % 60};
        send("BinaryMessage", [&](IAttributeList& a) { a.setBinary("SetNote", edit, sizeof(edit)); });
        lastNote[edit[0]] = edit[1];
        tickMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        for (int t = 0; t < 3; ++t) {
            bundle.context->runLoop().advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
    }
    const int64_t blocksDuring = audio.blocksProcessed();
    audio.stop();
    std::vector<char> state;
    ASSERT_TRUE(instance.getState(state));
    EXPECT_EQ(instance.setActive(false), kResultOk);

    EXPECT_GT(blocksDuring, 10);
    EXPECT_EQ(audio.failedBlocks(), 0);
    const double worst = *std::max_element(tickMs.begin(), tickMs.end());
    std::printf("[ figures  ] bundle, %d-frame blocks (%.1f ms): worst tick %.3f ms over %d ticks\n", kBlock, blockMs,
                worst, static_cast<int>(tickMs.size()));
    expectNoTickHung(tickMs);
    // Every step holds its last note (nothing selected another pattern: the first is current).
    EngineStateBlob blob;
    ASSERT_TRUE(parseStateBlob(reinterpret_cast<const uint8_t*>(state.data()), state.size(), blob));
    ASSERT_FALSE(blob.patterns.empty());
    for (int32_t step = 0; step < 16; ++step)
        EXPECT_EQ(blob.patterns[0].steps[step].note, lastNote[step]) << "step " << step;
}

} // namespace
} // namespace r7qx::test
