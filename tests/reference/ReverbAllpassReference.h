#pragma once

// One frame through the synth reverb's chain of allpasses, written for reading: the form
// CAllPass::runChain (effects/Reverb2.cpp) computes a chunk at a time, each allpass over the
// whole chunk in turn, two allpasses in one pass and four samples side by side.

#include "dsp/FlushTiny.h"
#include "effects/Reverb2.h"

namespace r7qx::reference {

inline void allpassChainFrame(CAllPass* chain, int count, float& left, float& right, float g)
{
    for (int a = 0; a < count; ++a) {
        CAllPass& ap = chain[a];
        const float yL = ap.left[size_t(ap.readLeft)] - g * left;
        const float yR = ap.right[size_t(ap.readRight)] - g * right;
        ap.left[size_t(ap.write)] = flushTiny(yL * g + left);
        ap.right[size_t(ap.write)] = flushTiny(yR * g + right);
        left = yL;
        right = yR;
        for (int* index : {&ap.write, &ap.readLeft, &ap.readRight})
            if (++*index >= ap.size)
                *index = 0;
        ap.outLeft = left;
        ap.outRight = right;
    }
}

} // namespace r7qx::reference
