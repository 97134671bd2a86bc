#pragma once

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

    // Clears the lines and the LFO and returns the parameters to their defaults.
    void setSampleRate(double rate);
    // 0 rate, 1 range, 2 mix, 3 feedback, 4 sweep share; others and non-finite ignored.
    void setParam(int index, float v);
    void process(float* in[2], float* out[2], int n);

    float lfoIncrement = 0.0f; // phase step per sample; the phase runs from -1 to 1
    float sweepDepth = 0.0f;   // samples swept
    float wet = 0.0f;
    float dry = 1.0f;
    float feedback = 0.0f;
    float sweepOffset = 0.0f; // samples not swept
    float lfoPhase = 0.0f;
    float feedbackLeft = 0.0f;
    float feedbackRight = 0.0f;
    std::vector<float> lineLeft, lineRight;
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
};

} // namespace r7qx
