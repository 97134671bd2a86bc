#pragma once

// The four-band fuzz one input frame at a time, written for reading: the form effects/FuzzEq.cpp
// computes a chunk at a time, the bands side by side and four values at once. It reads the
// designed filters and the taps from a FuzzEq, so both run the same design.

#include "effects/FuzzEq.h"

#include <cmath>

namespace r7qx::reference {

class FuzzEqPlain {
public:
    // The taps, band filters and settings of `design`, whose filters must be designed (a first
    // call of process) and at rest.
    explicit FuzzEqPlain(const FuzzEq& design) : fuzz(design) {}

    float step(float in)
    {
        constexpr int kFactor = FuzzEq::kFactor;
        constexpr int kTaps = FuzzEq::kFirTaps;
        // Eight times the rate: phase q of the frame sums taps q, q + 8, ... over the newest inputs.
        for (int j = kFactor - 1; j > 0; --j)
            scaled[j] = scaled[j - 1];
        scaled[0] = in * (fuzz.inputGain * fuzz.bandDrive);
        float bandSums[kFactor];
        for (int q = 0; q < kFactor; ++q) {
            float up = 0.0f;
            for (int j = 0; j < kFactor; ++j)
                up += fuzz.upsampler.taps[kFactor * j + q] * scaled[j];
            // Each band: its biquad, then its own soft saturator s (3 + c) k / (|s| c + pi).
            float sum = 0.0f;
            for (int k = 0; k < FuzzEq::kBandCount; ++k) {
                Biquad& b = fuzz.bands[k];
                const double x = up;
                const double ff = b.b0 * x + b.b1 * b.x1 + b.b2 * b.x2;
                const double y = (ff - b.a2 * b.y2) - b.a1 * b.y1;
                b.x2 = b.x1;
                b.x1 = x;
                b.y2 = b.y1;
                b.y1 = y;
                const float s = static_cast<float>(y);
                const float drive = 150.0f * fuzz.shape[k];
                const float numerator = static_cast<float>(static_cast<double>(3.0f + drive) * 0.3490658654106988);
                const float v = s * numerator / (std::fabs(s) * drive + 3.1415927f);
                sum = k == 0 ? v : sum + v;
            }
            bandSums[q] = sum;
        }
        // Back to the rate: the low-pass taps over the band sums, tap k on the sum k places before
        // this frame's first.
        for (int j = kTaps + kFactor - 2; j >= kFactor; --j)
            history[j] = history[j - kFactor];
        for (int q = 0; q < kFactor; ++q)
            history[kFactor - 1 - q] = bandSums[q];
        float acc = 0.0f;
        for (int k = 0; k < kTaps; ++k)
            acc += fuzz.downsampler.taps[k] * history[kFactor - 1 + k];
        return acc * fuzz.wetGain + in * (fuzz.inputGain * fuzz.dryGain);
    }

private:
    FuzzEq fuzz;
    float scaled[FuzzEq::kFactor] = {};                         // the newest scaled input first
    float history[FuzzEq::kFirTaps + FuzzEq::kFactor - 1] = {}; // the band sums, the newest first
};

} // namespace r7qx::reference
