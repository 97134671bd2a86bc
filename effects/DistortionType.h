#pragma once

#include <cmath>

namespace r7qx {

// The eight distortion types, in the order of the "Disto Select" list.
enum class DistortionType : int {
    Overdrive = 0, // OverdriveModel
    Clipper = 1,   // ClipperModel, 4x
    Valve = 2,     // ValveModel, 4x
    Crunch = 3,    // CrunchModel, 4x
    BitReduce = 4, // BitReduceModel
    Fuzz = 5,      // Fuzz
    RageClip = 6,  // RageClipModel, 4x
    SinRemap = 7,  // SinRemapModel
};
constexpr int kDistortionTypeCount = 8;

// Normalized control values reach the models limited to 0..1 (NaN gives 0), so that a
// damaged stored value can never drive a law outside the range it was made for.
inline float clampUnit(float v)
{
    if (!(v >= 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// A rate in whole hertz for the models that take one (any value a host might pass converts
// safely; below 1 Hz, and NaN, give 0).
inline int wholeHertz(double sampleRate)
{
    if (sampleRate >= 2147483647.0)
        return 2147483647;
    return sampleRate >= 1.0 ? int(sampleRate) : 0;
}

// Zero-aware sign: silence stays silence.
inline double signOf(double v)
{
    return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

} // namespace r7qx
