#pragma once

#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// "Brutal Bill", at the base rate: the high-passed input folds through a sine table, one
// period per 1/gain of amplitude; the level drops as the drive rises.
class SinRemapModel {
public:
    static constexpr int kSinePeriod = 8192;
    static constexpr int kSineTableSize = 8448;

    SinRemapModel() = default;

    // The base rate. The high-pass corner set by "Disto Param2" is kept, and so is the input
    // filter's state.
    void prepare(double sampleRate);
    // Clears the input filter; the rate and controls stay.
    void reset();
    void setDrive(float v);     // "Disto Param1"
    void setPreFilter(float v); // "Disto Param2": high-pass corner, single precision
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

    double getPreFilterCoefficient() const { return preFilterCoefficient; }

private:
    double rate = 44100.0;
    float drive = 0.0f;
    ParamSmoother driveSmoother{4.0f, 44100.0f};
    FilterState preFilterState;
    double preFilterCoefficient = 0.0017006749985739589; // "Disto Param2" 0
    double rateRatio = 1.0;
    bool oversampled = false;
    float gain = 0.125f;
};

} // namespace r7qx
