#pragma once

#include <vector>

namespace r7qx {

// Declicks a switch: the last frame output before the switch ramps to silence
// while the live signal fades in along a precomputed table.
//   holdFrame(lastL, lastR); restart(); then every output frame through processSample.
class CrossFader {
public:
    static constexpr double kDefaultLengthMs = 10.0;
    // Fades are built for at most this rate; a higher rate gives a shorter fade
    // instead of an unbounded allocation.
    static constexpr double kMaxBuildRate = 768000.0;

    CrossFader();

    // Rebuilds the table for the rate; ends any running fade.
    void setSampleRate(int rate);

    // Fills the held ramp from (l, r) toward zero; returns the fade length.
    int holdFrame(float l, float r);
    void restart() { position = 0; }

    void processSample(float& l, float& r)
    {
        if (position < length)
            blend(l, r);
    }
    void processSample(double& l, double& r)
    {
        if (position < length)
            blend(l, r);
    }

    bool isFading() const { return position < length; }

    std::vector<float> oldBuffers[2]; // held ramp, left and right
    std::vector<double> fadeTable;    // weight of the live signal per position
    double sampleRate = 44100.0;
    double lengthMs = kDefaultLengthMs;
    int curve = 1; // 0 linear, 1 square root
    int position = 0;
    int length = 0;

private:
    void build();
    void blend(float& l, float& r);
    void blend(double& l, double& r);
};

} // namespace r7qx
