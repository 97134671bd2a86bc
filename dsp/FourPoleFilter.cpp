/*
 * Runs one sample through four one-pole stages with the last stage fed back, recomputes the
 * coefficients on every call, and returns the output the mode picks.
 */
#include "dsp/FourPoleFilter.h"

namespace r7qx {

float FourPoleFilter::process(int mode, float x, float cutoff, float resonance)
{
    const float q = 1.0f - cutoff;
    const float p = cutoff + 0.8f * cutoff * q;
    const float f = p + p - 1.0f;
    // Cutoff 0.5 and resonance 1 give q 0.5, p 0.7, f 0.4 and k about 1.31.
    const float k = 0.89f * resonance * (1.0f + 0.5f * q * (1.0f - q + 5.6f * q * q));

    // Adds 0 to about 2.1e-5 before the feedback is subtracted.
    const float n = static_cast<float>(nextNoise()) * 1e-14f;
    const float in = x + n - k * y4;

    const float n1 = (in + x1) * p - f * y1;
    const float n2 = (n1 + y1) * p - f * y2;
    const float n3 = (n2 + y2) * p - f * y3;
    const float n4 = (n3 + y3) * p - f * y4;

    x1 = in;
    y1 = n1;
    y2 = n2;
    y3 = n3;
    y4 = n4;

    switch (mode) {
    case LowPass:
        return n4;
    case HighPass:
        return in - n4;
    case BandPass:
        return 3.0f * (n3 - n4);
    case Notch:
        return 3.0f * (n3 - n4) - in;
    default:
        return 0.0f;
    }
}

} // namespace r7qx
