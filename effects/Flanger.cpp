/*
 * Runs a stereo flanger in place. For each sample, six smoothers step toward the targets
 * updateDerived computed from the 0..1 parameters, and the LFO phase advances. The input plus
 * scaled feedback is written into each channel's line. A linearly interpolated read at the swept
 * delay becomes both the next feedback and the wet signal subtracted from the dry one. The
 * constructor carves both lines from one block; prepare restores the default parameters and clears
 * the lines only if process wrote them, while reset does the same and then puts the parameters
 * back.
 */
#include "effects/Flanger.h"

#include <algorithm>
#include <cmath>

namespace r7qx {

namespace {

constexpr int kMask = Flanger::kLineLength - 1;
// These match the initializer of params; prepare copies them back each time.
constexpr float kDefaultParams[Flanger::kParamCount] = {0.2f, 0.1f, 0.47f, 0.9f, 1.0f};
constexpr float kMaxSweepSamples = 2000.0f;
// The last readable delay: the interpolation reads one sample further back.
constexpr float kMaxDelay = static_cast<float>(Flanger::kLineLength - 2);
constexpr float kFeedbackFloor = 1.0e-10f;

} // namespace

Flanger::Flanger()
{
    // Both lines in one zeroed block; without memory the flanger passes the signal on.
    if (lines.reset(2 * static_cast<size_t>(kLineLength))) {
        lineLeft = lines.take(kLineLength);
        lineRight = lines.take(kLineLength);
    }
    updateDerived();
}

void Flanger::prepare(double rate, int /*maxBlock*/)
{
    // Non-finite rates and rates below 1 become 1, so updateDerived never divides by zero.
    sampleRate = (std::isfinite(rate) && rate >= 1.0) ? rate : 1.0;
    std::copy(std::begin(kDefaultParams), std::end(kDefaultParams), params);
    const float r = static_cast<float>(sampleRate);
    for (ParamSmoother* s :
         {&incrementSmoother, &depthSmoother, &offsetSmoother, &feedbackSmoother, &drySmoother, &wetSmoother})
        s->setup(40.0f, r);
    writeIndex = 0;
    if (linesWritten) { // lines never written are still zero
        std::fill(lineLeft.begin(), lineLeft.end(), 0.0f);
        std::fill(lineRight.begin(), lineRight.end(), 0.0f);
        linesWritten = false;
    }
    lfoPhase = feedbackLeft = feedbackRight = 0.0f;
    updateDerived();
}

void Flanger::reset()
{
    // prepare overwrites params with the defaults, so they are saved before it and restored after,
    // then derived again.
    float kept[kParamCount];
    std::copy(std::begin(params), std::end(params), kept);
    prepare(sampleRate, 0);
    std::copy(std::begin(kept), std::end(kept), params);
    updateDerived();
}

void Flanger::setParam(int index, float v)
{
    if (index < 0 || index >= kParamCount || !std::isfinite(v))
        return;
    params[index] = std::clamp(v, 0.0f, 1.0f);
    updateDerived();
}

void Flanger::updateDerived()
{
    if (params[0] < 0.01f) {
        lfoIncrement = 0.0f;
        lfoPhase = 0.0f; // the sweep rests at its longest delay
    } else {
        // LFO at 10^(3 p0 - 2) Hz (0.01 to 10 Hz); the phase covers 2 per cycle.
        lfoIncrement = static_cast<float>(2.0 * std::pow(10.0, 3.0 * params[0] - 2.0) / sampleRate);
        // The cap at 1 means one subtraction of 2 always brings the phase back into -1..1.
        lfoIncrement = std::min(lfoIncrement, 1.0f);
    }
    const float shape = 0.725f * params[1] + 0.275f;
    // Example: the default p1 = 0.1 gives a shape of 0.3475 and d of about 241.5 samples.
    const float d = kMaxSweepSamples * shape * shape;
    // p4 is the share of d that sweeps: at 1 the offset is 0 and all of d sweeps.
    sweepOffset = d - params[4] * d;
    sweepDepth = d - sweepOffset;
    dry = 1.0f - params[2];
    wet = 0.82f * params[2];
    // Feedback runs from 0 at p3 = 0 to -0.95 at p3 = 1; the default 0.9 gives -0.855.
    feedback = (1.0f - params[3]) * 0.5f * 1.9f - 0.95f;
}

void Flanger::process(float* const* io, int channels, int n)
{
    if (!io || !io[0] || channels < 1 || n <= 0 || lineLeft.empty())
        return;
    // The lines are marked as written before any write, so the next prepare knows to clear them.
    linesWritten = true;
    float* const left = io[0];
    // With one channel both pointers alias, so both lines carry the same signal and the second
    // output write repeats the first.
    float* const right = channels > 1 && io[1] ? io[1] : io[0];
    float* const in[2] = {left, right};
    float* const out[2] = {left, right};
    for (int i = 0; i < n; ++i) {
        const float inc = incrementSmoother.next(lfoIncrement);
        const float depth = depthSmoother.next(sweepDepth);
        const float offset = offsetSmoother.next(sweepOffset);
        const float fb = feedbackSmoother.next(feedback);
        const float dryGain = drySmoother.next(dry);
        const float wetGain = wetSmoother.next(wet);
        // Both inputs are read before any output is written, which the in-place mono case needs.
        const float inL = in[0][i];
        const float inR = in[1][i];

        lfoPhase += inc;
        if (lfoPhase > 1.0f)
            lfoPhase -= 2.0f;

        writeIndex = (writeIndex + kMask) & kMask; // the lines run backwards
        lineLeft[static_cast<size_t>(writeIndex)] = feedbackLeft * fb + inL;
        lineRight[static_cast<size_t>(writeIndex)] = feedbackRight * fb + inR;

        // The delay is a parabola in the phase: depth + offset at phase 0, and only offset at ±1.
        // The clamp keeps m + 1 inside the line.
        const float delay = std::clamp((1.0f - lfoPhase * lfoPhase) * depth + offset, 0.0f, kMaxDelay);
        const int m = static_cast<int>(delay);
        const float f = delay - static_cast<float>(m);
        // The line runs backwards, so adding m reaches the sample written m steps ago; b is one
        // sample older, for the blend by f.
        const size_t a = static_cast<size_t>((writeIndex + m) & kMask);
        const size_t b = static_cast<size_t>((writeIndex + m + 1) & kMask);
        const float yL = (lineLeft[b] - lineLeft[a]) * f + lineLeft[a];
        const float yR = (lineRight[b] - lineRight[a]) * f + lineRight[a];
        feedbackLeft = yL;
        feedbackRight = yR;

        // The wet path is subtracted from the dry path, not added.
        out[0][i] = inL * dryGain - wetGain * yL;
        out[1][i] = inR * dryGain - wetGain * yR;
    }
    // Each channel decays on its own; clearing both when only one has died away
    // would cut the other channel's feedback at every block.
    if (std::fabs(feedbackLeft) <= kFeedbackFloor)
        feedbackLeft = 0.0f;
    if (std::fabs(feedbackRight) <= kFeedbackFloor)
        feedbackRight = 0.0f;
}

} // namespace r7qx
