// "ImportWavtable", "getwaveform" and the timer's "UpdateWaveform" through the processor.
#include "tests/engine/WavTestFiles.h"
#include "tests/plugin/MessageRig.h"

#include "engine/WavetableStore.h"

#include <gtest/gtest.h>

namespace r7qx::test {
namespace {

using namespace testwav;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;

// The refused import must answer kResultFalse and the good one kResultOk. Only then is the tick's
// message checked against the good file's samples.
TEST(WavetableMessages, ImportSendsTheNewTableToTheController)
{
    MessageRig rig;
    TempFolder dir;
    const std::string good = dir.write("cycle.wav", simpleWav(24, 2, 1024));
    const std::string bad = dir.write("float.wav", simpleWav(32, 1, 1024, 3));

    EXPECT_EQ(rig.sendBinary("ImportWavtable", bad.data(), static_cast<Steinberg::uint32>(bad.size())), kResultFalse);
    ASSERT_EQ(rig.sendBinary("ImportWavtable", good.data(), static_cast<Steinberg::uint32>(good.size())), kResultOk);
    // Clearing the tap here means last("UpdateWaveform") can only find a message sent by the tick
    // below, not one sent during the import.
    rig.tap->sent.clear();
    rig.tick();
    const SentMessage* update = rig.tap->last("UpdateWaveform");
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->payload.size(), 1024u);
    // The payload holds one byte per frame, 1024 in all. Each byte is read as signed and compared
    // with the display byte of the expected sample at that frame on channel 0.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(static_cast<int8_t>(update->payload[static_cast<size_t>(i)]),
                  wavetableDisplayByte(expectedSample(24, i, 0)))
            << i;

    // Asked for again: the same bytes.
    const std::vector<uint8_t> first = update->payload;
    // Cleared again so that the message found below can only be the reply to "getwaveform", which
    // must repeat the tick's bytes exactly.
    rig.tap->sent.clear();
    EXPECT_EQ(rig.sendFloat("getwaveform", 0.0), kResultOk);
    const SentMessage* again = rig.tap->last("UpdateWaveform");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->payload, first);
}

} // namespace
} // namespace r7qx::test
