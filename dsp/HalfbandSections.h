#pragma once

// Inline allpass sections shared by the 4x up- and downsampler.

#include "dsp/HalfbandDesigner.h"

namespace r7qx::halfband {

// First-order allpass in the polyphase branch: y = (x - y1) c + x1.
inline float allpass(float x, float c, float& x1, float& y1)
{
    const float y = (x - y1) * c + x1;
    x1 = x;
    y1 = y;
    return y;
}

// Steep stage branch (0 or 1): its four sections use coefficients branch, branch + 2, ...
inline float steepBranch(HalfbandChannelState& s, int branch, float x)
{
    constexpr int n = HalfbandChannelState::kSteepCount;
    for (int k = branch; k < n; k += 2)
        x = allpass(x, s.coefsA[k], s.stateA[k], s.stateA[n + k]);
    return x;
}

// Gentle stage: branch 0 has coefficients 0 and 2, branch 1 coefficient 1.
inline float gentleBranch0(HalfbandChannelState& s, float x)
{
    constexpr int n = HalfbandChannelState::kGentleCount;
    x = allpass(x, s.coefsB[0], s.stateB[0], s.stateB[n + 0]);
    return allpass(x, s.coefsB[2], s.stateB[2], s.stateB[n + 2]);
}

inline float gentleBranch1(HalfbandChannelState& s, float x)
{
    constexpr int n = HalfbandChannelState::kGentleCount;
    return allpass(x, s.coefsB[1], s.stateB[1], s.stateB[n + 1]);
}

} // namespace r7qx::halfband
