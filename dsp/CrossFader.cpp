/*
 * Holds the fade length and the ramp of a declicker. build turns sampleRate and lengthMs into a
 * length in frames and leaves the fader idle, with position equal to length. holdFrame or
 * holdLevel sets up the ramp, and each blend mixes the ramp with the live frame and then steps it.
 */
#include "dsp/CrossFader.h"

namespace r7qx {

CrossFader::CrossFader()
{
    build();
}

void CrossFader::setSampleRate(int rate)
{
    sampleRate = rate;
    build();
}

void CrossFader::build()
{
    double rate = sampleRate;
    // A rate of zero or less, or NaN, gives length 0, so no fade ever runs.
    if (!(rate > 0.0))
        rate = 0.0;
    if (rate > kMaxBuildRate)
        rate = kMaxBuildRate;
    double ms = lengthMs;
    if (!(ms > 0.0) || ms > 1000.0)
        ms = kDefaultLengthMs;

    // 44100 * 10 / 1000 = 441 frames.
    length = static_cast<int>(std::floor(rate * ms / 1000.0));
    if (length < 0)
        length = 0;
    position = length;

    // No ramp held: a fade before the next holdFrame comes from silence.
    holdLevel(0.0f, 0.0f);
    oldLeft = oldRight = 0.0f;
}

int CrossFader::holdFrame(float l, float r)
{
    // Without a fade the held values stay as they were.
    if (length < 1)
        return length;
    heldLeft = l;
    heldRight = r;
    // The ramp reaches zero after length frames: 0.441 / 441 = 0.001 per frame.
    stepLeft = static_cast<double>(l) / length;
    stepRight = static_cast<double>(r) / length;
    return length;
}

void CrossFader::holdLevel(float l, float r)
{
    heldLeft = l;
    heldRight = r;
    stepLeft = stepRight = 0.0;
}

void CrossFader::blend(float& l, float& r)
{
    // At position 0 the weight is 0, so the output starts as the held frame alone.
    const double w = weightAt(position);
    l = static_cast<float>(oldLeft * (1.0 - w) + static_cast<double>(l) * w);
    r = static_cast<float>(oldRight * (1.0 - w) + static_cast<double>(r) * w);
    step();
}

void CrossFader::blend(double& l, double& r)
{
    const double w = weightAt(position);
    l = oldLeft * (1.0 - w) + l * w;
    r = oldRight * (1.0 - w) + r * w;
    step();
}

} // namespace r7qx
