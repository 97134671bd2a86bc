#pragma once

#include <cmath>

namespace r7qx {

// Declicks a switch: the last frame output before the switch ramps to silence
// while the live signal fades in along a square-root (or linear) curve.
//   holdFrame(lastL, lastR); restart(); then every output frame through processSample.
// The held ramp and the curve are worked out frame by frame as the fade runs, so a fader
// owns no memory.
class CrossFader {
public:
    static constexpr double kDefaultLengthMs = 10.0;
    // Fades are built for at most this rate; a higher rate gives a shorter fade
    // instead of an unbounded allocation.
    static constexpr double kMaxBuildRate = 768000.0;

    CrossFader();

    // Rebuilds the table for the rate; ends any running fade.
    void setSampleRate(int rate);

    // Holds (l, r) as the start of a ramp toward zero; returns the fade length.
    int holdFrame(float l, float r);
    // Holds (l, r) at that level through the whole fade instead.
    void holdLevel(float l, float r);
    void restart()
    {
        position = 0;
        oldLeft = heldLeft;
        oldRight = heldRight;
    }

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
    // The weight of the live signal at a fade position, 0 <= i < length.
    double weightAt(int i) const
    {
        const double x = static_cast<double>(i) / length;
        return curve == 0 ? x : std::sqrt(x);
    }
    double sampleRate = 44100.0;
    double lengthMs = kDefaultLengthMs;
    int curve = 1; // 0 linear, 1 square root
    int position = 0;
    int length = 0;

private:
    void build();
    void step()
    {
        oldLeft = static_cast<float>(static_cast<double>(oldLeft) - stepLeft);
        oldRight = static_cast<float>(static_cast<double>(oldRight) - stepRight);
        ++position;
    }
    void blend(float& l, float& r);
    void blend(double& l, double& r);

    // The ramp: its first frame, its step per frame, and its value at the position.
    float heldLeft = 0.0f, heldRight = 0.0f;
    double stepLeft = 0.0, stepRight = 0.0;
    float oldLeft = 0.0f, oldRight = 0.0f;
};

} // namespace r7qx
