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

    void setSampleRate(int rate); // the base rate; the smoother runs at the model's rate
    void setDrive(float v);       // "Disto Param1"; "Disto Param2" has no effect
    // stepControls as for the clipper: false for the rest of a split chunk.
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
