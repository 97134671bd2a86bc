#include "engine/VoiceState.h"

#include "dsp/FastMath.h"
#include "params/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace r7qx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kLog2CutoffSpan = 9.243318260190996;  // log2(606.0606...): 33 Hz to 20 kHz
constexpr double kLog2LowCutSpan = 10.643856189774725; // log2(1600): 10 Hz to 16 kHz

// States that decay toward zero are flushed well before they reach the subnormal range, where
// every operation on them costs many times the normal price. -500 dB is far below anything audible.
constexpr double kFlushBelow = 1.0e-25;

inline void flush(double& x)
{
    if (x < kFlushBelow && x > -kFlushBelow)
        x = 0.0;
}

// x - floor(x) for a phase plus an increment of less than a turn, 0 <= x < 2, where x - 1 is
// exact: one compare instead of the library's floor, which is long without SSE4.1.
inline double wrapPhase(double x)
{
    return x >= 1.0 ? x - 1.0 : x;
}

inline double clampd(double x, double lo, double hi)
{
    return std::min(std::max(x, lo), hi);
}

// Nearest integer, halves away from zero, of a product already formed in the caller's precision;
// NaN gives lo and the result is limited to lo..hi so no conversion can overflow.
inline int nearestClamped(double x, int lo, int hi)
{
    if (!(x == x))
        return lo;
    const double r = std::round(x);
    if (r <= lo)
        return lo;
    if (r >= hi)
        return hi;
    return static_cast<int>(r);
}

// One ADSR-like envelope step at the double rate fs (the voice's sub-sample).
// attackCoef = 1 - exp(-3.045 / (tA fs)) aims the attack at 1.05 so it reaches 1 after tA;
// decayMul = exp(-6.908 / (tD fs)) falls by 60 dB in tD.
inline void stepEnvelope(VoiceEnvelope& e, bool trig, bool gate, int mode, double attackCoef, double decayMul)
{
    // Most steps: no trigger, the gate as it was, outside the attack: only a decay moves.
    if (!trig && gate == e.lastGate && e.stage != 1) {
        if (e.stage == 3) {
            e.value *= decayMul;
            if (e.value < 1.0e-5) {
                e.value = 0.0;
                e.stage = 0;
            }
        }
        return;
    }
    bool attack = false;
    bool release = false;
    if (trig) {
        e.stage = 1;
        if (gate) {
            e.lastGate = gate;
            attack = true;
        } else {
            release = true;
        }
    } else if (!gate) {
        release = true;
    } else if (!e.lastGate) {
        e.stage = 1;
        e.lastGate = true;
        attack = true;
    }

    if (release) {
        if (e.lastGate) {
            // The gate has just fallen.
            if (mode == EnvelopeCut) {
                e.value = 0.0;
                e.stage = 0;
            } else {
                e.stage = 3;
            }
            e.lastGate = false;
        } else {
            e.lastGate = gate;
            attack = (e.stage == 1);
        }
    } else if (!attack) {
        e.lastGate = gate;
        attack = (e.stage == 1);
    }

    if (attack) {
        e.value += attackCoef * (1.05 - e.value);
        if (e.value < 1.0)
            return;
        e.value = 1.0;
        e.stage = (mode == EnvelopeHold && gate) ? 2 : 3;
    }
    if (e.stage == 3) {
        e.value *= decayMul;
        if (e.value < 1.0e-5) {
            e.value = 0.0;
            e.stage = 0;
        }
    }
}

inline double polyBlep(double t, double inc)
{
    if (t < inc) {
        const double x = t / inc;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - inc) {
        const double x = (t - 1.0) / inc;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

} // namespace

VoiceSettings voiceSettingsFromParameters(const float* p)
{
    // Stepped laws round the single-precision product, as the stored values are floats.
    auto step = [p](int id, float scale, int lo, int hi) { return nearestClamped(scale * p[id], lo, hi); };
    VoiceSettings s;
    s.envIAttack = p[pid::EnvIAttack];
    s.envIDecay = p[pid::EnvIDecay];
    s.envIMode = step(pid::EnvIMode, 2.0f, 0, 2);
    s.envIIAttack = p[pid::EnvIIAttack];
    s.envIIDecay = p[pid::EnvIIDecay];
    s.envIIMode = step(pid::EnvIIMode, 2.0f, 0, 2);
    s.envTrigger = step(pid::EnvTrigger, 1.0f, 0, 1);
    s.vcoRange = step(pid::VcoRange, 6.0f, 0, 6);
    s.vcoWave = step(pid::VcoWave, 1.0f, 0, 1);
    s.source = step(pid::AudioSource, 2.0f, 0, 2);
    s.lfoRate = p[pid::LfoRate];
    s.lfoWave = step(pid::LfoWave, 2.0f, 0, 2);
    s.lfoPitch = p[pid::LfoPitch];
    s.lfoFilter = p[pid::LfoFilter];
    s.vibrato = p[pid::DelayVibrato];
    s.envPitch = p[pid::EnvPitch];
    s.pitchEnvSelect = step(pid::PitchEnv, 1.0f, 0, 1);
    s.vcaGain = p[pid::VcaGain];
    s.vcaMode = step(pid::VcaMode, 1.0f, 0, 1);
    s.hpfCutoff = p[pid::HpfCutoff];
    s.portamento = p[pid::Portamento];
    s.portaMode = step(pid::PortaMode, 2.0f, 0, 2);
    s.fmSource = step(pid::VcfModSrc, 2.0f, 0, 2);
    s.fmDepth = p[pid::VcfFmDepth];
    // The model is rounded in double and left unclamped; the render limits it to a real model.
    s.filterModel = nearestClamped(3.0 * static_cast<double>(p[pid::VcfModel]), -1000, 1000);
    s.power = p[pid::Power];
    s.tuning = p[pid::Tuning];
    s.cutoff = p[pid::CutOff];
    s.resonance = p[pid::Resonance];
    s.envMod = p[pid::EnvMod];
    s.subLevel = p[pid::SubOscVol];
    s.accent = p[pid::Accent];
    s.subOctave = nearestClamped(4.0f * p[pid::SubOctave], -1000, 1000) - 2;
    s.subPostFilter = p[pid::SubPostFilter] >= 0.5f;
    return s;
}

bool voiceSettingsNeedCrossfade(const VoiceSettings& a, const VoiceSettings& b)
{
    return a.envIMode != b.envIMode || a.envIIMode != b.envIIMode || a.envTrigger != b.envTrigger ||
           a.vcoRange != b.vcoRange || a.vcoWave != b.vcoWave || a.source != b.source || a.lfoWave != b.lfoWave ||
           a.pitchEnvSelect != b.pitchEnvSelect || a.vcaMode != b.vcaMode || a.fmSource != b.fmSource ||
           a.subOctave != b.subOctave;
}

void VoiceState::reset(double rate)
{
    sampleRate = (rate == rate) ? clampd(rate, kMinRate, kMaxRate) : 44100.0;
    envI = VoiceEnvelope();
    envII = VoiceEnvelope();
    gate = false;
    retrigger = false;
    accentRampLeft = 0;
    subPhase = 0.0;
    smoothersReady = false;
    restingSmoothers = 0;
    routeReady = false;
    leak1 = leak2 = 0.0;
    svfIc1 = svfIc2 = 0.0;
    for (double& w : modelWeights)
        w = 0.0;
    for (uint64_t& s : noteStamps)
        s = 0;
    for (double& s : ladder)
        s = 0.0;
    for (double& t : ladderTanh)
        t = 0.0;
    ladderOutBase = ladderOutGain = 0.0;
    noteCounter = 0;
    framesSinceFlush = 0;
    pathsValid = false;
    lfoPhase = oscPhase = noteTime = 0.0;
    lowCutState = vcaLevel = 0.0;
    pitch = targetPitch = 60.0;
}

void VoiceState::updateRateCoefficients()
{
    const double fs = 2.0 * sampleRate;
    cK = 1.0 - std::exp(-1.0 / (0.012 * fs));  // knobs
    cM = 1.0 - std::exp(-1.0 / (0.010 * fs));  // sub level, model weights, sub route
    cL = 1.0 - std::exp(-kTwoPi * 100.0 / fs); // 100 Hz leak low-pass
    cV = 1.0 - std::exp(-1.0 / (0.0005 * fs)); // VCA
    coefRate = sampleRate;
    restingSmoothers = 0;
    lfoRateFor = std::numeric_limits<double>::quiet_NaN();
    envICoefs = EnvelopeCoefficients();
    envIICoefs = EnvelopeCoefficients();
    portamentoFor = std::numeric_limits<double>::quiet_NaN();
    cutoffOctavesFor = std::numeric_limits<double>::quiet_NaN();
    // 33 Hz and 0.4 x the base rate, in octaves relative to the voice's rate (twice the base rate).
    log2LowestCutoffRatio = std::log2(33.0 / fs);
    log2HighestCutoffRatio = std::log2(0.2);
    lowCutFor = std::numeric_limits<double>::quiet_NaN();
    semitonesFor = std::numeric_limits<double>::quiet_NaN();
    pitchFactorFor = std::numeric_limits<double>::quiet_NaN();
    subSampleSeconds = 1.0 / fs;
}

void VoiceState::updateEnvelopeCoefficients(EnvelopeCoefficients& c, double attack, double decay, double fs)
{
    // Attack time 4 ms to 4.5 s, decay time 6 ms to 6 s.
    if (attack != c.attackFor) {
        c.attackCoef = 1.0 - std::exp(-3.045 / (0.004 * std::pow(1125.0, attack) * fs));
        c.attackFor = attack;
    }
    if (decay != c.decayFor) {
        c.decayMul = std::exp(-6.908 / (0.006 * std::pow(1000.0, decay) * fs));
        c.decayFor = decay;
    }
}

// Smoothers 0 .. 11 by number (12 is the four model weights).
double VoiceState::*const VoiceState::kSmoothedStates[kSmoothedCount - 1] = {
    &VoiceState::hpfSmoothed,       &VoiceState::envModSmoothed,   &VoiceState::lfoFilterSmoothed,
    &VoiceState::fmDepthSmoothed,   &VoiceState::tuningSmoothed,   &VoiceState::envPitchSmoothed,
    &VoiceState::lfoPitchSmoothed,  &VoiceState::vibratoSmoothed,  &VoiceState::cutoffSmoothed,
    &VoiceState::resonanceSmoothed, &VoiceState::subLevelSmoothed, &VoiceState::subRoute};

void VoiceState::refreshDerived()
{
    if (coefRate != sampleRate)
        updateRateCoefficients();
    const double fs = 2.0 * sampleRate;
    const VoiceSettings& st = settings_;
    model = std::min(std::max(st.filterModel, 0), 3);
    if (st.lfoRate != lfoRateFor) {
        const double lfoFreq = 0.03 * std::pow(1666.6666666666667, st.lfoRate); // 0.03 to 50 Hz
        lfoIncrement = lfoFreq / fs;
        lfoRateFor = st.lfoRate;
    }
    updateEnvelopeCoefficients(envICoefs, st.envIAttack, st.envIDecay, fs);
    updateEnvelopeCoefficients(envIICoefs, st.envIIAttack, st.envIIDecay, fs);
    if (st.portamento != portamentoFor) {
        // T is a time constant: 60 ms below 0.001 (reached only through a slide), else 2 ms to 3 s.
        const double t = st.portamento < 0.001 ? 0.06 : 0.002 * std::pow(1500.0, st.portamento);
        glideCoef = 1.0 - std::exp(-1.0 / (t * fs));
        portamentoFor = st.portamento;
    }
    const double newOctaves = vcoRangeOctaves[std::min(std::max(st.vcoRange, 0), kVcoRangeCount - 1)];
    if (newOctaves != octaves)
        semitonesFor = std::numeric_limits<double>::quiet_NaN();
    octaves = newOctaves;
    static constexpr double kSubFactors[5] = {0.125, 0.25, 0.5, 1.0, 2.0}; // 2^(octave - 1)
    const double newSubFactor = kSubFactors[std::min(std::max(st.subOctave, -2), 2) + 2];
    if (newSubFactor != subFactor)
        semitonesFor = std::numeric_limits<double>::quiet_NaN(); // (the sub's step goes with the pitch)
    subFactor = newSubFactor;
    // The sub's step: its factor times the oscillator's, below 0.4 x the rate, and at most 0.45 x the base rate.
    subStepMax = std::min(0.4 * subFactor, 0.45 * sampleRate / fs);
    lowestIncrement = 0.01 / fs;
    subTarget = st.subPostFilter ? 1.0 : 0.0;
    accentScale = 0.5 * st.accent;

    // Each smoother steps on its own state and target alone, so one that a frame left where it
    // found it (after the flush in renderSample) rests until its target moves: a moved target
    // wakes it. Smoother 12 is the four model weights together.
    const double targets[kSmoothedCount] = {st.hpfCutoff,
                                            st.envMod,
                                            st.lfoFilter,
                                            st.fmDepth,
                                            st.tuning,
                                            st.envPitch,
                                            st.lfoPitch,
                                            st.vibrato,
                                            st.cutoff,
                                            st.resonance,
                                            st.subLevel,
                                            subTarget,
                                            static_cast<double>(model)};
    for (int i = 0; i < kSmoothedCount; ++i) {
        if (targets[i] != settledTargets[i]) {
            restingSmoothers &= ~(1u << i);
            settledTargets[i] = targets[i];
        }
    }
    derivedValid = true;
    pathsValid = false;
}

// Which optional paths the frames run, from the smoothed states and the moving smoothers.
void VoiceState::choosePaths(uint32_t moving)
{
    // The state-variable filter is heard while its model is chosen or its weight fades out. A
    // weight that starts the frame at zero stays there through it (only the flush at the end of
    // a frame brings a fading weight to zero).
    paths.svfHeard =
        model != FilterLadder24 || modelWeights[1] != 0.0 || modelWeights[2] != 0.0 || modelWeights[3] != 0.0;
    // Modulation whose depth rests at zero adds exactly zero (or turns -0 into +0, the same pitch
    // and cutoff): it is left out.
    paths.pitchModulated =
        (moving & kPitchDepths) != 0 || envPitchSmoothed != 0.0 || lfoPitchSmoothed != 0.0 || vibratoSmoothed != 0.0;
    paths.filterModulated = (moving & kFilterDepths) != 0 || lfoFilterSmoothed != 0.0 || fmDepthSmoothed != 0.0;
    pathsValid = true;
}

// One sub-sample of every moving smoother.
[[gnu::always_inline]] inline void VoiceState::stepSmoothers(const MovingSmoothers& m)
{
    for (int k = 0; k < m.count; ++k) {
        double& x = *m.list[k].state;
        x += (m.list[k].target - x) * m.list[k].coef;
    }
    if (m.weights) {
        for (int i = 0; i < 4; ++i)
            modelWeights[i] += ((model == i ? 1.0 : 0.0) - modelWeights[i]) * cM;
    }
}

// The moving smoothers as the frame finds them: where each is, its target and coefficient.
[[gnu::always_inline]] inline void VoiceState::keepSmoothed(uint32_t moving, MovingSmoothers& m)
{
    m.count = 0;
    for (uint32_t bits = moving & (kWeightsBit - 1); bits != 0; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        double* x = &(this->*kSmoothedStates[i]);
        m.list[m.count++] = {x, settledTargets[i], i < 10 ? cK : cM, *x, i};
    }
    m.weights = (moving & kWeightsBit) != 0;
    if (m.weights) {
        for (int i = 0; i < 4; ++i)
            m.weightsBefore[i] = modelWeights[i];
    }
}

// After a frame's steps: the moving smoothers are flushed (a resting one is already what the
// flush leaves), and those the frame left where it found them rest until their targets move.
[[gnu::always_inline]] inline void VoiceState::settleSmoothers(uint32_t moving, const MovingSmoothers& m)
{
    uint32_t resting = restingSmoothers | moving;
    for (int k = 0; k < m.count; ++k) {
        double& x = *m.list[k].state;
        flush(x);
        if (x != m.list[k].before)
            resting &= ~(1u << m.list[k].index);
    }
    if (m.weights) {
        bool weightsResting = true;
        for (int i = 0; i < 4; ++i) {
            flush(modelWeights[i]);
            weightsResting &= modelWeights[i] == m.weightsBefore[i];
        }
        if (!weightsResting)
            resting &= ~kWeightsBit;
    }
    restingSmoothers = resting;
}

// The square wave of the oscillator's phase, with polyBLEP edges (only where it is heard).
inline double VoiceState::Sources::square() const
{
    return (phase < 0.5 ? 1.0 : -1.0) + blep - polyBlep(wrapPhase(phase + 0.5), inc);
}

// What a frame works out once for both of its sub-samples.
[[gnu::always_inline]] inline VoiceState::FrameSetup VoiceState::beginFrame(MovingSmoothers& movingSmoothers)
{
    if (!derivedValid || coefRate != sampleRate)
        refreshDerived();
    const VoiceSettings& st = settings_;

    if (!smoothersReady) {
        cutoffSmoothed = st.cutoff;
        resonanceSmoothed = st.resonance;
        subLevelSmoothed = st.subLevel;
        hpfSmoothed = st.hpfCutoff;
        envModSmoothed = st.envMod;
        lfoFilterSmoothed = st.lfoFilter;
        fmDepthSmoothed = st.fmDepth;
        tuningSmoothed = st.tuning;
        envPitchSmoothed = st.envPitch;
        lfoPitchSmoothed = st.lfoPitch;
        vibratoSmoothed = st.vibrato;
        modelWeights[model] = 1.0;
        smoothersReady = true;
    }
    if (!routeReady) {
        subRoute = st.subPostFilter ? 1.0 : 0.0;
        routeReady = true;
    }

    FrameSetup f;
    f.envIAttackCoef = envICoefs.attackCoef;
    f.envIDecayMul = envICoefs.decayMul;
    f.envIIAttackCoef = envIICoefs.attackCoef;
    f.envIIDecayMul = envIICoefs.decayMul;
    f.gateLevel = gate ? 1.0 : 0.0;
    if (accentRampLeft > 0) {
        f.accentGain = 1.0 + accentScale * rampedAccentAmount();
        --accentRampLeft;
    } else {
        f.accentGain = 1.0 + accentScale * accentAmount;
    }
    f.moving = ~restingSmoothers & ((1u << kSmoothedCount) - 1);
    // The moving smoothers' states as the frame finds them, to tell which of them it leaves.
    if (f.moving != 0)
        keepSmoothed(f.moving, movingSmoothers);

    // Which optional paths the frame runs, from the smoothed states: worked out again while a
    // smoother they depend on moves (and on the frame after), or when the settings change.
    const uint32_t pathsMoving = f.moving & kPathSmoothers;
    if (pathsMoving != 0 || pathsMovedLastFrame || !pathsValid)
        choosePaths(f.moving);
    pathsMovedLastFrame = pathsMoving != 0;
    f.svfHeard = paths.svfHeard;
    f.pitchModulated = paths.pitchModulated;
    f.filterModulated = paths.filterModulated;
    return f;
}

// LFO, envelopes and glide of one sub-sample; returns the LFO's value (its shape only where a
// depth uses it, zero otherwise).
[[gnu::always_inline]] inline double VoiceState::stepModulation(const FrameSetup& f)
{
    const VoiceSettings& st = settings_;
    const double previous = lfoPhase;
    lfoPhase = wrapPhase(lfoPhase + lfoIncrement);
    double lfo = 0.0;
    if (f.pitchModulated || f.filterModulated) {
        if (st.lfoWave == 0)
            lfo = 2.0 * lfoPhase - 1.0;
        else if (st.lfoWave == 1)
            lfo = 1.0 - 4.0 * std::fabs(lfoPhase - 0.5);
        else
            lfo = lfoPhase < 0.5 ? 1.0 : -1.0;
    }

    // Envelope trigger: note start, or every LFO half cycle while the gate is on.
    const bool trig = (st.envTrigger == 1) ? (gate && ((previous < 0.5) != (lfoPhase < 0.5))) : retrigger;
    stepEnvelope(envI, trig, gate, st.envIMode, f.envIAttackCoef, f.envIDecayMul);
    stepEnvelope(envII, trig, gate, st.envIIMode, f.envIIAttackCoef, f.envIIDecayMul);

    // The note start has reached both envelopes; the vibrato's delay counts from it.
    retrigger = false;
    noteTime += subSampleSeconds;

    // Glide; T is a time constant.
    const double c = (glide && (st.portamento > 0.001 || slide)) ? glideCoef : 1.0;
    pitch += (targetPitch - pitch) * c;
    return lfo;
}

// The oscillator's and the sub-oscillator's phase steps from the pitch and its modulation.
[[gnu::always_inline]] inline void VoiceState::stepPitch(double lfo, double pitchFactor, const FrameSetup& f)
{
    // Pitch, with vibrato fading in from 0.25 s to 0.95 s after the note start.
    // (x / 0.7 is at most 0 for x <= 0 and at least 1 for x >= 0.7: the division is needed between)
    double semitones = 12.0 * (tuningSmoothed - 0.5) + (pitch - 69.0);
    if (f.pitchModulated) {
        // (without vibrato its ramp only scales a zero)
        const double sinceFadeStart = noteTime - 0.25;
        const double ramp = vibratoSmoothed == 0.0 || sinceFadeStart <= 0.0 ? 0.0
                            : sinceFadeStart >= 0.7                         ? 1.0
                                                                            : sinceFadeStart / 0.7;
        const double env = settings_.pitchEnvSelect == 1 ? envII.value : envI.value;
        semitones =
            semitones + 48.0 * envPitchSmoothed * env + (48.0 * lfoPitchSmoothed + 1.5 * vibratoSmoothed * ramp) * lfo;
    }
    if (semitones != semitonesFor || pitchFactor != pitchFactorFor) { // (a new range clears semitonesFor)
        // The phase step of 440 Hz x 2^(semitones / 12 + octaves) x the pitch factor, at least 0.01 Hz
        // (a NaN pitch factor gives the least) and below 0.4 x the rate. The reciprocals keep both
        // divisions off the way to the filter's input, which waits for this step.
        if (pitchFactor != pitchFactorFor) // (and a new rate, which clears pitchFactorFor)
            stepOf440Hz = 440.0 * pitchFactor / (2.0 * sampleRate);
        const double octaveScale = fastExp2(semitones * (1.0 / 12.0) + octaves);
        double step = octaveScale * stepOf440Hz;
        step = step > lowestIncrement ? step : lowestIncrement;
        oscIncrement = step < 0.4 ? step : 0.4;
        // The sub-oscillator's, at most 0.45 x the base rate, formed beside it: the sub's factor, a
        // power of two, scales every term and bound exactly.
        double subStep = octaveScale * (stepOf440Hz * subFactor);
        subStep = subStep > lowestIncrement * subFactor ? subStep : lowestIncrement * subFactor;
        subIncrement = subStep < subStepMax ? subStep : subStepMax;
        semitonesFor = semitones;
        pitchFactorFor = pitchFactor;
    }
}

// The sound sources of one sub-sample: the oscillator with polyBLEP edges, the noise and the sine
// sub-oscillator; the source the settings pick.
[[gnu::always_inline]] inline VoiceState::Sources VoiceState::stepOscillator(double input)
{
    const VoiceSettings& st = settings_;
    Sources s;
    s.inc = oscIncrement;
    oscPhase = wrapPhase(oscPhase + s.inc);
    s.phase = oscPhase;
    s.blep = polyBlep(oscPhase, s.inc);
    s.saw = 2.0 * oscPhase - 1.0 - s.blep;

    // Noise: xorshift32, advancing every sub-sample whatever the source.
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    const double noise = (noiseState * (1.0 / 2147483648.0) - 1.0) * 0.6;

    if (st.source == SourceInput)
        s.source = input;
    else if (st.source == SourceNoise)
        s.source = noise;
    else
        s.source = st.vcoWave == 1 ? s.square() : s.saw;

    // Sub-oscillator at 1/8 .. 2 times the oscillator, at most 0.45 x the base rate.
    subPhase = wrapPhase(subPhase + subIncrement);
    s.sub = subLevelSmoothed != 0.0 ? fastSinTurns(subPhase) * subLevelSmoothed : 0.0;
    return s;
}

// The filters' cutoff: the knob spans 33 Hz to 20 kHz, the modulation adds octaves (the
// envelope's is always ENV I), and the result stays within 33 Hz .. 0.4 x the base rate; in
// octaves relative to the rate, where both filters' coefficients are read.
[[gnu::always_inline]] inline void VoiceState::stepCutoff(const Sources& s, double lfo, const FrameSetup& f)
{
    double mod = 7.0 * envModSmoothed * envI.value;
    if (f.filterModulated) {
        double fm;
        if (settings_.fmSource == 0)
            fm = s.saw;
        else if (settings_.fmSource == 1)
            fm = 1.0 - 4.0 * std::fabs(s.phase - 0.5);
        else
            fm = s.square();
        mod = mod + 5.0 * lfoFilterSmoothed * lfo + 5.0 * fmDepthSmoothed * fm;
    }
    double octavesOverRate = cutoffSmoothed * kLog2CutoffSpan + mod + log2LowestCutoffRatio;
    octavesOverRate = octavesOverRate < log2HighestCutoffRatio ? octavesOverRate : log2HighestCutoffRatio;
    octavesOverRate = octavesOverRate > log2LowestCutoffRatio ? octavesOverRate : log2LowestCutoffRatio; // and NaN
    if (octavesOverRate != cutoffOctavesFor) {
        // (the state-variable filter's tangent only once it is heard, from the same position)
        cutoffAt = cutoffPosition(octavesOverRate);
        ladderG = cutoffOnePoleAt(cutoffAt);
        svfGCurrent = false;
        cutoffOctavesFor = octavesOverRate;
    }
}

// Saturating four-stage ladder on the filter's input; each stage takes its predecessor's new
// value. Returns the last stage.
[[gnu::always_inline]] inline double VoiceState::stepLadder(double in, double inScaled)
{
    // (tanh of each stage's old value is the one computed when it was last updated)
    // On the chain from one stage to the next: x = b + g t with b = x_old - g tanh(x_old) formed
    // beforehand, and the shaper's position 64 x + 512 formed beside x from 64 b + 512 and 64 g.
    const double g = ladderG;
    const double g64 = kShaperScale * g;
    // The feedback from the last stage, ladder[3] = base + gain t: its base and the products by
    // the gain are formed while the third stage's shaper t is on its way.
    const double feedback = 4.35 * resonanceSmoothed;
    const double t3Old = ladderTanh[2];
    const double uIn = (in - feedback * ladderOutBase) - (feedback * ladderOutGain) * t3Old;
    const double u = shaperTanhTanhAt(uIn, ((inScaled + kShaperCentre) - (kShaperScale * feedback) * ladderOutBase) -
                                               ((kShaperScale * feedback) * ladderOutGain) * t3Old);
    const double b0 = ladder[0] - g * ladderTanh[0];
    const double b1 = ladder[1] - g * ladderTanh[1];
    const double b2 = ladder[2] - g * ladderTanh[2];
    const double t4Old = shaperTanh(ladder[3]);
    const double b3 = ladder[3] - g * t4Old;
    ladder[0] = b0 + g * u;
    const double t1 = shaperTanhAt(ladder[0], (kShaperScale * b0 + kShaperCentre) + g64 * u);
    ladder[1] = b1 + g * t1;
    const double t2 = shaperTanhAt(ladder[1], (kShaperScale * b1 + kShaperCentre) + g64 * t1);
    ladder[2] = b2 + g * t2;
    const double t3 = shaperTanhAt(ladder[2], (kShaperScale * b2 + kShaperCentre) + g64 * t2);
    ladder[3] = b3 + g * t3;
    ladderOutBase = b3;
    ladderOutGain = g;
    ladderTanh[0] = t1;
    ladderTanh[1] = t2;
    ladderTanh[2] = t3;
    return ladder[3];
}

// Trapezoidal state-variable filter on the shaped input; its three outputs added to mix by the
// smoothed weights of their models (a model faded out to exactly zero adds exactly nothing, so
// its output shaper is skipped).
[[gnu::always_inline]] inline double VoiceState::stepSvf(double shaped, double mix)
{
    if (!svfGCurrent) {
        svfG = cutoffTangentAt(cutoffAt);
        svfGCurrent = true;
    }
    const double G = svfG;
    if (G != svfGFor || resonanceSmoothed != svfResonanceFor) {
        svfK = 2.0 - 1.85 * resonanceSmoothed;
        svfA1 = 1.0 / (1.0 + G * (G + svfK));
        svfA2 = G * svfA1;
        svfA3 = G * svfA2;
        svfGFor = G;
        svfResonanceFor = resonanceSmoothed;
    }
    const double k = svfK;
    const double a1 = svfA1;
    const double a2 = svfA2;
    const double a3 = svfA3;
    const double diff = shaped - svfIc2;
    const double band = a1 * svfIc1 + a2 * diff;
    const double low = svfIc2 + a2 * svfIc1 + a3 * diff;
    svfIc1 = 2.0 * band - svfIc1;
    svfIc2 = 2.0 * low - svfIc2;
    const double lp = low;
    const double bp = k * band;
    const double hp = shaped - k * band - low;
    if (modelWeights[1] != 0.0)
        mix += modelWeights[1] * shaperTanh(lp) / (1.0 + 4.35 * resonanceSmoothed);
    if (modelWeights[2] != 0.0)
        mix += modelWeights[2] * shaperTanh(bp);
    if (modelWeights[3] != 0.0)
        mix += modelWeights[3] * shaperTanh(hp);
    return mix;
}

// The filter section of one sub-sample: the sources into the ladder and the state-variable filter
// blended by the models' weights, the low-cutoff leak and the sub-oscillator routed after the filter.
[[gnu::always_inline]] inline double VoiceState::stepFilter(const Sources& s, const FrameSetup& f)
{
    // The filter's input (and the shaper's scaling of it beside it: scaling by a power of two is exact).
    const double sum = s.source + (1.0 - subRoute) * s.sub;
    const double in = sum * 0.65;
    const double inScaled = sum * (0.65 * kShaperScale);
    double mix = modelWeights[0] * stepLadder(in, inScaled);

    // The state-variable filter and the leak below run only while they are heard. Idle, their
    // states rest at zero, and they start from rest when next needed: the filter while its weight
    // fades in from zero, the leak from a weight of zero.
    const bool leakHeard = cutoffSmoothed < 0.1; // otherwise its weight below is exactly zero
    const double shaped = (f.svfHeard || leakHeard) ? shaperTanh(in) : 0.0;
    if (f.svfHeard)
        mix = stepSvf(shaped, mix);
    else
        svfIc1 = svfIc2 = 0.0;

    // Below cutoff 0.1 up to 2.5 % of a 100 Hz two-pole low-pass of the input leaks through.
    if (leakHeard) {
        leak1 += (shaped - leak1) * cL;
        leak2 += (leak1 - leak2) * cL;
        const double t = clampd(1.0 - cutoffSmoothed / 0.1, 0.0, 1.0);
        mix += (leak2 - mix) * 0.025 * t * t * (3.0 - 2.0 * t);
    } else {
        leak1 = leak2 = 0.0;
    }

    // Sub after the filter.
    if (subRoute != 0.0)
        mix += shaperTanh(0.65 * s.sub) * subRoute;
    return mix;
}

// The VCA, opened by the gate or ENV II, times the level and the accent.
[[gnu::always_inline]] inline double VoiceState::stepVca(double mix, double envIIValue, const FrameSetup& f)
{
    const double e = settings_.vcaMode == 0 ? f.gateLevel : envIIValue;
    vcaLevel += (clampd(settings_.vcaGain + e, 0.0, 1.0) * settings_.power - vcaLevel) * cV;
    return mix * vcaLevel * f.accentGain;
}

// The low cut's coefficient for the smoothed "HPF" knob, 10 Hz to 16 kHz.
[[gnu::always_inline]] inline double VoiceState::lowCutCoefficient()
{
    if (hpfSmoothed != lowCutFor) {
        const double fl = 10.0 * fastExp2(hpfSmoothed * kLog2LowCutSpan);
        lowCutCoef = 1.0 - fastExp(-kTwoPi * fl / (2.0 * sampleRate));
        lowCutFor = hpfSmoothed;
    }
    return lowCutCoef;
}

// The one-pole low cut and the output scale.
[[gnu::always_inline]] inline double VoiceState::stepLowCut(double y, double coef)
{
    lowCutState += (y - lowCutState) * coef;
    return (y - lowCutState) * 0.65;
}

// After a frame: decaying states kept out of the subnormal range, the smoothers settled.
[[gnu::always_inline]] inline void VoiceState::endFrame(const FrameSetup& f, const MovingSmoothers& movingSmoothers)
{
    // Every 16th frame is enough: in 16 frames none of them falls by more than 1e-20 from the
    // flush threshold, far above that range.
    if (++framesSinceFlush >= kFramesPerFlush) {
        framesSinceFlush = 0;
        flush(leak1);
        flush(leak2);
        flush(svfIc1);
        flush(svfIc2);
        for (double& s : ladder)
            flush(s);
        for (double& t : ladderTanh)
            flush(t);
        ladderOutBase = ladder[3]; // as it stands after the flush
        ladderOutGain = 0.0;
        flush(lowCutState);
        flush(vcaLevel);
    }
    if (f.moving != 0)
        settleSmoothers(f.moving, movingSmoothers);
}

float VoiceState::renderSample(double input, double pitchFactor)
{
    MovingSmoothers movingSmoothers;
    const FrameSetup f = beginFrame(movingSmoothers);
    double acc = 0.0;
    // The first sub-sample's VCA and low cut, which wait for its filters, run after the second's
    // pitch, which does not: the pitch's long way to the filter's input starts that much sooner.
    double pendingMix = 0.0, pendingEnvII = 0.0, pendingCoef = 0.0;
    for (int sub = 0; sub < 2; ++sub) {
        if (f.moving != 0)
            stepSmoothers(movingSmoothers);
        const double lfo = stepModulation(f);
        stepPitch(lfo, pitchFactor, f);
        if (sub == 1)
            acc += stepLowCut(stepVca(pendingMix, pendingEnvII, f), pendingCoef);
        const Sources s = stepOscillator(input);
        stepCutoff(s, lfo, f);
        pendingMix = stepFilter(s, f);
        pendingEnvII = envII.value;
        pendingCoef = lowCutCoefficient();
    }
    acc += stepLowCut(stepVca(pendingMix, pendingEnvII, f), pendingCoef);
    endFrame(f, movingSmoothers);

    double out = acc * 0.5;
    if (out < 1.0e-30 && out > -1.0e-30)
        out = 0.0; // no subnormal floats into the effects chain
    return static_cast<float>(out);
}

double VoiceState::rampedAccentAmount() const
{
    // The crossfade's curve: the first frame keeps the amount the previous frame had.
    const double x = 1.0 - static_cast<double>(accentRampLeft) / accentRampLength;
    const double w = x * x * (3.0 - 2.0 * x);
    return accentAmount + (accentRampFrom - accentAmount) * (1.0 - w);
}

void VoiceState::startNote(int note, int velocity, bool glideIn, bool retriggerIn)
{
    if (note < 0 || note > 127)
        return;
    velocity = std::min(std::max(velocity, 0), 127);
    gate = true;
    accentAmount = velocity / 127.0;
    accentRampLeft = 0; // the caller's crossfade declicks a note start
    slide = false;
    noteCounter += 1;
    noteStamps[note] = noteCounter;
    targetPitch = note;
    glide = glideIn;
    if (!glideIn || settings_.portamento < 0.001)
        pitch = note;
    retrigger = retriggerIn;
    if (retriggerIn)
        noteTime = 0.0;
}

void VoiceState::slideToNote(int note, int velocity)
{
    if (note < 0 || note > 127)
        return;
    velocity = std::min(std::max(velocity, 0), 127);
    gate = true;
    const double before = accentRampLeft > 0 ? rampedAccentAmount() : accentAmount;
    accentAmount = velocity / 127.0;
    accentRampLeft = 0;
    if (accentAmount != before) {
        const double frames = std::round(VoiceCrossfade::kNoteFadeSeconds * sampleRate);
        accentRampFrom = before;
        accentRampLength = accentRampLeft = std::max(1, static_cast<int>(frames));
    }
    noteCounter += 1;
    noteStamps[note] = noteCounter;
    targetPitch = note;
    glide = true;
    slide = true;
}

void VoiceState::pressKey(int note, int velocity, int portaMode)
{
    const bool legato = gate;
    startNote(note, velocity, portaMode == 0 || legato, !legato || portaMode == 2);
}

void VoiceState::releaseKey(int note, bool retriggerOnChange)
{
    if (note >= 0 && note < 128)
        noteStamps[note] = 0;
    const int latest = latestHeldNote();
    gate = latest >= 0;
    if (latest < 0)
        return;
    if (latest != targetPitch && retriggerOnChange) {
        retrigger = true;
        noteTime = 0.0;
    }
    targetPitch = latest;
    glide = true;
}

void VoiceState::releaseAll()
{
    for (uint64_t& s : noteStamps)
        s = 0;
    gate = false;
}

int VoiceState::latestHeldNote() const
{
    int best = -1;
    uint64_t bestStamp = 0;
    for (int n = 0; n < 128; ++n) {
        if (noteStamps[n] > bestStamp) {
            bestStamp = noteStamps[n];
            best = n;
        }
    }
    return best;
}

void VoiceCrossfade::begin(const VoiceState& live, VoiceState& old, double seconds, double rate)
{
    old = live;
    const double frames = std::round(seconds * rate);
    const int length = (frames == frames && frames >= 1.0) ? static_cast<int>(std::min(frames, 1.0e8)) : 1;
    crossfadeCounter = length;
    crossfadeLength = length;
}

double VoiceCrossfade::render(VoiceState& live, VoiceState& old, double input, double pitchFactor)
{
    double y = live.renderSample(input, pitchFactor);
    if (crossfadeCounter > 0) {
        const double x = 1.0 - static_cast<double>(crossfadeCounter) / crossfadeLength;
        const double w = x * x * (3.0 - 2.0 * x);
        const double m = w * y + (1.0 - w) * old.renderSample(input, pitchFactor);
        if (crossfadeCounter == crossfadeLength) {
            declickOffset = lastVoiceOutput - m;
            // m + (last - m) need not round back to last; the first frame repeats it exactly.
            y = lastVoiceOutput;
        } else {
            y = m + (1.0 - w) * declickOffset;
        }
        crossfadeCounter -= 1;
    }
    lastVoiceOutput = y;
    return y;
}

void VoiceCrossfade::applySettings(VoiceState& live, VoiceState& old, const VoiceSettings& next, bool declick,
                                   double rate)
{
    if (declick && voiceSettingsNeedCrossfade(live.settings(), next))
        begin(live, old, kSettingsFadeSeconds, rate);
    live.setSettings(next);
}

} // namespace r7qx
