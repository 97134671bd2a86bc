// Every message and every state form while process runs on its own thread: the handlers reach
// the rendered engine only through the live-engine gate. Run under ThreadSanitizer.
#include "tests/plugin/MessageRig.h"
#include "formats/MessageKeys.h"

#include "engine/SynthEngine.h"
#include "formats/BankContainer.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/formats/FormatBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

// Runs rig.process on its own thread from construction to destruction, so every message the test
// sends is handled while blocks are in flight.
class BlockLoop {
public:
    explicit BlockLoop(MessageRig& rig) : rig(rig)
    {
        thread = std::thread([this] { run(); });
    }
    ~BlockLoop()
    {
        // Raising quit first lets run leave its loop after the block in flight; join alone would
        // wait forever.
        quit.store(true);
        thread.join();
    }
    std::atomic<int64_t> blocks{0};

private:
    void run()
    {
        int64_t block = 0;
        while (!quit.load()) {
            // Cutoff steps through 0 to 0.99 in hundredths; block 137, for example, sends 0.37.
            rig.changes->add(pid::CutOff, 0, (block % 100) / 100.0);
            // A note starts on every fifth block and the same pitch is released two blocks later:
            // block 5 plays 45 and block 7 releases 40 + 5 % 30 = 45.
            if (block % 5 == 0)
                rig.inputEvents->addNoteOn(0, 0, 40 + block % 30, 0.7f);
            if (block % 5 == 2)
                rig.inputEvents->addNoteOff(0, 0, 40 + (block - 2) % 30);
            rig.process(64);
            // Holds the count of finished blocks, published after each one so the test can wait
            // for progress.
            blocks.store(++block);
        }
    }
    MessageRig& rig;
    std::atomic<bool> quit{false};
    std::thread thread;
};

TEST(MessageConcurrency, EveryMessageAndStateWhileProcessing)
{
    MessageRig rig;
    // The engine's own state serves twice: raw, as one setState form, and wrapped by
    // BankContainer, as the bank for RestoreBankQ44M.
    std::vector<uint8_t> blob = rig.processor->mainEngine().writeState();
    const std::vector<uint8_t> bank = BankContainer::build(blob.data(), blob.size());
    Bytes sound;
    // A second setState form built by hand: a tag, a count of 2 and two id/value pairs.
    sound.text("Q44MSND1").u32(2).i32(pid::CutOff).f64(0.4).i32(pid::Decay).f64(0.6);

    // Started only after the blobs are built, so only the messaging below overlaps processing.
    BlockLoop audio(rig);
    // Payload layouts passed to sendStruct for the step, fine-value and MIDI messages.
    struct StepValue {
        int32_t step, value;
    };
    struct Fine {
        uint32_t unused;
        int32_t step;
        float value;
    };
    struct Midi {
        uint32_t status, note, velocity, zero;
    };
    const uint32_t one = 1;
    const uint8_t laneValue[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f};

    // Three rounds; each uses the round as its step index and as the int command value.
    for (int round = 0; round < 3; ++round) {
        rig.sendStruct("SetNote", StepValue{round, 30});
        rig.sendStruct("SetStep", StepValue{round, 31});
        rig.sendStruct("SetAccent", StepValue{round, 1});
        rig.sendStruct("SetSlide", StepValue{round, 1});
        rig.sendStruct("SetFineTime", Fine{0, round, 0.3f});
        rig.sendStruct("SetFineTune", Fine{0, round, 0.3f});
        rig.sendStruct("SetPan", Fine{0, round, 0.3f});
        rig.sendStruct("KeyboardRequestQ44M", one);
        rig.sendStruct("CaptureBankQ44M", one);
        rig.sendStruct("midiFromUI", Midi{0x90, 60, 100, 0});
        rig.sendStruct("midiFromUI", Midi{0x80, 60, 0, 0});
        rig.sendStruct("needUpdateDisplay", one);
        rig.sendStruct("needUpdateSequencerDisplay", one);
        rig.sendBinary("SetStepValue", laneValue, sizeof(laneValue));
        rig.sendBinary("setskinname", "Busy", 4);
        rig.sendBinary("changepresetname", "Line", 4);
        // Every key in the shared float and int command tables is sent, so a key added there is
        // covered here too.
        for (const char* key : r7qx::msg::kFloatCommandKeys)
            rig.sendFloat(key, 0.5);
        for (const char* key : r7qx::msg::kIntCommandKeys)
            rig.sendInt(key, round);
        rig.sendBinary("RestoreBankQ44M", bank.data(), static_cast<uint32>(bank.size()));

        for (const std::vector<uint8_t>* form : {&blob, &sound.v}) {
            IPtr<MemoryStream> stream = owned(new MemoryStream);
            int32 written = 0;
            stream->write(const_cast<uint8_t*>(form->data()), static_cast<int32>(form->size()), &written);
            // Writing leaves the stream at its end, so it is rewound before setState reads it.
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            EXPECT_EQ(rig.processor->setState(stream), kResultOk);
        }
        IPtr<MemoryStream> out = owned(new MemoryStream);
        EXPECT_EQ(rig.processor->getState(out), kResultOk);
        // The timer is ticked by hand from the test thread while the block loop keeps running.
        for (int t = 0; t < 5; ++t)
            rig.processor->onTimer(nullptr);
    }
    // Waits for ten blocks past the last message; a handler that stalled the loop would leave this
    // wait spinning.
    const int64_t target = audio.blocks.load() + 10;
    while (audio.blocks.load() < target)
        std::this_thread::yield();
    EXPECT_GT(audio.blocks.load(), 10);
}

} // namespace
} // namespace r7qx::test
