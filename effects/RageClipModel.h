#pragma once

#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// "RageClip", run at 4x: high-passed, amplified up to 100x into a rational tanh and a
// hard clip.
class RageClipModel {
public:
    RageClipModel() = default;

    void setSampleRate(double rate); // the base rate; also clears the input filter
    void setDrive(float v);          // "Disto Param1"
    void setPreFilter(float v);      // "Disto Param2": high-pass corner
    void process(float* buffer, int n);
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
