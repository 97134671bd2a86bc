/*
 * Steps a read position through a MipMapFlt in level-0 frames and, for each output, scales it into
 * the level chosen for the pitch and interpolates there. setSample re-runs setPitch and
 * setPosition, so the level fits the new sample's level count and the position fits its length.
 */
#include "platform/ResamplerFlt.h"

#include <cmath>

namespace r7qx {
namespace rspl {

bool ResamplerFlt::setSample(const MipMapFlt& mipMap)
{
    if (!mipMap.isReady())
        return false;
    mip = &mipMap;
    setPitch(pitchOctaves);
    setPosition(pos);
    return true;
}

void ResamplerFlt::clearSample()
{
    mip = nullptr;
    pos = 0.0;
}

void ResamplerFlt::setPitch(double octaves)
{
    if (!std::isfinite(octaves))
        octaves = 0.0;
    pitchOctaves = std::fmax(-16.0, std::fmin(16.0, octaves));
    step = std::exp2(pitchOctaves);
    // For p = 1.5 the step is about 2.83 and level 2 is read; any p <= 0 reads level 0.
    level = pitchOctaves > 0.0 ? static_cast<int>(std::ceil(pitchOctaves)) : 0;
    if (mip != nullptr && level > mip->levelCount() - 1)
        level = mip->levelCount() - 1;
}

void ResamplerFlt::setPosition(double frames)
{
    if (mip == nullptr || !std::isfinite(frames)) {
        pos = 0.0;
        return;
    }
    const double len = static_cast<double>(mip->sampleLength());
    // For a length of 1000, frames = -250 gives -250 from fmod and 750 after the correction.
    pos = std::fmod(frames, len);
    if (pos < 0.0)
        pos += len;
    if (pos >= len) // fmod of a value just below a multiple can round up to it
        pos = 0.0;
}

float ResamplerFlt::readLevel(const float* data, long period, double at) const
{
    // at is never negative here, so the cast rounds down.
    const long i = static_cast<long>(at);
    const float t = static_cast<float>(at - static_cast<double>(i));
    // The sample loops, so neighbours wrap around the level.
    auto x = [&](long k) {
        k %= period;
        if (k < 0)
            k += period;
        return data[k];
    };
    // Indexes wrap by the level period, so frame 0 takes data[period - 1] as its left neighbour.
    const float xm1 = x(i - 1), x0 = x(i), x1 = x(i + 1), x2 = x(i + 2);
    // Catmull-Rom (cubic Hermite with centred slopes).
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

void ResamplerFlt::interpolateBlock(float* out, long n)
{
    if (out == nullptr || n < 1)
        return;
    if (mip == nullptr) {
        for (long k = 0; k < n; ++k)
            out[k] = 0.0f;
        return;
    }
    const float* data = mip->levelData(level);
    const long period = mip->levelPeriod(level);
    const double len = static_cast<double>(mip->sampleLength());
    // scale is 2^-level: position 1000 reads level 2 at frame 250.
    const double scale = std::ldexp(1.0, -level);
    for (long k = 0; k < n; ++k) {
        out[k] = readLevel(data, period, std::fmod(pos * scale, static_cast<double>(period)));
        pos += step;
        // Wrapping by the sample length keeps pos bounded however long the oscillator runs.
        if (pos >= len)
            pos = std::fmod(pos, len);
    }
}

} // namespace rspl
} // namespace r7qx
