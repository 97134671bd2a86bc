#pragma once

#include "dsp/FloatLines.h"
#include "dsp/ParamSmoother.h"

#include <vector>

namespace r7qx {

// Flanger: a short delay swept by a parabolic LFO, with negative feedback. Its
// delay lengths are in samples and do not scale with the sample rate.
class Flanger {
public:
    static constexpr int kLineLength = 2048;
    static constexpr int kParamCount = 5;

    Flanger();
    Flanger(const Flanger&) = delete;
    Flanger& operator=(const Flanger&) = delete;

    enum Param { kRate, kRange, kMix, kFeedback, kSweepShare };

    // Takes the rate, clears the lines and the LFO and returns the parameters to their
    // defaults. Never allocates.
    void prepare(double sampleRate, int maxBlock);
    // Clears the lines and the LFO; keeps the rate and the parameters.
    void reset();

    // Normalized 0..1; non-finite values are ignored.
    void setRate(float v) { setParam(kRate, v); }
    void setRange(float v) { setParam(kRange, v); }
    void setMix(float v) { setParam(kMix, v); }
    void setFeedback(float v) { setParam(kFeedback, v); }
    void setSweepShare(float v) { setParam(kSweepShare, v); }
    // The same by Param index (tables of settings); other indexes are ignored.
    void setParam(int index, float v);

    // In place on io[0] and, with two channels, io[1]; one channel runs as both.
    void process(float* const* io, int channels, int frames);

    float lfoIncrement = 0.0f; // phase step per sample; the phase runs from -1 to 1
    float sweepDepth = 0.0f;   // samples swept
    float wet = 0.0f;
    float dry = 1.0f;
    float feedback = 0.0f;
    float sweepOffset = 0.0f; // samples not swept
    float lfoPhase = 0.0f;
    float feedbackLeft = 0.0f;
    float feedbackRight = 0.0f;
    FloatLine lineLeft, lineRight; // in `lines`
    bool linesWritten = false;     // since they were last zero
    int writeIndex = 0;
    double sampleRate = 44100.0;
    float params[kParamCount] = {0.2f, 0.1f, 0.47f, 0.9f, 1.0f};
    ParamSmoother incrementSmoother{4.0f, 44100.0f};
    ParamSmoother depthSmoother{4.0f, 44100.0f};
    ParamSmoother offsetSmoother{4.0f, 44100.0f};
    ParamSmoother feedbackSmoother{4.0f, 44100.0f};
    ParamSmoother drySmoother{4.0f, 44100.0f};
    ParamSmoother wetSmoother{4.0f, 44100.0f};

private:
    void updateDerived();
    FloatLineBlock lines;
};

} // namespace r7qx
