// The effect chain heard through the block render: older effect slots switched on by a loaded
// state, the main delay's echo distance at the host tempo in both play modes, and the
// distortion switches declicked.
#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace r7qx {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 128;

using test::largestStep;
using test::Stereo;

std::unique_ptr<SynthEngine> preparedEngine()
{
    auto e = std::make_unique<SynthEngine>();
    e->prepare(kBlock, kRate);
    return e;
}

// Renders frames in blocks of kBlock; the host transport moves on with the audio.
void render(SynthEngine& e, Stereo& out, int frames)
{
    std::vector<float> l(kBlock), r(kBlock);
    while (frames > 0) {
        const int n = std::min(frames, kBlock);
        float* io[2] = {l.data(), r.data()};
        e.process(nullptr, io, n);
        out.left.insert(out.left.end(), l.begin(), l.begin() + n);
        out.right.insert(out.right.end(), r.begin(), r.begin() + n);
        parts(e).transport().projectTimeMusic += n / (kRate * 60.0 / parts(e).transport().tempo);
        frames -= n;
    }
}

// ---------------------------------------------------------------------------
// Older effect slots switched on by a state

struct SlotCase {
    int effect;
    bool reverb; // judged by its tail after the note, the others while the note sounds
};

std::string slotCaseName(const ::testing::TestParamInfo<SlotCase>& info)
{
    static const char* const names[kFxSlotEffectCount] = {"Empty",        "PrimeReverb", "SynthReverb", "Freeverb",
                                                          "StereoChorus", "Ensemble",    "FuzzEq",      "Flanger"};
    return names[info.param.effect];
}

class StateSwitchesSlotOn : public ::testing::TestWithParam<SlotCase> {};

// One engine selects the effect in a slot and saves its state; a fresh engine loads that state
// and renders a short note. A reverb leaves a tail where the dry render is silent; the
// modulation and filter effects change the sound while the note plays.
TEST_P(StateSwitchesSlotOn, AndTheRenderSoundsThroughIt)
{
    const SlotCase c = GetParam();
    const int slot = c.effect % kEffectSlotCount;

    auto source = preparedEngine();
    source->setParameter(pid::Fx1Id + slot, 0, c.effect / 7.0);
    source->setParameter(pid::Fx1Bypass + slot, 0, 0.0);
    const std::vector<uint8_t> blob = source->writeState();
    ASSERT_FALSE(blob.empty());

    auto wet = preparedEngine();
    auto dry = preparedEngine();
    ASSERT_TRUE(wet->readState(blob.data(), blob.size()));
    ASSERT_EQ(wet->effects().slotEffect(slot), c.effect);
    ASSERT_EQ(dry->effects().slotEffect(0) + dry->effects().slotEffect(1) + dry->effects().slotEffect(2), 0);

    constexpr int kNote = 12000, kTail = 16000;
    Stereo w, d;
    for (SynthEngine* e : {wet.get(), dry.get()}) {
        Stereo& out = e == wet.get() ? w : d;
        parts(*e).monoVoice().pressKey(48, 100, 0);
        render(*e, out, kNote);
        parts(*e).monoVoice().releaseAll();
        render(*e, out, kTail);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }

    const double dryNote = test::rms(d.left, 2000, kNote);
    ASSERT_GT(dryNote, 0.01);
    if (c.reverb) {
        const size_t from = kNote + 6000, to = kNote + kTail;
        const double dryTail = test::rms(d.left, from, to) + test::rms(d.right, from, to);
        const double wetTail = test::rms(w.left, from, to) + test::rms(w.right, from, to);
        EXPECT_GT(wetTail, 10.0 * dryTail + 1e-3) << "effect " << c.effect << " dry tail " << dryTail;
    } else {
        std::vector<float> diffL(kNote), diffR(kNote);
        for (size_t i = 0; i < static_cast<size_t>(kNote); ++i) {
            diffL[i] = w.left[i] - d.left[i];
            diffR[i] = w.right[i] - d.right[i];
        }
        const double change = test::rms(diffL, 4000, kNote) + test::rms(diffR, 4000, kNote);
        EXPECT_GT(change, 0.05 * dryNote) << "effect " << c.effect;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySlotEffect, StateSwitchesSlotOn,
                         ::testing::Values(SlotCase{kFxSlotPrimeReverb, true}, SlotCase{kFxSlotSynthReverb, true},
                                           SlotCase{kFxSlotFreeverb, true}, SlotCase{kFxSlotStereoChorus, false},
                                           SlotCase{kFxSlotEnsemble, false}, SlotCase{kFxSlotFuzzEq, false},
                                           SlotCase{kFxSlotFlanger, false}),
                         slotCaseName);

// ---------------------------------------------------------------------------
// Main delay: the echo distance at the host tempo

struct EchoCase {
    const char* name;
    double syncType; // "SyncType": 2/3 "MIDI In", 1 "Arp"
    double tempo;    // host BPM
    double sync;     // "Delay Sync"
    double time;     // "Delay Time"
    int expected;    // echo distance in samples
};

class MainDelayEcho : public ::testing::TestWithParam<EchoCase> {};

// The delay is on (ids 15 to 21 set, feedback 0, tone neutral) or off; with no feedback and no
// tone filter the difference of the two renders is the dry render, delayed and scaled by
// "Delay Volume". Its best-matching lag is the echo distance.
TEST_P(MainDelayEcho, LandsAtTheSyncedOrFreeTimeOfTheHostTempo)
{
    const EchoCase c = GetParam();
    const int total = c.expected + 8000;
    Stereo out[3]; // delay on, delay off, delay on with the first rack slot empty
    for (int k = 0; k < 3; ++k) {
        auto e = preparedEngine();
        e->setParameter(pid::SyncType, 0, c.syncType);
        e->setParameter(pid::Delay, 0, k == 1 ? 0.0 : 1.0);
        e->setParameter(pid::DelaySync, 0, c.sync);
        e->setParameter(pid::DelayPingPong, 0, 0.0);
        e->setParameter(pid::DelayTime, 0, c.time);
        e->setParameter(pid::DelayVolume, 0, 0.5);
        e->setParameter(pid::DelayFeedback, 0, 0.0);
        e->setParameter(pid::DelayTune, 0, 0.5);
        if (k == 2)
            e->setParameter(pid::Fx1Type, 0, 0.0);
        // A single short note: in "Arp" the pattern's first step, every other step a rest.
        Pattern* p = e->currentPattern();
        ASSERT_NE(p, nullptr);
        for (int s = 0; s < p->length(); ++s) {
            p->step(s)->setNote(s == 0 ? 25 : 0);
            p->step(s)->setSlide(0);
        }
        HostTransport& t = parts(*e).transport();
        t.received = true;
        t.playing = true;
        t.tempo = c.tempo;
        t.sampleRate = kRate;
        t.samplesPerBeat = kRate * 60.0 / c.tempo;
        t.projectTimeMusic = 0.0;
        std::vector<float> l(kBlock), r(kBlock);
        for (int done = 0; done < total; done += kBlock) {
            e->resetNoteEventRing();
            if (done == 0)
                e->noteOn(60, 100, 0);
            if (done == 1536 && c.syncType < 1.0)
                e->noteOff(60, 0, 0);
            e->closeNoteEventRings();
            float* io[2] = {l.data(), r.data()};
            e->process(nullptr, io, kBlock);
            out[k].left.insert(out[k].left.end(), l.begin(), l.end());
            out[k].right.insert(out[k].right.end(), r.begin(), r.end());
            t.projectTimeMusic += kBlock / t.samplesPerBeat;
        }
    }
    const std::vector<float>& dryL = out[1].left;
    ASSERT_GT(test::rms(dryL, 0, 3000), 0.01);

    std::vector<float> diff(dryL.size());
    for (size_t i = 0; i < diff.size(); ++i)
        diff[i] = out[0].left[i] - dryL[i];
    EXPECT_LT(test::rms(diff, 0, static_cast<size_t>(c.expected) - 200), 1e-4) << "nothing before the echo";

    int bestLag = 0;
    double bestCorr = -2.0, bestGain = 0.0;
    for (int lag = std::max(176, c.expected - 3000); lag <= c.expected + 3000; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = static_cast<size_t>(lag); i < diff.size(); ++i) {
            xy += diff[i] * dryL[i - lag];
            xx += dryL[i - lag] * dryL[i - lag];
            yy += diff[i] * diff[i];
        }
        const double corr = xy / std::sqrt(xx * yy + 1e-30);
        if (corr > bestCorr) {
            bestCorr = corr;
            bestLag = lag;
            bestGain = xy / (xx + 1e-30);
        }
    }
    EXPECT_EQ(bestLag, c.expected) << c.name;
    EXPECT_GT(bestCorr, 0.95) << c.name;
    EXPECT_NEAR(bestGain, 0.5, 0.05) << c.name << ": \"Delay Volume\" scales the echo";

    // The main delay is the first rack slot's DELAY: with that slot empty, no echo.
    for (size_t i = 0; i < dryL.size(); ++i)
        ASSERT_NEAR(out[2].left[i], dryL[i], 1e-6) << c.name << " " << i;
}

INSTANTIATE_TEST_SUITE_P(BothPlayModes, MainDelayEcho,
                         ::testing::Values(EchoCase{"midi_in_half_beat_100bpm", 2.0 / 3.0, 100.0, 1.0, 3.0 / 7.0 + 0.01,
                                                    13230},
                                           EchoCase{"arp_quarter_beat_140bpm", 1.0, 140.0, 1.0, 1.0 / 7.0 + 0.01, 4725},
                                           EchoCase{"arp_one_beat_90bpm", 1.0, 90.0, 1.0, 5.0 / 7.0 + 0.01, 29400},
                                           EchoCase{"midi_in_free_time_90bpm", 2.0 / 3.0, 90.0, 0.0, 0.25, 14700}),
                         [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Distortion switches through the store

struct DistortionSwitch {
    const char* name;
    double onBefore, typeBefore, onAfter, typeAfter; // "Disto", "Disto Select" (0..7)
};

class DistortionSwitchDeclick : public ::testing::TestWithParam<DistortionSwitch> {};

// A switch set between two blocks starts its fade: no frame-to-frame step at or after the switch
// is larger than the steepest step of the settled signal before it or of the settled new sound.
TEST_P(DistortionSwitchDeclick, NoStepLargerThanTheSignalsOwnSlope)
{
    const DistortionSwitch c = GetParam();
    auto configure = [](SynthEngine& e, double on, double type) {
        e.setParameter(pid::Disto, 0, on);
        e.setParameter(pid::DistoSelect, 0, type / 7.0);
    };
    auto start = [&](SynthEngine& e, double on, double type) {
        e.setParameter(pid::CutOff, 0, 0.25); // a round wave: its own slope stays small
        e.setParameter(pid::Resonance, 0, 0.0);
        e.setParameter(pid::DistoParam1, 0, 1.0);
        configure(e, on, type);
        parts(e).monoVoice().pressKey(45, 100, 0);
    };
    constexpr int kSettle = 6016; // not a multiple of the switch fade or a block
    constexpr int kAfter = 2048;

    auto settled = preparedEngine(); // the new sound on its own, for its slope
    start(*settled, c.onAfter, c.typeAfter);
    Stereo reference;
    render(*settled, reference, kSettle + kAfter);

    auto e = preparedEngine();
    start(*e, c.onBefore, c.typeBefore);
    Stereo out;
    render(*e, out, kSettle);
    configure(*e, c.onAfter, c.typeAfter);
    render(*e, out, kBlock);
    const bool onOff = c.onBefore != c.onAfter;
    EXPECT_TRUE(onOff ? e->effects().distortionOnFade().isFading() : e->effects().distortionTypeFade().isFading())
        << c.name;
    EXPECT_GT(e->effects().blockDeclickFramesLeft(), 0) << c.name;
    render(*e, out, kAfter - kBlock);

    const double ownSlope = std::max(largestStep(out.left, kSettle - 2000, kSettle),
                                     largestStep(reference.left, kSettle, kSettle + kAfter));
    ASSERT_GT(ownSlope, 1e-3);
    double worst = 0.0;
    size_t where = 0;
    for (size_t i = kSettle; i < out.size(); ++i) {
        const double step = std::fabs(double(out.left[i]) - double(out.left[i - 1]));
        if (step > worst) {
            worst = step;
            where = i;
        }
    }
    // A fade of 10 ms between two full-scale signals moves by at most 2 / 441 per frame.
    EXPECT_LE(worst, ownSlope + 0.005) << c.name << " at frame " << where - kSettle << " after the switch";
}

INSTANTIATE_TEST_SUITE_P(TypeAndOnOff, DistortionSwitchDeclick,
                         ::testing::Values(DistortionSwitch{"on", 0.0, 0.0, 1.0, 0.0},
                                           DistortionSwitch{"off", 1.0, 0.0, 0.0, 0.0},
                                           DistortionSwitch{"overdrive_to_crunch", 1.0, 0.0, 1.0, 3.0},
                                           DistortionSwitch{"valve_to_bitreduce", 1.0, 2.0, 1.0, 4.0},
                                           DistortionSwitch{"fuzz_to_sinremap", 1.0, 5.0, 1.0, 7.0}),
                         [](const ::testing::TestParamInfo<DistortionSwitch>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace r7qx
