#include "effects/Reverb2.h"

#include "dsp/FlushTiny.h"
#include "dsp/FloatCopy.h"
#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace r7qx {

namespace {

constexpr int kDefaultParams[Reverb2::kParamCount] = {929, 126, 175, 1001, 7059, 256, 128, 12};
// Right-channel read offsets of the twelve allpasses, in samples.
constexpr int kRightOffsets[Reverb2::kAllpassCount] = {0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14};
constexpr float kDesignRate = 44100.0f;
constexpr float kGainScale = 0.0009765f; // the allpass gain is stored times 1024
// Buffers are whole multiples of this; a buffer never shrinks below one block,
// so even at very low rates every delay has memory to work on.
constexpr int kBufferGranule = 256;
constexpr float kLowpassFloor = 0.01f;
// A one-pole low-pass state += (x - state) c is a plain low-pass up to c = 1 and
// turns into an unstable high-pass beyond 2; above 1 it would only colour the sound.
constexpr float kLowpassCeiling = 1.0f;

int roundedBufferSize(int n)
{
    const int size = ((n + 3) / kBufferGranule) * kBufferGranule;
    return std::max(size, kBufferGranule);
}

// Position `base - d` inside a buffer of `size`, for any d.
int wrapBack(int base, int d, int size)
{
    int p = (base - d) % size;
    if (p < 0)
        p += size;
    return p;
}

// Two allpasses of the chain in one pass, both running four samples side by side: the first
// one's outputs go straight on into the second instead of through xL and xR. The same
// operations as one allpass after the other, lane by lane; each touches only its own memory.
void runAllpassPair(CAllPass& p, CAllPass& q, float* xL, float* xR, const float* gain, int n)
{
    float lastL = p.outLeft, lastR = p.outRight; // the first one's latest outputs
    int i = 0;
    while (i < n) {
        // A run in which no index of either wraps.
        const int run = std::min({n - i, p.size - p.write, p.size - p.readLeft, p.size - p.readRight, q.size - q.write,
                                  q.size - q.readLeft, q.size - q.readRight});
        float* const pwL = p.left.data() + p.write;
        float* const pwR = p.right.data() + p.write;
        const float* const prL = p.left.data() + p.readLeft;
        const float* const prR = p.right.data() + p.readRight;
        float* const qwL = q.left.data() + q.write;
        float* const qwR = q.right.data() + q.write;
        const float* const qrL = q.left.data() + q.readLeft;
        const float* const qrR = q.right.data() + q.readRight;
        float* const outL = xL + i;
        float* const outR = xR + i;
        const float* const g4 = gain + i;
        int k = 0;
        __m128 yl = _mm_setzero_ps(), yr = _mm_setzero_ps();
        for (; k + 4 <= run; k += 4) {
            const __m128 g = _mm_loadu_ps(g4 + k);
            const __m128 xl = _mm_loadu_ps(outL + k);
            const __m128 xr = _mm_loadu_ps(outR + k);
            yl = _mm_sub_ps(_mm_loadu_ps(prL + k), _mm_mul_ps(g, xl));
            yr = _mm_sub_ps(_mm_loadu_ps(prR + k), _mm_mul_ps(g, xr));
            _mm_storeu_ps(pwL + k, flushTiny4(_mm_add_ps(_mm_mul_ps(yl, g), xl)));
            _mm_storeu_ps(pwR + k, flushTiny4(_mm_add_ps(_mm_mul_ps(yr, g), xr)));
            const __m128 zl = _mm_sub_ps(_mm_loadu_ps(qrL + k), _mm_mul_ps(g, yl));
            const __m128 zr = _mm_sub_ps(_mm_loadu_ps(qrR + k), _mm_mul_ps(g, yr));
            _mm_storeu_ps(qwL + k, flushTiny4(_mm_add_ps(_mm_mul_ps(zl, g), yl)));
            _mm_storeu_ps(qwR + k, flushTiny4(_mm_add_ps(_mm_mul_ps(zr, g), yr)));
            _mm_storeu_ps(outL + k, zl);
            _mm_storeu_ps(outR + k, zr);
        }
        if (k > 0) {
            lastL = _mm_cvtss_f32(_mm_shuffle_ps(yl, yl, 3));
            lastR = _mm_cvtss_f32(_mm_shuffle_ps(yr, yr, 3));
        }
        for (; k < run; ++k) {
            const float g = g4[k];
            const float xl = outL[k], xr = outR[k];
            const float pl = prL[k] - g * xl;
            const float pr = prR[k] - g * xr;
            pwL[k] = flushTiny(pl * g + xl);
            pwR[k] = flushTiny(pr * g + xr);
            const float ql = qrL[k] - g * pl;
            const float qr = qrR[k] - g * pr;
            qwL[k] = flushTiny(ql * g + pl);
            qwR[k] = flushTiny(qr * g + pr);
            outL[k] = ql;
            outR[k] = qr;
            lastL = pl;
            lastR = pr;
        }
        i += run;
        for (CAllPass* ap : {&p, &q}) {
            ap->write += run;
            ap->readLeft += run;
            ap->readRight += run;
            if (ap->write >= ap->size)
                ap->write = 0;
            if (ap->readLeft >= ap->size)
                ap->readLeft = 0;
            if (ap->readRight >= ap->size)
                ap->readRight = 0;
        }
    }
    p.outLeft = lastL;
    p.outRight = lastR;
    q.outLeft = xL[n - 1];
    q.outRight = xR[n - 1];
}

} // namespace

int CCombFilter::sizeForRate(int rate)
{
    return roundedBufferSize(static_cast<int>(0.75 * rate));
}

void CCombFilter::setLines(FloatLineBlock& block, int rate, int d1, int d2)
{
    const int wanted = sizeForRate(rate);
    left = block.take(static_cast<size_t>(wanted));
    right = block.take(static_cast<size_t>(wanted));
    size = left.empty() || right.empty() ? 0 : wanted; // no memory: no line
    if (write < 0 || write >= size)
        write = 0;
    setTaps(d1, d2);
}

void CCombFilter::setTaps(int d1, int d2)
{
    if (size <= 0)
        return;
    const int a = std::clamp(d1, 0, size);
    const int b = std::clamp(d2, 0, size);
    readLeft = wrapBack(write, a, size);
    readRight = wrapBack(readLeft, b, size);
}

void CCombFilter::clear()
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
}

int CAllPass::sizeFor(int n)
{
    return roundedBufferSize(n);
}

void CAllPass::setLines(FloatLineBlock& block, int n, int d1, int d2)
{
    const int wanted = sizeFor(n);
    left = block.take(static_cast<size_t>(wanted));
    right = block.take(static_cast<size_t>(wanted));
    size = left.empty() || right.empty() ? 0 : wanted; // no memory: no line
    if (write < 0 || write >= size)
        write = 0;
    setDelays(d1, d2);
}

void CAllPass::setDelays(int d1, int d2)
{
    if (size <= 0)
        return;
    const int a = std::clamp(d1, 0, size);
    const int b = std::clamp(d2, 0, size);
    readLeft = wrapBack(write, a, size);
    readRight = wrapBack(readLeft, b, size);
    auto behind = [this](int read) { return read <= write ? write - read : write - read + size; };
    const int behindL = behind(readLeft);
    const int behindR = behind(readRight);
    fourAtOnce = (behindL == 0 || behindL >= 4) && (behindR == 0 || behindR >= 4);
}

void CAllPass::clear()
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    outLeft = outRight = 0.0f;
}

// Each allpass over the whole run in turn, two at a time in one pass where both can take four
// samples side by side; each sample still meets the allpasses in order, so the values are those
// of the one-frame form.
void CAllPass::runChain(CAllPass* chain, int count, float* xL, float* xR, const float* gain, int n)
{
    int a = 0;
    for (; a + 1 < count && chain[a].fourAtOnce && chain[a + 1].fourAtOnce; a += 2)
        runAllpassPair(chain[a], chain[a + 1], xL, xR, gain, n);
    for (; a < count; ++a) {
        CAllPass& ap = chain[a];
        float* const bufL = ap.left.data();
        float* const bufR = ap.right.data();
        const int size = ap.size;
        // Four samples run side by side unless one of them reads what an earlier one of the four
        // writes: a read 1 to 3 places behind the write.
        const bool fourAtOnce = ap.fourAtOnce;
        int i = 0;
        while (i < n) {
            // A run in which no index wraps.
            const int run = std::min({n - i, size - ap.write, size - ap.readLeft, size - ap.readRight});
            int w = ap.write, rL = ap.readLeft, rR = ap.readRight;
            int k = 0;
            if (fourAtOnce) {
                // The same operations as the plain loop below, lane by lane.
                for (; k + 4 <= run; k += 4) {
                    const __m128 g = _mm_loadu_ps(gain + i + k);
                    const __m128 xl = _mm_loadu_ps(xL + i + k);
                    const __m128 xr = _mm_loadu_ps(xR + i + k);
                    const __m128 yl = _mm_sub_ps(_mm_loadu_ps(bufL + rL + k), _mm_mul_ps(g, xl));
                    const __m128 yr = _mm_sub_ps(_mm_loadu_ps(bufR + rR + k), _mm_mul_ps(g, xr));
                    _mm_storeu_ps(bufL + w + k, flushTiny4(_mm_add_ps(_mm_mul_ps(yl, g), xl)));
                    _mm_storeu_ps(bufR + w + k, flushTiny4(_mm_add_ps(_mm_mul_ps(yr, g), xr)));
                    _mm_storeu_ps(xL + i + k, yl);
                    _mm_storeu_ps(xR + i + k, yr);
                }
            }
            for (; k < run; ++k) {
                const float g = gain[i + k];
                const float yL = bufL[rL + k] - g * xL[i + k];
                const float yR = bufR[rR + k] - g * xR[i + k];
                bufL[w + k] = flushTiny(yL * g + xL[i + k]);
                bufR[w + k] = flushTiny(yR * g + xR[i + k]);
                xL[i + k] = yL;
                xR[i + k] = yR;
            }
            i += run;
            w += run;
            rL += run;
            rR += run;
            ap.write = w >= size ? 0 : w;
            ap.readLeft = rL >= size ? 0 : rL;
            ap.readRight = rR >= size ? 0 : rR;
        }
        ap.outLeft = xL[n - 1];
        ap.outRight = xR[n - 1];
    }
}

void CLowpass::setCoefficient(float c)
{
    coefficient = std::clamp(c, kLowpassFloor, kLowpassCeiling);
}

Reverb2::Reverb2()
{
    std::copy(std::begin(kDefaultParams), std::end(kDefaultParams), params);
    setRate(44100, true);
}

Reverb2::Reverb2(NoMemoryYet)
{
    std::copy(std::begin(kDefaultParams), std::end(kDefaultParams), params);
    setRate(44100, false);
}

void Reverb2::prepare(double rate, int /*maxBlock*/)
{
    if (!(rate >= 1.0))
        setSampleRate(1);
    else if (rate >= static_cast<double>(kMaxRate))
        setSampleRate(kMaxRate);
    else
        setSampleRate(static_cast<int>(rate));
}

void Reverb2::setSampleRate(int rate)
{
    setRate(rate, true);
}

void Reverb2::setRate(int rate, bool allocate)
{
    sampleRate = std::max(rate, 1);
    rateRatio = static_cast<float>(sampleRate) / kDesignRate;
    if (allocate) {
        size_t floats = 2 * static_cast<size_t>(CCombFilter::sizeForRate(sampleRate));
        for (int j = 1; j <= kAllpassCount; ++j)
            floats += 2 * static_cast<size_t>(CAllPass::sizeFor(allpassLength(j)));
        // Without memory for every line the reverb has none (hasMemory is false) and passes
        // the signal as it is.
        memory.reset(floats);
        comb.setLines(memory, sampleRate, 0, 0);
    }
    sizeSmoother.setup(20.0f, static_cast<float>(sampleRate));
    drySmoother.setup(40.0f, static_cast<float>(sampleRate));
    gainSmoother.setup(40.0f, static_cast<float>(sampleRate));
    wetSmoother.setup(40.0f, static_cast<float>(sampleRate));
    if (allocate) {
        for (int j = 1; j <= kAllpassCount; ++j)
            allpasses[j - 1].setLines(memory, allpassLength(j), 0, 0);
    }
    lowpassLeft.state = lowpassRight.state = 0.0f;
    for (int i = 0; i < kParamCount; ++i) {
        if (i == 7 && allocate) {
            // As applyParam, but the lines were just zeroed: only the last outputs to clear.
            const int count = std::clamp(params[i], 0, kAllpassCount);
            for (int k = lastAllpass; k < count; ++k)
                allpasses[k].outLeft = allpasses[k].outRight = 0.0f;
            takeAllpassCount(params[i]);
        } else {
            applyParam(i, params[i]);
        }
    }
}

void Reverb2::takeAllpassCount(int value)
{
    params[7] = value;
    const int count = std::clamp(value, 0, kAllpassCount);
    lastAllpass = count > 0 ? count - 1 : 0;
}

int Reverb2::allpassLength(int j) const
{
    return static_cast<int>(rateRatio * 640.0f * j + static_cast<float>((j - 1) * (j - 1)));
}

void Reverb2::setParam(int index, float v)
{
    if (index < 0 || index >= kParamCount || !std::isfinite(v))
        return;
    v = std::clamp(v, 0.0f, 1.0f);
    int value = 0;
    switch (index) {
    case 0:
        value = static_cast<int>(32768.0f * v + 1.0f);
        break;
    case 1:
        value = static_cast<int>(496.0f * v + 16.0f);
        break;
    case 2:
        value = static_cast<int>(639.0f * sizeSmoother.next(v) + 1.0f);
        break;
    case 3:
        value = static_cast<int>(static_cast<double>(v) * 1023.0 * 0.992 + 1.0);
        break;
    case 4:
        value = static_cast<int>(22049.0f * v + 1.0f);
        break;
    case 5:
    case 6:
        value = static_cast<int>(256.0f * v);
        break;
    case 7:
        value = static_cast<int>(12.0f * v);
        break;
    }
    // The taps and the low-pass follow from the stored values alone: the same value again leaves
    // them where they are (the taps move on together with the write position).
    if (value == params[index] && (index == kPreDelay || index == kSpread || index == kCutoff))
        return;
    applyParam(index, value);
}

void Reverb2::applyParam(int index, int value)
{
    if (index < 0 || index >= kParamCount)
        return;
    const int countBefore = std::clamp(params[7], 0, kAllpassCount);
    params[index] = value;
    switch (index) {
    case 0:
    case 1:
        comb.setTaps(static_cast<int>(params[0] * rateRatio), static_cast<int>(params[1] * rateRatio));
        break;
    case 2:
        setSize(value);
        break;
    case 4: {
        const float c = static_cast<float>(params[4]) * 2.0f / static_cast<float>(sampleRate);
        lowpassLeft.setCoefficient(c);
        lowpassRight.setCoefficient(c);
        break;
    }
    case 7: {
        // Only a growing count clears: the same count again (a host sending its automation
        // value once more) or a smaller one leaves the running stages' tails as they are.
        const int count = std::clamp(value, 0, kAllpassCount);
        if (count > countBefore) {
            for (int i = lastAllpass; i < count; ++i)
                allpasses[i].clear();
        }
        takeAllpassCount(value);
        break;
    }
    default:
        break; // 3, 5 and 6 are read per sample
    }
}

void Reverb2::setSize(int size)
{
    const int d = static_cast<int>(static_cast<float>(size) * rateRatio);
    for (int j = 1; j <= kAllpassCount; ++j)
        allpasses[j - 1].setDelays(d * j + (j - 1) * (j - 1), kRightOffsets[j - 1]);
}

void Reverb2::clear()
{
    comb.clear();
    for (CAllPass& ap : allpasses)
        ap.clear();
    lowpassLeft.state = lowpassRight.state = 0.0f;
}

void Reverb2::process(float* left, float* right, int n)
{
    if (!left || !right || n <= 0 || !hasMemory())
        return;
    for (int start = 0; start < n; start += kChunkFrames) {
        const int count = std::min(kChunkFrames, n - start);
        processChunk(left + start, right + start, count);
    }
    lowpassLeft.state = flushTiny(lowpassLeft.state);
    lowpassRight.state = flushTiny(lowpassRight.state);
}

// Each allpass touches only its own memory, so running the chunk through one allpass after the
// other does the same reads and writes in the same order as running every sample through the
// whole chain; the samples of one allpass no longer wait for each other.
void Reverb2::processChunk(float* left, float* right, int n)
{
    const int count = std::clamp(params[7], 0, kAllpassCount);
    const float dryTarget = static_cast<float>(params[5]);
    const float wetTarget = static_cast<float>(params[6]);
    const float gainTarget = static_cast<float>(params[3]);

    float dry[kChunkFrames], wet[kChunkFrames], gain[kChunkFrames];
    float xL[kChunkFrames], xR[kChunkFrames];
    float inL[kChunkFrames], inR[kChunkFrames]; // left and right may be one array
    if (drySmoother.settledAt(dryTarget) && wetSmoother.settledAt(wetTarget) && gainSmoother.settledAt(gainTarget)) {
        // Settled glides give every frame the same values.
        std::fill(dry, dry + n, drySmoother.z / 256.0f);
        std::fill(wet, wet + n, wetSmoother.z / 256.0f);
        std::fill(gain, gain + n, gainSmoother.z * kGainScale);
        copyFloats(inL, left, n);
        copyFloats(inR, right, n);
    } else {
        drySmoother.fill(dryTarget, dry, n);
        wetSmoother.fill(wetTarget, wet, n);
        gainSmoother.fill(gainTarget, gain, n);
        for (int i = 0; i < n; ++i) {
            inL[i] = left[i];
            inR[i] = right[i];
            dry[i] /= 256.0f;
            wet[i] /= 256.0f;
            gain[i] *= kGainScale;
        }
    }

    // Frame i writes its input, then reads one place past the read position. Writing the whole
    // chunk first reads the same values unless a read falls on a place a later frame of the
    // chunk writes: a tap 2 .. n - 1 places short of the whole buffer, or none at all.
    const int size = comb.size;
    // Positions are kept in 0 .. size - 1 and n <= size, so one correction wraps each sum below.
    auto writesFirst = [&](int read) {
        int d = comb.write - read; // the tap, 0 .. size - 1
        if (d < 0)
            d += size;
        int ahead = size + 1 - d; // frames from a read to its write
        if (ahead >= size)
            ahead -= size;
        return ahead == 0 || ahead >= n;
    };
    if (writesFirst(comb.readLeft) && writesFirst(comb.readRight)) {
        auto copyIn = [&](FloatLine& ring, const float* from) {
            const int first = std::min(n, size - comb.write);
            copyFloats(ring.begin() + comb.write, from, first);
            copyFloats(ring.begin(), from + first, n - first);
        };
        auto copyOut = [&](const FloatLine& ring, int& read, float* to) {
            int start = read + 1 >= size ? 0 : read + 1;
            const int first = std::min(n, size - start);
            copyFloats(to, ring.begin() + start, first);
            copyFloats(to + first, ring.begin(), n - first);
            read += n;
            if (read >= size)
                read -= size;
        };
        copyIn(comb.left, inL);
        copyIn(comb.right, inR);
        comb.write += n;
        if (comb.write >= size)
            comb.write -= size;
        copyOut(comb.left, comb.readLeft, xL);
        copyOut(comb.right, comb.readRight, xR);
    } else {
        for (int i = 0; i < n; ++i) {
            comb.left[comb.write] = inL[i];
            comb.right[comb.write] = inR[i];
            if (++comb.write >= comb.size)
                comb.write = 0;
            if (++comb.readLeft >= comb.size)
                comb.readLeft = 0;
            if (++comb.readRight >= comb.size)
                comb.readRight = 0;
            xL[i] = comb.left[comb.readLeft];
            xR[i] = comb.right[comb.readRight];
        }
    }

    CAllPass::runChain(allpasses, count, xL, xR, gain, n);

    float cL[kChunkFrames], cR[kChunkFrames];
    lowpassLeft.smoother.fill(lowpassLeft.coefficient, cL, n);
    lowpassRight.smoother.fill(lowpassRight.coefficient, cR, n);
    float sL = lowpassLeft.state, sR = lowpassRight.state;
    // Each state steps as (1 - c) s + c x, so that it waits on one product and one sum from its
    // last value (a rounding apart from s + (x - s) c).
    for (int i = 0; i < n; ++i) {
        sL = (1.0f - cL[i]) * sL + cL[i] * xL[i];
        sR = (1.0f - cR[i]) * sR + cR[i] * xR[i];
        left[i] = sL * wet[i] + inL[i] * dry[i];
        right[i] = sR * wet[i] + inR[i] * dry[i];
    }
    lowpassLeft.state = sL;
    lowpassRight.state = sR;
}

} // namespace r7qx
