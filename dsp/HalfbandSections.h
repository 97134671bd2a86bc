#pragma once

// Inline allpass sections shared by the 4x up- and downsampler.

#include "dsp/HalfbandDesigner.h"

#include <emmintrin.h>

namespace r7qx::halfband {

// First-order allpass in the polyphase branch: y = (x - y1) c + x1.
inline float allpass(float x, float c, float& x1, float& y1)
{
    const float y = (x - y1) * c + x1;
    x1 = x;
    y1 = y;
    return y;
}

// The gentle stage with its states held in locals (registers) between load() and store(): the
// caller's output may be any float array, so states kept in the channel record would be stored
// and read back on every sample.
struct GentleLocal {
    static constexpr int n = HalfbandChannelState::kGentleCount;
    float c[n], x1[n], y1[n];

    void load(const HalfbandChannelState& s)
    {
        for (int k = 0; k < n; ++k) {
            c[k] = s.coefsB[k];
            x1[k] = s.stateB[k];
            y1[k] = s.stateB[n + k];
        }
    }
    void store(HalfbandChannelState& s) const
    {
        for (int k = 0; k < n; ++k) {
            s.stateB[k] = x1[k];
            s.stateB[n + k] = y1[k];
        }
    }
    float branch0(float x)
    {
        x = allpass(x, c[0], x1[0], y1[0]);
        return allpass(x, c[2], x1[2], y1[2]);
    }
    float branch1(float x) { return allpass(x, c[1], x1[1], y1[1]); }
};

// The steep stage's two branches side by side in the low two lanes of a vector: section j of
// branch 0 in lane 0, of branch 1 in lane 1 (coefficients 2j and 2j + 1). Each lane does the
// arithmetic of allpass() in the same order, so the values are the same bit for bit. The states
// live in registers between load() and store().
struct SteepPair {
    static constexpr int kSections = HalfbandChannelState::kSteepCount / 2;
    __m128 c[kSections], x1[kSections], y1[kSections];

    static __m128 loadPair(const float* v) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(v))); }
    static void storePair(float* v, __m128 x) { _mm_store_sd(reinterpret_cast<double*>(v), _mm_castps_pd(x)); }

    void load(const HalfbandChannelState& s)
    {
        constexpr int n = HalfbandChannelState::kSteepCount;
        for (int j = 0; j < kSections; ++j) {
            c[j] = loadPair(s.coefsA + 2 * j);
            x1[j] = loadPair(s.stateA + 2 * j);
            y1[j] = loadPair(s.stateA + n + 2 * j);
        }
    }
    void store(HalfbandChannelState& s) const
    {
        constexpr int n = HalfbandChannelState::kSteepCount;
        for (int j = 0; j < kSections; ++j) {
            storePair(s.stateA + 2 * j, x1[j]);
            storePair(s.stateA + n + 2 * j, y1[j]);
        }
    }
    // Lane 0 runs branch 0 on lane 0 of x, lane 1 branch 1 on lane 1.
    __m128 process(__m128 x)
    {
        for (int j = 0; j < kSections; ++j) {
            const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, y1[j]), c[j]), x1[j]);
            x1[j] = x;
            y1[j] = y;
            x = y;
        }
        return x;
    }
};

} // namespace r7qx::halfband
