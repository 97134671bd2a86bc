#pragma once

namespace r7qx {

// Six doubles of filter memory, cleared together; the cascade uses the first three.
struct FilterState {
    double z[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

inline void clearFilterState(FilterState& state)
{
    for (double& v : state.z)
        v = 0.0;
}

// Third-order high-pass made of three one-pole stages.
class OnePoleCascade {
public:
    // g: one-pole coefficient 0..1. The output is clamped to [-1, 1]; the states
    // keep their unclamped values.
    static double highPassClipped(FilterState& state, double g, double x);
};

} // namespace r7qx
