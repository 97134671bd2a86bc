// Checks that the parameter entry never allocates, whichever id and value arrive.
#include "effects/FxSlotEffect.h"
#include "engine/SynthEngine.h"
#include "host/AllocationCounter.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/UnderSanitizer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace r7qx {
namespace {

TEST(RealtimeSafety, SetParameterNeverAllocates)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(256, 48000.0);
    engine->markAudioThread();
    parts(*engine).editState().recordLanes = true;
    engine->sharedLanes().lane(2)->process(3000);
    const double values[] = {0.0, 1.0 / 6.0, 0.5, 0.84, 1.0, -2.0, 3.0, std::numeric_limits<double>::quiet_NaN()};
    host::AllocationCounter::AllThreadsScope counting;
    for (int origin : {0, 1}) {
        for (double v : values) {
            for (int id = -1; id <= kNumParams; ++id)
                engine->setParameter(id, origin, v);
        }
    }
    EXPECT_EQ(counting.count(), 0);
    EXPECT_NE(engine->pendingWork(), 0u) << "the draws were handed to the main thread";
}

TEST(RealtimeSafety, BlockRenderNeverAllocates)
{
    // Automation of every id between blocks (as edits and as lane playback), every
    // distortion type, the three rack slots, both play modes and both block sizes.
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(512, 48000.0);
    engine->markAudioThread();
    std::vector<float> left(512), right(512);
    float* io[2] = {left.data(), right.data()};
    engine->process(nullptr, io, 512); // first block, as after activation
    parts(*engine).transport().playing = true;
    host::AllocationCounter::AllThreadsScope counting;
    int block = 0;
    for (int round = 0; round < 4; ++round) {
        for (int id = 0; id < kNumParams; ++id, ++block) {
            const double v = ((id * 7 + round * 3) % 11) / 10.0;
            engine->setParameter(id, block % 2, v);
            engine->setParameter(pid::DistoSelect, 0, (block % 8) / 7.0);
            engine->setParameter(pid::Fx1Type + 9 * (block % 3), 0, ((block / 3) % 6) / 5.0);
            parts(*engine).monoVoice().pressKey(36 + block % 24, 100, 0);
            parts(*engine).transport().projectTimeMusic = block * 0.125;
            engine->process(nullptr, io, block % 3 ? 64 : 512);
        }
    }
    EXPECT_EQ(counting.count(), 0);
}

// Page faults the calling thread has taken (those that map memory count as minor).
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Prepare maps every page the audio thread may write: seconds of playing with every effect in
// every slot it can run in (long enough to wrap every delay line, the longest 131072 frames) take
// no page fault. A short pass over the same settings first runs the code and the stack, whose
// first use is no memory of the engine's. The page faults of the measured pass.
long pageFaultsPlayingEveryStage()
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(512, 48000.0);
    engine->markAudioThread();
    parts(*engine).transport().playing = true;
    std::vector<float> left(512), right(512);
    float* io[2] = {left.data(), right.data()};
    auto set = [&](int id, double v) { engine->setParameter(id, 0, v); };
    set(pid::Disto, 1.0);
    set(pid::DistoSelect, 1.0 / 7.0);
    set(pid::Delay, 1.0);
    set(pid::Fx1Bypass, 0.0);
    set(pid::Fx2Bypass, 0.0);
    set(pid::Fx3Bypass, 0.0);
    // Rack types: 1 delay, 2 phaser, 3 synth reverb, 4 chorus, 5 flanger.
    const int rack[][3] = {{1, 3, 4}, {3, 1, 5}, {4, 5, 1}, {5, 4, 3}, {2, 2, 2}};
    const int slotEffects[][3] = {{kFxSlotPrimeReverb, kFxSlotSynthReverb, kFxSlotFreeverb},
                                  {kFxSlotStereoChorus, kFxSlotEnsemble, kFxSlotFlanger},
                                  {kFxSlotFuzzEq, kFxSlotEmpty, kFxSlotEmpty}};
    int64_t position = 0;
    auto play = [&](int setting, double seconds) {
        const int* types = rack[setting % 5];
        const int* effects = slotEffects[setting % 3];
        for (int slot = 0; slot < 3; ++slot) {
            set(pid::Fx1Type + 9 * slot, types[slot] / 5.0);
            set(pid::Fx1Id + slot, effects[slot] / 7.0);
            set(pid::Fx1Type + 9 * slot + 2, 0.5); // mix
            set(pid::Fx1Type + 9 * slot + 4, 0.6); // feedback, depth
        }
        for (int64_t end = position + static_cast<int64_t>(seconds * 48000.0); position < end; position += 512) {
            parts(*engine).transport().projectTimeMusic = static_cast<double>(position) / 24000.0;
            if (position % 6000 == 0)
                parts(*engine).monoVoice().pressKey(36 + static_cast<int>(position / 6000) % 24, 100, 0);
            engine->process(nullptr, io, 512);
        }
    };
    for (int setting = 0; setting < 15; ++setting)
        play(setting, 0.05);

    const long before = threadPageFaults();
    for (int setting = 0; setting < 15; ++setting)
        play(setting, setting < 5 ? 3.0 : 0.5);
    const long faults = threadPageFaults() - before;
    EXPECT_GT(std::fabs(left[100]) + std::fabs(right[100]), 0.0f) << "the engine plays";
    return faults;
}

TEST(RealtimeSafety, PlayingEveryStageTakesNoPageFaults)
{
    if (test::kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer maps its shadow of the engine's memory on first use";
    // A busy machine can fault a page in for reasons of its own (memory compacted or reclaimed
    // under pressure), so a fresh engine gets a second chance: a page the engine leaves to the
    // audio thread faults in every engine, every time.
    long faults = pageFaultsPlayingEveryStage();
    if (faults != 0)
        faults = pageFaultsPlayingEveryStage();
    EXPECT_EQ(faults, 0);
}

TEST(RealtimeSafety, WavetableSelectionAndHandOverNeverAllocate)
{
    // Every factory mip-map is built at construction; the audio thread only
    // passes pointers, for automation and step lanes alike.
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(256, 48000.0);
    engine->markAudioThread();
    host::AllocationCounter::AllThreadsScope counting;
    for (int t = 0; t < 32; ++t) {
        engine->setParameter(pid::Waveform2, t % 2, (31 - t) / 31.0);
        engine->installPendingWavetable();
        engine->resetWavetablePosition();
    }
    EXPECT_EQ(counting.count(), 0);
    EXPECT_EQ(engine->currentWavetableIndex(), 0);
}

} // namespace
} // namespace r7qx

namespace r7qx {
namespace {

// The randomise that the sequencer runs at a block start: no allocation, and no draw
// from the process-wide or the C library generator that the main thread uses.
TEST(RealtimeSafety, DeferredRandomiseUsesOnlyItsOwnGenerator)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(256, 48000.0);
    engine->markAudioThread();
    engine->setRandomFlags(kRandomNotes | kRandomScale | kRandomLength);
    engine->setParameter(pid::RndEmptyProb, 0, 1.0);
    engine->setParameter(pid::RndRange, 0, 1.0);
    for (double scale : {0.0, 1.0}) {
        engine->setParameter(pid::RndScale, 0, scale);
        const std::mt19937 sharedBefore = sharedRandomEngine();
        std::srand(99);
        const int nextC = std::rand();
        std::srand(99);
        host::AllocationCounter::AllThreadsScope counting;
        for (int k = 0; k < 20; ++k)
            engine->randomiser().runDeferred();
        EXPECT_EQ(counting.count(), 0) << scale;
        EXPECT_EQ(std::rand(), nextC) << scale;
        EXPECT_TRUE(sharedRandomEngine() == sharedBefore) << scale;
    }
}

} // namespace
} // namespace r7qx
