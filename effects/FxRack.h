#pragma once

#include "effects/Flanger.h"
#include "effects/Reverb2.h"
#include "effects/StereoChorus.h"
#include "effects/TempoDelay.h"
#include "params/ParamTable.h"

namespace r7qx {

// Effect types a rack slot can run; the editor shows the names in capitals.
enum FxType { FxOff = 0, FxDelay = 1, FxPhaser = 2, FxSynthVerb = 3, FxChorus = 4, FxFlanger = 5 };

// One channel of the rack's six-stage phaser (tests/reference/PhaserReference.h: one frame, for
// reading).
struct PhaserChannel {
    struct Stage {
        float coefficient = 0.0f;
        float state = 0.0f;
    };
    static constexpr int kStages = 6;
    Stage stages[kStages];
    float sweepMin = 440.0f / 22050.0f; // fractions of the Nyquist frequency
    float sweepMax = 1600.0f / 22050.0f;
    float feedback = 0.7f;
    float lfoPhase = 0.0f;                           // radians
    float lfoIncrement = 0.5f * 6.28318f / 44100.0f; // radians per sample
    float depth = 1.0f;
    float feedbackState = 0.0f;
    double sampleRate = 44100.0;

    // Back to rest at the rate, sweeping 440 to 1600 Hz at 0.5 Hz.
    void reset(double rate);
    // In place, single precision; mix 0 passes the input.
    void process(float* x, int n, float mix);
    // sin(phase) for the LFO's phases (0 to a little past 2 pi; any phase from -2 pi on), within
    // 3e-7 of the exact sine.
    static float lfoSine(float phase);
    // Two channels at once (the second may be null): the same as process on each.
    static void processPair(PhaserChannel& first, float* x, PhaserChannel* second, float* x2, int n, float mix);

private:
    static constexpr int kSweepSpan = 64; // coefficients formed at a time
    static bool sameChainState(const PhaserChannel& a, const PhaserChannel& b);
    void sweep(float* coefficients, int count);
    void finishSpan(const float* state, float u, float a);
};

// One rack slot: every effect type lives here; only the selected one runs.
struct FxUnit {
    static constexpr int kBlock = 256;

    PhaserChannel phaser[2];
    Reverb2 reverb{Reverb2::NoMemoryYet{}}; // its memory comes with setSampleRate
    StereoChorus chorus;
    Flanger flanger;
    TempoDelay delay;
    float dryLeft[kBlock] = {};
    float dryRight[kBlock] = {};
    float monoRight[kBlock] = {}; // the right channel made from the left one in mono
    double fadeGain = 0.0;        // bypass fade, 0..1
    int type = FxOff;             // what the slot ran last
    // The knobs (mix, time, feedback, tone, width) the reverb was last set from, once set.
    float reverbKnobs[5] = {};
    bool reverbKnobsSet = false;
};

// The last effect stage: three slots in series, each running one type, a type
// running in one slot at a time. A DELAY in the first slot is the engine's main delay.
class FxRack {
public:
    static constexpr int kSlots = 3;
    static constexpr int kTypeCount = 6;
    static constexpr int kFirstSlotParam = pid::Fx1Type;
    static constexpr int kParamsPerSlot = pid::Fx2Type - pid::Fx1Type;
    static constexpr int kMainDelayOnParam = pid::Delay;
    static constexpr double kBypassFadeSeconds = 0.01;

    // Offsets of a slot's parameters from its first id.
    enum SlotParam { Type = 0, Bypass, Mix, TimeRateSize, FeedbackDepth, ToneDelay, Width, DelaySync, PingPong };

    FxRack() = default;
    FxRack(const FxRack&) = delete;
    FxRack& operator=(const FxRack&) = delete;

    // Returns every slot to idle and re-rates all effects.
    void setSampleRate(double rate);
    // In place on io[0] (and io[1] in stereo). params holds the 194 normalized values;
    // tempo in beats per minute.
    void process(float** io, int n, int channels, const float* params, TempoDelay& mainDelay, double tempo);

    // The type a slot's Type value selects, 0..5.
    static int typeFromValue(float v);

    FxUnit units[kSlots];
    double sampleRate = 44100.0;

private:
    void selectType(FxUnit& unit, int type);
    void applyKnobs(FxUnit& unit, int slot, int type, const float* p, double tempo);
    void runEffect(FxUnit& unit, int slot, int type, float* l, float* r, int frames, const float* p,
                   TempoDelay& mainDelay);
};

} // namespace r7qx
