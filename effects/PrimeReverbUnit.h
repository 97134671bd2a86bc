#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/FloatLines.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// Slow random ramp between 0 and 1 (each ramp lasts a random 22188 to 44955
// samples), smoothed; modulates a comb's delay length. Its seed alone also
// serves as the dither generator of the reverb unit.
struct RandomRamp {
    uint32_t seed = 1;
    float phase = 0.0f;
    float increment = 1.0f / 22188.0f;
    float smoothed = 0.0f;
    int hold = 5000;
    float mix = 1.0f / 5001.0f;

    float next();
};

// Delay line of prime length (pre-delay and combs).
struct PrimeLine {
    int length = 0;
    FloatLine buffer; // in the reverb's line block
    int writeIndex = 0;
    int readIndex[2] = {0, 0};
    float interpolationState = 0.0f; // last output of the fractional reader
    RandomRamp ramp;                 // used by the combs only
};

struct PrimeAllpass {
    float timeMs = 0.0f;
    float gain = 0.68f;
    FloatLine buffer; // in the reverb's line block
    int length = 0;
    int index = 0;
};

// Two cascaded first-order low-pass sections on one coefficient.
struct PrimeInputFilter {
    float cachedCoefficient = -1.0f; // forces the first computation
    float scale = 1.0f;              // keeps the corner where it is at 44100 Hz
    float k1 = 0.0f, k2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, xPrev = 0.0f, y1Prev = 0.0f;

    float process(float x, float coefficient);
    void clear() { y1 = y2 = xPrev = y1Prev = 0.0f; }
};

// Stereo reverb core: a band-limited mono feed into four pairs of randomly
// modulated combs of prime lengths, then five allpasses per channel.
class PrimeReverb {
public:
    static constexpr int kTimeCount = 8;
    static constexpr int kCombPairs = 4;
    static constexpr int kAllpassCount = 5;

    explicit PrimeReverb(int sampleRate = 44100);
    // A core without lines (none of its memory made yet): it has no memory and passes nothing.
    struct NoMemoryYet {};
    explicit PrimeReverb(NoMemoryYet) {}

    void clear();
    // The same, a bounded piece at a time (see clearSpansStep); true when done.
    bool clearStep(size_t& cursor, size_t budget);
    // The floats clearStep zeroes in all.
    size_t clearSize() const;
    void processSample(float& left, float& right);

    float times[kTimeCount] = {};
    PrimeLine preDelay;
    PrimeLine combLeft[kCombPairs], combRight[kCombPairs];
    PrimeAllpass allpassLeft[kAllpassCount], allpassRight[kAllpassCount];
    PrimeInputFilter lowpassA, lowpassB;
    float decay = 0.5f;
    float hicutCoefficient = 1.0f;
    float locutCoefficient = 0.0f;
    // Whether every line has its memory; a reverb without passes the signal on as it is.
    bool hasMemory() const { return !memory_.empty(); }

private:
    FloatLineBlock memory_; // every line, zeroed, in one block
    void clearStates();
};

// Smallest m >= n that has no divisor from 2 up to sqrt(m) (n itself below 4).
int nextPrime(int n);

// The slot effect "prime reverb": dithered input, the reverb core, a width
// matrix and smoothed dry and wet gains.
class PrimeReverbUnit {
public:
    static constexpr float kSmoothingMs = 30.0f;
    enum Param { kDry, kWet, kSize, kLocut, kHicut, kParamCount };

    explicit PrimeReverbUnit(float sampleRate = 44100.0f);
    // Its memory comes with the first prepare; until then the unit passes the signal on.
    explicit PrimeReverbUnit(PrimeReverb::NoMemoryYet);
    bool hasMemory() const { return core.hasMemory(); }

    // Rebuilds the core for the rate (the tail is lost) and re-applies the shape.
    void prepare(double sampleRate, int /*maxBlock*/) { setSampleRate(static_cast<float>(sampleRate)); }
    void setSampleRate(float sampleRate);
    // Silences the tail, keeps the settings.
    void reset() { clear(); }

    // Normalized 0..1; non-finite values are ignored.
    void setDry(float v) { setParam(kDry, v); }
    void setWet(float v) { setParam(kWet, v); }
    void setSize(float v) { setParam(kSize, v); }
    void setLocut(float v) { setParam(kLocut, v); }
    void setHicut(float v) { setParam(kHicut, v); }
    // The same by Param index (tables of settings); other indexes are ignored.
    void setParam(int index, float v);

    void clear() { core.clear(); }
    bool clearStep(size_t& cursor, size_t budget) { return core.clearStep(cursor, budget); }
    size_t clearSize() const { return core.clearSize(); }
    // In place on io[0] and, with two channels, io[1]; one channel (or io[1] equal to io[0])
    // gets the right result.
    void process(float* const* io, int channels, int frames)
    {
        if (io && io[0] && channels >= 1)
            process(io[0], channels > 1 && io[1] ? io[1] : io[0], frames);
    }

    // (20^v - 1) / 19: maps 0..1 onto 0..1 with most of the travel at the top.
    static float expLaw(float v);

    PrimeReverb core;
    RandomRamp noise;
    float dry = 1.0f;
    float wet = 0.18274f;
    float size = 0.66f;
    float locut = 0.85f;
    float hicut = 0.15f;
    float width = 1.0f;
    ParamSmoother drySmoother{kSmoothingMs, 44100.0f};
    ParamSmoother wetSmoother{kSmoothingMs, 44100.0f};

private:
    // The rest of a rate change once the core is built for it.
    void takeRate(float sampleRate);
    void process(float* left, float* right, int n);
    void applyShape();
};

} // namespace r7qx
