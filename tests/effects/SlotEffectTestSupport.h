#pragma once

#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace r7qx::test {

// What an impulse followed by silence did to a stereo effect.
struct TailReport {
    bool finite = true;
    float peak = 0.0f;    // largest output magnitude
    double seconds = 0.0; // time until the output fell below the silence level
    bool reachedSilence = false;
    bool stayedSilent = false; // and stayed there for the hold time
};

// Feeds a unit impulse on both channels (or only the left one) and then silence,
// in blocks, into `process(float* left, float* right, int n)`. The tail has
// ended once the output stays below `silenceLevel` for `holdSeconds` (longer
// than any gap before a reverb's first echo); it must then stay there for
// another `holdSeconds`.
template <class Process>
TailReport impulseTail(Process&& process, double rate, double maxSeconds, float silenceLevel = 1e-5f,
                       double holdSeconds = 0.25, bool leftOnly = false)
{
    constexpr int kBlock = 256;
    std::vector<float> left(kBlock), right(kBlock);
    TailReport report;
    const long maxFrames = static_cast<long>(maxSeconds * rate);
    const long holdFrames = static_cast<long>(holdSeconds * rate);
    long frame = 0;
    long lastLoud = 0; // end of the last block above the silence level
    long endOfTail = -1;
    while (frame < maxFrames + 2 * holdFrames + kBlock) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (frame == 0) {
            left[0] = 1.0f;
            right[0] = leftOnly ? 0.0f : 1.0f;
        }
        process(left.data(), right.data(), kBlock);
        float blockPeak = 0.0f;
        for (int i = 0; i < kBlock; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                report.finite = false;
            blockPeak = std::max({blockPeak, std::fabs(left[i]), std::fabs(right[i])});
        }
        report.peak = std::max(report.peak, blockPeak);
        frame += kBlock;
        if (!report.finite)
            return report;
        if (blockPeak >= silenceLevel) {
            if (endOfTail >= 0)
                return report; // came back after the tail had ended
            lastLoud = frame;
            if (lastLoud > maxFrames)
                return report;
        } else if (endOfTail < 0 && frame - lastLoud >= holdFrames) {
            endOfTail = lastLoud;
            report.seconds = static_cast<double>(endOfTail) / rate;
            report.reachedSilence = true;
        }
        if (endOfTail >= 0 && frame - endOfTail >= 2 * holdFrames) {
            report.stayedSilent = true;
            return report;
        }
    }
    return report;
}

// Largest output magnitude of `process` fed with pure silence.
template <class Process>
float silenceResponse(Process&& process, int frames)
{
    constexpr int kBlock = 256;
    std::vector<float> left(kBlock), right(kBlock);
    float peak = 0.0f;
    for (int done = 0; done < frames; done += kBlock) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        process(left.data(), right.data(), kBlock);
        for (int i = 0; i < kBlock; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

} // namespace r7qx::test
