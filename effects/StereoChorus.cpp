#include "effects/StereoChorus.h"

#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <cmath>

namespace r7qx {

namespace {

constexpr unsigned int kTableMask = StereoChorus::kTableLength - 1;
static_assert(2.0 * 0.152 * StereoChorus::kMaxRate / 2.0 + 2.0 < StereoChorus::kLineLength,
              "the line holds the longest delay at the highest rate");
constexpr float kTableStep = 9.58738e-5f; // 2 pi / 65536, as a float
// Per-sample glide of the delay time toward its setting.
constexpr float kDelayKeep = 0.999f;
constexpr float kDelayTake = 0.001f;
constexpr float kRightPhaseOffset = 0.25f;

float fraction(float x)
{
    return x - std::floor(x);
}

// Built on first use (a chorus constructor, on the main thread), never again.
const float* sharedSineTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(StereoChorus::kTableLength);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = std::sin(static_cast<float>(i) * kTableStep);
        return t;
    }();
    return table.data();
}

} // namespace

StereoChorus::StereoChorus() : sineTable(sharedSineTable())
{
    sizeLines(44100);
    setSampleRate(44100);
}

int StereoChorus::lineLengthFor(int rateHz)
{
    const int limit = rateHz < 2 ? 1 : std::min(rateHz, kMaxRate);
    // The delay reaches 0.152 s x the rate (rounded up by float arithmetic), and a tap
    // reads one frame older still.
    const double longest = 0.152 * static_cast<double>(limit) + 4.0;
    int length = 4;
    while (length < longest)
        length *= 2;
    return std::min(length, static_cast<int>(kLineLength));
}

void StereoChorus::sizeLines(int rateHz)
{
    const size_t length = static_cast<size_t>(lineLengthFor(rateHz));
    if (lineLeft.size() != length) {
        // Lines of another rate are freed first, not kept beside the new ones.
        lineLeft = ZeroedArray<float>();
        lineRight = ZeroedArray<float>();
        lineLeft.reset(length);
        lineRight.reset(length);
    }
    mask = static_cast<unsigned int>(length - 1);
}

void StereoChorus::prepare(double rate, int /*maxBlock*/)
{
    // Whole hertz; a rate that is no number or out of range gives the nearest usable one.
    int rateHz = static_cast<int>(rate >= 0.0 && rate < 2147483647.0 ? rate : 0.0);
    if (rate >= 2147483647.0)
        rateHz = 2147483647;
    sizeLines(rateHz);
    setSampleRate(rateHz);
}

void StereoChorus::setSampleRate(int rateHz)
{
    sampleRate = rateHz;
    sampleRateInt = rateHz;
    rateLimit = rateHz < 2 ? 1 : std::min(rateHz, kMaxRate);
    inverseRate = 1.0f / static_cast<float>(rateLimit);
    halfRate = static_cast<float>(rateLimit) / 2.0f;
    validSamples = 0;
    phase = lastPhase = 0.0f;
    delayNow = lastDelayNow = 0.0f;
    const float smootherRate = static_cast<float>(std::max(rateHz, 1));
    depthSmoother.setup(20.0f, smootherRate);
    levelSmoother.setup(20.0f, smootherRate);
    widthSmoother.setup(20.0f, smootherRate);
}

void StereoChorus::setParam(int index, float v)
{
    if (!std::isfinite(v))
        return;
    v = std::clamp(v, 0.0f, 1.0f);
    switch (index) {
    case 0:
        rate = 10.0 * v;
        break;
    case 1:
        delay = v * v * 0.15f + 0.002f;
        break;
    case 2:
        depth = v;
        break;
    case 3:
        level = v;
        break;
    case 4:
        width = v;
        break;
    default:
        break;
    }
}

float StereoChorus::lfo(float cyclePhase) const
{
    const float t = cyclePhase * static_cast<float>(kTableLength);
    const float kf = std::floor(t);
    const unsigned int k = static_cast<unsigned int>(kf);
    return (kf + 1.0f - t) * sineTable[k & kTableMask] + (t - kf) * sineTable[(k + 1) & kTableMask];
}

// Linear interpolation between the samples m and m + 1 frames old (0 is the one
// just written); anything older than the last reset is silence.
float StereoChorus::tap(const ZeroedArray<float>& line, float delaySamples) const
{
    const unsigned int m = static_cast<unsigned int>(delaySamples);
    const float f = delaySamples - static_cast<float>(m);
    const float a = m < validSamples ? line[(writeIndex - m) & mask] : 0.0f;
    const float b = m + 1 < validSamples ? line[(writeIndex - m - 1) & mask] : 0.0f;
    return (1.0f - f) * a + f * b;
}

void StereoChorus::process(float* const* io, int channels, int n)
{
    if (!io || !io[0] || channels < 1 || n <= 0 || lineLeft.empty() || lineRight.empty())
        return;
    float* const left = io[0];
    float* const right = channels > 1 && io[1] ? io[1] : io[0];
    float* const in[2] = {left, right};
    float* const out[2] = {left, right};
    const float depthTarget = static_cast<float>(depth);
    const float levelTarget = static_cast<float>(level);
    const float delayTarget = static_cast<float>(delay);
    const float step = static_cast<float>(rate) * inverseRate;

    for (int i = 0; i < n; ++i) {
        const float inL = in[0][i];
        const float inR = in[1][i];
        const float d = depthSmoother.next(depthTarget);
        const float lv = levelSmoother.next(levelTarget);

        lineLeft[writeIndex & mask] = inL;
        lineRight[writeIndex & mask] = inR;
        if (validSamples < static_cast<unsigned int>(kLineLength))
            ++validSamples;

        phase = fraction(lastPhase + step);
        delayNow = lastDelayNow * kDelayKeep + delayTarget * kDelayTake;

        // s x d + 1 stays in 0..2, so the delay never goes negative.
        const float dl = (lfo(phase) * d + 1.0f) * delayNow * halfRate;
        const float left = inL + lv * tap(lineLeft, dl);
        const float dr = (lfo(fraction(phase + kRightPhaseOffset)) * d + 1.0f) * delayNow * halfRate;
        const float right = inR + lv * tap(lineRight, dr);

        lastDelayNow = delayNow;
        lastPhase = phase;
        ++writeIndex;

        const float g = 1.0f - 0.25f * lv;
        const float mid = left + right;
        const float side = left - right;
        const float w = widthSmoother.next(width) * 1.05f + 1.0f;
        out[0][i] = (mid + w * side) * g * 0.5f;
        out[1][i] = (mid - w * side) * g * 0.5f;
    }
}

} // namespace r7qx
