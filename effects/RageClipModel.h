#pragma once

#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// "RageClip", run at 4x: high-passed, amplified up to 100x into a rational tanh and a
// hard clip.
class RageClipModel {
public:
    RageClipModel() = default;

    void prepare(double sampleRate); // the base rate; also clears the input filter
    void reset();                    // clears the input filter; the rate and controls stay
    void setDrive(float v);          // "Disto Param1"
    void setPreFilter(float v);      // "Disto Param2": high-pass corner
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

    double getPreFilterCoefficient() const { return preFilterCoefficient; }

private:
    double rate = 44100.0;
    bool oversampled = true;
    float level = 0.25f;
    float drive = 0.5f;
    double preFilterCoefficient = 0.0035756751894950867; // "Disto Param2" 0.075
    ParamSmoother driveSmoother{4.0f, 44100.0f};
    FilterState preFilterState;
};

} // namespace r7qx
