#pragma once

#include "dsp/ParamSmoother.h"

namespace r7qx {

// "Hot Valve", run at 4x: an asymmetric exponential tube curve, 3 to 35 dB of drive with
// the output trimmed as the drive rises.
class ValveModel {
public:
    // The curve grows exponentially on one side beyond full scale; its input is limited
    // here (12 dB above full scale), which keeps every exponential finite.
    static constexpr double kInputLimit = 4.0;

    ValveModel() = default;

    // The base rate (whole hertz; the smoother runs at the model's rate). The curve's glides keep
    // their state.
    void prepare(double sampleRate);
    // Clears the curve's glides; the rate and the control stay.
    void reset()
    {
        driveDbState = 0.0;
        biasState = 0.0;
    }
    void setDrive(float v); // "Disto Param1"; "Disto Param2" has no effect
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

private:
    bool oversampled = true;
    float outputGain = 1.0f;
    float drive = 0.0f;
    float bias = 0.0f; // fixed: the two half-waves are shaped differently
    ParamSmoother driveSmoother{4.0f, 44100.0f};
    double driveDbState = 0.0;
    double biasState = 0.0;
};

} // namespace r7qx
