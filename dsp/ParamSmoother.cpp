/*
 * Sets up a one-pole smoother from a time in ms and fills buffers with its steps toward a target.
 */
#include "dsp/ParamSmoother.h"

#include <cmath>

namespace r7qx {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kLargestBelowOne = 0.99999994f; // nextafter(1.0f, 0.0f)
} // namespace

void ParamSmoother::setup(float ms, float sampleRate)
{
    const float periodSamples = ms * 0.001f * sampleRate;
    float coeff = 0.0f;
    if (periodSamples > 0.0f && std::isfinite(periodSamples)) {
        // 10 ms at 48 kHz gives 480 samples and a coefficient of about 0.987; a zero, negative or
        // non-finite period leaves the coefficient at 0.
        coeff = std::exp(-kTwoPi / periodSamples);
        if (!(coeff >= 0.0f))
            coeff = 0.0f;
        if (coeff > kLargestBelowOne) // a huge rate would otherwise freeze the smoother at 1
            coeff = kLargestBelowOne;
    }
    a = coeff;
    b = 1.0f - a;
    z = 0.0f;
}

void ParamSmoother::fill(float target, float* out, int n)
{
    for (int i = 0; i < n; ++i) {
        const float before = z;
        out[i] = next(target);
        // Once a step leaves z unchanged, the rest of out is filled with z without further steps.
        if (z == before) {
            for (++i; i < n; ++i)
                out[i] = z;
            return;
        }
    }
}

} // namespace r7qx
