/*
 * Drives one channel through a high-pass, a gain set by the smoothed drive, a rational tanh and a
 * clamp to ±0.8, then scales by level.
 */
#include "effects/RageClipModel.h"

#include <algorithm>
#include <cmath>

#include "effects/DistortionType.h"

namespace r7qx {

namespace {

// Rational approximation of tanh.
inline double rationalTanh(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    const double num =
        ((0.88080249764587 * ax + 0.940350192593669) * x2 + 2.42262961841169 * ax + 2.39304178773957) * x;
    const double den = std::fabs(0.876604976262445 * x * ax + x) * (x2 + 2.36431790907668) + 2.39707251423435;
    return num / den;
}

} // namespace

void RageClipModel::prepare(double sampleRate)
{
    // A rate of zero or below falls back to 44100 Hz.
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    driveSmoother.setup(40.0f, float(rate));
    reset();
}

void RageClipModel::reset()
{
    clearFilterState(preFilterState);
}

void RageClipModel::setDrive(float v)
{
    drive = clampUnit(v);
}

void RageClipModel::setPreFilter(float v)
{
    // Spans about 0.0017 to 0.0267; 0.075 gives the default 0.0035757.
    preFilterCoefficient = 0.025 * double(clampUnit(v)) + 0.001700675;
}

void RageClipModel::process(float* buffer, int n, bool /*stepControls*/)
{
    const double runRate = oversampled ? 4.0 * rate : rate;
    // Scaled so the corner holds at the 4x run rate.
    const double g = std::min(1.0, preFilterCoefficient * 44100.0 / runRate);
    for (int i = 0; i < n; ++i) {
        const float d = driveSmoother.next(drive);
        // Gain never drops below 4; drive under 0.04 gives that floor.
        const float h =
            float(OnePoleCascade::highPassClipped(preFilterState, g, buffer[i])) * std::max(4.0f, 100.0f * d);
        const double y = std::clamp(rationalTanh(h), -0.8, 0.8) * level;
        buffer[i] = float(y);
    }
}

} // namespace r7qx
