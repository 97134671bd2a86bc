#pragma once

#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"

#include <limits>

namespace r7qx {

// "Clip Inferno", run at 4x: a high-passed hard clipper followed by a diode-clipper tone
// network (a discretised analog stage with two diode curves), in double precision.
// tests/reference/ClipperReference.h is the same model one sample at a time, for reading.
class ClipperModel {
public:
    ClipperModel() { reset(); }

    // The base rate (whole hertz); the model runs at 4x of it. The tone network keeps its state.
    void prepare(double sampleRate);
    void reset();           // zeroes the filter and tone-network states
    void setDrive(float v); // "Disto Param1"
    void setTone(float v);  // "Disto Param2"
    // stepControls: whether the drive and tone smoothers take their once-a-chunk step (false for
    // the rest of a chunk that a block boundary split).
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

    // The tone network's two diode curves, one value, and a span in place (two at a time; the
    // same values bit for bit).
    static double feedForwardDiode(double u);
    static void feedForwardDiodes(double* values, int n);
    static double outputDiode(double m);
    static void outputDiodes(double* values, int n);

private:
    struct ClipTerms {
        double g;   // high-pass coefficient
        float gain; // drive into the clipper
    };
    ClipTerms clipTerms(bool stepControls);
    // The clipper and the tone network over a call; tInput and gainInput are what the smoothed
    // tone and output gain step toward, times their step share.
    void clipAndTone(float* buffer, int n, const ClipTerms& clip, double tInput, double gainInput);
    void flushDenormals();

    bool oversampled = true;
    int rate = 44100;
    float drive = 0.0f;
    float tone = 0.0f;
    // The output gain of the tone it was worked out for (none yet: not a number).
    float outGainTone = std::numeric_limits<float>::quiet_NaN();
    double outGain = 0.0;
    float level = 0.25f;
    float preFilter = 0.25f;
    FilterState preFilterState;

    // Tone network states.
    double a = 0.0, t = 0.0, e1 = 0.0, e2 = 0.0, fPrev = 0.0, p = 0.0, z = 0.0, y1 = 0.0, y2 = 0.0, o = 0.0, gS = 0.0;

    ParamSmoother driveSmoother{4.0f, 44100.0f};
    ParamSmoother toneSmoother{4.0f, 44100.0f};
};

} // namespace r7qx
