/*
 * Adds a stereo echo to audio in place, from two DelayLine rings that each frame are read, then
 * written with the input plus the fed-back echo after an optional tone filter. The delayed signal,
 * scaled by the smoothed volume, is added to the output. The setters turn tempo, time and tone
 * into delay lengths, filter coefficients and blend weights. process uses these in spans of 64
 * frames, and steady spans take a fast path that reads the whole span before its writes. setTempo
 * or prepare must come before setTime or updateTime, because the delay length is derived from
 * samplesPerBeat. Disabling starts a fade-out that clears the echo when it ends.
 */
#include "effects/TempoDelay.h"

#include "dsp/FlushTiny.h"
#include "dsp/FloatCopy.h"
#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <emmintrin.h>

namespace r7qx {

namespace {

// kLength is a power of two, so `& kMask` maps any int, including a negative difference, into 0 ..
// kLength - 1; for example (5 - 10) & kMask is 131067.
constexpr int kMask = DelayLine::kLength - 1;
constexpr int kStartDelay = 22050;
// At 1.5 the read position gains half a sample per frame on the write position, and at 0.5 it
// loses half a sample, so a change of 1000 samples in either direction takes 2000 frames.
constexpr double kGlideShorter = 1.5; // read speed while the delay shrinks
constexpr double kGlideLonger = 0.5;  // read speed while it grows

// Synced lengths in beats for the eight time divisions.
constexpr double kSyncedBeats[8] = {1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1.0, 4.0 / 3, 2.0};

// process lowers the feedback to these caps before each block, depending on toneMode; the low-pass
// mode (1) has no cap.
constexpr float kFeedbackCapPlain = 0.85f;     // no tone filter
constexpr float kFeedbackCapHighPass = 0.975f; // the high-pass loses low end every pass
// advanceToneSmoothing clamps lowPassValue (0 to 0.5 from setTone) into this range, and toneFilter
// squares it, so the filter coefficient runs from 0.01 to 0.25.
constexpr double kLowPassMin = 0.1;
constexpr double kLowPassMax = 0.5;
constexpr float kLowPassResonance = 0.1f;
// setTone maps tone 0.5 to 1 onto kHighPassBase to kHighPassBase + kHighPassSpan; tone 0.75 gives
// 0.5 * 0.051 + 0.0068027 = 0.0323027.
constexpr double kHighPassBase = 0.0068027;
constexpr double kHighPassSpan = 0.051;
constexpr double kPingPongMoveSamplesAt1Hz = 100.0; // the echo moves sides over 10 ms

// Exactly as a clear leaves it (a negative zero is not).
template <typename T>
bool atRest(T v)
{
    // Only +0.0 passes; NaN fails the equality test.
    return v == T(0) && !std::signbit(v);
}

// toneSmoothingSettled uses this to confirm that a faded-out filter holds nothing, so skipping it
// cannot change later output.
bool isClear(const FourPoleFilter& f)
{
    return atRest(f.x1) && atRest(f.y1) && atRest(f.y2) && atRest(f.y3) && atRest(f.y4);
}

bool isClear(const FilterState& state)
{
    for (double v : state.z)
        if (!atRest(v))
            return false;
    return true;
}

} // namespace

DelayLine::DelayLine() : buffer(newBlockArray<float>(kLength, false))
{
    // writeIndex starts at 0, so the read index sits currentDelay behind it around the ring:
    // 131072 - 22050 = 109022.
    currentDelay = targetDelay = std::min(kStartDelay, length - 1);
    readIndex = length - currentDelay;
    readPosition = readIndex;
}

// Slots older than validSamples read as zero, so memory from before a clear, or never written, is
// silent. After three writes (writeIndex 3), p = 1 has age 2 and is read; p = 5 has age 131070 and
// gives 0.
float DelayLine::sampleAt(int p) const
{
    // Age of slot p before this frame's write: 1 is the newest sample, and the slot
    // about to be overwritten is a whole line old.
    int age = (writeIndex - p) & kMask;
    if (age == 0)
        age = length;
    return age <= validSamples ? buffer[static_cast<size_t>(p)] : 0.0f;
}

void DelayLine::setDelay(int d)
{
    // readIndex moves to the new target at once, while readPosition stays put and glides toward it
    // at readRate. currentDelay changes only when read() sees the glide arrive.
    d = std::clamp(d, 1, length - 1);
    targetDelay = d;
    readIndex = (length + writeIndex - d) & kMask;
    if (validSamples == 0) {
        // Nothing to glide through: take the new length at once.
        currentDelay = d;
        readRate = 1.0;
        readPosition = readIndex;
        return;
    }
    // A d equal to currentDelay also picks 0.5, but read() then finds the distance already at
    // least the target and ends the glide on its next call.
    readRate = d < currentDelay ? kGlideShorter : kGlideLonger;
}

// readIndex is where a rate-1 read would be, and readPosition is the actual read point. Each read
// must pair with one write for the distance between them to mean the delay.
float DelayLine::read()
{
    readIndex &= kMask;
    const int p = static_cast<int>(readPosition) & kMask;

    if (readRate != 1.0) {
        // The glide ends once the distance behind the write position reaches the
        // target; measured around the ring, so it holds wherever the positions wrap.
        const int distance = (writeIndex - p) & kMask;
        // A growing delay ends once the distance reaches at least the target, and a shrinking one
        // once it falls to at most the target.
        const bool reached =
            readRate < 1.0 ? distance >= targetDelay : (distance <= targetDelay && currentDelay != targetDelay);
        if (reached) {
            // The current gliding sample is held as the crossfade's starting point, because
            // readPosition now jumps to readIndex and drops any fractional part of the glide.
            const float held = sampleAt(p);
            readFader.holdFrame(held, held);
            readFader.restart();
            readRate = 1.0;
            readPosition = readIndex;
            currentDelay = targetDelay;
        }
    }

    // readPosition is truncated to a whole slot; there is no interpolation between samples.
    float s = sampleAt(p);
    float unused = s;
    readFader.processSample(s, unused);
    // The rate is at most 1.5, so one subtraction keeps readPosition inside 0 .. length.
    readPosition += readRate;
    if (readPosition >= length)
        readPosition -= length;
    readIndex = (readIndex + 1) & kMask;
    return s;
}

void DelayLine::write(float x)
{
    // writeSpan and the increment below can leave writeIndex at kLength, so it is masked before
    // use.
    writeIndex &= kMask;
    if (writeFader.isFading()) {
        float unused = x;
        writeFader.processSample(x, unused);
    }
    buffer[static_cast<size_t>(writeIndex)] = x;
    ++writeIndex;
    // validSamples saturates at length, the point where every slot holds real data.
    if (validSamples < length)
        ++validSamples;
}

bool DelayLine::canReadAhead(int count) const
{
    if (readRate != 1.0 || readFader.isFading() || writeFader.isFading())
        return false;
    // Distance 0 means each read falls on the slot its own write is about to replace. Frame by
    // frame that read gets the old value, and so does reading ahead. Otherwise the writes land
    // distance slots later: with distance 50 and count 64, frame 50 would read frame 0's write,
    // which a read-ahead would miss.
    const int distance = (writeIndex - (static_cast<int>(readPosition) & kMask)) & kMask;
    return distance == 0 || distance >= count;
}

void DelayLine::readAhead(float* out, int count)
{
    readIndex &= kMask;
    const int p = static_cast<int>(readPosition) & kMask;
    // Reading and writing advance together, so every read is as old as the first one; the
    // writes in between make more of the line valid.
    int age = (writeIndex - p) & kMask;
    if (age == 0)
        age = length;
    if (age <= validSamples) {
        // Every read falls on what was written: a plain copy, in two parts where it wraps.
        const int first = std::min(count, kLength - p);
        copyFloats(out, buffer.get() + p, first);
        copyFloats(out + first, buffer.get(), count - first);
    } else {
        for (int i = 0; i < count; ++i) {
            // By frame i, the matching writes have made validSamples + i slots valid, capped at
            // length.
            const int valid = std::min(validSamples + i, length);
            out[i] = age <= valid ? buffer[static_cast<size_t>((p + i) & kMask)] : 0.0f;
        }
    }
    readPosition += count;
    if (readPosition >= length)
        readPosition -= length;
    readIndex = (readIndex + count) & kMask;
}

void DelayLine::writeSpan(const float* in, int count)
{
    if (count <= 0)
        return;
    const int w = writeIndex & kMask;
    const int first = std::min(count, kLength - w);
    copyFloats(buffer.get() + w, in, first);
    copyFloats(buffer.get(), in + first, count - first);
    // writeIndex is left in 1 .. kLength, the same form as write's post-increment; for w = 131040
    // and count 32 it becomes 131072, which the next use masks to 0.
    writeIndex = ((w + count - 1) & kMask) + 1;
    validSamples = std::min(validSamples + count, length);
}

void DelayLine::clear()
{
    // Only the count resets; the indexes and any glide are kept, and sampleAt and readAhead treat
    // the whole ring as unwritten.
    validSamples = 0;
}

void DelayLine::touchMemory()
{
    // The contents need not be zero (reads stop at validSamples), only mapped.
    if (!prefaultMemory(buffer.get(), sizeof(float) * kLength))
        std::fill(buffer.get(), buffer.get() + kLength, 0.0f);
}

void DelayLine::fadeIn()
{
    writeFader.holdFrame(0.0f, 0.0f);
    writeFader.restart();
}

namespace {

// sqrt(i / kFadeOutLength): the fade-out's curve, built once for the process (main thread).
const double* sharedFadeTable()
{
    // This is a function-local static, so it is built on first call only. process scales the
    // volume by 1 - t[i]: i = 0 gives 1, and i = 441 gives 1 - 0.707 = 0.293.
    static const std::vector<double> table = [] {
        std::vector<double> t(static_cast<size_t>(TempoDelay::kFadeOutLength));
        for (int i = 0; i < TempoDelay::kFadeOutLength; ++i)
            t[static_cast<size_t>(i)] = std::sqrt(static_cast<double>(i) / TempoDelay::kFadeOutLength);
        return t;
    }();
    return table.data();
}

} // namespace

// toneSmoothing is a one-pole step with a 10 ms time constant, 1 - exp(-1/441) ≈ 0.00227 at 44100
// Hz, the same as setSampleRate's formula at that rate.
TempoDelay::TempoDelay() : fadeTable(sharedFadeTable()), toneSmoothing(1.0 - std::exp(-1.0 / 441.0))
{
    for (int c = 0; c < 2; ++c) {
        clearFilterState(highPassState[c]);
        lowPassFilter[c].clear();
    }
}

void TempoDelay::setSampleRate(float rate)
{
    // The negated comparison also rejects NaN.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    rateInt = static_cast<int>(rate);
    // At 48000 Hz and 120 bpm this gives 24000 samples per beat; the delay length is not
    // recomputed here, so prepare follows with updateTime.
    if (tempo > 0.0)
        samplesPerBeat = 60.0 * rate / tempo;
    volumeSmoother.setup(8.0f, rate);
    feedbackSmoother.setup(8.0f, rate);
    toneSmoothing = 1.0 - std::exp(-1.0 / (0.01 * rate));
    // A new rate makes the stored echo meaningless.
    clearEcho();
    // A delay marked never-running skips touching its lines, so their pages stay unmapped.
    if (!neverRuns)
        for (DelayLine& line : lines)
            line.touchMemory();
    fadeOutPending = false;
    fadeIndex = 0;
}

void TempoDelay::prepare(double rate, int /*maxBlock*/)
{
    setSampleRate(static_cast<float>(rate));
    updateTime();
}

void TempoDelay::reset()
{
    clearEcho();
    fadeOutPending = false;
    fadeIndex = 0;
}

void TempoDelay::clearEcho()
{
    for (int c = 0; c < 2; ++c) {
        lines[c].clear();
        clearFilterState(highPassState[c]);
        lowPassFilter[c].clear();
    }
    pingPongCounter = 0;
}

void TempoDelay::setEnabled(bool on)
{
    if (on == enabled)
        return;
    if (on) {
        // Re-enabling during a fade-out drops the fading tail entirely instead of resuming it from
        // the middle of the fade.
        if (fadeOutPending) {
            fadeOutPending = false;
            fadeIndex = 0;
            clearEcho();
        }
        lines[0].fadeIn();
        lines[1].fadeIn();
    } else {
        // Disabling only flags the fade-out; process runs it and clears the echo when it ends.
        fadeOutPending = true;
    }
    enabled = on;
}

void TempoDelay::setVolume(float v)
{
    if (std::isfinite(v))
        volume = std::clamp(v, 0.0f, 1.0f);
}

void TempoDelay::setFeedback(float v)
{
    if (std::isfinite(v))
        feedback = std::clamp(v, 0.0f, 1.0f);
}

void TempoDelay::setSync(bool on)
{
    sync = on;
    // setTime re-runs with the stored time, so the value is snapped to a division, or freed from
    // one, under the new mode.
    setTime(time);
}

void TempoDelay::setTime(float v)
{
    if (!std::isfinite(v))
        return;
    v = std::clamp(v, 0.0f, 1.0f);
    double length = 0.0;
    if (sync) {
        // k is floor(7v), from 0 to 7, and time is snapped to k / 7. For example v = 0.5 gives k =
        // 3, half a beat, which is 11025 samples at 22050 per beat.
        const int k = static_cast<int>(7.0 * static_cast<double>(v));
        time = static_cast<float>(k) / 7.0f;
        if (k >= 0 && k < 8)
            length = samplesPerBeat * kSyncedBeats[k];
    } else {
        time = v;
        // v = 0.25 at 22050 samples per beat gives 11025 samples.
        length = 2.0 * static_cast<double>(v) * samplesPerBeat;
    }
    // Far beyond any line; keeps the conversion defined at absurd tempos.
    length = std::min(length, static_cast<double>(INT_MAX / 2));
    // The floor is kMinDelaySamples, and setDelay later clamps the top to length - 1. For example,
    // two beats at 30 bpm and 44100 Hz is 176400 samples, which the line holds as 131071.
    const int samples = std::max(static_cast<int>(length), kMinDelaySamples);
    // Skipping an unchanged length avoids calling setDelay for nothing, which would start a
    // one-frame glide and restart the read crossfade.
    if (samples != delaySamples) {
        delaySamples = samples;
        lines[0].setDelay(samples);
        lines[1].setDelay(samples);
    }
}

void TempoDelay::setTempo(double bpm, double sampleRate)
{
    if (!(bpm > 0.0) || !(sampleRate > 0.0) || !std::isfinite(bpm) || !std::isfinite(sampleRate))
        return;
    samplesPerBeat = sampleRate * 60.0 / bpm;
    // The rate is capped before the conversion so that it stays defined.
    rateInt = static_cast<int>(std::min(sampleRate, static_cast<double>(INT_MAX)));
    tempo = bpm;
}

void TempoDelay::setTone(float v)
{
    if (!std::isfinite(v))
        return;
    v = std::clamp(v, 0.0f, 1.0f);
    tone = v;
    // Only exactly 0.5 disables the filter; any other value selects one of the two filters.
    if (v == 0.5f) {
        toneMode = 0;
    } else if (v < 0.5f) {
        toneMode = 1;
        lowPassValue = v;
    } else {
        toneMode = 2;
        highPassCoefficient = static_cast<float>((2.0 * v - 1.0) * kHighPassSpan + kHighPassBase);
    }
}

void TempoDelay::setPingPong(bool on)
{
    if (on == pingPong)
        return;
    pingPong = on;
    if (enabled) {
        // The crossfade starts from the last frame heard, so the switch in routing does not step.
        outputFader.holdFrame(static_cast<float>(lastLeft), static_cast<float>(lastRight));
        outputFader.restart();
    }
}

// Called once per frame while the tone is unsettled. The cutoffs and the two mode weights all
// glide with the same coefficient, and each weight blends its filter into the dry signal.
void TempoDelay::advanceToneSmoothing()
{
    const double target = std::clamp(static_cast<double>(lowPassValue), kLowPassMin, kLowPassMax);
    smoothedLowPass += (target - smoothedLowPass) * toneSmoothing;
    smoothedHighPass += (highPassCoefficient - smoothedHighPass) * toneSmoothing;
    const double lpTarget = toneMode == 1 ? 1.0 : 0.0;
    const double hpTarget = toneMode == 2 ? 1.0 : 0.0;
    lowPassWeight += (lpTarget - lowPassWeight) * toneSmoothing;
    highPassWeight += (hpTarget - highPassWeight) * toneSmoothing;
    // Land exactly on the target instead of creeping toward it in denormals; a
    // filter that has faded out restarts from rest when it comes back.
    if (std::fabs(lowPassWeight - lpTarget) < 1e-9) {
        lowPassWeight = lpTarget;
        if (lpTarget == 0.0) {
            lowPassFilter[0].clear();
            lowPassFilter[1].clear();
        }
    }
    if (std::fabs(highPassWeight - hpTarget) < 1e-9) {
        highPassWeight = hpTarget;
        if (hpTarget == 0.0) {
            clearFilterState(highPassState[0]);
            clearFilterState(highPassState[1]);
        }
    }
}

bool TempoDelay::toneSmoothingSettled() const
{
    // One step of advanceToneSmoothing that would change nothing, filters that are faded out
    // already at rest.
    const double target = std::clamp(static_cast<double>(lowPassValue), kLowPassMin, kLowPassMax);
    const double lpTarget = toneMode == 1 ? 1.0 : 0.0;
    const double hpTarget = toneMode == 2 ? 1.0 : 0.0;
    // The step is tested in the same arithmetic as advanceToneSmoothing, so settled means the next
    // step would leave every value bit-for-bit equal.
    if (smoothedLowPass + (target - smoothedLowPass) * toneSmoothing != smoothedLowPass ||
        smoothedHighPass + (highPassCoefficient - smoothedHighPass) * toneSmoothing != smoothedHighPass)
        return false;
    if (lowPassWeight != lpTarget || highPassWeight != hpTarget)
        return false;
    if (lpTarget == 0.0 && !(isClear(lowPassFilter[0]) && isClear(lowPassFilter[1])))
        return false;
    if (hpTarget == 0.0 && !(isClear(highPassState[0]) && isClear(highPassState[1])))
        return false;
    return true;
}

double TempoDelay::toneFilter(int channel, double x)
{
    // Each filter runs on x, and its difference from x is added scaled by its weight. Weight 0 is
    // dry and weight 1 is fully filtered, and during a mode change both differences contribute.
    double y = x;
    if (lowPassWeight != 0.0) {
        // The smoothed value is squared: 0.5 gives 0.25.
        const float c = static_cast<float>(smoothedLowPass * smoothedLowPass);
        const double lp =
            lowPassFilter[channel].process(FourPoleFilter::LowPass, static_cast<float>(x), c, kLowPassResonance);
        y += (lp - x) * lowPassWeight;
    }
    if (highPassWeight != 0.0) {
        const double hp = OnePoleCascade::highPassClipped(highPassState[channel], smoothedHighPass, x);
        y += (hp - x) * highPassWeight;
    }
    return y;
}

void TempoDelay::process(float* const* io, int channels, int n)
{
    // An idle delay leaves the buffer untouched; the dry signal is already in place.
    if (!enabled && !fadeOutPending)
        return;
    if (!io || !io[0] || n <= 0 || channels < 1)
        return;
    float* left = io[0];
    float* right = channels >= 2 ? io[1] : nullptr;
    if (channels >= 2 && !right)
        return;

    // The cap overwrites the setting: it holds until the feedback is set again.
    if (toneMode == 0)
        feedback = std::min(feedback, kFeedbackCapPlain);
    else if (toneMode == 2)
        feedback = std::min(feedback, kFeedbackCapHighPass);

    // This is the length the lines actually use after setDelay's clamp; ping-pong changes sides
    // once per this many frames.
    const int heardDelay = std::min(delaySamples, lines[0].length - 1);
    // At 44100 Hz the step is about 0.00227 per frame, so the ping-pong fade falls from 1 to 0 in
    // 441 frames.
    const double pingPongStep = kPingPongMoveSamplesAt1Hz / std::max(rateInt, 1);
    // Settled tone glides stay where they are for the whole block: nothing to advance, and
    // with both filters faded out the tone stage passes its input unchanged.
    const bool toneSettled = toneSmoothingSettled();
    const bool toneBypassed = toneSettled && lowPassWeight == 0.0 && highPassWeight == 0.0;
    // While the echo fades out the block may end early: the smoothers then step frame by frame.
    const bool fadingOut = fadeOutPending && !enabled;

    // The stack buffers below hold one span of per-frame values.
    constexpr int kSpan = 64;
    float feedbacks[kSpan], volumes[kSpan];
    float readLeft[kSpan], readRight[kSpan], writeLeft[kSpan], writeRight[kSpan];
    bool ended = false;
    for (int start = 0; start < n && !ended; start += kSpan) {
        const int count = std::min(kSpan, n - start);
        if (!fadingOut) {
            feedbackSmoother.fill(feedback, feedbacks, count);
            volumeSmoother.fill(volume, volumes, count);
        }
        // A steady line reads the whole span first and takes its writes after it.
        const bool ahead = !fadingOut && lines[0].canReadAhead(count) && lines[1].canReadAhead(count);
        if (ahead) {
            lines[0].readAhead(readLeft, count);
            lines[1].readAhead(readRight, count);
        }
        if (ahead && toneBypassed && !pingPong && !outputFader.isFading()) {
            // The plain echo: the frame loop below without the branches it does not take.
            const float* inLeft = left + start;
            // With one channel, inRight aliases inLeft, so both lines take the same input.
            const float* inRight = right ? right + start : inLeft;
            double outL = lastLeft, outR = lastRight;
            int k = 0;
            // The vector path is stereo only; mono frames all go through the scalar loop, which
            // folds the two sums.
            if (right) {
                // Four frames at a time, each in two pairs of doubles: the same operations as
                // the frame loop below, lane by lane.
                auto low = [](__m128 v) { return _mm_cvtps_pd(v); };
                auto high = [](__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); };
                auto pack = [](__m128d a, __m128d b) { return _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)); };
                // After each group of four, the high lane of lastL holds the output of the group's
                // last frame.
                __m128d lastL = _mm_set1_pd(outL), lastR = _mm_set1_pd(outR);
                for (; k + 4 <= count; k += 4) {
                    const __m128 inL = _mm_loadu_ps(inLeft + k), inR = _mm_loadu_ps(inRight + k);
                    const __m128 fb = _mm_loadu_ps(feedbacks + k), vol = _mm_loadu_ps(volumes + k);
                    const __m128 dl = _mm_loadu_ps(readLeft + k), dr = _mm_loadu_ps(readRight + k);
                    const __m128d inL0 = low(inL), inL1 = high(inL), inR0 = low(inR), inR1 = high(inR);
                    const __m128d fb0 = low(fb), fb1 = high(fb), vol0 = low(vol), vol1 = high(vol);
                    const __m128d dl0 = low(dl), dl1 = high(dl), dr0 = low(dr), dr1 = high(dr);
                    _mm_storeu_ps(writeLeft + k, flushTiny4(pack(_mm_add_pd(_mm_mul_pd(fb0, dl0), inL0),
                                                                 _mm_add_pd(_mm_mul_pd(fb1, dl1), inL1))));
                    _mm_storeu_ps(writeRight + k, flushTiny4(pack(_mm_add_pd(_mm_mul_pd(fb0, dr0), inR0),
                                                                  _mm_add_pd(_mm_mul_pd(fb1, dr1), inR1))));
                    const __m128d outL0 = _mm_add_pd(inL0, _mm_mul_pd(vol0, dl0));
                    lastL = _mm_add_pd(inL1, _mm_mul_pd(vol1, dl1));
                    const __m128d outR0 = _mm_add_pd(inR0, _mm_mul_pd(vol0, dr0));
                    lastR = _mm_add_pd(inR1, _mm_mul_pd(vol1, dr1));
                    _mm_storeu_ps(left + start + k, pack(outL0, lastL));
                    _mm_storeu_ps(right + start + k, pack(outR0, lastR));
                }
                // The high lane is frame k - 1's output; the scalar tail or the output fader
                // continues from it.
                outL = _mm_cvtsd_f64(_mm_unpackhi_pd(lastL, lastL));
                outR = _mm_cvtsd_f64(_mm_unpackhi_pd(lastR, lastR));
            }
            for (; k < count; ++k) {
                const double inL = inLeft[k];
                const double inR = inRight[k];
                const double fb = feedbacks[k];
                const double dl = readLeft[k];
                const double dr = readRight[k];
                writeLeft[k] = flushTiny(static_cast<float>(fb * dl + inL));
                writeRight[k] = flushTiny(static_cast<float>(fb * dr + inR));
                const double vol = volumes[k];
                outL = inL + vol * dl;
                outR = inR + vol * dr;
                if (right) {
                    left[start + k] = static_cast<float>(outL);
                    right[start + k] = static_cast<float>(outR);
                } else {
                    left[start + k] = static_cast<float>(0.5 * (outL + outR));
                }
            }
            lastLeft = outL;
            lastRight = outR;
            // The side counter runs even with ping-pong off, so switching it on keeps the same
            // phase. For example, with heardDelay 22050, counter 100 and count 64, the counter
            // simply becomes 164.
            if (pingPongFade == 0.0 && pingPongCounter < heardDelay - count) {
                // No side change within the span, and the fade stays at zero.
                pingPongCounter += count;
            } else {
                for (int k = 0; k < count; ++k) {
                    if (++pingPongCounter >= heardDelay) {
                        pingPongCounter = 0;
                        pingPongSide = !pingPongSide;
                        pingPongFade = 1.0;
                    }
                    pingPongFade = std::max(0.0, pingPongFade - pingPongStep);
                }
            }
            // These writes come after the whole span was read ahead, which is the order
            // canReadAhead checked.
            lines[0].writeSpan(writeLeft, count);
            lines[1].writeSpan(writeRight, count);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const int i = start + k;
            const double inL = left[i];
            const double inR = right ? right[i] : inL;
            const double fb = fadingOut ? feedbackSmoother.next(feedback) : feedbacks[k];
            // Without read-ahead, each frame reads before it writes, as DelayLine expects.
            const double dl = ahead ? readLeft[k] : lines[0].read();
            const double dr = ahead ? readRight[k] : lines[1].read();
            double xl = fb * dl + inL;
            double xr = fb * dr + inR;
            if (!toneSettled)
                advanceToneSmoothing();
            if (!toneBypassed) {
                xl = toneFilter(0, xl);
                xr = toneFilter(1, xr);
            }
            if (ahead) {
                writeLeft[k] = flushTiny(static_cast<float>(xl));
                writeRight[k] = flushTiny(static_cast<float>(xr));
            } else {
                lines[0].write(flushTiny(static_cast<float>(xl)));
                lines[1].write(flushTiny(static_cast<float>(xr)));
            }

            double vol = fadingOut ? volumeSmoother.next(volume) : volumes[k];
            if (fadingOut) {
                // The end is tested before the gain is applied, so exactly fadeLength faded frames
                // are output. The echo is then cleared.
                if (fadeIndex >= fadeLength) {
                    fadeOutPending = false;
                    fadeIndex = 0;
                    clearEcho();
                    ended = true;
                    break; // idle from here: the rest of the block passes untouched
                }
                // fadeTable rises from 0 toward 1, so this gain falls from full volume toward
                // silence.
                vol *= 1.0 - fadeTable[fadeIndex];
                ++fadeIndex;
            }

            // The sides change once per heard delay, so each repeat lands on the other side.
            if (++pingPongCounter >= heardDelay) {
                pingPongCounter = 0;
                pingPongSide = !pingPongSide;
                pingPongFade = 1.0;
            }

            double outL = inL;
            double outR = inR;
            // Ping-pong sends only the left line's echo. It crossfades from the side just left to
            // the current side over the ping-pong fade, with the main share going left when
            // pingPongSide is set.
            if (pingPong) {
                const double a = (1.0 - pingPongFade) * vol * dl;
                const double b = pingPongFade * vol * dl;
                if (pingPongSide) {
                    outL += a;
                    outR += b;
                } else {
                    outR += a;
                    outL += b;
                }
            } else {
                outL += vol * dl;
                outR += vol * dr;
            }
            pingPongFade = std::max(0.0, pingPongFade - pingPongStep);

            // This applies only after a ping-pong switch, blending from the held last frame into
            // the new routing.
            if (outputFader.isFading())
                outputFader.processSample(outL, outR);
            lastLeft = outL;
            lastRight = outR;

            if (right) {
                left[i] = static_cast<float>(outL);
                right[i] = static_cast<float>(outR);
            } else {
                // With one channel, the output is the average of both sums.
                left[i] = static_cast<float>(0.5 * (outL + outR));
            }
        }
        // The deferred writes are applied here, once every frame of the span has read.
        if (ahead) {
            lines[0].writeSpan(writeLeft, count);
            lines[1].writeSpan(writeRight, count);
        }
    }
}

} // namespace r7qx
