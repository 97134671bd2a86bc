/*
 * Tests the engine's chain of effect slots: how an id parameter picks an effect, how duplicate
 * selections are resolved, when a switch fade is requested, how slot parameters reach the effect
 * units, and what prepare keeps or rebuilds. Each test builds an engine through preparedEngine,
 * selects effects by writing selectValue results to the Fx id parameters, and renders with
 * runSlots, which passes one buffer pair through every slot in turn. takeEffectSwitchRequest both
 * reads and consumes the pending fade request, so tests drain it before checking for a new one.
 * Later tests cover allocation-free slot changes, reverb memory cleared in bounded pieces, mono
 * in-place rendering, and a parametrised impulse test over every effect and four sample rates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effects/FxSlotEffect.h"
#include "engine/SynthEngine.h"
#include "host/AllocationCounter.h"
#include "tests/effects/SlotEffectTestSupport.h"
#include "tests/support/EngineTestAccess.h"

namespace r7qx {
namespace {

// Block size given to prepare and used for every render, including the clearing budget of
// kStagedClearFloatsPerFrame * kBlock floats per block.
constexpr int kBlock = 256;

// Slot parameter range of each effect (first, last id), -1 for none.
struct EffectParams {
    // Slot effect index, as reported by slotEffect and passed to selectValue.
    int effect;
    const char* name;
    // Inclusive range of parameter ids owned by the effect; the tail test sets every id in it to 0
    // and then to 1.
    int firstId;
    int lastId;
};

// The ranges run on from one another from 107 to 133, with the Ensemble having no parameters of
// its own.
const EffectParams kEffects[] = {
    {kFxSlotPrimeReverb, "PrimeReverb", 107, 111}, {kFxSlotSynthReverb, "SynthReverb", 112, 115},
    {kFxSlotFreeverb, "Freeverb", 116, 119},       {kFxSlotStereoChorus, "StereoChorus", 120, 124},
    {kFxSlotEnsemble, "Ensemble", -1, -1},         {kFxSlotFuzzEq, "FuzzEq", 125, 128},
    {kFxSlotFlanger, "Flanger", 129, 133},
};

// Every test starts from a freshly prepared engine, so no slot state leaks between tests.
std::unique_ptr<SynthEngine> preparedEngine(double rate = 44100.0)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(kBlock, rate);
    return engine;
}

// Slots run in order from slot 0 on the same arrays, so each slot processes the previous slot's
// output in place.
void runSlots(SynthEngine& e, float* left, float* right, int n)
{
    float* io[2] = {left, right};
    for (int slot = 0; slot < kEffectSlotCount; ++slot)
        e.processEffectSlot(io, n, slot);
}

// Inverse of the nearest-index rounding on the id parameter: index 4 gives 4/7 ≈ 0.571, which
// rounds back to 4.
double selectValue(int effect)
{
    return effect / 7.0;
}

// With every slot at its default effect 0, the output must be bit-identical to the input.
TEST(EffectSlots, DefaultSlotsLeaveTheSignalAlone)
{
    auto e = preparedEngine();
    std::vector<float> l(kBlock), r(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        l[i] = std::sin(0.1f * static_cast<float>(i));
        r[i] = -l[i];
    }
    // Copies kept so the in-place render can be compared exactly, not approximately.
    const std::vector<float> l0 = l, r0 = r;
    runSlots(*e, l.data(), r.data(), kBlock);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(EffectSlots, IdValueSelectsTheNearestEffect)
{
    auto e = preparedEngine();
    const struct {
        double value;
        int effect;
    } cases[] = {
        {0.0, 0}, {0.5, 4}, {1.0, 7}, {1.0 / 7.0, 1}, {0.07, 0}, {0.0715, 1}, {2.0, 7}, {-1.0, 0},
    };
    for (const auto& c : cases) {
        e->setParameter(pid::Fx2Id, 0, c.value);
        // Fx2Id is the second slot, so the selection shows up at slotEffect(1).
        EXPECT_EQ(e->effects().slotEffect(1), c.effect) << c.value;
    }
}

// Example: ids {3, 5, 3} resolve to {3, 5, 0}, because effect 3 already runs in slot 0 and the
// third slot falls back to none.
TEST(EffectSlots, SameEffectInTwoSlotsRunsInTheFirstOnly)
{
    struct Case {
        int ids[3];
        int expected[3];
    };
    const Case cases[] = {
        {{4, 4, 0}, {4, 0, 0}}, {{3, 5, 3}, {3, 5, 0}}, {{0, 2, 2}, {0, 2, 0}},
        {{6, 6, 6}, {6, 0, 0}}, {{1, 2, 3}, {1, 2, 3}}, {{0, 0, 0}, {0, 0, 0}},
    };
    auto e = preparedEngine();
    for (const Case& c : cases) {
        // Clearing every slot first keeps a selection left from the previous case from making this
        // case's selection a duplicate.
        for (int k = 0; k < 3; ++k)
            e->setParameter(pid::Fx1Id + k, 0, 0.0);
        for (int k = 0; k < 3; ++k)
            e->setParameter(pid::Fx1Id + k, 0, selectValue(c.ids[k]));
        std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
        runSlots(*e, l.data(), r.data(), kBlock);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(e->effects().slotEffect(k), c.expected[k]) << c.ids[0] << c.ids[1] << c.ids[2] << " slot " << k;
            // The resolved effect is written back to the stored parameter, so a dropped duplicate
            // reads as 0 there too.
            EXPECT_FLOAT_EQ(e->params().values[pid::Fx1Id + k], static_cast<float>(c.expected[k]) / 7.0f);
        }
    }
}

TEST(EffectSlots, SelectionBypassAndDcOffsetSubRequestTheSwitchFade)
{
    auto e = preparedEngine();
    // Drains the request pending since construction so the checks below see only requests made by
    // these calls.
    parts(*e).effects().takeEffectSwitchRequest(); // the construction request
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotFlanger));
    EXPECT_TRUE(parts(*e).effects().takeEffectSwitchRequest());
    // Adding 0.01 moves the scaled value by only 0.07, so it still rounds to the same effect and
    // no fade is requested.
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotFlanger) + 0.01); // same effect
    EXPECT_FALSE(parts(*e).effects().takeEffectSwitchRequest());
    // A bypass value of 0.3 raises no request, while 0.5 does and marks the slot bypassed.
    e->setParameter(pid::Fx1Bypass, 0, 0.3);
    EXPECT_FALSE(parts(*e).effects().takeEffectSwitchRequest());
    e->setParameter(pid::Fx1Bypass, 0, 0.5);
    EXPECT_TRUE(parts(*e).effects().takeEffectSwitchRequest());
    EXPECT_TRUE(e->effects().slotBypassed(0));
    // A DcOffsetSub value of 0 raises a request, while 0.2 does not.
    e->setParameter(pid::DcOffsetSub, 0, 0.0);
    EXPECT_TRUE(parts(*e).effects().takeEffectSwitchRequest());
    e->setParameter(pid::DcOffsetSub, 0, 0.2);
    EXPECT_FALSE(parts(*e).effects().takeEffectSwitchRequest());
}

// A bypass value off 0 but below 0.5 keeps the slot running, so the effect is only
// ever cut together with a switch fade.
TEST(EffectSlots, SlotRunsUntilTheBypassSwitchesWithAFade)
{
    auto e = preparedEngine();
    // Fuzz EQ is used because it audibly changes the sine, so a running slot can be told apart
    // from a bypassed one.
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotFuzzEq));
    std::vector<float> l(kBlock), r(kBlock);
    auto render = [&] {
        for (int i = 0; i < kBlock; ++i)
            l[i] = r[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
        runSlots(*e, l.data(), r.data(), kBlock);
    };
    render();
    const std::vector<float> processed = l;
    // Drops the selection's request so the later check tests only the bypass change.
    parts(*e).effects().takeEffectSwitchRequest();

    e->setParameter(pid::Fx1Bypass, 0, 0.3);
    render();
    EXPECT_FALSE(parts(*e).effects().takeEffectSwitchRequest());
    // Frame 100 must still differ from the dry sine, proving the slot kept processing at bypass
    // 0.3.
    EXPECT_NE(l[100], 0.2f * std::sin(0.05f * 100.0f)) << "the slot stopped without a fade";

    e->setParameter(pid::Fx1Bypass, 0, 0.9);
    EXPECT_TRUE(parts(*e).effects().takeEffectSwitchRequest());
    // Only runSlots is called here, not the switch fade, so once bypassed the slot passes its
    // input through unchanged.
    render();
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ(l[i], 0.2f * std::sin(0.05f * static_cast<float>(i)));
}

TEST(EffectSlots, SwitchFadeStartsAtTheLastFrameAndEndsOnTheLiveSignal)
{
    // At 48 kHz the checked fade length of 480 frames is 10 ms.
    auto e = preparedEngine(48000.0);
    // Sets the stereo frame the next fade starts from, as if it were the last output before the
    // switch.
    parts(*e).effects().holdSwitchFrame(0.5, -0.5);
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotEnsemble));
    const int length = e->effects().effectSwitchFade().length;
    ASSERT_EQ(length, 480);
    // The extra 64 frames past the fade check that, once finished, the fade leaves the live signal
    // untouched.
    std::vector<float> l(length + 64, 0.25f), r(length + 64, 0.25f);
    float* io[2] = {l.data(), r.data()};
    // One call covers the whole fade and clears the pending flag.
    e->processEffectSwitchFade(io, static_cast<int>(l.size()));
    EXPECT_FALSE(e->effects().effectSwitchPending());
    EXPECT_FLOAT_EQ(l[0], 0.5f);
    EXPECT_FLOAT_EQ(r[0], -0.5f);
    // Between: a blend that moves monotonically toward the live value.
    EXPECT_GT(r[length / 2], -0.5f);
    EXPECT_LT(r[length / 2], 0.25f);
    for (int i = length; i < length + 64; ++i) {
        EXPECT_EQ(l[i], 0.25f);
        EXPECT_EQ(r[i], 0.25f);
    }
    // Without a request nothing changes.
    std::vector<float> quiet(64, 0.1f);
    // Both channels point at the same array, so any change to it would show up.
    float* io2[2] = {quiet.data(), quiet.data()};
    e->processEffectSwitchFade(io2, 64);
    for (float v : quiet)
        EXPECT_EQ(v, 0.1f);
}

// The request raised at construction starts the fade from silence: frame 0 is 0 even though the
// input is 1, and the level rises with the frame index.
TEST(EffectSlots, FirstBlockAfterConstructionFadesInFromSilence)
{
    auto e = preparedEngine();
    std::vector<float> l(kBlock, 1.0f), r(kBlock, 1.0f);
    float* io[2] = {l.data(), r.data()};
    e->processEffectSwitchFade(io, kBlock);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_LT(l[10], l[100]);
}

// Each id is written alone and its mapped value read back from the slot unit that owns it.
TEST(EffectSlots, SlotParametersReachTheUnits)
{
    auto e = preparedEngine();
    e->setParameter(108, 0, 0.5);
    EXPECT_NEAR(e->effects().slotUnits().primeReverb.wet, 0.18274f, 1e-5f);
    e->setParameter(109, 0, 0.66);
    EXPECT_NEAR(e->effects().slotUnits().primeReverb.core.decay, 0.89782f, 1e-5f);
    e->setParameter(113, 0, 1.0);
    EXPECT_EQ(e->effects().slotUnits().synthReverb.param(6), 256);
    e->setParameter(115, 0, 1.0); // filter is inverted: cutoff index 4 gets 0
    EXPECT_EQ(e->effects().slotUnits().synthReverb.param(4), 1);
    e->setParameter(116, 0, 0.5);
    e->setParameter(117, 0, 0.2);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().freeverb.dry, 0.5f);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().freeverb.wet, 0.2f);
    e->setParameter(118, 0, 1.0);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().freeverb.combLeft[0].feedback, 0.98f);
    e->setParameter(122, 0, 0.5); // "chorusrate" is index 0: 10 v Hz
    EXPECT_DOUBLE_EQ(e->effects().slotUnits().chorus.rate, 5.0);
    e->setParameter(124, 0, 0.8); // "chorusspread" is the width
    EXPECT_FLOAT_EQ(e->effects().slotUnits().chorus.width, 0.8f);
    e->setParameter(127, 0, 0.9);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().fuzzEq.shape[2], 0.9f);
    e->setParameter(133, 0, 0.3); // "flang fdbk" is index 3
    EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[3], 0.3f);
    e->setParameter(132, 0, 0.4); // "flang depth" is the sweep share, index 4
    EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[4], 0.4f);
}

TEST(EffectSlots, UnitsStartFromTheStoredParameters)
{
    auto e = preparedEngine();
    // The flanger's own defaults differ from "flang depth" and "flang fdbk".
    EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[4], e->params().values[132]);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[3], e->params().values[133]);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().freeverb.dry, 1.0f);
    EXPECT_FLOAT_EQ(e->effects().slotUnits().freeverb.wet, 0.6f);
}

TEST(EffectSlots, FlangerAndChorusKeepTheirParametersAcrossPrepare)
{
    auto e = preparedEngine();
    e->setParameter(129, 0, 0.9);
    e->setParameter(130, 0, 0.7);
    e->setParameter(131, 0, 0.05);
    e->setParameter(120, 0, 0.25);
    e->setParameter(121, 0, 0.6);
    // Repeating 48 kHz covers a prepare at an unchanged rate; 96 kHz then covers a rate change.
    for (double rate : {48000.0, 48000.0, 96000.0}) {
        e->prepare(kBlock, rate);
        EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[2], 0.9f) << rate;
        EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[1], 0.7f) << rate;
        EXPECT_FLOAT_EQ(e->effects().slotUnits().flanger.params[0], 0.05f) << rate;
        EXPECT_DOUBLE_EQ(e->effects().slotUnits().chorus.level, 0.25) << rate;
        // Expected delay is 0.6² × 0.15 + 0.002 = 0.054 + 0.002 = 0.056 for the value 0.6 given to
        // id 121.
        EXPECT_NEAR(e->effects().slotUnits().chorus.delay, 0.6 * 0.6 * 0.15 + 0.002, 1e-6) << rate;
    }
}

TEST(EffectSlots, PrepareRebuildsTheRateBoundUnitsOnlyOnARateChange)
{
    auto e = preparedEngine();
    // Moves the engine to 48 kHz before capturing buffer addresses, so the following prepare is at
    // an unchanged rate.
    e->prepare(kBlock, 48000.0);
    EXPECT_EQ(e->effects().slotUnits().primeReverb.core.combLeft[0].length, 2143);
    EXPECT_EQ(e->effects().slotUnits().ensemble.period, 160000);
    EXPECT_EQ(e->effects().slotUnits().synthReverb.sampleRate, 48000);
    const float* prime = e->effects().slotUnits().primeReverb.core.preDelay.buffer.data();
    const float* reverb = e->effects().slotUnits().synthReverb.comb.left.data();
    const int32_t* lfo = e->effects().slotUnits().ensemble.lfo();
    e->prepare(kBlock, 48000.0);
    // Equal buffer addresses show the second prepare at the same rate left the rate-bound units in
    // place.
    EXPECT_EQ(e->effects().slotUnits().primeReverb.core.preDelay.buffer.data(), prime);
    EXPECT_EQ(e->effects().slotUnits().synthReverb.comb.left.data(), reverb);
    EXPECT_EQ(e->effects().slotUnits().ensemble.lfo(), lfo);
}

// Slot changes from host automation arrive on the audio thread: they must not
// allocate, and a reverb's old tail is cleared a bounded piece per block.
TEST(EffectSlots, SlotChangesOnTheAudioThreadAllocateNothing)
{
    {
        // Checks that the counter records allocations at all; without this, the zero count below
        // would pass even if nothing were counted.
        host::AllocationCounter::Scope probeCount;
        auto probe = std::make_unique<int>(1);
        ASSERT_EQ(probeCount.count(), 1) << "the counter sees no allocations";
    }

    // Engine creation and prepare happen before the counting scope opens, so only slot changes and
    // rendering are counted.
    auto e = preparedEngine(192000.0);
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    host::AllocationCounter::Scope counter;
    for (int round = 0; round < 3; ++round) {
        for (int effect = 0; effect < kFxSlotEffectCount; ++effect) {
            e->setParameter(pid::Fx1Id + round, 0, selectValue(effect));
            // Switching bypass on and off adds fade requests on top of the effect change in the
            // same block.
            e->setParameter(pid::Fx1Bypass + round, 0, 1.0);
            e->setParameter(pid::Fx1Bypass + round, 0, 0.0);
            // An impulse fills each reverb's memory, so later selections have real contents to
            // clear.
            l[0] = r[0] = 1.0f;
            runSlots(*e, l.data(), r.data(), kBlock);
            float* io[2] = {l.data(), r.data()};
            // The switch fade runs after the slots, as each slot change leaves a request for it to
            // consume.
            e->processEffectSwitchFade(io, kBlock);
        }
    }
    EXPECT_EQ(counter.count(), 0);
}

TEST(EffectSlots, ReselectedReverbHasNoOldTailAndClearsInPieces)
{
    for (int effect : {kFxSlotPrimeReverb, kFxSlotSynthReverb, kFxSlotFreeverb}) {
        // A new engine per effect keeps one reverb's clearing from overlapping another's.
        auto e = preparedEngine(192000.0);
        e->setParameter(pid::Fx1Id, 0, selectValue(effect));
        std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
        l[0] = r[0] = 1.0f;
        // Forty blocks at 192 kHz let the impulse spread through the reverb's memory before it is
        // deselected.
        for (int block = 0; block < 40; ++block) {
            runSlots(*e, l.data(), r.data(), kBlock);
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
        }
        // Out and straight back in: the memory still holds the tail.
        e->setParameter(pid::Fx1Id, 0, 0.0);
        e->setParameter(pid::Fx1Id, 0, selectValue(effect));
        // Drops the request from the reselection itself; the check after the loop must find a new
        // one.
        parts(*e).effects().takeEffectSwitchRequest();
        int deferredBlocks = 0;
        float peak = 0.0f;
        for (int block = 0; block < 200; ++block) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            const size_t cursorBefore = e->effects().slotMemory(effect).clearCursor;
            runSlots(*e, l.data(), r.data(), kBlock);
            const size_t cursorAfter = e->effects().slotMemory(effect).clearCursor;
            // A cursor of 0 means no clear is in progress, so only blocks that advance a clear are
            // checked against the budget.
            if (cursorAfter != 0) {
                EXPECT_LE(cursorAfter - cursorBefore, kStagedClearFloatsPerFrame * kBlock)
                    << "one block zeroed too much";
            }
            for (int i = 0; i < kBlock; ++i)
                peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
            if (e->effects().slotMemory(effect).clearCursor != 0)
                ++deferredBlocks;
        }
        // Any old tail played while clearing would raise the peak; silence in, silence out is
        // required throughout.
        EXPECT_LT(peak, 1e-7f) << effect;
        // The synth reverb at 192 kHz holds far more than one block's clearing budget.
        if (effect == kFxSlotSynthReverb) {
            EXPECT_GT(deferredBlocks, 5);
        }
        // A new request after the clear shows the effect's start is faded in once its memory is
        // empty.
        EXPECT_TRUE(parts(*e).effects().takeEffectSwitchRequest()) << "the effect's start was not faded";
        EXPECT_FALSE(e->effects().slotMemory(effect).clearRequested.load());
    }
}

// The synth reverb holds sound from one impulse; while the flanger runs instead, 100 blocks give
// its idle memory time to clear in the background.
TEST(EffectSlots, IdleReverbIsClearedAheadOfItsNextUse)
{
    auto e = preparedEngine();
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotSynthReverb));
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    l[0] = r[0] = 1.0f;
    runSlots(*e, l.data(), r.data(), kBlock);
    EXPECT_TRUE(e->effects().slotMemory(kFxSlotSynthReverb).holdsSound);
    e->setParameter(pid::Fx1Id, 0, selectValue(kFxSlotFlanger));
    for (int block = 0; block < 100; ++block)
        runSlots(*e, l.data(), r.data(), kBlock);
    EXPECT_FALSE(e->effects().slotMemory(kFxSlotSynthReverb).holdsSound);
    // A cursor back at 0 with holdsSound false means the background clear has finished.
    EXPECT_EQ(e->effects().slotMemory(kFxSlotSynthReverb).clearCursor, 0u);
    // Selecting it now starts it at once.
    e->setParameter(pid::Fx2Id, 0, selectValue(kFxSlotSynthReverb));
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    l[0] = r[0] = 1.0f;
    runSlots(*e, l.data(), r.data(), kBlock);
    EXPECT_TRUE(e->effects().slotMemory(kFxSlotSynthReverb).holdsSound);
}

// In mono the render passes the left array twice; every effect must then give
// what its right channel gives in stereo with both inputs equal.
TEST(EffectSlots, MonoInPlaceMatchesStereoWithEqualChannels)
{
    auto stereo = preparedEngine();
    auto mono = preparedEngine();
    for (const EffectParams& p : kEffects) {
        stereo->setParameter(pid::Fx1Id, 0, selectValue(p.effect));
        mono->setParameter(pid::Fx1Id, 0, selectValue(p.effect));
        std::vector<float> l(kBlock), r(kBlock), m(kBlock);
        for (int block = 0; block < 8; ++block) {
            for (int i = 0; i < kBlock; ++i)
                l[i] = r[i] = m[i] = 0.3f * std::sin(0.02f * static_cast<float>(block * kBlock + i));
            runSlots(*stereo, l.data(), r.data(), kBlock);
            runSlots(*mono, m.data(), m.data(), kBlock);
            // Exact equality, not tolerance: the mono path must compute the same floats as the
            // stereo right channel.
            ASSERT_EQ(m, r) << p.name << " block " << block;
        }
    }
}

// Every slot effect, driven through the engine at each rate with its parameters
// at both ends: finite, bounded, and decaying after an impulse.
struct EngineTailCase {
    // Index into kEffects, not the slot effect id itself.
    int effectIndex;
    double rate;
};

class EffectSlotTail : public ::testing::TestWithParam<EngineTailCase> {};

TEST_P(EffectSlotTail, ImpulseResponseIsFiniteAndDecays)
{
    // Each case tests one effect at one rate, with its parameters first all at 0 and then all at
    // 1.
    const EffectParams& p = kEffects[GetParam().effectIndex];
    const double rate = GetParam().rate;
    auto e = preparedEngine(rate);
    for (float end : {0.0f, 1.0f}) {
        // The Ensemble has no range (firstId -1), so its parameters are left as they are.
        if (p.firstId >= 0) {
            for (int id = p.firstId; id <= p.lastId; ++id)
                e->setParameter(id, 0, end);
        }
        // Selecting the effect afresh resets it, as a state load would.
        e->setParameter(pid::Fx1Id, 0, 0.0);
        e->setParameter(pid::Fx1Id, 0, selectValue(p.effect));
        // Silence until the reset has cleared the effect's memory and the effect runs.
        std::vector<float> silentL(kBlock, 0.0f), silentR(kBlock, 0.0f);
        // Up to 1000 silent blocks wait for a pending clear; the loop stops once no clear is
        // requested and the cursor is back at 0.
        for (int block = 0; block < 1000; ++block) {
            runSlots(*e, silentL.data(), silentR.data(), kBlock);
            const auto& memory = e->effects().slotMemory(p.effect);
            if (!memory.clearRequested.load() && memory.clearCursor == 0)
                break;
        }
        ASSERT_FALSE(e->effects().slotMemory(p.effect).clearRequested.load());
        // One second of response; the energy of its last quarter must be well below
        // that of its first quarter, or zero.
        const int frames = static_cast<int>(rate);
        std::vector<float> outL(static_cast<size_t>(frames), 0.0f), outR(outL.size(), 0.0f);
        outL[0] = outR[0] = 1.0f;
        for (int start = 0; start < frames; start += kBlock) {
            // Clamps the last block so rendering never runs past the end of the buffer.
            const int n = std::min(kBlock, frames - start);
            runSlots(*e, outL.data() + start, outR.data() + start, n);
        }
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << p.name << " end " << end << " frame " << i;
            // The summed magnitude of both channels must stay under 16 for every frame, catching
            // blown-up feedback.
            ASSERT_LT(std::fabs(outL[i]) + std::fabs(outR[i]), 16.0f) << p.name << " end " << end;
        }
        const size_t quarter = outL.size() / 4;
        const double first = test::rms(outL.data(), quarter) + test::rms(outR.data(), quarter);
        const double last =
            test::rms(outL.data() + 3 * quarter, quarter) + test::rms(outR.data() + 3 * quarter, quarter);
        // An output of exactly 0 passes, so effects whose response ends before the last quarter
        // are accepted.
        EXPECT_TRUE(last == 0.0 || last < 0.7 * first) << p.name << " end " << end << ": " << first << " -> " << last;
    }
}

// Seven effects times four rates gives 28 cases, each named by the lambda below.
std::vector<EngineTailCase> engineTailCases()
{
    std::vector<EngineTailCase> out;
    for (int k = 0; k < static_cast<int>(std::size(kEffects)); ++k)
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
            out.push_back({k, rate});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EffectsAndRates, EffectSlotTail, ::testing::ValuesIn(engineTailCases()),
                         [](const ::testing::TestParamInfo<EngineTailCase>& info) {
                             // Names read like Freeverb_48000, built from the effect name and the
                             // rate truncated to an integer.
                             return std::string(kEffects[info.param.effectIndex].name) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

} // namespace
} // namespace r7qx
