// The voice, driven directly and measured from its rendered audio.

#include "engine/VoiceState.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace r7qx;
using namespace r7qx::test;

namespace {

const double kRates[] = {44100.0, 48000.0};

// An open, plain patch: saw at range "8", filter wide open, VCA on the gate.
VoiceSettings openPatch()
{
    VoiceSettings s;
    s.source = SourceOscillator;
    s.vcoWave = 0;
    s.vcoRange = 4;
    s.tuning = 0.5;
    s.cutoff = 1.0;
    s.resonance = 0.0;
    s.vcaGain = 0.0;
    s.vcaMode = 0;
    s.power = 1.0;
    s.filterModel = FilterLadder24;
    s.envIAttack = 0.0;
    s.envIDecay = 1.0;
    s.envIIAttack = 0.0;
    s.envIIDecay = 1.0;
    return s;
}

// Only the sub-oscillator sounds, after the filter: a clean sine at the sub's frequency.
VoiceSettings subOnlyPatch()
{
    VoiceSettings s = openPatch();
    s.source = SourceInput;
    s.subLevel = 1.0;
    s.subPostFilter = true;
    return s;
}

// The "CutOff" knob value that asks for hz.
double cutoffFor(double hz)
{
    return std::log(hz / 33.0) / std::log(606.0606060606061);
}

struct Rig {
    VoiceState v;
    double rate;
    Rig(double r, const VoiceSettings& s) : rate(r)
    {
        v.setSettings(s);
        v.reset(r);
    }
    size_t frames(double seconds) const { return static_cast<size_t>(seconds * rate); }
    std::vector<float> render(size_t n, double pitchFactor = 1.0)
    {
        std::vector<float> y(n);
        for (size_t i = 0; i < n; ++i)
            y[i] = v.renderSample(0.0, pitchFactor);
        return y;
    }
    std::vector<float> renderInput(size_t n, const std::function<double(size_t)>& in)
    {
        std::vector<float> y(n);
        for (size_t i = 0; i < n; ++i)
            y[i] = v.renderSample(in(i), 1.0);
        return y;
    }
    void append(std::vector<float>& y, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            y.push_back(v.renderSample(0.0, 1.0));
    }
};

double semitonesBetween(double f, double ref)
{
    return 12.0 * std::log2(f / ref);
}

} // namespace

// ---- Pitch ----

struct PitchCase {
    int range;
    int note;
    double tuning;
    double pitchFactor;
    double hz;
};

TEST(VoicePitch, OscillatorFrequencyFromNoteRangeTuningAndBend)
{
    const PitchCase cases[] = {
        {4, 69, 0.5, 1.0, 440.0},      // A4 at range "8"
        {0, 117, 0.5, 1.0, 27.5},      // "LOW": 8 octaves down, 1.71875 Hz for note 69
        {1, 69, 0.5, 1.0, 55.0},       // "64"
        {2, 69, 0.5, 1.0, 110.0},      // "32"
        {3, 69, 0.5, 1.0, 220.0},      // "16"
        {5, 69, 0.5, 1.0, 880.0},      // "4"
        {6, 69, 0.5, 1.0, 1760.0},     // "2"
        {4, 69, 1.0, 1.0, 622.253967}, // tuning up half an octave
        {4, 69, 0.0, 1.0, 311.126984}, // tuning down half an octave
        {4, 69, 0.5, 2.0, 880.0},      // bend factor one octave up
        {4, 69, 0.5, 0.5, 220.0},      // and down
    };
    for (double rate : kRates) {
        for (const PitchCase& c : cases) {
            VoiceSettings s = openPatch();
            s.vcoRange = c.range;
            s.tuning = c.tuning;
            Rig rig(rate, s);
            rig.v.startNote(c.note, 100, false, true);
            const size_t n = rig.frames(c.hz < 100.0 ? 0.8 : 0.15);
            const std::vector<float> y = rig.render(n, c.pitchFactor);
            const size_t skip = rig.frames(0.02);
            const double f = peakFrequency(y, skip, n - skip, rate);
            EXPECT_NEAR(f, c.hz, c.hz * 5e-4 + 0.02) << "rate " << rate << " range " << c.range << " note " << c.note;
        }
    }
}

TEST(VoicePitch, OscillatorIsCappedAtPointFourOfTheDoubleRate)
{
    // Capped at 0.4 x 2 x rate; the sub at 2x the oscillator frequency is then capped at
    // 0.45 x rate, which the rendered sine shows.
    for (double rate : kRates) {
        VoiceSettings s = subOnlyPatch();
        s.vcoRange = 6;
        s.subOctave = 2;
        Rig rig(rate, s);
        rig.v.startNote(127, 100, false, true);
        const std::vector<float> y = rig.render(rig.frames(0.2));
        EXPECT_NEAR(peakFrequency(y, 1000, y.size() - 1000, rate), 0.45 * rate, 1.0) << rate;
    }
}

// A pitch factor that is not a number (or not a positive one) holds the oscillator at its
// lowest frequency: the voice goes on sounding and its output stays finite, and a good factor
// afterwards brings the pitch straight back.
TEST(VoicePitch, NonFinitePitchFactorHoldsTheLowestFrequencyAndStaysFinite)
{
    const double rate = 48000.0;
    for (double bad : {std::nan(""), -1.0, 0.0}) {
        Rig rig(rate, openPatch());
        rig.v.startNote(57, 100, false, true); // A3, 220 Hz
        const std::vector<float> held = rig.render(rig.frames(0.05), bad);
        for (float x : held)
            ASSERT_TRUE(std::isfinite(x)) << bad;
        // Once the VCA has opened, a 0.01 Hz sawtooth barely moves from one frame to the next (one
        // at the highest frequency moves by 7e-3 even through the filter).
        for (size_t i = rig.frames(0.02); i < held.size(); ++i)
            ASSERT_LT(std::fabs(held[i] - held[i - 1]), 1e-3) << bad << " at " << i;
        const std::vector<float> y = rig.render(rig.frames(0.3), 1.0);
        const size_t skip = rig.frames(0.02);
        EXPECT_NEAR(peakFrequency(y, skip, y.size() - skip, rate), 220.0, 0.2) << bad;
    }
}

TEST(VoicePitch, SubOscillatorOctaves)
{
    const struct {
        int octave;
        double hz;
    } cases[] = {{-2, 55.0}, {-1, 110.0}, {0, 220.0}, {1, 440.0}, {2, 880.0}, {-7, 55.0}, {9, 880.0}};
    for (double rate : kRates) {
        for (const auto& c : cases) {
            VoiceSettings s = subOnlyPatch();
            s.subOctave = c.octave;
            Rig rig(rate, s);
            rig.v.startNote(69, 100, false, true);
            const std::vector<float> y = rig.render(rig.frames(0.25));
            EXPECT_NEAR(peakFrequency(y, 1000, y.size() - 1000, rate), c.hz, c.hz * 5e-4) << c.octave;
        }
    }
}

TEST(VoicePitch, SourceInputWithSilentInputLeavesOnlyTheSub)
{
    VoiceSettings s = openPatch();
    s.source = SourceInput;
    s.subLevel = 0.0;
    Rig silent(44100.0, s);
    silent.v.startNote(69, 100, false, true);
    EXPECT_EQ(peak(silent.render(4410), 0, 4410), 0.0);

    s.subLevel = 1.0;
    Rig sub(44100.0, s);
    sub.v.startNote(69, 100, false, true);
    const std::vector<float> y = sub.render(22050);
    EXPECT_GT(peak(y, 2000, y.size()), 0.1);
    EXPECT_NEAR(peakFrequency(y, 2000, y.size() - 2000, 44100.0), 220.0, 0.2);
}

// ---- Settings from parameters ----

TEST(VoiceSettingsLaws, StoredValuesMapToSettings)
{
    std::vector<float> p(194, 0.0f);
    p[2] = 0.25f;   // "Tuning"
    p[138] = 0.75f; // ENV I Mode: nearest(1.5) = 2
    p[141] = 0.25f; // ENV II Mode: nearest(0.5) = 1, halves away from zero
    p[143] = 0.5f;  // VCO Range: 3
    p[144] = 0.5f;  // VCO Wave: nearest(0.5) = 1
    p[145] = 0.2f;  // Audio Source: nearest(0.4) = 0
    p[147] = 1.0f;  // LFO Wave: 2
    p[157] = 0.74f; // Porta Mode: nearest(1.48) = 1
    p[161] = 0.5f;  // VCF Model: nearest(1.5) = 2
    p[162] = 1.0f;  // Power
    p[192] = 0.5f;  // SUB Octave: 0
    p[193] = 0.5f;  // SUB Post Filter: on at 0.5
    const VoiceSettings s = voiceSettingsFromParameters(p.data());
    EXPECT_DOUBLE_EQ(s.tuning, 0.25);
    EXPECT_EQ(s.envIMode, 2);
    EXPECT_EQ(s.envIIMode, 1);
    EXPECT_EQ(s.vcoRange, 3);
    EXPECT_EQ(s.vcoWave, 1);
    EXPECT_EQ(s.source, 0);
    EXPECT_EQ(s.lfoWave, 2);
    EXPECT_EQ(s.portaMode, 1);
    EXPECT_EQ(s.filterModel, 2);
    EXPECT_EQ(s.power, 1.0);
    EXPECT_EQ(s.subOctave, 0);
    EXPECT_TRUE(s.subPostFilter);

    p[192] = 0.0f;
    p[193] = 0.49f;
    p[161] = 1.0f;
    const VoiceSettings t = voiceSettingsFromParameters(p.data());
    EXPECT_EQ(t.subOctave, -2);
    EXPECT_FALSE(t.subPostFilter);
    EXPECT_EQ(t.filterModel, 3);
    p[192] = 0.75f;
    EXPECT_EQ(voiceSettingsFromParameters(p.data()).subOctave, 1);
}

TEST(VoiceSettingsLaws, OutOfRangeStoredValuesGiveValidIndices)
{
    std::vector<float> p(194, 0.0f);
    for (int id : {138, 141, 142, 143, 144, 145, 147, 152, 154, 157, 158})
        p[id] = 7.5f;
    p[161] = -3.0f;
    p[192] = std::nanf("");
    VoiceSettings s = voiceSettingsFromParameters(p.data());
    EXPECT_EQ(s.envIMode, 2);
    EXPECT_EQ(s.vcoRange, 6);
    EXPECT_EQ(s.source, 2);
    EXPECT_EQ(s.fmSource, 2);
    EXPECT_EQ(s.filterModel, -9);
    s.power = 1.0;
    // The render limits the model and the sub octave itself and stays finite.
    VoiceState v;
    v.setSettings(s);
    v.reset(44100.0);
    v.startNote(60, 100, false, true);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(std::isfinite(v.renderSample(0.0, 1.0)));
}

// ---- Filter ----

namespace {

// Level of a small sine of frequency hz through the voice's external input.
double filterGain(double rate, int model, double cutoff, double resonance, double hz)
{
    VoiceSettings s = openPatch();
    s.source = SourceInput;
    s.filterModel = model;
    s.cutoff = cutoff;
    s.resonance = resonance;
    Rig rig(rate, s);
    rig.v.startNote(60, 0, false, true);
    const double amp = 0.02;
    const size_t n = rig.frames(0.25);
    const std::vector<float> y =
        rig.renderInput(n, [&](size_t i) { return amp * std::sin(2.0 * kPi * hz * i / rate); });
    const size_t count = 8192;
    return toneAmplitude(y, n - count, count, hz, rate) / amp;
}

} // namespace

TEST(VoiceFilter, ModelCharacters)
{
    for (double rate : kRates) {
        const double c = cutoffFor(400.0);
        // Ladder low-pass: about 24 dB per octave two octaves above the cutoff.
        const double ladderSlope = toDb(filterGain(rate, 0, c, 0.0, 3200.0) / filterGain(rate, 0, c, 0.0, 1600.0));
        EXPECT_LT(ladderSlope, -20.0) << rate;
        EXPECT_GT(ladderSlope, -26.0) << rate;
        EXPECT_NEAR(filterGain(rate, 0, c, 0.0, 50.0) / 0.65 / 0.65, 1.0, 0.05);

        // State-variable low-pass: about 12 dB per octave.
        const double svfSlope = toDb(filterGain(rate, 1, c, 0.0, 3200.0) / filterGain(rate, 1, c, 0.0, 1600.0));
        EXPECT_LT(svfSlope, -10.0) << rate;
        EXPECT_GT(svfSlope, -13.5) << rate;

        // Band-pass: peak at the cutoff, falling on both sides.
        const double bpAt = filterGain(rate, 2, c, 0.0, 400.0);
        EXPECT_NEAR(bpAt / 0.65 / 0.65, 1.0, 0.1) << rate;
        // (without resonance the band is wide: -12.2 dB three octaves away on either side)
        EXPECT_NEAR(toDb(filterGain(rate, 2, c, 0.0, 3200.0) / bpAt), -12.2, 1.0);
        EXPECT_NEAR(toDb(filterGain(rate, 2, c, 0.0, 50.0) / bpAt), -12.2, 1.0);

        // High-pass: passes three octaves above, about 12 dB per octave below.
        const double hpHigh = filterGain(rate, 3, c, 0.0, 3200.0);
        EXPECT_NEAR(hpHigh / 0.65 / 0.65, 1.0, 0.05) << rate;
        const double hpLow = toDb(filterGain(rate, 3, c, 0.0, 50.0) / hpHigh);
        EXPECT_LT(hpLow, -32.0) << rate;
        EXPECT_GT(hpLow, -40.0) << rate;
    }
}

TEST(VoiceFilter, ResonancePeaksNearTheCutoff)
{
    const double c = cutoffFor(1000.0);
    for (int model : {0, 1}) {
        const double flat = filterGain(44100.0, model, c, 0.0, 1000.0) / filterGain(44100.0, model, c, 0.0, 100.0);
        const double peaked = filterGain(44100.0, model, c, 0.8, 1000.0) / filterGain(44100.0, model, c, 0.8, 100.0);
        EXPECT_GT(peaked, 3.0 * flat) << model;
    }
}

TEST(VoiceFilter, CutoffIsLimitedToPointFourOfTheRateAndAtLeast33Hz)
{
    // Above the cap every knob value renders the same; just below it does not.
    const struct {
        double rate;
        double aboveCap;
        double belowCap;
    } cases[] = {{44100.0, 0.985, 0.97}, {48000.0, 0.995, 0.97}};
    for (const auto& c : cases) {
        auto run = [&](double cutoff) {
            VoiceSettings s = openPatch();
            s.cutoff = cutoff;
            s.resonance = 0.6;
            Rig rig(c.rate, s);
            rig.v.startNote(45, 100, false, true);
            return rig.render(4000);
        };
        const std::vector<float> top = run(1.0);
        EXPECT_EQ(top, run(c.aboveCap)) << c.rate;
        EXPECT_NE(top, run(c.belowCap)) << c.rate;
    }
    // A negative filter modulation below the 33 Hz floor changes nothing: an LFO triangle starting
    // at -1 against no modulation at all.
    auto low = [](double lfoFilter) {
        VoiceSettings s = openPatch();
        s.cutoff = 0.0;
        s.lfoWave = 1;
        s.lfoRate = 0.0;
        s.lfoFilter = lfoFilter;
        Rig rig(44100.0, s);
        rig.v.startNote(45, 100, false, true);
        return rig.render(4410);
    };
    EXPECT_EQ(low(1.0), low(0.0));
}

TEST(VoiceFilter, FullResonanceStaysFiniteAndBoundedOverACutoffSweep)
{
    for (double rate : kRates) {
        for (int model = 0; model < 4; ++model) {
            for (int source : {SourceOscillator, SourceNoise}) {
                VoiceSettings s = openPatch();
                s.filterModel = model;
                s.resonance = 1.0;
                s.source = source;
                s.subLevel = 1.0;
                s.envMod = 1.0;
                s.accent = 1.0;
                Rig rig(rate, s);
                rig.v.startNote(36, 127, false, true);
                const size_t n = rig.frames(0.3);
                double peak = 0.0;
                for (size_t i = 0; i < n; ++i) {
                    // Up and down over the whole knob range.
                    const double x = static_cast<double>(i) / n;
                    rig.v.editSettings().cutoff = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
                    const float y = rig.v.renderSample(0.0, 1.0);
                    ASSERT_TRUE(std::isfinite(y)) << model;
                    peak = std::max(peak, std::fabs(static_cast<double>(y)));
                }
                EXPECT_LT(peak, 3.0) << "model " << model << " rate " << rate;
                EXPECT_GT(peak, 0.01) << "model " << model;
            }
        }
    }
}

TEST(VoiceFilter, ModelChangeGlidesWithoutJump)
{
    VoiceSettings s = openPatch();
    s.cutoff = cutoffFor(800.0);
    Rig rig(44100.0, s);
    rig.v.startNote(45, 100, false, true);
    rig.render(2000);
    rig.v.editSettings().filterModel = FilterSvfHighPass;
    std::vector<float> y = rig.render(441);
    // A 10 ms time constant.
    EXPECT_NEAR(rig.v.modelWeights[3], 1.0 - std::exp(-1.0), 0.01);
    EXPECT_NEAR(rig.v.modelWeights[0], std::exp(-1.0), 0.01);
    rig.append(y, 4410);
    EXPECT_NEAR(rig.v.modelWeights[3], 1.0, 1e-4);
    double maxStep = 0.0;
    for (size_t i = 1; i < y.size(); ++i)
        maxStep = std::max(maxStep, std::fabs(static_cast<double>(y[i] - y[i - 1])));
    EXPECT_LT(maxStep, 0.5);
}

// ---- Envelopes ----

namespace {

// Level curve of the voice with ENV II on the VCA: a sine from the sub-oscillator tuned to
// exactly 16 frames per period, measured per period, relative to the fully open VCA.
struct EnvelopeRun {
    std::vector<double> level;
    double windowSeconds;
};

EnvelopeRun envelopeCurve(double rate, VoiceSettings s, double seconds, double gateSeconds = 1e9)
{
    const size_t w = 16;
    const double pitchFactor = (rate / w) / 220.0; // the sub runs at half of note 69's 440 Hz
    s.source = SourceInput;
    s.subLevel = 1.0;
    s.subPostFilter = true;
    s.vcaMode = 1;
    s.vcaGain = 0.0;
    Rig rig(rate, s);
    VoiceSettings open = s;
    open.vcaMode = 0;
    Rig ref(rate, open);
    ref.v.startNote(69, 0, false, true);
    const std::vector<float> r = ref.render(rig.frames(0.1), pitchFactor);
    const double full = rms(r, r.size() - 4 * w, r.size());

    rig.v.startNote(69, 0, false, true);
    const size_t n = rig.frames(seconds);
    const size_t gateFrames = gateSeconds < seconds ? rig.frames(gateSeconds) : n;
    std::vector<float> y = rig.render(gateFrames, pitchFactor);
    rig.v.releaseAll();
    const std::vector<float> tail = rig.render(n - gateFrames, pitchFactor);
    y.insert(y.end(), tail.begin(), tail.end());
    EnvelopeRun out{{}, w / rate};
    for (size_t i = 0; i + w <= y.size(); i += w)
        out.level.push_back(rms(y, i, i + w) / full);
    return out;
}

// Time (window centre) at which the level first reaches at least v.
double timeLevelReaches(const EnvelopeRun& e, double v, size_t from = 0)
{
    for (size_t i = from; i < e.level.size(); ++i)
        if (e.level[i] >= v)
            return (i + 0.5) * e.windowSeconds;
    return -1.0;
}

double timeLevelFallsBelow(const EnvelopeRun& e, double v, size_t from)
{
    for (size_t i = from; i < e.level.size(); ++i)
        if (e.level[i] < v)
            return (i + 0.5) * e.windowSeconds;
    return -1.0;
}

size_t peakIndex(const EnvelopeRun& e)
{
    return static_cast<size_t>(std::max_element(e.level.begin(), e.level.end()) - e.level.begin());
}

} // namespace

TEST(VoiceEnvelope, AttackKnobZeroReachesFullAtSubSample353)
{
    VoiceSettings s = openPatch();
    s.envIAttack = 0.0;
    s.envIMode = EnvelopeHold;
    VoiceState v;
    v.setSettings(s);
    v.reset(44100.0);
    v.startNote(60, 100, false, true);
    // Two sub-samples per call: the 353rd sub-sample is the first of call 177.
    for (int call = 1; call <= 176; ++call) {
        v.renderSample(0.0, 1.0);
        ASSERT_LT(v.envI.value, 1.0) << call;
    }
    v.renderSample(0.0, 1.0);
    EXPECT_EQ(v.envI.value, 1.0);
    EXPECT_EQ(v.envI.stage, 2);
}

TEST(VoiceEnvelope, AttackAndDecayTimesAtTheKnobEnds)
{
    for (double rate : kRates) {
        VoiceSettings s = openPatch();
        // Attack 0: the level is at 99 % of full after 0.94 x 4 ms, plus the VCA's 0.5 ms lag.
        s.envIIAttack = 0.0;
        s.envIIDecay = 1.0;
        EnvelopeRun fast = envelopeCurve(rate, s, 0.02);
        EXPECT_NEAR(timeLevelReaches(fast, 0.97), 0.0043, 0.0005) << rate;

        // Attack 1 (4.5 s): half level after 0.2125 x 4.5 s.
        s.envIIAttack = 1.0;
        EnvelopeRun slow = envelopeCurve(rate, s, 1.1);
        EXPECT_NEAR(timeLevelReaches(slow, 0.5), 0.956, 0.02) << rate;

        // Decay 0 (6 ms for 60 dB): from -10 dB to -40 dB in 3 ms.
        s.envIIAttack = 0.0;
        s.envIIDecay = 0.0;
        EnvelopeRun shortDecay = envelopeCurve(rate, s, 0.03);
        const size_t p = peakIndex(shortDecay);
        EXPECT_NEAR(timeLevelFallsBelow(shortDecay, 0.01, p) - timeLevelFallsBelow(shortDecay, std::pow(10.0, -0.5), p),
                    0.003, 0.0005)
            << rate;

        // Decay 1 (6 s for 60 dB): 10 dB down 1 s after the attack.
        s.envIIDecay = 1.0;
        EnvelopeRun longDecay = envelopeCurve(rate, s, 1.1);
        EXPECT_NEAR(timeLevelFallsBelow(longDecay, std::pow(10.0, -0.5), peakIndex(longDecay)), 1.004, 0.01) << rate;
    }
}

TEST(VoiceEnvelope, ModesWhenTheGateFallsDuringTheDecay)
{
    for (double rate : kRates) {
        VoiceSettings s = openPatch();
        s.envIIAttack = 0.0;
        s.envIIDecay = 0.5; // 190 ms for 60 dB
        auto at = [](const EnvelopeRun& e, double t) { return e.level[static_cast<size_t>(t / e.windowSeconds)]; };
        const double tD = 0.006 * std::pow(1000.0, 0.5);

        s.envIIMode = EnvelopeDecay;
        EnvelopeRun decay = envelopeCurve(rate, s, 0.12, 0.05);
        // Decays after the attack whatever the gate, and goes on after the gate falls.
        EXPECT_NEAR(toDb(at(decay, 0.04)), -60.0 * (0.04 - 0.004) / tD, 1.0);
        EXPECT_NEAR(toDb(at(decay, 0.1)), -60.0 * (0.1 - 0.004) / tD, 1.0);

        s.envIIMode = EnvelopeCut;
        EnvelopeRun cut = envelopeCurve(rate, s, 0.12, 0.05);
        EXPECT_NEAR(toDb(at(cut, 0.04)), -60.0 * (0.04 - 0.004) / tD, 1.0);
        EXPECT_LT(at(cut, 0.055), 0.01); // cut to 0 at once, only the VCA's 0.5 ms smoothing left
        EXPECT_LT(at(cut, 0.1), 1e-3);

        s.envIIMode = EnvelopeHold;
        EnvelopeRun hold = envelopeCurve(rate, s, 0.12, 0.05);
        EXPECT_NEAR(at(hold, 0.04), 1.0, 0.02); // holds while the gate is on
        EXPECT_NEAR(toDb(at(hold, 0.1)), -60.0 * (0.1 - 0.05) / tD, 1.0);
    }
}

TEST(VoiceEnvelope, LfoTriggerRestartsTheAttackEveryHalfCycle)
{
    VoiceSettings s = openPatch();
    s.envTrigger = 1;
    s.envIIDecay = 0.0;
    s.lfoRate = std::log(10.0 / 0.03) / std::log(1666.6666666666667); // 10 Hz: a trigger every 50 ms
    EnvelopeRun e = envelopeCurve(44100.0, s, 0.2);
    // Peaks about 4 ms after each half cycle, silence in between.
    int peaks = 0;
    bool above = false;
    for (double v : e.level) {
        if (!above && v > 0.5)
            ++peaks;
        above = v > 0.5;
    }
    EXPECT_EQ(peaks, 4);
}

// ---- Glide, slide, vibrato ----

namespace {

// (time, semitones below the target) from consecutive crossings of the sub's sine (half the
// oscillator frequency).
std::vector<std::pair<double, double>> glideCurve(const std::vector<float>& y, double rate, int targetNote)
{
    const double target = 220.0 * std::pow(2.0, (targetNote - 69) / 12.0);
    const std::vector<double> t = upwardCrossings(y, 0.05);
    std::vector<std::pair<double, double>> out;
    for (size_t i = 1; i < t.size(); ++i)
        out.push_back({0.5 * (t[i] + t[i - 1]) / rate, semitonesBetween(target, rate / (t[i] - t[i - 1]))});
    return out;
}

double timeDistanceFallsTo(const std::vector<std::pair<double, double>>& curve, double distance)
{
    for (size_t i = 1; i < curve.size(); ++i)
        if (curve[i].second <= distance) {
            const auto& a = curve[i - 1];
            const auto& b = curve[i];
            return a.first + (b.first - a.first) * (a.second - distance) / (a.second - b.second);
        }
    return -1.0;
}

} // namespace

TEST(VoiceGlide, SlideGlidesWithA60msTimeConstantWithoutPortamento)
{
    for (double rate : kRates) {
        VoiceSettings s = subOnlyPatch();
        s.portamento = 0.0;
        Rig rig(rate, s);
        rig.v.startNote(57, 100, true, true);
        rig.render(rig.frames(0.3)); // the low cut settles
        rig.v.slideToNote(69, 100);
        EXPECT_TRUE(rig.v.slide);
        const std::vector<float> y = rig.render(rig.frames(0.3));
        const double t = timeDistanceFallsTo(glideCurve(y, rate, 69), 12.0 / std::exp(1.0));
        EXPECT_NEAR(t, 0.06, 0.003) << rate;
    }
}

TEST(VoiceGlide, PortamentoTimeConstantAtTheKnobEnds)
{
    for (double rate : kRates) {
        // Knob 1: 3 s; after 0.3 s all but e^-0.1 of the distance remains.
        VoiceSettings s = subOnlyPatch();
        s.portamento = 1.0;
        Rig slow(rate, s);
        slow.v.startNote(57, 100, false, true);
        slow.render(slow.frames(0.3));
        slow.v.startNote(69, 100, true, false);
        const auto curve = glideCurve(slow.render(slow.frames(0.35)), rate, 69);
        EXPECT_NEAR(timeDistanceFallsTo(curve, 12.0 * std::exp(-0.1)), 0.3, 0.01) << rate;

        // Knob 0: 2 ms; at the target (within the measurement's ripple) after 15 ms.
        s.portamento = 0.0011;
        Rig fast(rate, s);
        fast.v.startNote(57, 100, false, true);
        fast.render(fast.frames(0.3));
        fast.v.startNote(69, 100, true, false);
        EXPECT_EQ(fast.v.pitch, 57.0);
        const auto curve2 = glideCurve(fast.render(fast.frames(0.05)), rate, 69);
        EXPECT_GT(curve2.front().second, 0.1);
        for (const auto& [t, d] : curve2) {
            if (t > 0.015) {
                EXPECT_NEAR(d, 0.0, 0.01) << t;
            }
        }
    }
}

TEST(VoiceGlide, PortamentoAtThresholdAndNoSlideJumps)
{
    VoiceSettings s = subOnlyPatch();
    s.portamento = 0.001;
    VoiceState v;
    v.setSettings(s);
    v.reset(44100.0);
    v.startNote(57, 100, false, true);
    v.startNote(69, 100, true, false);
    v.renderSample(0.0, 1.0);
    EXPECT_EQ(v.pitch, 69.0);

    // With the slide input the same glide runs with the 60 ms constant.
    v.startNote(57, 100, false, true);
    v.slideToNote(69, 100);
    v.renderSample(0.0, 1.0);
    EXPECT_GT(69.0 - v.pitch, 11.0);
}

TEST(VoiceGlide, KeyboardLegatoGlidesBackToTheHeldKey)
{
    VoiceSettings s = subOnlyPatch();
    s.portamento = 0.3;
    for (int mode = 0; mode < 3; ++mode) {
        VoiceState v;
        v.setSettings(s);
        v.reset(44100.0);
        v.pressKey(60, 100, mode);
        EXPECT_TRUE(v.retrigger);
        v.renderSample(0.0, 1.0);
        v.pressKey(64, 100, mode);
        EXPECT_EQ(v.retrigger, mode == 2);
        EXPECT_TRUE(v.glide);
        EXPECT_EQ(v.pitch, 60.0);
        v.renderSample(0.0, 1.0);
        v.releaseKey(64, mode == 2);
        EXPECT_TRUE(v.gate);
        EXPECT_EQ(v.targetPitch, 60.0);
        EXPECT_EQ(v.retrigger, mode == 2);
        v.releaseKey(60, mode == 2);
        EXPECT_FALSE(v.gate);
        EXPECT_EQ(v.targetPitch, 60.0); // the pitch stays
    }
}

TEST(VoiceGlide, VibratoFadesInAfterAQuarterSecond)
{
    VoiceSettings s = subOnlyPatch();
    s.vibrato = 1.0;
    s.lfoWave = 1;
    s.lfoRate = std::log(6.0 / 0.03) / std::log(1666.6666666666667);
    Rig rig(44100.0, s);
    rig.v.startNote(69, 100, false, true);
    const auto curve = glideCurve(rig.render(rig.frames(1.2)), 44100.0, 69);
    double early = 0.0, late = 0.0;
    for (const auto& [t, d] : curve) {
        if (t > 0.12 && t < 0.24)
            early = std::max(early, std::fabs(d));
        if (t > 0.95)
            late = std::max(late, std::fabs(d));
    }
    EXPECT_LT(early, 0.01);
    EXPECT_NEAR(late, 1.5, 0.2); // 1.5 semitones of depth
}

// ---- Accent, VCA, power ----

TEST(VoiceLevel, AccentScalesTheOutput)
{
    const struct {
        double accent;
        int velocity;
        double ratio;
    } cases[] = {{1.0, 127, 1.5}, {0.5, 127, 1.25}, {1.0, 64, 1.0 + 0.5 * 64 / 127.0}, {1.0, 0, 1.0}};
    for (const auto& c : cases) {
        VoiceSettings s = openPatch();
        Rig plain(44100.0, s);
        s.accent = c.accent;
        Rig accented(44100.0, s);
        plain.v.startNote(57, c.velocity, false, true);
        accented.v.startNote(57, c.velocity, false, true);
        const std::vector<float> a = plain.render(4410), b = accented.render(4410);
        EXPECT_NEAR(rms(b, 441, 4410) / rms(a, 441, 4410), c.ratio, 1e-5) << c.accent << " " << c.velocity;
    }
}

TEST(VoiceLevel, VcaGainDronesWithTheGateClosed)
{
    VoiceSettings s = openPatch();
    s.vcaGain = 1.0;
    Rig rig(44100.0, s);
    const std::vector<float> y = rig.render(8820);
    EXPECT_FALSE(rig.v.gate);
    EXPECT_GT(rms(y, 4410, 8820), 0.1);
}

TEST(VoiceLevel, PowerZeroSilencesWithinHalfAMillisecondOfSmoothing)
{
    for (double rate : kRates) {
        VoiceSettings s = openPatch();
        s.vcaGain = 1.0;
        Rig rig(rate, s);
        rig.v.startNote(45, 127, false, true);
        const std::vector<float> before = rig.render(rig.frames(0.3)); // the low cut settles
        const double level = peak(before, before.size() / 2, before.size());
        rig.v.editSettings().power = 0.0;
        // The VCA closes with a 0.5 ms time constant ...
        std::vector<float> after = rig.render(rig.frames(0.004));
        EXPECT_LT(rig.v.vcaLevel, 1e-3) << rate;
        // ... and the low cut's held ripple decays after it.
        rig.append(after, rig.frames(1.0));
        EXPECT_LT(peak(after, rig.frames(0.1), rig.frames(0.2)), 1e-3 * level) << rate;
        // Exact silence once the tail is gone: the decaying states are flushed, none is left
        // subnormal.
        EXPECT_EQ(peak(after, rig.frames(0.95), after.size()), 0.0) << rate;
        const double states[] = {rig.v.vcaLevel, rig.v.lowCutState, rig.v.leak1,     rig.v.leak2,
                                 rig.v.svfIc1,   rig.v.svfIc2,      rig.v.ladder[0], rig.v.ladder[3]};
        for (double x : states)
            EXPECT_NE(std::fpclassify(x), FP_SUBNORMAL);
    }
}

// The state-variable filter and the leak rest while they are not heard. Brought in later, each
// starts from rest under a weight that rises from zero: no step in the output, and once faded in
// the voice sounds as one that played them all along.
TEST(VoiceFilter, FiltersBroughtInAfterARestSoundAsIfTheyHadRun)
{
    struct Case {
        const char* name;
        int model;
        double cutoff;
    };
    const Case cases[] = {{"state-variable low-pass", FilterSvfLowPass, cutoffFor(800.0)},
                          {"state-variable band-pass", FilterSvfBandPass, cutoffFor(800.0)},
                          {"leak below cutoff 0.1", FilterLadder24, 0.04}};
    for (const Case& c : cases) {
        VoiceSettings s = openPatch();
        s.envMod = 0.0;
        s.cutoff = cutoffFor(800.0);
        Rig late(44100.0, s); // the ladder at 800 Hz for a second, then the case's settings
        VoiceSettings target = s;
        target.filterModel = c.model;
        target.cutoff = c.cutoff;
        Rig throughout(44100.0, target);
        late.v.startNote(45, 100, false, true);
        throughout.v.startNote(45, 100, false, true);
        const size_t second = late.frames(1.0);
        std::vector<float> y = late.render(second);
        throughout.render(second);
        late.v.setSettings(target);
        late.append(y, late.frames(0.5));
        double maxStep = 0.0;
        for (size_t i = second - 100; i < y.size(); ++i)
            maxStep = std::max(maxStep, std::fabs(static_cast<double>(y[i] - y[i - 1])));
        EXPECT_LT(maxStep, 0.2) << c.name;
        // Faded in (ten time constants of the weights and knobs): the same sound.
        const std::vector<float> a = late.render(2000);
        const std::vector<float> b = throughout.render(2000);
        double worst = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(a[i] - b[i])));
        EXPECT_LT(worst, 1e-3) << c.name;
    }
}

TEST(VoiceLevel, SilentInputDecaysEveryStateToZeroWithoutSubnormals)
{
    // Input source, no sub, gate closed: filters, leak, smoothers and VCA all decay toward zero.
    VoiceSettings s = openPatch();
    s.source = SourceInput;
    s.resonance = 0.9;
    Rig rig(44100.0, s);
    rig.v.startNote(45, 127, false, true);
    rig.renderInput(2000, [](size_t i) { return (i % 50) < 25 ? 0.8 : -0.8; });
    rig.v.releaseAll();
    rig.v.editSettings().envMod = 0.0;
    rig.v.editSettings().cutoff = 0.05;
    const std::vector<float> y = rig.render(rig.frames(1.0));
    EXPECT_EQ(y.back(), 0.0f);
    const double states[] = {rig.v.vcaLevel,  rig.v.lowCutState, rig.v.leak1,          rig.v.leak2,
                             rig.v.svfIc1,    rig.v.svfIc2,      rig.v.ladder[0],      rig.v.ladder[1],
                             rig.v.ladder[2], rig.v.ladder[3],   rig.v.envModSmoothed, rig.v.modelWeights[1]};
    for (double x : states)
        EXPECT_NE(std::fpclassify(x), FP_SUBNORMAL);
    for (float x : y)
        ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL);
}

// ---- Crossfade ----

TEST(VoiceCrossfadeTest, SwitchChangeStartsA4msFadeContinuingTheLastOutputExactly)
{
    const struct {
        double rate;
        int frames;
    } cases[] = {{44100.0, 176}, {48000.0, 192}};
    for (const auto& c : cases) {
        VoiceState live, old;
        live.setSettings(openPatch());
        live.editSettings().cutoff = 0.6;
        live.reset(c.rate);
        VoiceCrossfade fade;
        live.startNote(45, 100, false, true);
        double last = 0.0;
        for (int i = 0; i < 1000; ++i)
            last = fade.render(live, old, 0.0, 1.0);

        VoiceSettings next = live.settings();
        next.vcoWave = 1;
        fade.applySettings(live, old, next, true, c.rate);
        ASSERT_TRUE(fade.running());
        EXPECT_EQ(fade.crossfadeLength, c.frames);
        EXPECT_EQ(old.settings().vcoWave, 0);
        EXPECT_EQ(live.settings().vcoWave, 1);

        VoiceState reference = live; // the new voice alone
        EXPECT_EQ(fade.render(live, old, 0.0, 1.0), last);
        reference.renderSample(0.0, 1.0);
        double maxStep = 0.0, prev = last;
        for (int i = 1; i < c.frames; ++i) {
            const double y = fade.render(live, old, 0.0, 1.0);
            reference.renderSample(0.0, 1.0);
            maxStep = std::max(maxStep, std::fabs(y - prev));
            prev = y;
        }
        EXPECT_FALSE(fade.running());
        // From here the live voice sounds alone.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(fade.render(live, old, 0.0, 1.0), static_cast<double>(reference.renderSample(0.0, 1.0)));
        EXPECT_LT(maxStep, 0.6);
    }
}

TEST(VoiceCrossfadeTest, KnobsModelRouteAndPortaModeNeverFade)
{
    VoiceSettings a = openPatch();
    VoiceSettings b = a;
    b.cutoff = 0.1;
    b.resonance = 0.9;
    b.filterModel = 3;
    b.subPostFilter = true;
    b.portaMode = 2;
    b.power = 0.0;
    EXPECT_FALSE(voiceSettingsNeedCrossfade(a, b));
    const auto change = [&](auto edit) {
        VoiceSettings c = a;
        edit(c);
        return voiceSettingsNeedCrossfade(a, c);
    };
    EXPECT_TRUE(change([](VoiceSettings& s) { s.envIMode = 1; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.envIIMode = 2; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.envTrigger = 1; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.vcoRange = 5; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.source = 2; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.lfoWave = 2; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.pitchEnvSelect = 1; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.vcaMode = 1; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.fmSource = 1; }));
    EXPECT_TRUE(change([](VoiceSettings& s) { s.subOctave = 1; }));

    // First settings after a reset: no fade even when a switch differs.
    VoiceState live, old;
    live.setSettings(a);
    VoiceCrossfade fade;
    VoiceSettings c = a;
    c.vcoWave = 1;
    fade.applySettings(live, old, c, false, 44100.0);
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(live.settings().vcoWave, 1);
}

TEST(VoiceCrossfadeTest, NewFadeReplacesOneInProgress)
{
    VoiceState live, old;
    live.setSettings(openPatch());
    live.reset(44100.0);
    live.startNote(50, 100, false, true);
    VoiceCrossfade fade;
    for (int i = 0; i < 300; ++i)
        fade.render(live, old, 0.0, 1.0);
    fade.begin(live, old, 0.02, 44100.0);
    EXPECT_EQ(fade.crossfadeLength, 882);
    double last = 0.0;
    for (int i = 0; i < 100; ++i)
        last = fade.render(live, old, 0.0, 1.0);
    live.startNote(62, 100, false, true);
    fade.begin(live, old, 0.004, 44100.0);
    EXPECT_EQ(fade.crossfadeCounter, 176);
    EXPECT_EQ(fade.render(live, old, 0.0, 1.0), last);
}

// ---- Note inputs and lifecycle ----

TEST(VoiceNotes, OutOfRangeNotesTouchNothing)
{
    VoiceState v;
    v.reset(44100.0);
    for (int note : {-1, 128, -1000, 1 << 30}) {
        v.startNote(note, 100, false, true);
        v.slideToNote(note, 100);
        v.pressKey(note, 100, 0);
        v.releaseKey(note, true);
    }
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.noteCounter, 0u);
    EXPECT_EQ(v.targetPitch, 60.0);
    v.startNote(127, 500, false, true);
    EXPECT_EQ(v.accentAmount, 1.0); // velocity limited to 127
    EXPECT_EQ(v.noteStamps[127], 1u);
    EXPECT_EQ(v.latestHeldNote(), 127);
}

TEST(VoiceNotes, ResetKeepsTheNoiseSequenceAndRestartsSmoothing)
{
    VoiceSettings s = openPatch();
    s.source = SourceNoise;
    VoiceState a, b;
    a.setSettings(s);
    b.setSettings(s);
    a.reset(44100.0);
    b.reset(44100.0);
    for (int i = 0; i < 100; ++i)
        a.renderSample(0.0, 1.0);
    const uint32_t noise = a.noiseState;
    EXPECT_NE(noise, VoiceState::kNoiseSeed);
    a.editSettings().cutoff = 0.2;
    a.reset(48000.0);
    EXPECT_EQ(a.noiseState, noise);
    EXPECT_EQ(a.sampleRate, 48000.0);
    a.renderSample(0.0, 1.0);
    EXPECT_EQ(a.cutoffSmoothed, 0.2); // starts at its target, no glide from 1.0
    VoiceState c;
    c.reset(1.0);
    EXPECT_EQ(c.sampleRate, 1000.0);
    c.reset(1.0e7);
    EXPECT_EQ(c.sampleRate, 768000.0);
}
