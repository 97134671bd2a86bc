#pragma once

// The voice one frame at a time, written for reading: the form VoiceState::renderSample
// (engine/VoiceState.cpp) computes with what follows from the settings kept between frames,
// resting smoothers skipped, the shapers' positions formed beside their inputs and the ladder's
// feedback taken apart. It runs on a VoiceState's public state (its note inputs drive it as
// they drive the voice) and works everything else out every frame.

#include "dsp/FastMath.h"
#include "dsp/PitchTables.h"
#include "engine/VoiceState.h"

#include <algorithm>
#include <cmath>

namespace r7qx::reference {

class Voice {
public:
    VoiceState state;

    float renderFrame(double input, double pitchFactor)
    {
        VoiceState& v = state;
        const VoiceSettings& st = v.settings();
        const double fs = 2.0 * v.sampleRate; // the voice runs at twice the rate
        const int model = std::clamp(st.filterModel, 0, 3);
        Smoothed smoothed[] = {{&v.hpfSmoothed, st.hpfCutoff},       {&v.envModSmoothed, st.envMod},
                               {&v.lfoFilterSmoothed, st.lfoFilter}, {&v.fmDepthSmoothed, st.fmDepth},
                               {&v.tuningSmoothed, st.tuning},       {&v.envPitchSmoothed, st.envPitch},
                               {&v.lfoPitchSmoothed, st.lfoPitch},   {&v.vibratoSmoothed, st.vibrato},
                               {&v.cutoffSmoothed, st.cutoff},       {&v.resonanceSmoothed, st.resonance}};
        if (!v.smoothersReady) {
            for (Smoothed& s : smoothed)
                *s.value = s.target;
            v.subLevelSmoothed = st.subLevel;
            v.modelWeights[model] = 1.0;
            v.smoothersReady = true;
        }
        if (!v.routeReady) {
            v.subRoute = st.subPostFilter ? 1.0 : 0.0;
            v.routeReady = true;
        }

        // Smoothing: the knobs over 12 ms, the sub's level and route and the models' weights over 10 ms.
        const double knobCoef = 1.0 - std::exp(-1.0 / (0.012 * fs));
        const double mixCoef = 1.0 - std::exp(-1.0 / (0.010 * fs));
        const double leakCoef = 1.0 - std::exp(-2.0 * kPi * 100.0 / fs);
        const double vcaCoef = 1.0 - std::exp(-1.0 / (0.0005 * fs));
        const double lfoIncrement = 0.03 * std::pow(1666.6666666666667, st.lfoRate) / fs; // 0.03 to 50 Hz
        const Envelope envICoefs(st.envIAttack, st.envIDecay, fs), envIICoefs(st.envIIAttack, st.envIIDecay, fs);
        // Glide: a time constant of 60 ms below 0.001 (reached only through a slide), else 2 ms to 3 s.
        const double glideTime = st.portamento < 0.001 ? 0.06 : 0.002 * std::pow(1500.0, st.portamento);
        const double glideCoef = 1.0 - std::exp(-1.0 / (glideTime * fs));
        const double octaves = vcoRangeOctaves[std::clamp(st.vcoRange, 0, kVcoRangeCount - 1)];
        static constexpr double kSubFactors[5] = {0.125, 0.25, 0.5, 1.0, 2.0};
        const double subFactor = kSubFactors[std::clamp(st.subOctave, -2, 2) + 2];
        const double lowestStep = 0.01 / fs; // 0.01 Hz
        const double log2LowestCutoff = std::log2(33.0 / fs), log2HighestCutoff = std::log2(0.2);
        const double gateLevel = v.gate ? 1.0 : 0.0;
        // A slid note's accent moves along a smoothstep, the first frame on the amount before.
        double accentAmount = v.accentAmount;
        if (v.accentRampLeft > 0) {
            const double x = 1.0 - static_cast<double>(v.accentRampLeft) / v.accentRampLength;
            accentAmount += (v.accentRampFrom - v.accentAmount) * (1.0 - x * x * (3.0 - 2.0 * x));
            --v.accentRampLeft;
        }
        const double accentGain = 1.0 + 0.5 * st.accent * accentAmount;
        // The state-variable filter runs while its model is chosen or its weight fades out.
        const bool svfHeard =
            model != FilterLadder24 || v.modelWeights[1] != 0.0 || v.modelWeights[2] != 0.0 || v.modelWeights[3] != 0.0;

        double out = 0.0;
        for (int sub = 0; sub < 2; ++sub) {
            for (Smoothed& s : smoothed)
                *s.value += (s.target - *s.value) * knobCoef;
            v.subLevelSmoothed += (st.subLevel - v.subLevelSmoothed) * mixCoef;
            v.subRoute += ((st.subPostFilter ? 1.0 : 0.0) - v.subRoute) * mixCoef;
            for (int i = 0; i < 4; ++i)
                v.modelWeights[i] += ((model == i ? 1.0 : 0.0) - v.modelWeights[i]) * mixCoef;

            // LFO: rising saw, triangle or square.
            const double previousLfoPhase = v.lfoPhase;
            v.lfoPhase = wrap(v.lfoPhase + lfoIncrement);
            const double lfo = st.lfoWave == 0   ? 2.0 * v.lfoPhase - 1.0
                               : st.lfoWave == 1 ? 1.0 - 4.0 * std::fabs(v.lfoPhase - 0.5)
                                                 : (v.lfoPhase < 0.5 ? 1.0 : -1.0);

            // Envelopes, triggered by a note start or, while the gate is on, every LFO half cycle.
            const bool trig =
                st.envTrigger == 1 ? v.gate && ((previousLfoPhase < 0.5) != (v.lfoPhase < 0.5)) : v.retrigger;
            envICoefs.step(v.envI, trig, v.gate, st.envIMode);
            envIICoefs.step(v.envII, trig, v.gate, st.envIIMode);
            v.retrigger = false;
            v.noteTime += 1.0 / fs;

            // Glide, then the pitch with its envelope, LFO and vibrato (fading in from 0.25 s to
            // 0.95 s after the note start).
            v.pitch += (v.targetPitch - v.pitch) * (v.glide && (st.portamento > 0.001 || v.slide) ? glideCoef : 1.0);
            const double sinceFadeStart = v.noteTime - 0.25;
            const double vibratoRamp = std::clamp(sinceFadeStart / 0.7, 0.0, 1.0);
            const double pitchEnv = st.pitchEnvSelect == 1 ? v.envII.value : v.envI.value;
            const double semitones = 12.0 * (v.tuningSmoothed - 0.5) + (v.pitch - 69.0) +
                                     48.0 * v.envPitchSmoothed * pitchEnv +
                                     (48.0 * v.lfoPitchSmoothed + 1.5 * v.vibratoSmoothed * vibratoRamp) * lfo;
            // Phase steps: the oscillator's at least 0.01 Hz and below 0.4 x the voice's rate,
            // the sub's a power of two times it and at most 0.45 x the base rate.
            const double octaveScale = fastExp2(semitones * (1.0 / 12.0) + octaves);
            const double stepOf440Hz = 440.0 * pitchFactor / fs;
            const double inc = std::min(std::max(octaveScale * stepOf440Hz, lowestStep), 0.4);
            const double subInc = std::min(std::max(octaveScale * (stepOf440Hz * subFactor), lowestStep * subFactor),
                                           std::min(0.4 * subFactor, 0.45 * v.sampleRate / fs));

            // Oscillator: saw or square with polyBLEP edges.
            v.oscPhase = wrap(v.oscPhase + inc);
            const double saw = 2.0 * v.oscPhase - 1.0 - polyBlep(v.oscPhase, inc);
            const double square =
                (v.oscPhase < 0.5 ? 1.0 : -1.0) + polyBlep(v.oscPhase, inc) - polyBlep(wrap(v.oscPhase + 0.5), inc);
            const double triangle = 1.0 - 4.0 * std::fabs(v.oscPhase - 0.5);
            // Noise: xorshift32, advancing every sub-sample whatever the source.
            v.noiseState ^= v.noiseState << 13;
            v.noiseState ^= v.noiseState >> 17;
            v.noiseState ^= v.noiseState << 5;
            const double noise = (v.noiseState * (1.0 / 2147483648.0) - 1.0) * 0.6;
            const double source = st.source == SourceInput   ? input
                                  : st.source == SourceNoise ? noise
                                  : st.vcoWave == 1          ? square
                                                             : saw;
            // Sine sub-oscillator.
            v.subPhase = wrap(v.subPhase + subInc);
            const double subOsc = v.subLevelSmoothed != 0.0 ? fastSinTurns(v.subPhase) * v.subLevelSmoothed : 0.0;

            // Cutoff: the knob over 33 Hz to 20 kHz, plus octaves of ENV I, LFO and oscillator
            // FM, within 33 Hz .. 0.4 x the base rate, relative to the voice's rate.
            const double fm = st.fmSource == 0 ? saw : st.fmSource == 1 ? triangle : square;
            const double modulation =
                7.0 * v.envModSmoothed * v.envI.value + 5.0 * v.lfoFilterSmoothed * lfo + 5.0 * v.fmDepthSmoothed * fm;
            const double octavesOverRate =
                std::clamp(v.cutoffSmoothed * kLog2CutoffSpan + modulation + log2LowestCutoff, log2LowestCutoff,
                           log2HighestCutoff);
            const CutoffCoefficients cutoff = cutoffCoefficients(octavesOverRate);

            // The filter's input: the source with the sub-oscillator before the filter.
            const double in = (source + (1.0 - v.subRoute) * subOsc) * 0.65;

            // Four-stage saturating ladder with its last stage fed back.
            const double g = cutoff.onePole;
            double stageIn = shaperTanhTanh(in - 4.35 * v.resonanceSmoothed * v.ladder[3]);
            for (double& stage : v.ladder) {
                stage += g * (stageIn - shaperTanh(stage));
                stageIn = shaperTanh(stage);
            }
            double mix = v.modelWeights[0] * v.ladder[3];

            // Trapezoidal state-variable filter on the shaped input: low-, band- and high-pass
            // by the weights of their models.
            const double shaped = shaperTanh(in);
            if (svfHeard) {
                const double G = cutoff.tangent;
                const double k = 2.0 - 1.85 * v.resonanceSmoothed;
                const double a1 = 1.0 / (1.0 + G * (G + k));
                const double a2 = G * a1, a3 = G * a2;
                const double band = a1 * v.svfIc1 + a2 * (shaped - v.svfIc2);
                const double low = v.svfIc2 + a2 * v.svfIc1 + a3 * (shaped - v.svfIc2);
                v.svfIc1 = 2.0 * band - v.svfIc1;
                v.svfIc2 = 2.0 * low - v.svfIc2;
                if (v.modelWeights[1] != 0.0)
                    mix += v.modelWeights[1] * shaperTanh(low) / (1.0 + 4.35 * v.resonanceSmoothed);
                if (v.modelWeights[2] != 0.0)
                    mix += v.modelWeights[2] * shaperTanh(k * band);
                if (v.modelWeights[3] != 0.0)
                    mix += v.modelWeights[3] * shaperTanh(shaped - k * band - low);
            } else {
                v.svfIc1 = v.svfIc2 = 0.0;
            }

            // Below cutoff 0.1 up to 2.5 % of a 100 Hz two-pole low-pass of the input leaks through.
            if (v.cutoffSmoothed < 0.1) {
                v.leak1 += (shaped - v.leak1) * leakCoef;
                v.leak2 += (v.leak1 - v.leak2) * leakCoef;
                const double t = std::clamp(1.0 - v.cutoffSmoothed / 0.1, 0.0, 1.0);
                mix += (v.leak2 - mix) * 0.025 * t * t * (3.0 - 2.0 * t);
            } else {
                v.leak1 = v.leak2 = 0.0;
            }

            // The sub-oscillator after the filter.
            if (v.subRoute != 0.0)
                mix += shaperTanh(0.65 * subOsc) * v.subRoute;

            // VCA: the gate or ENV II, with the level and the accent.
            const double opening = st.vcaMode == 0 ? gateLevel : v.envII.value;
            v.vcaLevel += (std::clamp(st.vcaGain + opening, 0.0, 1.0) * st.power - v.vcaLevel) * vcaCoef;
            const double y = mix * v.vcaLevel * accentGain;

            // Low cut, 10 Hz to 16 kHz.
            const double lowCutHz = 10.0 * fastExp2(v.hpfSmoothed * kLog2LowCutSpan);
            v.lowCutState += (y - v.lowCutState) * (1.0 - fastExp(-2.0 * kPi * lowCutHz / fs));
            out += (y - v.lowCutState) * 0.65;
        }

        // Decaying states stay out of the subnormal range.
        for (Smoothed& s : smoothed)
            flush(*s.value);
        for (double* x :
             {&v.subLevelSmoothed, &v.subRoute, &v.leak1, &v.leak2, &v.svfIc1, &v.svfIc2, &v.lowCutState, &v.vcaLevel})
            flush(*x);
        for (double& x : v.modelWeights)
            flush(x);
        for (double& x : v.ladder)
            flush(x);

        out *= 0.5;
        return static_cast<float>(std::fabs(out) < 1.0e-30 ? 0.0 : out);
    }

private:
    static constexpr double kPi = 3.14159265358979323846;
    static constexpr double kLog2CutoffSpan = 9.243318260190996;  // log2(606.0606...): 33 Hz to 20 kHz
    static constexpr double kLog2LowCutSpan = 10.643856189774725; // log2(1600): 10 Hz to 16 kHz

    struct Smoothed {
        double* value;
        double target;
    };

    // An envelope's attack (4 ms to 4.5 s, aimed at 1.05 so that it reaches 1 in its time) and
    // decay (6 ms to 6 s, 60 dB), at the voice's rate fs.
    struct Envelope {
        double attackCoef, decayMul;
        Envelope(double attack, double decay, double fs)
            : attackCoef(1.0 - std::exp(-3.045 / (0.004 * std::pow(1125.0, attack) * fs))),
              decayMul(std::exp(-6.908 / (0.006 * std::pow(1000.0, decay) * fs)))
        {}
        void step(VoiceEnvelope& e, bool trig, bool gate, int mode) const
        {
            enum { Idle, Attack, Hold, Decay };
            if (trig || (gate && !e.lastGate))
                e.stage = Attack;
            if (!gate && e.lastGate) {
                e.stage = mode == EnvelopeCut ? Idle : Decay;
                if (mode == EnvelopeCut)
                    e.value = 0.0;
            }
            e.lastGate = gate;
            if (e.stage == Attack) {
                e.value += attackCoef * (1.05 - e.value);
                if (e.value < 1.0)
                    return;
                e.value = 1.0;
                e.stage = mode == EnvelopeHold && gate ? Hold : Decay;
            }
            if (e.stage == Decay) {
                e.value *= decayMul;
                if (e.value < 1.0e-5) {
                    e.value = 0.0;
                    e.stage = Idle;
                }
            }
        }
    };

    static double wrap(double phase) { return phase >= 1.0 ? phase - 1.0 : phase; }
    static void flush(double& x)
    {
        if (std::fabs(x) < 1.0e-25)
            x = 0.0;
    }
    static double polyBlep(double t, double inc)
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
};

} // namespace r7qx::reference
