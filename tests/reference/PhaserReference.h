#pragma once

// One frame of one channel of the rack's phaser, written for reading: the form effects/FxRack.cpp
// computes in spans, the stages in pairs, the sweep four frames ahead and two channels side by
// side. It runs on a PhaserChannel's own state.

#include "effects/FxRack.h"

namespace r7qx::reference {

inline float phaserFrame(PhaserChannel& c, float in, float mix)
{
    // The sweep: the LFO's sine between the two corner frequencies, as a first-order allpass
    // coefficient.
    const float phase = c.lfoPhase;
    c.lfoPhase += c.lfoIncrement;
    if (c.lfoPhase >= 6.28318f)
        c.lfoPhase -= 6.28318f;
    const float w = c.sweepMin + (c.sweepMax - c.sweepMin) * (PhaserChannel::lfoSine(phase) + 1.0f) * 0.5f;
    const float a = (1.0f - w) / (1.0f + w);
    // Six allpass stages, the last one's output fed back into the first.
    float u = in + c.feedbackState * c.feedback;
    for (PhaserChannel::Stage& s : c.stages) {
        const float y = s.state - a * u;
        s.state = u + a * y;
        s.coefficient = a;
        u = y;
    }
    c.feedbackState = u;
    return in + ((u * c.depth + in) * 0.8f - in) * mix;
}

} // namespace r7qx::reference
