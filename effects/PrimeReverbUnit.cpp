/*
 * Builds and runs a stereo reverb: the summed input passes a pre-delay line read one sample behind
 * its write position, a band made from the difference of two cascaded low-passes, four pairs of
 * combs whose fractional delays drift under slow random ramps, and five allpasses per channel.
 * PrimeReverb sizes every line from the rate, then takes them all from one block; when that block
 * cannot be had the lines stay empty and processing is skipped. PrimeReverbUnit maps normalized
 * settings onto the core through expLaw, adds a tiny dither, smooths the dry and wet gains and
 * mixes the wet pair through a width matrix. A rate change rebuilds the core, and takeRate must
 * follow it so the shape and the smoothers match.
 */
#include "effects/PrimeReverbUnit.h"

#include <algorithm>
#include <cmath>

#include "dsp/PrefaultMemory.h"
#include "effects/StagedClear.h"

namespace r7qx {

namespace {
// Shortest and longest rates the delay memory is built for.
constexpr float kMinBuildRate = 1000.0f;
// Also the cap coreRateFor puts on a host's rate before the core is built.
constexpr float kMaxBuildRate = 768000.0f;
constexpr float kPartnerStretch = 1.008f; // one comb of each pair is this much longer
// Allpass times are these shares of times[3] to times[7]; the larger left share gives the two
// channels different allpass lengths.
constexpr float kAllpassShareLeft = 0.105f;
constexpr float kAllpassShareRight = 0.1f;
// The comb feedback is decay times this, so the default size of 0.66 gives a feedback of about
// 0.857.
constexpr float kFeedbackScale = 0.954f;
constexpr float kModulationDepth = 0.012f; // share of the comb length the ramp sweeps
constexpr float kInputScale = 0.25f;
constexpr float kUnitScale31 = 4.656613e-10f; // 1 / 2^31
constexpr float kDitherLevel = 1e-9f;
constexpr float kLogTwenty = 2.9957323f;
constexpr float kTiny = 1e-30f;

// Unsigned arithmetic wraps, so the product is taken modulo 2^32.
inline uint32_t lcgNext(uint32_t seed)
{
    return seed * 16807u;
}

// Drops the top bit and scales by 2^-31, giving a value from 0 up to just below 1.
inline float unitFromSeed(uint32_t seed)
{
    return static_cast<float>(seed & 0x7fffffffu) * kUnitScale31;
}

// Length in samples of a time in ms, rounded up to a prime; single precision as designed.
int primeLength(float timeMs, float sampleRate)
{
    // For example 10 ms at 44100 Hz is 441 samples, rounded up to the prime 443.
    return nextPrime(static_cast<int>(timeMs * sampleRate / 1000.0f));
}

// Each call carves the next length floats from the block, so the block must already be sized for
// every line taken from it.
void makeLine(PrimeLine& line, FloatLineBlock& block)
{
    line.buffer = block.take(static_cast<size_t>(line.length));
    line.writeIndex = 0;
    line.readIndex[0] = line.readIndex[1] = 0;
    line.interpolationState = 0.0f;
    line.ramp = RandomRamp{};
}

void makeAllpass(PrimeAllpass& ap, FloatLineBlock& block)
{
    ap.gain = 0.68f;
    ap.buffer = block.take(static_cast<size_t>(ap.length));
    ap.index = 0;
}

// One comb with a randomly modulated fractional delay (first-order allpass interpolation).
inline float combStep(PrimeLine& c, float feedback, float input)
{
    const float smoothed = c.ramp.next();
    // The delay grows with the feedback as well as with the ramp; for length 443, feedback 0.5 and
    // ramp 0 it is 441 × 0.5 + 1 = 221.5 samples.
    const float delay = static_cast<float>(c.length - 2) * (smoothed * kModulationDepth + feedback) + 1.0f;
    // The delay is at least 1 sample, so truncation is the floor.
    const int whole = static_cast<int>(delay);
    int r0 = c.writeIndex - whole;
    if (r0 < 0)
        r0 += c.length;
    // The sample one step older than r0, wrapping to the end of the buffer.
    const int r1 = r0 == 0 ? c.length - 1 : r0 - 1;
    // One minus the fractional part of the delay: 221.5 gives whole 221 and eta 0.5.
    const float eta = static_cast<float>(whole) - delay + 1.0f;
    float* buf = c.buffer.data();
    float y = buf[r0] * eta + buf[r1] - eta * c.interpolationState;
    // Tiny outputs are flushed before they become the interpolator's state, so the recursion
    // cannot keep them alive.
    if (std::fabs(y) < kTiny)
        y = 0.0f;
    c.interpolationState = y;
    // The new sample is written only after both reads of this step.
    buf[c.writeIndex] = y * feedback + input;
    if (++c.writeIndex >= c.length)
        c.writeIndex = 0;
    return y;
}

inline float allpassStep(PrimeAllpass& ap, float in)
{
    const float z = ap.buffer[static_cast<size_t>(ap.index)];
    // The stored value is the input plus g times the delayed one; the output is the delayed value
    // minus g times what was stored.
    const float w = in + ap.gain * z;
    ap.buffer[static_cast<size_t>(ap.index)] = w;
    if (++ap.index >= ap.length)
        ap.index = 0;
    return z - ap.gain * w;
}
} // namespace

int nextPrime(int n)
{
    // Values below 4 come back unchanged, so 0 and 1 pass through; the constructor raises lengths
    // with std::max afterwards.
    if (n < 4)
        return n;
    for (int m = n;; ++m) {
        bool prime = true;
        // The square is taken in long long so the bound test itself cannot overflow.
        for (int d = 2; static_cast<long long>(d) * d <= m; ++d) {
            if (m % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            return m;
    }
}

float RandomRamp::next()
{
    // Reaching either end draws a new seed and a fresh ramp time, with the sign turned back into
    // the range; the first call, at phase 0, starts upward.
    if (phase >= 1.0f) {
        seed = lcgNext(seed);
        increment = -1.0f / static_cast<float>(static_cast<int>(unitFromSeed(seed) * 22768.0f) + 22188);
    }
    if (phase <= 0.0f) {
        seed = lcgNext(seed);
        increment = 1.0f / static_cast<float>(static_cast<int>(unitFromSeed(seed) * 22768.0f) + 22188);
    }
    phase += increment;
    // A one-pole average: with hold 5000 and mix 1/5001 each new phase weighs 1/5001, so the
    // output lags the triangle and rounds its corners.
    smoothed = (smoothed * static_cast<float>(hold) + phase) * mix;
    return smoothed;
}

float PrimeInputFilter::process(float x, float coefficient)
{
    // Coefficients are recomputed only when the setting changes, so a steady setting costs nothing
    // per sample.
    if (coefficient != cachedCoefficient || std::isnan(coefficient) || std::isnan(cachedCoefficient)) {
        cachedCoefficient = coefficient;
        const float c = coefficient * scale;
        const float g = c * c;
        k1 = -1.6f * g * g + 3.6f * g - 1.0f;
        // This keeps each section at unity gain for DC, since 2·k2 / (1 + k1) = 1; coefficient 0.5
        // at scale 1 gives g = 0.25, k1 = -0.2, k2 = 0.4.
        k2 = (k1 + 1.0f) * 0.5f;
    }
    const float newY1 = (x + xPrev) * k2 - y1 * k1;
    // The second section takes the first one's new and previous outputs as its input pair.
    y2 = (newY1 + y1Prev) * k2 - y2 * k1;
    if (std::fabs(y2) < kTiny)
        y2 = 0.0f;
    xPrev = x;
    y1 = newY1;
    y1Prev = newY1;
    return y2;
}

PrimeReverb::PrimeReverb(int sampleRate)
{
    // A rate of 0 or below still builds lines, sized for 1000 Hz.
    const float rate = std::clamp(static_cast<float>(sampleRate), kMinBuildRate, kMaxBuildRate);
    // Times fall by a ratio of 2^(1/9) per step, from about 75.9 ms at index 7 down to about 44.3
    // ms at index 0; the combs use indexes 0 to 3.
    for (int i = 0; i < kTimeCount; ++i)
        times[i] = 82.0f / std::pow(2.0f, static_cast<float>(8 - i) / 9.0f);

    // A one-second line, read one sample behind its write position. The lengths first, then
    // every line from one zeroed block.
    preDelay.length = std::max(nextPrime(static_cast<int>(rate)), 2);
    size_t floats = static_cast<size_t>(preDelay.length);
    for (int i = 0; i < kCombPairs; ++i) {
        const int plain = primeLength(times[i], rate);
        const int stretched = primeLength(times[i] * kPartnerStretch, rate);
        // Even pairs lengthen the left comb, odd pairs the right one.
        const bool leftStretched = (i % 2) == 0;
        // At least 2, so the length - 2 span in combStep is not negative.
        combLeft[i].length = std::max(leftStretched ? stretched : plain, 2);
        combRight[i].length = std::max(leftStretched ? plain : stretched, 2);
        floats += static_cast<size_t>(combLeft[i].length) + static_cast<size_t>(combRight[i].length);
    }
    for (int k = 0; k < kAllpassCount; ++k) {
        // At 44100 Hz times[3] is about 55.8 ms, giving a left allpass of 258 samples raised to
        // 263 and a right one of 246 raised to 251.
        allpassLeft[k].timeMs = kAllpassShareLeft * times[k + 3];
        allpassRight[k].timeMs = kAllpassShareRight * times[k + 3];
        for (PrimeAllpass* ap : {&allpassLeft[k], &allpassRight[k]}) {
            ap->length = std::max(primeLength(ap->timeMs, rate), 1);
            floats += static_cast<size_t>(ap->length);
        }
    }
    // Without memory for every line the reverb has none.
    if (memory_.reset(floats)) {
        // The takes cover the same lines whose lengths were summed above.
        makeLine(preDelay, memory_);
        for (int i = 0; i < kCombPairs; ++i) {
            makeLine(combLeft[i], memory_);
            makeLine(combRight[i], memory_);
        }
        for (int k = 0; k < kAllpassCount; ++k) {
            makeAllpass(allpassLeft[k], memory_);
            makeAllpass(allpassRight[k], memory_);
        }
    }
    // Uses the rate as passed: above 44100 Hz the filter coefficient is scaled down in proportion,
    // 0.5 at 88200 Hz; otherwise it stays 1.
    const float scale = sampleRate < 1 ? 1.0f : std::min(1.0f, 44100.0f / static_cast<float>(sampleRate));
    lowpassA.scale = lowpassB.scale = scale;
}

void PrimeReverb::clear()
{
    std::fill(preDelay.buffer.begin(), preDelay.buffer.end(), 0.0f);
    for (int i = 0; i < kCombPairs; ++i) {
        std::fill(combLeft[i].buffer.begin(), combLeft[i].buffer.end(), 0.0f);
        std::fill(combRight[i].buffer.begin(), combRight[i].buffer.end(), 0.0f);
    }
    for (int k = 0; k < kAllpassCount; ++k) {
        std::fill(allpassLeft[k].buffer.begin(), allpassLeft[k].buffer.end(), 0.0f);
        std::fill(allpassRight[k].buffer.begin(), allpassRight[k].buffer.end(), 0.0f);
    }
    clearStates();
}

void PrimeReverb::clearStates()
{
    // The fractional readers' last outputs would otherwise feed a trace of the
    // old tail back into the cleared combs.
    for (int i = 0; i < kCombPairs; ++i)
        combLeft[i].interpolationState = combRight[i].interpolationState = 0.0f;
    lowpassA.clear();
    lowpassB.clear();
}

bool PrimeReverb::clearStep(size_t& cursor, size_t budget)
{
    if (!hasMemory()) {
        clearStates();
        return true;
    }
    // The pre-delay is only ever read one sample behind its write position, so
    // the slot read next is the only one whose content can still be heard.
    const int preRead = preDelay.writeIndex == 0 ? preDelay.length - 1 : preDelay.writeIndex - 1;
    // One pre-delay slot plus every comb and allpass buffer: 19 spans.
    FloatSpan spans[1 + 2 * kCombPairs + 2 * kAllpassCount];
    size_t count = 0;
    spans[count++] = {preDelay.buffer.data() + preRead, 1};
    for (int i = 0; i < kCombPairs; ++i) {
        spans[count++] = {combLeft[i].buffer.data(), combLeft[i].buffer.size()};
        spans[count++] = {combRight[i].buffer.data(), combRight[i].buffer.size()};
    }
    for (int k = 0; k < kAllpassCount; ++k) {
        spans[count++] = {allpassLeft[k].buffer.data(), allpassLeft[k].buffer.size()};
        spans[count++] = {allpassRight[k].buffer.data(), allpassRight[k].buffer.size()};
    }
    // States are cleared only once every span is done, so a reverb cleared in pieces keeps its
    // filters running meanwhile.
    if (!clearSpansStep(spans, count, cursor, budget))
        return false;
    clearStates();
    return true;
}

size_t PrimeReverb::clearSize() const
{
    // Must count the same spans clearStep builds.
    size_t size = 1; // the pre-delay's next slot
    for (int i = 0; i < kCombPairs; ++i)
        size += combLeft[i].buffer.size() + combRight[i].buffer.size();
    for (int k = 0; k < kAllpassCount; ++k)
        size += allpassLeft[k].buffer.size() + allpassRight[k].buffer.size();
    return size;
}

void PrimeReverb::processSample(float& left, float& right)
{
    const float x = (left + right) * kInputScale;

    int write = preDelay.writeIndex;
    // The slot written on the previous call, so the pre-delay holds one sample; this call's write
    // is read on the next one.
    const int read = write == 0 ? preDelay.length - 1 : write - 1;
    const float s = preDelay.buffer[static_cast<size_t>(read)];
    preDelay.buffer[static_cast<size_t>(write)] = x;
    if (++write >= preDelay.length)
        write = 0;
    preDelay.writeIndex = write;

    // Band-limit the feed: the difference of two low-passes.
    const float u = lowpassA.process(s, locutCoefficient);
    const float v = lowpassB.process(u, hicutCoefficient);
    // What the first low-pass lets through minus what the second also lets through leaves the band
    // between the two corners.
    const float e = u - v;

    const float fb = decay * kFeedbackScale;
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int i = 0; i < kCombPairs; ++i) {
        // Alternate pairs are summed with opposite signs.
        const float sign = (i % 2) == 0 ? 1.0f : -1.0f;
        sumL += sign * combStep(combLeft[i], fb, e);
        sumR += sign * combStep(combRight[i], fb, e);
    }
    for (int k = 0; k < kAllpassCount; ++k) {
        sumL = allpassStep(allpassLeft[k], sumL);
        sumR = allpassStep(allpassRight[k], sumR);
    }
    left = sumL;
    right = sumR;
}

float PrimeReverbUnit::expLaw(float v)
{
    // exp(kLogTwenty · v) is 20^v; v = 0.5 gives (4.472 - 1) / 19 ≈ 0.1827, the unit's default wet
    // gain.
    return (std::exp(kLogTwenty * v) - 1.0f) / 19.0f;
}

namespace {

// Any rate a host passes gives a usable core (NaN counts as 0).
int coreRateFor(float sampleRate)
{
    // A rate below 1 gives 0, for which the core builds 1000 Hz lines and keeps filter scale 1.
    if (sampleRate >= kMaxBuildRate)
        return static_cast<int>(kMaxBuildRate);
    if (sampleRate >= 1.0f)
        return static_cast<int>(sampleRate);
    return 0;
}

} // namespace

PrimeReverbUnit::PrimeReverbUnit(float sampleRate) : core(coreRateFor(sampleRate))
{
    takeRate(sampleRate);
}

PrimeReverbUnit::PrimeReverbUnit(PrimeReverb::NoMemoryYet) : core(PrimeReverb::NoMemoryYet{})
{
    takeRate(44100.0f);
}

void PrimeReverbUnit::setSampleRate(float sampleRate)
{
    // The new core starts with its default decay and coefficients, which takeRate's applyShape
    // then overwrites.
    core = PrimeReverb(coreRateFor(sampleRate));
    takeRate(sampleRate);
}

void PrimeReverbUnit::takeRate(float sampleRate)
{
    // Restarts the dither sequence from its default seed.
    noise = RandomRamp{};
    drySmoother.setup(kSmoothingMs, sampleRate);
    wetSmoother.setup(kSmoothingMs, sampleRate);
    applyShape();
}

void PrimeReverbUnit::applyShape()
{
    core.locutCoefficient = expLaw(locut);
    core.hicutCoefficient = expLaw(hicut);
    // Size 0.66 gives expLaw(0.34) ≈ 0.093, so decay ≈ 0.907 × 0.99 ≈ 0.898.
    core.decay = (1.0f - expLaw(1.0f - size)) * 0.99f;
}

void PrimeReverbUnit::setParam(int index, float v)
{
    if (!std::isfinite(v))
        return;
    switch (index) {
    case kDry:
        dry = expLaw(v);
        break;
    case kWet:
        wet = expLaw(v);
        break;
    case kSize:
        // Size and the cuts are stored raw and mapped in applyShape, so a rebuilt core can be
        // shaped from them again.
        size = v;
        applyShape();
        break;
    case kLocut:
        locut = v;
        applyShape();
        break;
    case kHicut:
        hicut = v;
        applyShape();
        break;
    default:
        break;
    }
}

void PrimeReverbUnit::process(float* left, float* right, int n)
{
    // Without memory the buffers are left as they are, which passes the signal on.
    if (!core.hasMemory())
        return;
    for (int i = 0; i < n; ++i) {
        const float dryGain = drySmoother.next(dry);
        const float wetGain = wetSmoother.next(wet);
        noise.seed = lcgNext(noise.seed);
        // The same dither goes into both channels and into the dry path.
        const float d = unitFromSeed(noise.seed) * kDitherLevel;
        const float xL = left[i] + d;
        const float xR = right[i] + d;
        float wL = xL;
        float wR = xR;
        core.processSample(wL, wR);
        // Width 1 gives a = 0 and b = wet, no crossfeed; width 0 gives a = b = wet / 2, the same
        // wet sum on both sides.
        const float a = (1.0f - width) * 0.5f * wetGain;
        const float b = (width * 0.5f + 0.5f) * wetGain;
        // In mono both pointers name one array, which keeps the right result like
        // the other slot effects.
        left[i] = b * wL + a * wR + dryGain * xL;
        right[i] = a * wL + b * wR + dryGain * xR;
    }
}

} // namespace r7qx
