#include "effects/FxRack.h"

#include "dsp/FlushTiny.h"
#include "dsp/FloatCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace r7qx {

namespace {

constexpr float kTwoPi = 6.28318f;
constexpr float kPhaserStartRateHz = 0.5f;
constexpr float kPhaserStartLowHz = 440.0f;
constexpr float kPhaserStartHighHz = 1600.0f;
constexpr float kPhaserOutputGain = 0.8f;

} // namespace

void PhaserChannel::reset(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    feedbackState = 0.0f;
    lfoPhase = 0.0f;
    for (Stage& s : stages)
        s = Stage{};
    const float nyquist = static_cast<float>(sampleRate / 2.0);
    sweepMin = kPhaserStartLowHz / nyquist;
    sweepMax = kPhaserStartHighHz / nyquist;
    lfoIncrement = (kPhaserStartRateHz / static_cast<float>(sampleRate)) * kTwoPi;
}

void PhaserChannel::process(float* x, int n, float mix)
{
    processPair(*this, x, nullptr, nullptr, n, mix);
}

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.57079633f;
constexpr float kInverseTwoPi = 0.159154943f;
constexpr float kFullTurn = 6.28318531f;
// Taylor terms of sin x up to x^11: within 6e-8 of sin x on [-pi/2, pi/2].
constexpr float kSine3 = -1.0f / 6.0f;
constexpr float kSine5 = 1.0f / 120.0f;
constexpr float kSine7 = -1.0f / 5040.0f;
constexpr float kSine9 = 1.0f / 362880.0f;
constexpr float kSine11 = -1.0f / 39916800.0f;

// Whether n floats hold the same bits, in a loop of its own (a call into the library's compare
// costs more than a span's worth of comparing).
bool sameBits(const float* a, const float* b, int n)
{
    int i = 0;
    __m128i differ = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xffff)
        return false;
    for (; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0)
            return false;
    return true;
}

// PhaserChannel::lfoSine on four phases, the same operations lane by lane.
__m128 lfoSine4(__m128 phase)
{
    const __m128 turns = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(phase, _mm_set1_ps(kInverseTwoPi))));
    __m128 x = _mm_sub_ps(phase, _mm_mul_ps(turns, _mm_set1_ps(kFullTurn)));
    x = _mm_add_ps(x, _mm_and_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_set1_ps(kFullTurn)));
    x = _mm_sub_ps(x, _mm_set1_ps(kPi));
    const __m128 above = _mm_cmpgt_ps(x, _mm_set1_ps(kHalfPi));
    const __m128 below = _mm_cmplt_ps(x, _mm_set1_ps(-kHalfPi));
    x = _mm_or_ps(_mm_andnot_ps(above, x), _mm_and_ps(above, _mm_sub_ps(_mm_set1_ps(kPi), x)));
    x = _mm_or_ps(_mm_andnot_ps(below, x), _mm_and_ps(below, _mm_sub_ps(_mm_set1_ps(-kPi), x)));
    const __m128 x2 = _mm_mul_ps(x, x);
    __m128 p = _mm_add_ps(_mm_set1_ps(kSine9), _mm_mul_ps(x2, _mm_set1_ps(kSine11)));
    p = _mm_add_ps(_mm_set1_ps(kSine7), _mm_mul_ps(x2, p));
    p = _mm_add_ps(_mm_set1_ps(kSine5), _mm_mul_ps(x2, p));
    p = _mm_add_ps(_mm_set1_ps(kSine3), _mm_mul_ps(x2, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(x2, p));
    return _mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(x, p));
}

} // namespace

float PhaserChannel::lfoSine(float phase)
{
    // Whole turns off (phases run from 0 to a little past one turn), then sin(phase) = -sin(x)
    // for x = phase - pi folded into [-pi/2, pi/2].
    const float turns = static_cast<float>(static_cast<int>(phase * kInverseTwoPi));
    float x = phase - turns * kFullTurn;
    if (x < 0.0f)
        x = x + kFullTurn;
    x = x - kPi;
    if (x > kHalfPi)
        x = kPi - x;
    if (x < -kHalfPi)
        x = -kPi - x;
    const float x2 = x * x;
    float p = kSine9 + x2 * kSine11;
    p = kSine7 + x2 * p;
    p = kSine5 + x2 * p;
    p = kSine3 + x2 * p;
    p = 1.0f + x2 * p;
    return 0.0f - x * p;
}

[[gnu::always_inline]] inline void PhaserChannel::sweep(float* coefficients, int count)
{
    // The phases first (a running sum), then the sines and coefficients four at a time.
    float phase = lfoPhase; // in a register: the coefficients written below might alias the member
    const float increment = lfoIncrement;
    auto advance = [&]() __attribute__((always_inline))
    {
        const float now = phase;
        phase += increment;
        if (phase >= kTwoPi)
            phase -= kTwoPi;
        return now;
    };
    const __m128 low = _mm_set1_ps(sweepMin);
    const __m128 range = _mm_set1_ps(sweepMax - sweepMin);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    if (count == 4) {
        // The four phases gathered in a register, not through memory.
        const float p0 = advance(), p1 = advance(), p2 = advance(), p3 = advance();
        lfoPhase = phase;
        const __m128 s = lfoSine4(_mm_setr_ps(p0, p1, p2, p3));
        const __m128 w = _mm_add_ps(low, _mm_mul_ps(_mm_mul_ps(range, _mm_add_ps(s, one)), half));
        _mm_storeu_ps(coefficients, _mm_div_ps(_mm_sub_ps(one, w), _mm_add_ps(one, w)));
        return;
    }
    float phases[kSweepSpan];
    for (int i = 0; i < count; ++i)
        phases[i] = advance();
    lfoPhase = phase;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 s = lfoSine4(_mm_loadu_ps(phases + i));
        const __m128 w = _mm_add_ps(low, _mm_mul_ps(_mm_mul_ps(range, _mm_add_ps(s, one)), half));
        _mm_storeu_ps(coefficients + i, _mm_div_ps(_mm_sub_ps(one, w), _mm_add_ps(one, w)));
    }
    for (; i < count; ++i) {
        const float w = sweepMin + (sweepMax - sweepMin) * (lfoSine(phases[i]) + 1.0f) * 0.5f;
        coefficients[i] = (1.0f - w) / (1.0f + w);
    }
}

void PhaserChannel::finishSpan(const float* state, float u, float a)
{
    for (int k = 0; k < kStages; ++k) {
        stages[k].state = state[k];
        stages[k].coefficient = a;
    }
    feedbackState = u;
}

void PhaserChannel::processPair(PhaserChannel& first, float* x, PhaserChannel* second, float* x2, int n, float mix)
{
    // The allpass chains (each one long recursion through its feedback) run with their states in
    // registers, the two channels' chains side by side. Each frame waits on the chain of the frame
    // before it (through the feedback), so the stages run in pairs, the second one's output
    // y2 = s2 - a (s1 - a u) taken as (s2 - a s1) + a^2 u, one product and one sum from the input u;
    // and the sweep's coefficients, which hang on the LFO alone, are formed four frames ahead
    // inside the same loop, where that work fills the time the chains spend waiting. A single
    // chain leaves the mix with the input to a pass of its own after the span.
    constexpr int kSpan = kSweepSpan;
    constexpr int kGroup = 4;
    float ca[kSpan], cb[kSpan];
    // One frame of one channel's chain at coefficient a: the stages in pairs after the feedback;
    // the last stage's output, kept as the next frame's feedback.
    auto chainFrame = [](float in, float a, float* s, float& f, float gain) __attribute__((always_inline))
    {
        float u = in + f * gain;
        const float aa = a * a;
        for (int k = 0; k < kStages; k += 2) {
            const float y = s[k] - a * u;
            const float y2 = (s[k + 1] - a * s[k]) + aa * u;
            s[k] = u + a * y;
            s[k + 1] = y + a * y2;
            u = y2;
        }
        f = u;
        return u;
    };
    // The chain's output u mixed with the input.
    auto mixFrame = [mix](float in, float u, float depth) __attribute__((always_inline))
    {
        return in + ((u * depth + in) * kPhaserOutputGain - in) * mix;
    };
    const bool sameSweep = second != nullptr && second->lfoPhase == first.lfoPhase &&
                           second->lfoIncrement == first.lfoIncrement && second->sweepMin == first.sweepMin &&
                           second->sweepMax == first.sweepMax;
    for (int start = 0; start < n; start += kSpan) {
        const int count = std::min(kSpan, n - start);
        float sa[kStages];
        for (int k = 0; k < kStages; ++k)
            sa[k] = first.stages[k].state;
        float fa = first.feedbackState;
        const float gainA = first.feedback, depthA = first.depth;
        float* spanA = x + start;
        // Two channels in the same state fed the same input (a mono source) give the same
        // output: the first one's chain runs alone and the second takes its result and state.
        const bool twins = sameSweep && sameChainState(first, *second) && sameBits(spanA, x2 + start, count);
        // The sweep of frames from .. from + kGroup - 1 of the span (fewer at its end); the
        // channels that sweep alike (the rack sets them together) share the first one's values.
        const bool sweepsB = second != nullptr && !twins && !sameSweep;
        auto sweepGroup = [&](int from) __attribute__((always_inline))
        {
            const int len = std::min(kGroup, count - from);
            if (len <= 0)
                return;
            first.sweep(ca + from, len);
            if (sweepsB)
                second->sweep(cb + from, len);
        };
        if (second == nullptr || twins) {
            // One chain alone; the outputs are mixed with the inputs after it, side by side.
            float chainOut[kSpan];
            sweepGroup(0);
            for (int g = 0; g < count; g += kGroup) {
                sweepGroup(g + kGroup);
                const int end = std::min(count, g + kGroup);
                for (int i = g; i < end; ++i)
                    chainOut[i] = chainFrame(spanA[i], ca[i], sa, fa, gainA);
            }
            // Four at a time in a loop, not written out for every count up to a span.
#pragma GCC unroll 1
            for (int i = 0; i < count; ++i)
                spanA[i] = mixFrame(spanA[i], chainOut[i], depthA);
            first.finishSpan(sa, fa, ca[count - 1]);
            if (twins) {
                if (x2 != x)
                    copyFloats(x2 + start, spanA, count);
                second->finishSpan(sa, fa, ca[count - 1]);
                second->lfoPhase = first.lfoPhase;
            }
            continue;
        }
        sweepGroup(0);
        const float* const cbRead = sameSweep ? ca : cb;
        float sb[kStages];
        for (int k = 0; k < kStages; ++k)
            sb[k] = second->stages[k].state;
        float fb = second->feedbackState;
        const float gainB = second->feedback, depthB = second->depth;
        float* spanB = x2 + start;
        // The two channels in the low two lanes: each lane does the arithmetic of chainFrame and
        // mixFrame, so a channel gives the same values as it would alone.
        __m128 st[kStages];
        for (int k = 0; k < kStages; ++k)
            st[k] = _mm_setr_ps(sa[k], sb[k], 0.0f, 0.0f);
        __m128 f = _mm_setr_ps(fa, fb, 0.0f, 0.0f);
        const __m128 gain = _mm_setr_ps(gainA, gainB, 0.0f, 0.0f);
        const __m128 depth = _mm_setr_ps(depthA, depthB, 0.0f, 0.0f);
        const __m128 outputGain = _mm_set1_ps(kPhaserOutputGain);
        const __m128 wet = _mm_set1_ps(mix);
        for (int g = 0; g < count; g += kGroup) {
            sweepGroup(g + kGroup);
            const int end = std::min(count, g + kGroup);
            for (int i = g; i < end; ++i) {
                const __m128 in = _mm_unpacklo_ps(_mm_load_ss(spanA + i), _mm_load_ss(spanB + i));
                const __m128 c = _mm_unpacklo_ps(_mm_load_ss(ca + i), _mm_load_ss(cbRead + i));
                const __m128 cc = _mm_mul_ps(c, c);
                __m128 u = _mm_add_ps(in, _mm_mul_ps(f, gain));
                for (int k = 0; k < kStages; k += 2) {
                    const __m128 y = _mm_sub_ps(st[k], _mm_mul_ps(c, u));
                    const __m128 y2 = _mm_add_ps(_mm_sub_ps(st[k + 1], _mm_mul_ps(c, st[k])), _mm_mul_ps(cc, u));
                    st[k] = _mm_add_ps(u, _mm_mul_ps(c, y));
                    st[k + 1] = _mm_add_ps(y, _mm_mul_ps(c, y2));
                    u = y2;
                }
                f = u;
                const __m128 out = _mm_add_ps(
                    in, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(u, depth), in), outputGain), in), wet));
                _mm_store_ss(spanA + i, out);
                _mm_store_ss(spanB + i, _mm_shuffle_ps(out, out, 1));
            }
        }
        alignas(16) float lanes[4];
        for (int k = 0; k < kStages; ++k) {
            _mm_store_ps(lanes, st[k]);
            sa[k] = lanes[0];
            sb[k] = lanes[1];
        }
        _mm_store_ps(lanes, f);
        fa = lanes[0];
        fb = lanes[1];
        if (sameSweep)
            second->lfoPhase = first.lfoPhase;
        first.finishSpan(sa, fa, ca[count - 1]);
        second->finishSpan(sb, fb, cbRead[count - 1]);
    }
    for (PhaserChannel* c : {&first, second}) {
        if (c == nullptr)
            continue;
        // The allpass states and the feedback ring down into denormals after the input stops.
        c->feedbackState = flushTiny(c->feedbackState);
        for (Stage& s : c->stages)
            s.state = flushTiny(s.state);
    }
}

bool PhaserChannel::sameChainState(const PhaserChannel& a, const PhaserChannel& b)
{
    // Bit for bit, so that a NaN or a signed zero counts as different.
    return std::memcmp(a.stages, b.stages, sizeof a.stages) == 0 &&
           std::memcmp(&a.feedbackState, &b.feedbackState, sizeof(float)) == 0 &&
           std::memcmp(&a.feedback, &b.feedback, sizeof(float)) == 0 &&
           std::memcmp(&a.depth, &b.depth, sizeof(float)) == 0;
}

int FxRack::typeFromValue(float v)
{
    if (!std::isfinite(v))
        return FxOff;
    // Nearest, halves away from zero: 0.1 already selects DELAY. Five times a float is exact in
    // double, and so is adding a half below 5.5, so the truncation rounds as std::round would.
    const double t = 5.0 * static_cast<double>(v);
    if (!(t >= 0.5))
        return 0;
    if (t >= 5.5)
        return 5;
    return static_cast<int>(t + 0.5);
}

void FxRack::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    // The first slot's DELAY is the main delay; the slot's own one never plays.
    units[0].delay.setNeverRuns();
    for (FxUnit& u : units) {
        u.phaser[0].reset(rate);
        u.phaser[1].reset(rate);
        u.reverb.prepare(rate, FxUnit::kBlock);
        u.chorus.prepare(rate, FxUnit::kBlock);
        u.flanger.prepare(rate, FxUnit::kBlock);
        u.delay.prepare(rate, FxUnit::kBlock);
        u.fadeGain = 0.0;
        u.type = FxOff;
    }
}

void FxRack::selectType(FxUnit& unit, int type)
{
    if (type == unit.type)
        return;
    // A new effect fades in from the dry signal.
    unit.fadeGain = 0.0;
    unit.type = type;
    if (type == FxPhaser) {
        unit.phaser[0].reset(sampleRate);
        unit.phaser[1].reset(sampleRate);
    }
}

void FxRack::applyKnobs(FxUnit& unit, int slot, int type, const float* p, double tempo)
{
    const float mix = p[Mix];
    const float t = p[TimeRateSize];
    const float fd = p[FeedbackDepth];
    const float td = p[ToneDelay];
    const float w = p[Width];
    switch (type) {
    case FxPhaser: {
        const float rateHz = 5.0f * t * t + 0.03f;
        for (PhaserChannel& ch : unit.phaser) {
            const float nyquist = static_cast<float>(ch.sampleRate / 2.0);
            ch.lfoIncrement = rateHz / static_cast<float>(ch.sampleRate) * kTwoPi;
            ch.depth = fd;
            ch.feedback = 0.85f * td;
            ch.sweepMin = (150.0f + 850.0f * w) / nyquist;
            ch.sweepMax = (900.0f + 5100.0f * w) / nyquist;
        }
        break;
    }
    case FxSynthVerb: {
        // The reverb keeps what it was set to (its settings survive a rate change): the same
        // knobs again leave it as it is.
        const float knobs[5] = {mix, t, fd, td, w};
        if (unit.reverbKnobsSet && std::memcmp(knobs, unit.reverbKnobs, sizeof knobs) == 0)
            break;
        std::memcpy(unit.reverbKnobs, knobs, sizeof knobs);
        unit.reverbKnobsSet = true;
        unit.reverb.setDry(1.0f - mix);
        unit.reverb.setWet(mix);
        unit.reverb.setDecay(0.94f * t);
        unit.reverb.setCutoff((1.0f - fd) * 0.9f + 0.05f);
        unit.reverb.setPreDelay(0.15f * td + 0.001f);
        unit.reverb.setSpread(w);
        break;
    }
    case FxChorus:
        unit.chorus.setLevel(mix);
        unit.chorus.setRate(0.79f * t + 0.01f);
        unit.chorus.setDepth(fd);
        unit.chorus.setDelay(0.7f * td);
        unit.chorus.setWidth(w);
        break;
    case FxFlanger:
        unit.flanger.setMix(mix);
        unit.flanger.setRate(t);
        unit.flanger.setRange(0.9f * fd);
        unit.flanger.setFeedback(0.85f * td);
        unit.flanger.setSweepShare(w);
        break;
    case FxDelay:
        // The first slot's delay is the main delay, set up by the parameter dispatch.
        if (slot > 0) {
            TempoDelay& d = unit.delay;
            d.setEnabled(true);
            d.setVolume(mix);
            d.setSync(p[DelaySync] > 0.5f);
            d.setPingPong(p[PingPong] > 0.5f);
            d.setTempo(tempo, sampleRate);
            d.setTime(t);
            d.setFeedback(0.85f * fd);
            d.setTone(td);
        }
        break;
    default:
        break;
    }
}

void FxRack::runEffect(FxUnit& unit, int slot, int type, float* l, float* r, int frames, const float* p,
                       TempoDelay& mainDelay)
{
    float* pair[2] = {l, r};
    switch (type) {
    case FxDelay:
        if (slot == 0) {
            mainDelay.setEnabled(p[kMainDelayOnParam] > 0.5f);
            mainDelay.process(pair, 2, frames);
        } else {
            unit.delay.process(pair, 2, frames);
        }
        break;
    case FxPhaser: {
        const float mix = p[kFirstSlotParam + kParamsPerSlot * slot + Mix];
        PhaserChannel::processPair(unit.phaser[0], l, &unit.phaser[1], r, frames, mix);
        break;
    }
    case FxSynthVerb:
        unit.reverb.process(pair, 2, frames);
        break;
    case FxChorus:
        unit.chorus.process(pair, 2, frames);
        break;
    case FxFlanger:
        unit.flanger.process(pair, 2, frames);
        break;
    default:
        break;
    }
}

void FxRack::process(float** io, int n, int channels, const float* params, TempoDelay& mainDelay, double tempo)
{
    if (!io || n < 1 || (channels != 1 && channels != 2) || !io[0] || (channels == 2 && !io[1]) || !params)
        return;
    const bool mono = channels == 1;
    const double fadeStep = 1.0 / (kBypassFadeSeconds * sampleRate);
    bool running[kTypeCount] = {};

    for (int slot = 0; slot < kSlots; ++slot) {
        FxUnit& unit = units[slot];
        const float* p = params + kFirstSlotParam + kParamsPerSlot * slot;
        const int type = typeFromValue(p[Type]);
        if (type == FxOff || running[type]) {
            unit.fadeGain = 0.0;
            unit.type = FxOff;
            continue; // the signal passes untouched
        }
        running[type] = true;
        selectType(unit, type);
        applyKnobs(unit, slot, type, p, tempo);

        const bool bypassed = p[Bypass] > 0.5f;
        // The main delay fades itself in and out with "Delay"; only bypass fades it here.
        const bool instant = slot == 0 && type == FxDelay && !bypassed;
        // Faded fully in, the effect's output is the slot's: no dry copy, no mix.
        const bool wetOnly = !bypassed && unit.fadeGain == 1.0;

        for (int pos = 0; pos < n; pos += FxUnit::kBlock) {
            const int frames = std::min(FxUnit::kBlock, n - pos);
            float* left = io[0] + pos;
            float* right = unit.monoRight;
            if (mono)
                std::memcpy(unit.monoRight, left, sizeof(float) * static_cast<size_t>(frames));
            else
                right = io[1] + pos;
            if (!wetOnly) {
                std::memcpy(unit.dryLeft, left, sizeof(float) * static_cast<size_t>(frames));
                std::memcpy(unit.dryRight, right, sizeof(float) * static_cast<size_t>(frames));
            }

            runEffect(unit, slot, type, left, right, frames, params, mainDelay);

            // A settled bypass fade mixes with one gain for the whole block.
            const bool settled = bypassed ? unit.fadeGain == 0.0 : unit.fadeGain == 1.0;
            if (settled && !wetOnly) {
                const double g = instant ? 1.0 : unit.fadeGain;
                for (int i = 0; i < frames; ++i) {
                    const double dl = unit.dryLeft[i];
                    const double dr = unit.dryRight[i];
                    left[i] = static_cast<float>(dl + (left[i] - dl) * g);
                    right[i] = static_cast<float>(dr + (right[i] - dr) * g);
                }
            }
            for (int i = 0; i < frames && !settled; ++i) {
                if (bypassed)
                    unit.fadeGain = std::max(unit.fadeGain - fadeStep, 0.0);
                else
                    unit.fadeGain = std::min(unit.fadeGain + fadeStep, 1.0);
                const double g = instant ? 1.0 : unit.fadeGain;
                const double dl = unit.dryLeft[i];
                const double dr = unit.dryRight[i];
                left[i] = static_cast<float>(dl + (left[i] - dl) * g);
                right[i] = static_cast<float>(dr + (right[i] - dr) * g);
            }
            if (mono)
                for (int i = 0; i < frames; ++i)
                    left[i] = (left[i] + right[i]) * 0.5f;
        }
    }
}

} // namespace r7qx
