#pragma once

namespace r7qx {

// Hard gate-clipper, run at 4x: the amplified signal decides whether the output is
// clipped to the threshold, but small signals pass unamplified, so the output jumps
// at the threshold.
class CrunchModel {
public:
    CrunchModel() = default;

    // A memoryless curve: no rate to take and no state to clear.
    void prepare(double /*sampleRate*/) {}
    void reset() {}
    void setDrive(float v);     // "Disto Param1": drive = 0.3 v + 0.11
    void setThreshold(float v); // "Disto Param2": threshold = 0.4 v + 0.2
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
    bool isOversampled() const { return oversampled; }

    float getDrive() const { return drive; }
    float getThreshold() const { return threshold; }

private:
    bool oversampled = true;
    float drive = 0.11f;
    float threshold = 0.25f;
    float level = 0.5f;
};

} // namespace r7qx
