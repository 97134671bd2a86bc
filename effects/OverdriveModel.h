#pragma once

#include "effects/DistortionType.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// Soft overdrive with a dry/wet mix, at the base rate.
class OverdriveModel {
public:
    OverdriveModel() = default;

    // The model's laws do not hang on the rate: nothing to take.
    void prepare(double /*sampleRate*/) {}
    // Clears the gain's glide; the controls stay.
    void reset() { gainState = 0.0; }
    void setDrive(float v) { drive = clampUnit(v); } // "Disto Param1"
    void setMix(float v) { mix = clampUnit(v); }     // "Disto Param2"; 0 passes the input
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

private:
    bool oversampled = false;
    float drive = 0.0f;
    float mix = 1.0f;
    double gainState = 0.0;
    ParamSmoother driveSmoother{4.0f, 44100.0f};
    ParamSmoother mixSmoother{4.0f, 44100.0f};
};

} // namespace r7qx
