#pragma once

// The 4x up- and downsampler one base-rate sample at a time, written for reading: the forms
// dsp/Upsampler4x.cpp and dsp/Downsampler4x.cpp compute with the steep stage's two branches
// side by side and the states held in registers.

#include "dsp/HalfbandSections.h"

namespace r7qx::reference {

// Steep stage branch (0 or 1): its four sections use coefficients branch, branch + 2, ...
inline float steepBranch(HalfbandChannelState& s, int branch, float x)
{
    constexpr int n = HalfbandChannelState::kSteepCount;
    for (int k = branch; k < n; k += 2)
        x = halfband::allpass(x, s.coefsA[k], s.stateA[k], s.stateA[n + k]);
    return x;
}

// Gentle stage: branch 0 has coefficients 0 and 2, branch 1 coefficient 1.
inline float gentleBranch0(HalfbandChannelState& s, float x)
{
    constexpr int n = HalfbandChannelState::kGentleCount;
    x = halfband::allpass(x, s.coefsB[0], s.stateB[0], s.stateB[n + 0]);
    return halfband::allpass(x, s.coefsB[2], s.stateB[2], s.stateB[n + 2]);
}

inline float gentleBranch1(HalfbandChannelState& s, float x)
{
    constexpr int n = HalfbandChannelState::kGentleCount;
    return halfband::allpass(x, s.coefsB[1], s.stateB[1], s.stateB[n + 1]);
}

// One input sample to four: the steep stage's branches give two at twice the rate, the gentle
// stage's two each.
inline void upsampleFrame(HalfbandChannelState& s, float x, float* out)
{
    const float u0 = steepBranch(s, 0, x);
    const float u1 = steepBranch(s, 1, x);
    out[0] = gentleBranch0(s, u0);
    out[1] = gentleBranch1(s, u0);
    out[2] = gentleBranch0(s, u1);
    out[3] = gentleBranch1(s, u1);
}

// Four input samples to one: the gentle stage halves the rate twice over pairs, the steep
// stage once more.
inline float downsampleFrame(HalfbandChannelState& s, const float* q)
{
    const float h0 = (gentleBranch0(s, q[1]) + gentleBranch1(s, q[0])) * 0.5f;
    const float h1 = (gentleBranch0(s, q[3]) + gentleBranch1(s, q[2])) * 0.5f;
    return (steepBranch(s, 0, h1) + steepBranch(s, 1, h0)) * 0.5f;
}

} // namespace r7qx::reference
