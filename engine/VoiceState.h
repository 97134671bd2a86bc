#pragma once

#include <cstdint>
#include <limits>

#include "dsp/FastMath.h"
#include "dsp/PitchTables.h" // vcoRangeOctaves

namespace r7qx {

enum EnvelopeMode : int { EnvelopeDecay = 0, EnvelopeCut = 1, EnvelopeHold = 2 };
enum AudioSource : int { SourceInput = 0, SourceOscillator = 1, SourceNoise = 2 };
enum FilterModel : int { FilterLadder24 = 0, FilterSvfLowPass = 1, FilterSvfBandPass = 2, FilterSvfHighPass = 3 };

// What the voice is asked to do, rewritten from the parameter store before the voice runs.
// Knobs are normalized 0..1.
struct VoiceSettings {
    double envIAttack = 0.0, envIDecay = 0.0, envIIAttack = 0.0, envIIDecay = 0.0;
    int envIMode = 0, envIIMode = 0;
    int envTrigger = 0; // 0 note start, 1 LFO half cycles
    double lfoRate = 0.0, lfoPitch = 0.0, lfoFilter = 0.0, vibrato = 0.0;
    int lfoWave = 0;  // 0 rising saw, 1 triangle, 2 square
    int vcoRange = 4; // index into vcoRangeOctaves
    int vcoWave = 0;  // 0 saw, 1 square
    int source = SourceOscillator;
    double tuning = 0.5, cutoff = 0.0, resonance = 0.0, envMod = 0.0, envPitch = 0.0, vcaGain = 0.0, hpfCutoff = 0.0,
           portamento = 0.0;
    int pitchEnvSelect = 0; // 0 ENV I, 1 ENV II
    int vcaMode = 0;        // 0 gate, 1 ENV II
    int portaMode = 0;      // read by the note-start callers only
    int fmSource = 0;       // 0 saw, 1 triangle, 2 square
    double fmDepth = 0.0;
    double subLevel = 0.0, accent = 0.0;
    int subOctave = 0; // clamped to -2..+2 by the render
    bool subPostFilter = false;
    int filterModel = FilterLadder24;
    double power = 1.0;
};

// The settings the parameter laws give for a parameter store of 194 values.
VoiceSettings voiceSettingsFromParameters(const float* paramValues);

// True when a and b differ in a switch that cannot be smoothed and needs a voice crossfade.
bool voiceSettingsNeedCrossfade(const VoiceSettings& a, const VoiceSettings& b);

struct VoiceEnvelope {
    double value = 0.0;
    int stage = 0; // 0 idle, 1 attack, 2 hold, 3 decay
    bool lastGate = false;
};

// The monophonic voice: oscillator or noise, sine sub, four filter models blended by smoothed
// weights, two envelopes, LFO, glide, accent, VCA and low cut, computed at twice the sample rate.
// Callers write the settings through setSettings and the note inputs through the note methods
// below, then call renderSample once per output frame. Audio thread only; plain data, copied whole
// for crossfades. tests/reference/VoiceReference.h is the frame worked out plainly, for reading.
struct VoiceState {
    static constexpr double kMinRate = 1000.0;
    static constexpr double kMaxRate = 768000.0;
    static constexpr uint32_t kNoiseSeed = 0x2545F491u;

    const VoiceSettings& settings() const { return settings_; }
    // The values that follow from the settings alone are worked out again at the next frame.
    void setSettings(const VoiceSettings& s)
    {
        settings_ = s;
        derivedValid = false;
    }
    // The settings to change in place before the next frame, which works out what follows.
    VoiceSettings& editSettings()
    {
        derivedValid = false;
        return settings_;
    }

    VoiceEnvelope envI, envII;
    double sampleRate = 44100.0;
    bool smoothersReady = false;
    double leak1 = 0.0, leak2 = 0.0;
    bool routeReady = false;
    double subRoute = 0.0;
    double cutoffSmoothed = 0.0, resonanceSmoothed = 0.0;
    double svfIc1 = 0.0, svfIc2 = 0.0;
    double hpfSmoothed = 0.0, envModSmoothed = 0.0, lfoFilterSmoothed = 0.0, fmDepthSmoothed = 0.0,
           tuningSmoothed = 0.5, envPitchSmoothed = 0.0, lfoPitchSmoothed = 0.0, vibratoSmoothed = 0.0,
           subLevelSmoothed = 0.0;
    double modelWeights[4] = {0.0, 0.0, 0.0, 0.0};
    uint64_t noteStamps[128] = {}; // note counter at each held note's start, 0 when up
    double ladder[4] = {0.0, 0.0, 0.0, 0.0};
    uint64_t noteCounter = 0;
    uint32_t noiseState = kNoiseSeed;
    bool gate = false, retrigger = false, glide = false, slide = false;
    double subPhase = 0.0;
    double accentAmount = 0.0;
    double oscPhase = 0.0, lfoPhase = 0.0;
    double pitch = 60.0, targetPitch = 60.0;
    double noteTime = 0.0;
    double lowCutState = 0.0, vcaLevel = 0.0;
    // A slid note's accent reaches the VCA along a smoothstep from accentRampFrom over
    // accentRampLength frames, accentRampLeft of them still to go (0: accentAmount as it stands).
    double accentRampFrom = 0.0;
    int accentRampLeft = 0, accentRampLength = 1;

    // Sets the rate (clamped) and returns the running state to rest. The noise generator keeps
    // its sequence, and settings are left as they are.
    void reset(double rate);

    // One output sample; input feeds the "input" source, pitchFactor scales the frequency.
    float renderSample(double input, double pitchFactor);

    // --- Note inputs ---
    // Opens the gate on note (0..127) at velocity (0..127). glide: move the pitch from where it is
    // (with "Portamento" at 0.001 or more); otherwise it jumps. retrigger: restart both envelopes
    // and the vibrato delay. Clears the slide input. Out-of-range notes are ignored.
    void startNote(int note, int velocity, bool glide, bool retrigger);
    // A slid note: glides to note even when "Portamento" is 0 (60 ms time constant), no retrigger.
    // Nothing crossfades a slide, so a changed accent moves over the note crossfade's length.
    void slideToNote(int note, int velocity);
    // The keyboard's rule for a key press: legato while the gate is open, glide and retrigger as
    // "Porta Mode" (0..2) sets.
    void pressKey(int note, int velocity, int portaMode);
    // The keyboard's rule for a key release: back to the latest key still held (with glide, and a
    // retrigger when retriggerOnChange and the pitch changes), or the gate closes.
    void releaseKey(int note, bool retriggerOnChange);
    // Clears every held note and closes the gate.
    void releaseAll();
    // The most recently started note still held (lowest note on a tie), -1 when none.
    int latestHeldNote() const;

private:
    VoiceSettings settings_;

    // What the settings and the rate give, worked out when either changes rather than every frame.
    bool derivedValid = false;
    double octaves = 0.0, subFactor = 1.0, subStepMax = 0.0, lowestIncrement = 0.0, subTarget = 0.0, accentScale = 0.0;
    int model = 0;
    void refreshDerived();
    // The accent amount the VCA takes at this frame of a running accent ramp.
    double rampedAccentAmount() const;

    // Rate-dependent coefficients, recomputed when the rate changes.
    double coefRate = 0.0;
    double cK = 0.0, cM = 0.0, cL = 0.0, cV = 0.0;
    double subSampleSeconds = 0.0; // 1 / the voice's rate
    void updateRateCoefficients();

    // Coefficients that depend only on a setting (and the rate), recomputed when it changes.
    double lfoRateFor = std::numeric_limits<double>::quiet_NaN(), lfoIncrement = 0.0;
    struct EnvelopeCoefficients {
        double attackFor = std::numeric_limits<double>::quiet_NaN(), attackCoef = 0.0;
        double decayFor = std::numeric_limits<double>::quiet_NaN(), decayMul = 0.0;
    } envICoefs, envIICoefs;
    double portamentoFor = std::numeric_limits<double>::quiet_NaN(), glideCoef = 1.0;

    // The smoothers' targets (the model as a number for the four model weights, smoother 12), and
    // a bit for each smoother that the last frame left as it was with its target.
    static constexpr int kSmoothedCount = 13;
    uint32_t restingSmoothers = 0;
    double settledTargets[kSmoothedCount] = {};
    // The optional paths a frame runs (see choosePaths).
    struct Paths {
        bool svfHeard = true, pitchModulated = true, filterModulated = true;
    } paths;
    bool pathsValid = false, pathsMovedLastFrame = false;
    static constexpr uint32_t kPitchDepths = (1u << 5) | (1u << 6) | (1u << 7);
    static constexpr uint32_t kFilterDepths = (1u << 2) | (1u << 3);
    static constexpr uint32_t kPathSmoothers = kPitchDepths | kFilterDepths | (1u << 12);
    void choosePaths(uint32_t moving);

    static constexpr int kFramesPerFlush = 16;
    int framesSinceFlush = 0;
    static constexpr uint32_t kWeightsBit = 1u << (kSmoothedCount - 1);
    static double VoiceState::*const kSmoothedStates[kSmoothedCount - 1];
    struct MovingSmoothers {
        struct Entry {
            double* state;
            double target, coef, before;
            int index;
        } list[kSmoothedCount - 1];
        int count = 0;
        bool weights = false;
        double weightsBefore[4];
    };
    void keepSmoothed(uint32_t moving, MovingSmoothers& m);
    void stepSmoothers(const MovingSmoothers& m);
    void settleSmoothers(uint32_t moving, const MovingSmoothers& m);
    void updateEnvelopeCoefficients(EnvelopeCoefficients& c, double attack, double decay, double fs);

    // One frame is two sub-samples, each through the voice's signal path: modulation (LFO,
    // envelopes, glide), pitch, oscillator, cutoff, filter, VCA, low cut.
    struct FrameSetup {
        double envIAttackCoef, envIDecayMul, envIIAttackCoef, envIIDecayMul;
        double gateLevel, accentGain;
        uint32_t moving; // the smoothers that move this frame
        bool svfHeard, pitchModulated, filterModulated;
    };
    struct Sources {
        double inc, phase, blep, saw; // the oscillator's step, phase, edge correction and saw
        double source;                // what the settings send into the filter
        double sub;                   // the sine sub-oscillator at its level
        double square() const;
    };
    FrameSetup beginFrame(MovingSmoothers& movingSmoothers);
    double stepModulation(const FrameSetup& f);
    void stepPitch(double lfo, double pitchFactor, const FrameSetup& f);
    Sources stepOscillator(double input);
    void stepCutoff(const Sources& s, double lfo, const FrameSetup& f);
    double stepFilter(const Sources& s, const FrameSetup& f);
    double stepLadder(double in, double inScaled);
    double stepSvf(double shaped, double mix);
    double stepVca(double mix, double envIIValue, const FrameSetup& f);
    double lowCutCoefficient();
    double stepLowCut(double y, double coef);
    void endFrame(const FrameSetup& f, const MovingSmoothers& movingSmoothers);

    // Results of transcendental calls kept for as long as their arguments stay the same; each
    // is exactly what the call would return again. Compared against NaN to start empty.
    double ladderTanh[3] = {0.0, 0.0, 0.0}; // tanh of ladder[0..2] as they stand
    // The last stage as its step formed it, ladder[3] = base + gain x ladderTanh[2], so that the
    // feedback into the next step waits for the third stage's shaper only.
    double ladderOutBase = 0.0, ladderOutGain = 0.0;
    double semitonesFor = std::numeric_limits<double>::quiet_NaN(), pitchFactorFor = 0.0;
    double stepOf440Hz = 0.0;                      // the phase step of 440 Hz x pitchFactorFor at the voice rate
    double oscIncrement = 0.0, subIncrement = 0.0; // the oscillator's and the sub's phase steps at the voice rate
    double log2LowestCutoffRatio = 0.0, log2HighestCutoffRatio = 0.0;
    double cutoffOctavesFor = std::numeric_limits<double>::quiet_NaN(), ladderG = 0.0, svfG = 0.0;
    CutoffPosition cutoffAt{}; // where cutoffOctavesFor lies among the coefficient pieces
    bool svfGCurrent = false;  // whether svfG belongs to cutoffOctavesFor
    // The state-variable filter's coefficients, for the last cutoff coefficient and resonance.
    double svfGFor = std::numeric_limits<double>::quiet_NaN(), svfResonanceFor = 0.0;
    double svfK = 0.0, svfA1 = 0.0, svfA2 = 0.0, svfA3 = 0.0;
    double lowCutFor = std::numeric_limits<double>::quiet_NaN(), lowCutCoef = 0.0;
};

// The engine's crossfade between the live voice and a frozen copy of it, which declicks every
// discrete change: the first crossfaded frame repeats the previous output, and the step between
// the two voices fades out with the old voice along a smoothstep curve.
struct VoiceCrossfade {
    static constexpr double kSettingsFadeSeconds = 0.004;
    static constexpr double kNoteFadeSeconds = 0.004;
    static constexpr double kPlayModeFadeSeconds = 0.01;
    static constexpr double kPatternFadeSeconds = 0.02;

    int crossfadeCounter = 0;
    int crossfadeLength = 1;
    double lastVoiceOutput = 0.0;
    double declickOffset = 0.0;

    bool running() const { return crossfadeCounter > 0; }
    // Copies live into old and arms a fade of max(1, nearest(seconds x rate)) frames.
    void begin(const VoiceState& live, VoiceState& old, double seconds, double rate);
    double render(VoiceState& live, VoiceState& old, double input, double pitchFactor);
    // Writes next into the live voice. With declick set, a changed switch first makes the live
    // voice, still on its previous settings, the old voice of a crossfade of kSettingsFadeSeconds.
    void applySettings(VoiceState& live, VoiceState& old, const VoiceSettings& next, bool declick, double rate);
    void reset()
    {
        crossfadeCounter = 0;
        lastVoiceOutput = 0.0;
        declickOffset = 0.0;
    }
};

} // namespace r7qx
