#pragma once

// One frame of the tempo delay's steady echo (no tone filter, no ping-pong, no glide or fade
// running), written for reading: the form TempoDelay::process (effects/TempoDelay.cpp) computes a
// span at a time, its reads taken ahead of its writes and four frames side by side. It runs on a
// TempoDelay's own state; right is null for one channel.

#include "dsp/FlushTiny.h"
#include "effects/TempoDelay.h"

#include <algorithm>

namespace r7qx::reference {

inline void steadyEchoFrame(TempoDelay& d, float* left, float* right)
{
    const double inL = *left;
    const double inR = right ? *right : inL;
    const double fb = d.feedbackSmoother.next(d.feedback);
    const double vol = d.volumeSmoother.next(d.volume);
    // Each line hears its input and its own echo fed back.
    const double dl = d.lines[0].read();
    const double dr = d.lines[1].read();
    d.lines[0].write(flushTiny(static_cast<float>(fb * dl + inL)));
    d.lines[1].write(flushTiny(static_cast<float>(fb * dr + inR)));
    // The sides a ping-pong echo would take change once per heard delay.
    const int heardDelay = std::min(d.delaySamples, d.lines[0].length - 1);
    if (++d.pingPongCounter >= heardDelay) {
        d.pingPongCounter = 0;
        d.pingPongSide = !d.pingPongSide;
        d.pingPongFade = 1.0;
    }
    d.pingPongFade = std::max(0.0, d.pingPongFade - 100.0 / std::max(d.rateInt, 1));
    const double outL = inL + vol * dl;
    const double outR = inR + vol * dr;
    d.lastLeft = outL;
    d.lastRight = outR;
    if (right) {
        *left = static_cast<float>(outL);
        *right = static_cast<float>(outR);
    } else {
        *left = static_cast<float>(0.5 * (outL + outR));
    }
}

} // namespace r7qx::reference
