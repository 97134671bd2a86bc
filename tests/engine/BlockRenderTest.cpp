// The block render driven directly: declicks, volume, scope, tempo follow, buffer bounds
// and long-run stability, measured on the rendered audio.
#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace r7qx {
namespace {

using test::Stereo;

// An engine with a held note, rendered block by block.
class Rig {
public:
    // Prepares the engine for maxBlock frames at the given rate; process only renders after
    // prepare. Each scratch channel holds maxBlock + 1 floats, and render hands process at most
    // blockSize of them, so callers keep blockSize within maxBlock.
    explicit Rig(double rate = 44100.0, int maxBlock = 256) : engine(std::make_unique<SynthEngine>())
    {
        engine->prepare(maxBlock, rate);
        scratch[0].assign(static_cast<size_t>(maxBlock) + 1, 0.0f);
        scratch[1].assign(static_cast<size_t>(maxBlock) + 1, 0.0f);
    }

    // Presses the key on the mono voice directly through the test access, not through the note
    // event rings that the Arp test below fills.
    void holdNote(int note = 48) { parts(*engine).monoVoice().pressKey(note, 100, 0); }
    // Values are normalized to 0..1; selectors such as DistoSelect take type / 7.0 in these tests,
    // spreading the eight types 0..7 over that range.
    void set(int id, double v) { engine->setParameter(id, 0, v); }

    // Renders frames in blocks of blockSize and appends them to out.
    void render(Stereo& out, int frames, int blockSize)
    {
        // Splits the request into full blocks and a shorter last one, e.g. 882 frames at blockSize
        // 256 render as 256, 256, 256 and 114.
        while (frames > 0) {
            const int n = std::min(frames, blockSize);
            // Re-pointed each pass because process renders in place into the scratch buffers, with
            // no input (nullptr).
            float* io[2] = {scratch[0].data(), scratch[1].data()};
            engine->process(nullptr, io, n);
            out.left.insert(out.left.end(), io[0], io[0] + n);
            out.right.insert(out.right.end(), io[1], io[1] + n);
            frames -= n;
        }
    }
    // Same as above, into a fresh Stereo.
    Stereo render(int frames, int blockSize)
    {
        Stereo out;
        render(out, frames, blockSize);
        return out;
    }

    // Public with scratch so tests can call process, prepare and the accessors on the same engine
    // that render drives.
    std::unique_ptr<SynthEngine> engine;
    std::vector<float> scratch[2];
};

// 3x² − 2x³: 0 at x = 0, 1 at x = 1, flat at both ends; x = 0.5 gives 0.5. The declick test feeds
// it (length − i) / length so the weight runs from 1 down to 0.
double smoothstep(double x)
{
    return x * x * (3.0 - 2.0 * x);
}

// ---------------------------------------------------------------------------
// Parameter-change declick

TEST(BlockRender, WhichIdsStartTheParameterChangeDeclick)
{
    // Whether a change of each id leaves the block declick running: delay, distortion and
    // effect-slot ids do, the voice, filter and volume ids do not. Fx2Type + 2 and Fx3Type + 8 are
    // further controls of those slots.
    struct Case {
        int id;
        bool declicks;
    } cases[] = {
        {pid::Volume, false},         {pid::CutOff, false},     {pid::Resonance, false},  {pid::SlideTime, false},
        {pid::PatternTrigger, false}, {pid::Delay, true},       {pid::DelayTime, true},   {pid::DelayFeedback, true},
        {pid::DelayTune, true},       {pid::Disto, true},       {pid::DistoSelect, true}, {pid::DistoParam1, true},
        {pid::DistoParam2, true},     {pid::SubOscVol, false},  {pid::HpfCutoff, false},  {pid::Power, false},
        {pid::Fx1Type, true},         {pid::Fx2Type + 2, true}, {pid::Fx3Type + 8, true}, {pid::SubOctaveLegacy, false},
        {pid::SubPostFilter, false},
    };
    // A held note and 512 rendered frames give the engine a previous block to ramp from.
    Rig rig;
    rig.holdNote();
    rig.render(512, 64);
    for (const Case& c : cases) {
        const float before = rig.engine->params().values[c.id];
        // Always a real change: a current value above 0.5 goes to 0.1, anything else to 0.9.
        rig.set(c.id, before > 0.5f ? 0.1 : 0.9);
        rig.render(64, 64);
        // Checked after one 64-frame block, which is shorter than the ramp, so a started ramp is
        // still counting down.
        EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft() > 0, c.declicks) << "id " << c.id;
        // 512 frames outlast the ramp; the assert makes each case start from zero frames left.
        rig.render(512, 64); // the ramp ends
        ASSERT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 0);
    }
}

// Two engines that play the same: one gets a "Delay Time" change while the delay is off, so
// the only audible difference is the declick itself.
TEST(BlockRender, ParameterChangeDeclickRampsFromTheLastFrameWithSmoothstep)
{
    struct Case {
        double rate;
        int block;
        int length;
    } cases[] = {{44100.0, 64, 441}, {44100.0, 256, 441}, {48000.0, 100, 480}, {22050.0, 32, 220}};
    for (const Case& c : cases) {
        // Two identical rigs at the same rate, block sizes and settings, so they render the same
        // until one gets the change.
        Rig changed(c.rate), reference(c.rate);
        for (Rig* r : {&changed, &reference}) {
            r->holdNote();
            r->set(pid::Disto, 1.0); // a distortion step would be loud: drive a real signal
            r->set(pid::DistoSelect, 0.0);
        }
        // 4096 frames settle both rigs; a0 keeps the last frame the change must continue from.
        const Stereo a0 = changed.render(4096, c.block);
        reference.render(4096, c.block);
        changed.set(pid::DelayTime, 0.83);
        // Two ramp lengths: the first checks the ramp, the second that it has ended.
        const Stereo a = changed.render(2 * c.length, c.block);
        const Stereo b = reference.render(2 * c.length, c.block);

        // The block starts exactly where the previous one ended.
        EXPECT_NEAR(a.left[0], a0.left.back(), 1e-6) << c.rate;
        EXPECT_NEAR(a.right[0], a0.right.back(), 1e-6) << c.rate;
        // The step the declick hides: the changed rig's held last frame minus the reference's next
        // frame.
        const double offsetL = a0.left.back() - b.left[0];
        const double offsetR = a0.right.back() - b.right[0];
        // Without a step the comparison below would pass trivially.
        ASSERT_GT(std::fabs(offsetL), 1e-3) << "the signal must step at the block boundary";
        for (int i = 0; i < 2 * c.length; ++i) {
            // At i = 0 the weight is 1, so the output holds the previous frame; at i = 220 of 441
            // it is about 0.50; from i = length on it is 0 and both rigs match.
            const double w = i < c.length ? smoothstep(static_cast<double>(c.length - i) / c.length) : 0.0;
            ASSERT_NEAR(a.left[i] - b.left[i], offsetL * w, 2e-6) << c.rate << " frame " << i;
            ASSERT_NEAR(a.right[i] - b.right[i], offsetR * w, 2e-6) << c.rate << " frame " << i;
        }
    }
}

TEST(BlockRender, NewChangeRestartsTheDeclickAndFirstBlockAfterPrepareStartsNone)
{
    Rig rig;
    rig.holdNote();
    // Set before any block has been rendered.
    rig.set(pid::DelayTime, 0.2); // before the first block: no previous block to ramp from
    rig.render(64, 64);
    EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 0);

    rig.set(pid::DelayTime, 0.4);
    rig.render(64, 64);
    // The ramp is 441 frames at 44.1 kHz; one 64-frame block leaves 377.
    EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 441 - 64);
    // "FX 2 Mix" while the first ramp still runs: a new ramp from the new step.
    rig.set(pid::Fx2Type + 2, 0.9);
    // The last frame written, which the restarted ramp must start from.
    const double last = rig.engine->effects().lastOutput(0);
    const Stereo after = rig.render(64, 64);
    // Still 377, not 313: the new change restarted the counter instead of letting the old ramp run
    // on.
    EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 441 - 64);
    EXPECT_NEAR(after.left[0], last, 1e-6);

    // A new prepare behaves like the first one: the next change starts no ramp.
    rig.engine->prepare(256, 44100.0);
    rig.set(pid::DelayTime, 0.6);
    rig.render(64, 64);
    EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 0);
}

// ---------------------------------------------------------------------------
// Output volume

TEST(BlockRender, VolumeGlidesWithTheTwentyMillisecondSmootherOnBothChannels)
{
    Rig changed, reference;
    for (Rig* r : {&changed, &reference}) {
        r->holdNote(40);
        // 8820 frames are 200 ms at 44.1 kHz, long enough for the gain to sit at full volume.
        r->render(8820, 128); // the smoother settles at full volume
    }
    changed.set(pid::Volume, 0.0);
    const Stereo a = changed.render(2048, 128);
    const Stereo b = reference.render(2048, 128);
    // One-pole with a period of 20 ms: the gain falls by e every 20 / (2 pi) ms.
    const double perFrame = std::exp(-2.0 * 3.14159265358979 / (0.020 * 44100.0));
    int checked = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Near-zero reference frames would make the gain ratio meaningless.
        if (std::fabs(b.left[i]) < 1e-2 || std::fabs(b.right[i]) < 1e-2)
            continue;
        const double gainL = a.left[i] / b.left[i];
        const double gainR = a.right[i] / b.right[i];
        EXPECT_NEAR(gainL, gainR, 1e-6) << i;
        // Frame i carries i + 1 smoother steps, so frame 0 already has one step of the fall.
        EXPECT_NEAR(gainL, std::pow(perFrame, static_cast<double>(i + 1)), 1e-4) << i;
        ++checked;
    }
    // Enough frames must pass the filter above for the check to mean anything.
    EXPECT_GT(checked, 500);
    // Another 4410 frames (100 ms) take the gain to practically zero.
    const Stereo tail = changed.render(4410, 128);
    for (float x : tail.left)
        ASSERT_LT(std::fabs(x), 1e-6f);
}

// ---------------------------------------------------------------------------
// Switch fades

// The volume sits at half, where holding the frame after the volume and blending it before
// would step the output by half.
TEST(BlockRender, SwitchFadesStartExactlyAtThePreviousBlocksLastFrame)
{
    enum Switch { DistortionType, DistortionOn, DistortionOff, EffectSwitch };
    for (Switch sw : {DistortionType, DistortionOn, DistortionOff, EffectSwitch}) {
        Rig rig;
        rig.holdNote();
        rig.set(pid::Volume, 0.5);
        // DistortionOn starts with distortion off so that switching it on is a change; the other
        // cases start with it on.
        if (sw != DistortionOn)
            rig.set(pid::Disto, 1.0);
        rig.set(pid::DistoSelect, 3.0 / 7.0);
        rig.set(pid::DistoParam1, 0.9);
        const Stereo before = rig.render(8192, 128);
        SynthEngine& e = *rig.engine;
        // The switches go through the effects part directly, not setParameter, so no parameter
        // declick can hide a step.
        switch (sw) {
        case DistortionType: // a type change as the lanes or a pattern would make it
            parts(e).effects().setDistortionType(6);
            break;
        case DistortionOn:
        case DistortionOff:
            parts(e).effects().setDistortionOn(sw == DistortionOn);
            break;
        case EffectSwitch:
            parts(e).effects().requestEffectSwitch();
            break;
        }
        const Stereo after = rig.render(128, 128);
        EXPECT_EQ(e.effects().blockDeclickFramesLeft(), 0) << "no parameter moved: only the switch fade runs";
        // The first frame after the switch continues the previous block's last frame within 2e-6.
        EXPECT_NEAR(after.left[0], before.left.back(), 2e-6) << sw;
        EXPECT_NEAR(after.right[0], before.right.back(), 2e-6) << sw;
        // At least one of the three switch fades must be the one running.
        EXPECT_TRUE(e.effects().distortionTypeFade().isFading() || e.effects().distortionOnFade().isFading() ||
                    e.effects().effectSwitchFade().isFading())
            << sw;
    }
}

// ---------------------------------------------------------------------------
// Scope ring

TEST(BlockRender, ScopeRingHoldsAtMostOneLessThanItsSizeAndFlagsOverflow)
{
    Rig rig;
    rig.holdNote();
    // 5000 frames more than the ring holds, rendered without draining it.
    rig.render(EngineFeed::kScopeRingSize + 5000, 256);
    // The overflow flag reads true once and is cleared by the read.
    EXPECT_TRUE(rig.engine->takeScopeOverflow());
    EXPECT_FALSE(rig.engine->takeScopeOverflow());
    std::vector<int8_t> bytes(EngineFeed::kScopeRingSize * 2);
    // A full ring gives back one byte less than its size; a second take finds it empty.
    EXPECT_EQ(rig.engine->takeScope(bytes.data(), static_cast<int>(bytes.size())), EngineFeed::kScopeRingSize - 1);
    EXPECT_EQ(rig.engine->takeScope(bytes.data(), static_cast<int>(bytes.size())), 0);

    // Drained, the ring takes the mono sum at 127 per full scale, pre-volume.
    rig.set(pid::Volume, 1.0);
    const Stereo out = rig.render(100, 100);
    // Asked for up to 1000 bytes, it returns one byte per rendered frame.
    ASSERT_EQ(rig.engine->takeScope(bytes.data(), 1000), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(bytes[i], (out.left[i] + out.right[i]) * 0.5 * 127.0, 1.5) << i;
}

// ---------------------------------------------------------------------------
// Block sizes and channels

TEST(BlockRender, TooLongBlockGetsSilenceAndMovesNoState)
{
    Rig rig(44100.0, 128);
    rig.holdNote();
    rig.render(1024, 128);
    const double last = rig.engine->effects().lastOutput(0);
    // 129 frames against a capacity of 128; the 7.0 fill shows any frame that is left unwritten.
    std::vector<float> left(129, 7.0f), right(129, 7.0f);
    float* io[2] = {left.data(), right.data()};
    rig.engine->process(nullptr, io, 129);
    for (int i = 0; i < 129; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
    // lastOutput unchanged: the rejected block moved no state.
    EXPECT_EQ(rig.engine->effects().lastOutput(0), last);

    // An engine never prepared renders nothing at all: its buffers do not exist yet.
    auto fresh = std::make_unique<SynthEngine>();
    EXPECT_EQ(fresh->renderCapacity(), 0);
    std::fill(left.begin(), left.end(), 3.0f);
    // The 16 frames fit in the 129-float buffers still pointed to by io.
    fresh->process(nullptr, io, 16);
    EXPECT_EQ(left[0], 0.0f);
}

TEST(BlockRender, ZeroFrameBlockKeepsTheLastFrame)
{
    Rig rig;
    rig.holdNote();
    rig.render(300, 100);
    const double last[2] = {rig.engine->effects().lastOutput(0), rig.engine->effects().lastOutput(1)};
    rig.set(pid::DelayTime, 0.9);
    float* io[2] = {rig.scratch[0].data(), rig.scratch[1].data()};
    // A zero-frame block right after a parameter change.
    rig.engine->process(nullptr, io, 0);
    EXPECT_EQ(rig.engine->effects().lastOutput(0), last[0]);
    EXPECT_EQ(rig.engine->effects().lastOutput(1), last[1]);
    // Neither the last frame nor a declick ramp may come from a block with no frames.
    EXPECT_EQ(rig.engine->effects().blockDeclickFramesLeft(), 0);
}

TEST(BlockRender, MonoWritesOnlyTheFirstChannel)
{
    Rig rig;
    // Set through the test access, before any note or block.
    parts(*rig.engine).blockSetup().outputChannels = 1;
    rig.holdNote();
    rig.set(pid::Disto, 1.0);
    rig.set(pid::Fx2Type, 0.4); // phaser
    // The 5.0 sentinel shows any write to a second channel.
    std::vector<float> left(256), sentinel(256, 5.0f);
    float* io[2] = {left.data(), sentinel.data()};
    double energy = 0.0;
    for (int b = 0; b < 40; ++b) {
        rig.engine->process(nullptr, io, 256);
        for (float x : left)
            energy += x * x;
    }
    // Some sound must reach the first channel, so the check is not on silence.
    EXPECT_GT(energy, 1.0);
    for (float x : sentinel)
        ASSERT_EQ(x, 5.0f);
    float* only[1] = {left.data()};
    // Only io[0] exists; the call must not reach for a second pointer.
    rig.engine->process(nullptr, only, 256); // a one-pointer array is enough in mono
}

// ---------------------------------------------------------------------------
// Tempo follow

TEST(BlockRender, HostTempoReachesDelayAndLanesInBothPlayModes)
{
    // The two SyncType values the test name calls both play modes.
    for (double syncType : {2.0 / 3.0, 1.0}) {
        Rig rig;
        rig.set(pid::SyncType, syncType);
        // The tempo goes in through the transport and is read during the next block.
        parts(*rig.engine).transport().tempo = 90.0;
        rig.render(64, 64);
        EXPECT_EQ(rig.engine->blockSetup().hostTempo, 90.0);
        EXPECT_EQ(rig.engine->effects().mainDelayTempo(), 90.0);
        // 44100 · 60 / 90 = 29400 samples per beat, for a shared lane and for a lane of pattern
        // 31.
        EXPECT_DOUBLE_EQ(rig.engine->sharedLanes().lane(0)->samplesPerBeat(), 44100.0 * 60.0 / 90.0);
        EXPECT_DOUBLE_EQ(rig.engine->patternLanes(31).lane(14)->samplesPerBeat(), 44100.0 * 60.0 / 90.0);

        // Zero, negative and NaN tempos are ignored; the last valid tempo, 90, stays.
        for (double bad : {0.0, -20.0, std::nan("")}) {
            parts(*rig.engine).transport().tempo = bad;
            rig.render(64, 64);
            EXPECT_EQ(rig.engine->blockSetup().hostTempo, 90.0) << bad;
            EXPECT_EQ(rig.engine->effects().mainDelayTempo(), 90.0) << bad;
        }
    }
}

// ---------------------------------------------------------------------------
// Floating-point mode

#if defined(__SSE__) || defined(__x86_64__)
TEST(BlockRender, FlushesDenormalsOnlyWhileRendering)
{
    Rig rig;
    rig.holdNote();
    const unsigned saved = _mm_getcsr();
    // Clears the bits of mask 0x8040 in the caller's control register; after rendering they must
    // be clear again, so the engine restores the caller's mode.
    _mm_setcsr(saved & ~0x8040u);
    rig.render(256, 256);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    _mm_setcsr(saved);
}
#endif

// ---------------------------------------------------------------------------
// Stability

// Every distortion type under the full rack and the older effect slots, with the controls at
// their ends and notes changing: the output stays finite and bounded.
class LongRender : public ::testing::TestWithParam<int> {};

TEST_P(LongRender, StaysFiniteAndBoundedWithTheRackAndEffectSlots)
{
    // Three triples of rack type values; each distortion type uses row type % 3, one value per
    // slot.
    const double rackTypes[3][3] = {{0.2, 0.4, 0.6}, {0.8, 1.0, 0.2}, {0.6, 0.8, 1.0}};
    {
        const int type = GetParam();
        Rig rig(48000.0, 512);
        const double* types = rackTypes[type % 3];
        rig.set(pid::Disto, 1.0);
        // type / 7.0 selects distortion type 0..7.
        rig.set(pid::DistoSelect, type / 7.0);
        rig.set(pid::DistoParam1, 1.0);
        rig.set(pid::DistoParam2, type % 2 ? 1.0 : 0.0);
        rig.set(pid::Delay, 1.0);
        rig.set(pid::DelayFeedback, 1.0);
        rig.set(pid::Resonance, 1.0);
        for (int slot = 0; slot < 3; ++slot) {
            // Each rack slot spans 9 ids from Fx1Type; FxRack::Mix and the others are offsets
            // inside a slot.
            const int first = pid::Fx1Type + 9 * slot;
            rig.set(first, types[slot]);
            rig.set(first + FxRack::Mix, 1.0);
            rig.set(first + FxRack::FeedbackDepth, 1.0);
            // Slot 1 sits at one end of time/rate/size, the others at the opposite end.
            rig.set(first + FxRack::TimeRateSize, slot == 1 ? 0.0 : 1.0);
            // E.g. type 5 in slot 2 gives (5 + 6) % 8 = 3, so 3 / 7.
            rig.set(pid::Fx1Id + slot, ((type + 3 * slot) % 8) / 7.0); // the older slots too
        }
        double peak = 0.0, energy = 0.0;
        // Eight chunks of 3000 frames: notes 24 to 73 in steps of 7, cutoff cycling 0, 1/3, 2/3,
        // 1, blocks alternating 512 and 64.
        for (int chunk = 0; chunk < 8; ++chunk) {
            parts(*rig.engine).monoVoice().releaseAll();
            rig.holdNote(24 + 7 * chunk);
            rig.set(pid::CutOff, (chunk % 4) / 3.0);
            const Stereo out = rig.render(3000, chunk % 2 ? 64 : 512);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << type << " " << i;
                peak = std::max({peak, std::fabs(double(out.left[i])), std::fabs(double(out.right[i]))});
                energy += out.left[i] * out.left[i];
            }
        }
        // The peak bound shows nothing ran away; the energy bound shows the rig still made sound.
        EXPECT_LT(peak, 4.0) << "type " << type;
        EXPECT_GT(energy, 1.0) << "type " << type;
    }
}
// One instantiation per distortion type, 0 to 7.
INSTANTIATE_TEST_SUITE_P(EveryDistortionType, LongRender, ::testing::Range(0, 8));

} // namespace
} // namespace r7qx

namespace r7qx {
namespace {

// ---------------------------------------------------------------------------
// The built-in pattern in "Arp" at 120 BPM, as the processor drives the engine.

// Pitch near `expectedHz` (within a fifth either way) from the normalized autocorrelation peak.
double pitchNear(const std::vector<float>& x, size_t begin, size_t count, double rate, double expectedHz)
{
    // Lags for pitches from 1.5 times above to 1.5 times below expectedHz; e.g. 261.6 Hz at 44100
    // gives lags 112 to 253.
    const int lo = static_cast<int>(rate / (expectedHz * 1.5));
    const int hi = static_cast<int>(rate / (expectedHz / 1.5)) + 1;
    // Stopping span short of count by the longest lag keeps x[i + lag] inside the measured
    // stretch, so count must exceed hi.
    const size_t span = count - static_cast<size_t>(hi);
    auto correlation = [&](int lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = begin; i < begin + span; ++i) {
            xy += x[i] * x[i + lag];
            xx += x[i] * x[i];
            yy += x[i + lag] * x[i + lag];
        }
        // The 1e-30 keeps silence from dividing by zero.
        return xy / std::sqrt(xx * yy + 1e-30);
    };
    int best = lo;
    double bestValue = -2.0;
    for (int lag = lo; lag <= hi; ++lag) {
        const double c = correlation(lag);
        // Strict > keeps the shortest lag among equal correlations.
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    return rate / best;
}

TEST(BlockRender, ArpPlaysTheBuiltInPatternAtTheStepTimes)
{
    constexpr double kRate = 44100.0;
    // 22050 samples per beat at 120 BPM.
    constexpr double kSamplesPerBeat = kRate * 60.0 / 120.0;
    constexpr int kBlock = 128;
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(kBlock, kRate);
    engine->setParameter(pid::SyncType, 0, 1.0);
    HostTransport& t = parts(*engine).transport();
    // The transport as a playing host would report it, starting at project time 0.
    t.received = true;
    t.playing = true;
    t.tempo = 120.0;
    t.sampleRate = kRate;
    t.samplesPerBeat = kSamplesPerBeat;
    t.projectTimeMusic = 0.0;

    std::vector<float> left(kBlock), right(kBlock), audio;
    float* io[2] = {left.data(), right.data()};
    std::vector<std::pair<long, int>> noteOns; // sample, note
    // Four beats, 88200 samples; the loop runs 690 blocks of 128 and so renders 88320.
    const long total = static_cast<long>(4.0 * kSamplesPerBeat);
    for (long done = 0; done < total; done += kBlock) {
        // Each block opens the note ring, queues the key only in the first block and closes the
        // rings before process reads them.
        engine->resetNoteEventRing();
        if (done == 0)
            engine->noteOn(60, 100, 0); // the held key starts the pattern untransposed
        engine->closeNoteEventRings();
        engine->process(nullptr, io, kBlock);
        for (int k = 0; k < engine->feed().midiOutCount(); ++k) {
            const MidiOutEvent& e = engine->feed().midiOutEvent(k);
            // MIDI note-on with non-zero velocity: status 0x9n in the low byte, note in the second
            // byte, velocity in the third; the time is block start plus sampleOffset.
            if ((e.message & 0xF0) == 0x90 && ((e.message >> 16) & 0x7F) > 0)
                noteOns.emplace_back(done + e.sampleOffset, static_cast<int>((e.message >> 8) & 0x7F));
        }
        // Cleared so the next block's count starts from zero.
        parts(*engine).feed().clearMidiOut();
        audio.insert(audio.end(), left.begin(), left.end());
        // Project time advances by 128 / 22050 beats per block, matching what was rendered.
        t.projectTimeMusic += kBlock / kSamplesPerBeat;
    }

    const Pattern& pattern = *engine->patterns().pattern(0);
    ASSERT_EQ(pattern.length(), 16);
    // 17 boundaries of 16 quarter-beat steps, rounded up: step 1 at ceil(5512.5) = 5513, step 2 at
    // 11025.
    std::vector<long> stepStart(17);
    for (int k = 0; k <= 16; ++k)
        stepStart[k] = static_cast<long>(std::ceil(0.25 * k * kSamplesPerBeat));

    // Every step that is not tied to the one before starts its note at the step time.
    size_t next = 0;
    for (int k = 0; k < 16; ++k) {
        // The expected MIDI note is the stored step note plus 35.
        const int note = pattern.step(k)->note + 35;
        // A step slid into from the same note adds no note-on, so it takes no entry in noteOns.
        const bool tied = k > 0 && pattern.step(k - 1)->slide && pattern.step(k - 1)->note == pattern.step(k)->note;
        if (tied)
            continue;
        ASSERT_LT(next, noteOns.size()) << "step " << k;
        EXPECT_EQ(noteOns[next].first, stepStart[k]) << "step " << k;
        EXPECT_EQ(noteOns[next].second, note) << "step " << k;
        ++next;
    }

    // Sound: every step sounds, at the step's pitch by its end (slides glide into it), and a
    // step that is not slid into starts with an attack.
    for (int k = 0; k < 16; ++k) {
        // Each step's length comes from the rounded boundaries, 5512 or 5513 frames.
        const size_t begin = static_cast<size_t>(stepStart[k]);
        const size_t length = static_cast<size_t>(stepStart[k + 1] - stepStart[k]);
        EXPECT_GT(test::rms(audio, begin, begin + length), 0.01) << "step " << k;
        // Equal-tempered pitch of the note, A4 = 69 at 440 Hz.
        const double hz = 440.0 * std::pow(2.0, (pattern.step(k)->note + 35 - 69) / 12.0);
        const size_t tail = begin + length / 2;
        // Measured over the step's second half, where any glide has had time to close in.
        const double found = pitchNear(audio, tail, length / 2, kRate, hz);
        const double semitonesOff = 12.0 * std::log2(found / hz);
        const bool slidInto = k > 0 && pattern.step(k - 1)->slide;
        if (slidInto) {
            // Gliding with its 60 ms time constant: most of the way from the previous note.
            const double span = pattern.step(k)->note - pattern.step(k - 1)->note;
            // Allows up to 40% of the interval still left to glide, plus a quarter semitone.
            EXPECT_LT(std::fabs(semitonesOff), 0.4 * std::fabs(span) + 0.25) << "step " << k << " " << found;
            // The remaining error must point back toward the previous note: rising by 5 semitones,
            // the found pitch may only be at or below the target.
            EXPECT_LE(semitonesOff * span, 0.0) << "the glide comes from the previous note, step " << k;
        } else {
            EXPECT_NEAR(semitonesOff, 0.0, 0.5) << "step " << k << " found " << found << " Hz";
        }
        if (!slidInto && k > 0) {
            // 220 frames (5 ms) before the step against 220 to 660 frames after its start; k > 0
            // keeps begin − 220 inside the audio.
            const double before = test::rms(audio, begin - 220, begin);
            const double after = test::rms(audio, begin + 220, begin + 660);
            EXPECT_GT(after, 1.5 * before) << "step " << k;
        }
    }
}

} // namespace
} // namespace r7qx
