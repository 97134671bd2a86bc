#include "dsp/CrossFader.h"

#include <cmath>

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
    if (!(rate > 0.0))
        rate = 0.0;
    if (rate > kMaxBuildRate)
        rate = kMaxBuildRate;
    double ms = lengthMs;
    if (!(ms > 0.0) || ms > 1000.0)
        ms = kDefaultLengthMs;

    length = static_cast<int>(std::floor(rate * ms / 1000.0));
    if (length < 0)
        length = 0;
    position = length;

    fadeTable.assign(static_cast<size_t>(length), 0.0);
    oldBuffers[0].assign(static_cast<size_t>(length), 0.0f);
    oldBuffers[1].assign(static_cast<size_t>(length), 0.0f);
    for (int i = 0; i < length; ++i) {
        const double x = static_cast<double>(i) / length;
        fadeTable[static_cast<size_t>(i)] = curve == 0 ? x : std::sqrt(x);
    }
}

int CrossFader::holdFrame(float l, float r)
{
    if (length < 1)
        return length;
    const double stepL = static_cast<double>(l) / length;
    const double stepR = static_cast<double>(r) / length;
    float* oldL = oldBuffers[0].data();
    float* oldR = oldBuffers[1].data();
    oldL[0] = l;
    oldR[0] = r;
    for (int i = 1; i < length; ++i) {
        oldL[i] = static_cast<float>(static_cast<double>(oldL[i - 1]) - stepL);
        oldR[i] = static_cast<float>(static_cast<double>(oldR[i - 1]) - stepR);
    }
    return length;
}

void CrossFader::blend(float& l, float& r)
{
    const size_t p = static_cast<size_t>(position);
    const double w = fadeTable[p];
    l = static_cast<float>(oldBuffers[0][p] * (1.0 - w) + static_cast<double>(l) * w);
    r = static_cast<float>(oldBuffers[1][p] * (1.0 - w) + static_cast<double>(r) * w);
    ++position;
}

void CrossFader::blend(double& l, double& r)
{
    const size_t p = static_cast<size_t>(position);
    const double w = fadeTable[p];
    l = oldBuffers[0][p] * (1.0 - w) + l * w;
    r = oldBuffers[1][p] * (1.0 - w) + r * w;
    ++position;
}

} // namespace r7qx
