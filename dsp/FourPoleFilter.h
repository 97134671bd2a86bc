#pragma once

#include <cstdint>

namespace r7qx {

// Resonant four-pole filter in single precision. The coefficients follow the
// cutoff and resonance given at every call, so it can be swept per sample.
class FourPoleFilter {
public:
    enum Mode { LowPass = 1, HighPass = 2, BandPass = 3, Notch = 4 };

    // cutoff: normalized coefficient 0..1; resonance 0..1. Unknown modes return 0
    // but still advance the state.
    float process(int mode, float x, float cutoff, float resonance);
    void clear() { x1 = y1 = y2 = y3 = y4 = 0.0f; }

    float x1 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float y3 = 0.0f;
    float y4 = 0.0f;

    // The tiny noise term keeps the feedback loop out of denormals. Each filter has
    // its own generator: the C library's rand() locks and is reseeded elsewhere.
    uint32_t noiseState = 0x9E3779B9u;

    // 0 .. 2^31 - 1, the range of the C library's rand().
    int32_t nextNoise()
    {
        uint32_t s = noiseState;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        noiseState = s;
        return static_cast<int32_t>(s >> 1);
    }
};

} // namespace r7qx
