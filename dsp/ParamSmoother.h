#pragma once

namespace r7qx {

// One-pole glide of a value toward a target. The time in milliseconds is the
// period of the corner frequency (1000 / ms Hz), so the time constant is ms / 2 pi.
class ParamSmoother {
public:
    ParamSmoother(float ms = 10.0f, float sampleRate = 44100.0f) { setup(ms, sampleRate); }

    // Restarts from 0. Any rate or time a host or owner passes gives a stable
    // coefficient in [0, 1): a non-positive or non-finite period passes the target through.
    void setup(float ms, float sampleRate);

    float next(float target)
    {
        z = a * z + b * target;
        // Decaying toward 0 would otherwise run into denormals.
        if (z < kTiny && z > -kTiny)
            z = 0.0f;
        return z;
    }

    // out[i] = next(target) for i = 0 .. n - 1. A step that leaves z as it was leaves it there
    // for good (the step depends on z and the target alone), so the rest is a plain fill. Out of
    // line: the effects fill several spans a block, and one copy of the code serves them all.
    void fill(float target, float* out, int n);

    // True when next(target) would return the current value unchanged.
    bool settledAt(float target) const
    {
        float t = a * z + b * target;
        if (t < kTiny && t > -kTiny)
            t = 0.0f;
        return t == z;
    }

    float a = 0.0f; // feedback coefficient
    float b = 1.0f; // input coefficient, 1 - a
    float z = 0.0f; // current output

private:
    static constexpr float kTiny = 1.0e-30f;
};

} // namespace r7qx
