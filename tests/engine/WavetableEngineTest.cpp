/*
 * Tests how the engine loads its factory wavetables, selects one through Waveform2, and imports
 * WAV files. The fixture reads the factory file itself, so the checks can compare engine state
 * with the file's own samples. A selection raises the waveform timer flag and fills the display
 * bytes. The resampler switches to the new mip-map only after installPendingWavetable, and the
 * tests follow that order.
 */
#include "engine/SynthEngine.h"

#include "tests/engine/WavTestFiles.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace r7qx {
namespace {

using namespace testwav;

class WavetableEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string file = R7QX_FACTORY_WAVETABLE_FILE;
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file of the wrong size stops the test before the engine is built.
        ASSERT_EQ(bytes.size(), kFactoryWavetableFileSize);
        // The folder is set before the engine is made, because construction is when the factory
        // file is read.
        setFactoryResourceFolder(std::filesystem::path(file).parent_path().string());
        engine = std::make_unique<SynthEngine>();
    }
    // Cleared so that later tests do not inherit this folder.
    void TearDown() override { setFactoryResourceFolder(""); }

    float fileSample(int table, int i) const
    {
        // Tables are stored one after another as 16-bit little-endian samples, so table 2, frame 5
        // starts at byte 2*(2*kWavetableLength+5).
        const size_t at = 2 * (static_cast<size_t>(table) * kWavetableLength + static_cast<size_t>(i));
        return static_cast<float>(static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8)) / 32768.0f;
    }

    Bytes bytes;
    std::unique_ptr<SynthEngine> engine;
};

TEST_F(WavetableEngine, ConstructionReadsTheFactoryFileAndStartsOnTheSaw)
{
    SynthEngine& e = *engine;
    // Samples 0, 31, 62 and so on of every table are compared with the file.
    for (int t = 0; t < kWavetableCount; ++t)
        for (int i = 0; i < kWavetableLength; i += 31)
            ASSERT_EQ(e.wavetableOscillator().store.entry(t).samples[i], fileSample(t, i)) << t << " " << i;

    // The oscillator starts on a rising saw of 1024-frame ramps.
    ASSERT_EQ(e.wavetableOscillator().resampler.sample(), &e.wavetableOscillator().sawMipMap);
    const float* saw = e.wavetableOscillator().sawMipMap.levelData(0);
    EXPECT_EQ(e.wavetableOscillator().sawMipMap.sampleLength(), kMipMapSourceLength);
    EXPECT_EQ(saw[0], -1.0f);
    // The saw steps by 2/1023, so its 1024 frames run from exactly -1 to exactly 1.
    EXPECT_FLOAT_EQ(saw[1], -1.0f + 2.0f / 1023.0f);
    EXPECT_EQ(saw[1023], 1.0f);
    // Construction alone raises no waveform flag.
    EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerWaveform));
    EXPECT_EQ(e.currentWavetableIndex(), 0);
}

TEST_F(WavetableEngine, MissingFactoryFileLeavesSilentTables)
{
    TempFolder empty;
    setFactoryResourceFolder(empty.path);
    SynthEngine e;
    for (int t = 0; t < kWavetableCount; ++t)
        for (float s : e.wavetableOscillator().store.entry(t).samples)
            ASSERT_EQ(s, 0.0f);
    // Selecting a table still raises the flag and shows the silent table.
    e.setParameter(pid::Waveform2, 0, 1.0);
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
    const std::int8_t* display = e.wavetableDisplayBytes();
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(display[i], 0);
}

TEST_F(WavetableEngine, Waveform2SelectsEveryTable)
{
    SynthEngine& e = *engine;
    for (int t = 0; t < kWavetableCount; ++t) {
        SCOPED_TRACE(t);
        // t/31 maps back to exactly t; for example, 3/31 selects table 3.
        e.setParameter(pid::Waveform2, 0, t / 31.0);
        EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
        EXPECT_EQ(e.currentWavetableIndex(), t);
        const std::int8_t* display = e.wavetableDisplayBytes();
        for (int i = 0; i < kWavetableLength; ++i)
            ASSERT_EQ(display[i], wavetableDisplayByte(fileSample(t, i))) << i;

        // The mip-map reaches the resampler only once installPendingWavetable runs.
        e.installPendingWavetable();
        EXPECT_EQ(e.wavetableOscillator().resampler.sample(), e.wavetableOscillator().store.factoryMipMap(t));

        // The same table again: no new hand-over, no display message.
        e.setParameter(pid::Waveform2, 0, t / 31.0);
        EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerWaveform));
        EXPECT_EQ(e.wavetableOscillator().store.pendingMipMap(), nullptr);
    }
}

TEST_F(WavetableEngine, ValuesRoundToTheNearestTable)
{
    SynthEngine& e = *engine;
    struct Case {
        double value;
        int index;
    };
    // Values are scaled by 31 and rounded, and values outside 0..1 clamp to the ends. For example,
    // 0.5 gives 15.5 and goes up to 16, 0.017 gives 0.527 and goes to 1, and 0.98 gives 30.38 and
    // goes to 30.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A value that is not a number is refused by the store: the selection stands.
    for (const Case& k : {Case{0.5, 16}, Case{0.016, 0}, Case{0.017, 1}, Case{0.03125, 1}, Case{2.0, 31}, Case{nan, 31},
                          Case{0.98, 30}, Case{-1.0, 0}, Case{0.99, 31}}) {
        // The NaN case follows 2.0, so 31 is the selection it must leave unchanged.
        SCOPED_TRACE(k.value);
        e.setParameter(pid::Waveform2, 0, k.value);
        EXPECT_EQ(e.currentWavetableIndex(), k.index);
    }
}

TEST_F(WavetableEngine, SelectionOnTheAudioThreadIsImmediate)
{
    // Nothing is left for the main thread: the mip-map was built at construction.
    // (RealtimeSafetyTest checks that this path allocates nothing.)
    SynthEngine& e = *engine;
    e.markAudioThread();
    // Choosing table 31-t makes the loop end on table 0, which the checks after clearAudioThread
    // expect.
    for (int t = 0; t < kWavetableCount; ++t) {
        e.setParameter(pid::Waveform2, 1, (31 - t) / 31.0); // as a step lane plays it
        e.installPendingWavetable();
        // The position is reset at each step, so the final check can expect 0.0.
        e.resetWavetablePosition();
        EXPECT_EQ(e.wavetableOscillator().resampler.sample(), e.wavetableOscillator().store.factoryMipMap(31 - t));
    }
    e.clearAudioThread();
    EXPECT_EQ(e.currentWavetableIndex(), 0);
    EXPECT_EQ(e.wavetableOscillator().resampler.position(), 0.0);
    EXPECT_EQ(e.pendingWork(), 0u);
    // The flag is still raised for the display, even though the selection was made on the audio
    // thread.
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
}

TEST_F(WavetableEngine, ImportReplacesTheShownTableUntilAnotherIsSelected)
{
    SynthEngine& e = *engine;
    e.setParameter(pid::Waveform2, 0, 3 / 31.0);
    // The flag from this selection is taken so that the failed imports below start from a clear
    // flag.
    parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform);

    TempFolder dir;
    // Tag 3 is refused with the message below, a missing file also fails, and neither failure
    // raises the flag.
    EXPECT_FALSE(e.importWavetable(dir.write("float.wav", simpleWav(32, 2, 1024, 3))));
    EXPECT_EQ(e.wavetableImportError(), "not PCM : can't handle compressed format \n");
    EXPECT_FALSE(e.importWavetable(dir.path + "/none.wav"));
    EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerWaveform));

    ASSERT_TRUE(e.importWavetable(dir.write("cycle.wav", simpleWav(16, 2, 1024))));
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
    EXPECT_EQ(e.wavetableImportError(), "no error");
    const std::int8_t* display = e.wavetableDisplayBytes();
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(display[i], wavetableDisplayByte(expectedSample(16, i, 0))) << i;
    e.installPendingWavetable();
    const rspl::MipMapFlt* imported = e.wavetableOscillator().resampler.sample();
    EXPECT_NE(imported, e.wavetableOscillator().store.factoryMipMap(3));

    // The import stands while the selected index does not change ...
    e.setParameter(pid::Waveform2, 0, 3 / 31.0);
    EXPECT_FALSE(e.feed().timerFlagRaised(r7qx::kTimerWaveform));
    EXPECT_EQ(e.wavetableDisplayBytes()[5], wavetableDisplayByte(expectedSample(16, 5, 0)));
    // ... and another selection replaces it; the import is then freed on the main thread.
    e.setParameter(pid::Waveform2, 0, 4 / 31.0);
    EXPECT_TRUE(parts(e).feed().takeTimerFlag(r7qx::kTimerWaveform));
    // After several rounds of install and release, no imported mip-map is left and table 4 is in
    // the resampler.
    for (int block = 0; block < 3; ++block) {
        e.installPendingWavetable();
        e.releaseRetiredWavetables();
    }
    EXPECT_EQ(e.wavetableOscillator().store.importedMipMapCount(), 0u);
    EXPECT_EQ(e.wavetableOscillator().resampler.sample(), e.wavetableOscillator().store.factoryMipMap(4));
}

} // namespace
} // namespace r7qx

namespace r7qx {
namespace {

TEST(WavetableOscillator, RetrigOscRestartsTheCycleAtEachStep)
{
    for (double retrig : {0.0, 1.0}) {
        SCOPED_TRACE(retrig);
        auto e = std::make_unique<SynthEngine>();
        e->prepare(256, 44100.0);
        e->setParameter(pid::SyncType, 0, 1.0); // "Arp"
        e->setParameter(pid::RetrigOsc, 0, retrig);
        parts(*e).wavetableOscillator().resampler.setPosition(100.0);
        e->startSequencer();
        std::vector<float> left(256), right(256);
        float* io[2] = {left.data(), right.data()};
        e->process(nullptr, io, 256);
        // After one 256-frame block, the position is 0 only with RetrigOsc at 1.0; at 0.0 it keeps
        // the 100 set above.
        EXPECT_EQ(e->wavetableOscillator().resampler.position(), retrig > 0.5 ? 0.0 : 100.0);
    }
}

} // namespace
} // namespace r7qx
