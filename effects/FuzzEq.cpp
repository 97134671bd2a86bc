#include "effects/FuzzEq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace r7qx {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 6.4;
// Passed as a resonance in dB to the low- and high-pass and as a Q to the band-passes.
constexpr double kBandShape = 0.7071067811865476;
constexpr double kBandHz[FuzzEq::kBandCount] = {147.0, 587.0, 2490.0, 4980.0};
// Saturator s (3 + c) k / (|s| c + pi): gain (3 + c) k / pi for small s,
// tending to (3 + c) k / c for large s.
constexpr double kSaturatorScale = 0.3490658654106988;
constexpr double kSaturatorPi = 3.1415927;

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x)
{
    const double q = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Kaiser-windowed sinc with its band edge at 1/16 of the oversampled rate,
// scaled so that the taps sum to `gain`.
void designFir(float* taps, double gain)
{
    double h[FuzzEq::kFirTaps];
    double sum = 0.0;
    const double i0Beta = besselI0(kKaiserBeta);
    for (int n = 0; n < FuzzEq::kFirTaps; ++n) {
        const double a = (n - 32) * kPi * 0.5 / FuzzEq::kFactor;
        double v = std::fabs(a) < 1e-9 ? 1.0 : std::sin(a) / a;
        const double t = 2.0 * (n - 31.5) / 63.0;
        v *= besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - t * t))) / i0Beta;
        h[n] = v;
        sum += v;
    }
    for (int n = 0; n < FuzzEq::kFirTaps; ++n)
        taps[n] = static_cast<float>(h[n] * gain / sum);
}

float gainFromValue(float v)
{
    return static_cast<float>(std::pow(10.0, (50.0 * v - 40.0) * 0.05));
}

// The four band recursions y[i] = (ff[i] - a2 y[i-2]) - a1 y[i-1], bands 0 and 1 in one register
// and 2 and 3 in the other, two outputs per step, both from the two before them:
//   y[i + 1] = ((ff[i + 1] - a1 ff[i]) + a1 a2 y[i-2]) + (a1 a1 - a2) y[i-1]
// so each pair waits on one product and one sum.
struct PairedRecursion {
    __m128d d1a, d1b, d2a, d2b, e1a, e1b, e2a, e2b;
    __m128d n1a, n1b, n2a, n2b; // -a1 and -a2
    __m128d y1a, y1b, y2a, y2b;

    void load(const double* d1, const double* d2, const double* y1, const double* y2)
    {
        d1a = _mm_load_pd(d1);
        d1b = _mm_load_pd(d1 + 2);
        d2a = _mm_load_pd(d2);
        d2b = _mm_load_pd(d2 + 2);
        e1a = _mm_sub_pd(_mm_mul_pd(d1a, d1a), d2a);
        e1b = _mm_sub_pd(_mm_mul_pd(d1b, d1b), d2b);
        e2a = _mm_mul_pd(d1a, d2a);
        e2b = _mm_mul_pd(d1b, d2b);
        const __m128d sign = _mm_set1_pd(-0.0);
        n1a = _mm_xor_pd(d1a, sign);
        n1b = _mm_xor_pd(d1b, sign);
        n2a = _mm_xor_pd(d2a, sign);
        n2b = _mm_xor_pd(d2b, sign);
        y1a = _mm_load_pd(y1);
        y1b = _mm_load_pd(y1 + 2);
        y2a = _mm_load_pd(y2);
        y2b = _mm_load_pd(y2 + 2);
    }
    void store(double* y1, double* y2) const
    {
        _mm_store_pd(y1, y1a);
        _mm_store_pd(y1 + 2, y1b);
        _mm_store_pd(y2, y2a);
        _mm_store_pd(y2 + 2, y2b);
    }
    // The pair's two outputs (r first, s second) rounded to float, and kept as the states.
    [[gnu::always_inline]] inline void emit(__m128d ra, __m128d rb, __m128d sa, __m128d sb, __m128& a0, __m128& b0,
                                            __m128& a1, __m128& b1)
    {
        a0 = _mm_cvtpd_ps(ra);
        b0 = _mm_cvtpd_ps(rb);
        a1 = _mm_cvtpd_ps(sa);
        b1 = _mm_cvtpd_ps(sb);
        y2a = ra;
        y2b = rb;
        y1a = sa;
        y1b = sb;
    }
    // The same, each output straight from the two before it, y[i] = (ff[i] - a2 y[i-2]) - a1 y[i-1],
    // taken as (ff[i] + (-a2) y[i-2]) + (-a1) y[i-1]: bit for bit the same, and as the sums do not
    // mind their order, each can be formed in whichever register is free, which saves copies.
    [[gnu::always_inline]] inline void stepDirect(__m128d fa, __m128d fb, __m128d fa1, __m128d fb1, __m128& a0,
                                                  __m128& b0, __m128& a1, __m128& b1)
    {
        const __m128d ra = _mm_add_pd(_mm_add_pd(fa, _mm_mul_pd(n2a, y2a)), _mm_mul_pd(n1a, y1a));
        const __m128d rb = _mm_add_pd(_mm_add_pd(fb, _mm_mul_pd(n2b, y2b)), _mm_mul_pd(n1b, y1b));
        const __m128d sa = _mm_add_pd(_mm_add_pd(fa1, _mm_mul_pd(n2a, y1a)), _mm_mul_pd(n1a, ra));
        const __m128d sb = _mm_add_pd(_mm_add_pd(fb1, _mm_mul_pd(n2b, y1b)), _mm_mul_pd(n1b, rb));
        emit(ra, rb, sa, sb, a0, b0, a1, b1);
    }
    // One pair of outputs from the feed-forward sums of the pair: (band 0, band 1) and
    // (band 2, band 3) of each value, rounded to float, in the low halves of a0, b0 (the first
    // value) and a1, b1 (the second).
    [[gnu::always_inline]] inline void step(__m128d fa, __m128d fb, __m128d fa1, __m128d fb1, __m128& a0, __m128& b0,
                                            __m128& a1, __m128& b1)
    {
        const __m128d ga = _mm_sub_pd(fa1, _mm_mul_pd(d1a, fa));
        const __m128d gb = _mm_sub_pd(fb1, _mm_mul_pd(d1b, fb));
        const __m128d ra = _mm_sub_pd(_mm_sub_pd(fa, _mm_mul_pd(d2a, y2a)), _mm_mul_pd(d1a, y1a));
        const __m128d rb = _mm_sub_pd(_mm_sub_pd(fb, _mm_mul_pd(d2b, y2b)), _mm_mul_pd(d1b, y1b));
        const __m128d sa = _mm_add_pd(_mm_add_pd(ga, _mm_mul_pd(e2a, y2a)), _mm_mul_pd(e1a, y1a));
        const __m128d sb = _mm_add_pd(_mm_add_pd(gb, _mm_mul_pd(e2b, y2b)), _mm_mul_pd(e1b, y1b));
        emit(ra, rb, sa, sb, a0, b0, a1, b1);
    }
};
} // namespace

FuzzEq::FuzzEq()
{
    designFir(upsampler.taps, kFactor);
    designFir(downsampler.taps, 1.0);
    for (int j = 0; j < kFirTaps; ++j)
        downsampler.reversedTaps[j] = downsampler.taps[kFirTaps - 1 - j];
    static constexpr float kDefaults[kParamCount] = {0.0f, 0.8f, 0.8f, 0.0f, 0.8f, 0.6f, 0.6f, 0.4f, 0.6f};
    for (int i = 0; i < kParamCount; ++i)
        setParam(i, kDefaults[i]);
    factor = kFactor;
}

void FuzzEq::setParam(int index, float v)
{
    switch (index) {
    case 0:
        bypass = v > 0.5f;
        break;
    case 1:
        inputGainValue = v;
        inputGain = gainFromValue(v);
        break;
    case 2:
        wetGainValue = v;
        wetGain = gainFromValue(v);
        break;
    case 3:
        dryGainValue = v;
        dryGain = gainFromValue(v);
        break;
    case 4:
        bandDriveValue = v;
        bandDrive = gainFromValue(v);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        shape[index - 5] = v;
        break;
    default:
        break;
    }
}

void FuzzEq::designBands()
{
    const double r = 1.0 / (kFactor * sampleRate * 0.5);
    bands[0].setLowpassParams(kBandHz[0] * r, kBandShape);
    bands[1].setBandpassParams(kBandHz[1] * r, kBandShape);
    bands[2].setBandpassParams(kBandHz[2] * r, kBandShape);
    bands[3].setHighpassParams(kBandHz[3] * r, kBandShape);
    for (Biquad& b : bands)
        b.reset();
    std::memset(upsampler.history, 0, sizeof upsampler.history);
    std::memset(decimatorInput, 0, sizeof decimatorInput);
    designedFactor = kFactor;
}

void FuzzEq::process(const float* in, float* out, int n)
{
    if (n <= 0)
        return;
    if (bypass) {
        if (in != out)
            std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    if (designedFactor != kFactor)
        designBands();
    for (int start = 0; start < n; start += kChunkFrames) {
        const int count = std::min(kChunkFrames, n - start);
        processChunk(in + start, out + start, count);
    }
}

void FuzzEq::processChunk(const float* in, float* out, int n)
{
    const int up = n * kFactor;

    // Polyphase interpolation: phase p of each input frame i uses taps p, p + 8, ... with the
    // scaled inputs i, i - 1, ... The eight phases are summed side by side, each in the order of
    // its taps.
    const float inGain = inputGain * bandDrive;
    float* const scaled = scaledInput + kFactor; // scaled[i - j] is input i - j, back to j = kFactor
    std::memcpy(scaledInput, upsampler.history, sizeof upsampler.history);
    for (int i = 0; i < n; ++i)
        scaled[i] = in[i] * inGain;
    std::memcpy(upsampler.history, scaledInput + n, sizeof upsampler.history);
    static_assert(kFactor == 8, "two registers of four phases, two of four inputs");
    const float* const taps = upsampler.taps;
    for (int i = 0; i < n; ++i) {
        // Inputs i - 3 .. i and i - 7 .. i - 4, the newest in the highest lane.
        const __m128i newer = _mm_castps_si128(_mm_loadu_ps(scaled + i - 3));
        const __m128i older = _mm_castps_si128(_mm_loadu_ps(scaled + i - 7));
        __m128 lo = _mm_setzero_ps();
        __m128 hi = _mm_setzero_ps();
        auto addTap = [&](int j, __m128 h) __attribute__((always_inline))
        {
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_load_ps(taps + kFactor * j), h));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_load_ps(taps + kFactor * j + 4), h));
        };
        addTap(0, _mm_castsi128_ps(_mm_shuffle_epi32(newer, 0xff)));
        addTap(1, _mm_castsi128_ps(_mm_shuffle_epi32(newer, 0xaa)));
        addTap(2, _mm_castsi128_ps(_mm_shuffle_epi32(newer, 0x55)));
        addTap(3, _mm_castsi128_ps(_mm_shuffle_epi32(newer, 0x00)));
        addTap(4, _mm_castsi128_ps(_mm_shuffle_epi32(older, 0xff)));
        addTap(5, _mm_castsi128_ps(_mm_shuffle_epi32(older, 0xaa)));
        addTap(6, _mm_castsi128_ps(_mm_shuffle_epi32(older, 0x55)));
        addTap(7, _mm_castsi128_ps(_mm_shuffle_epi32(older, 0x00)));
        _mm_storeu_ps(upsampled + kFactor * i, lo);
        _mm_storeu_ps(upsampled + kFactor * i + 4, hi);
    }

    filterBands(up);
    decimate(in, out, n);
}

// The four band filters side by side (their recursions are independent), then each band's
// saturator, summed in band order.
void FuzzEq::filterBands(int up)
{
    // Coefficients and states band by band in arrays, so that the four recursions run side by side
    // in vector registers.
    alignas(16) double c0[kBandCount], c1[kBandCount], c2[kBandCount], d1[kBandCount], d2[kBandCount];
    alignas(16) double y1[kBandCount], y2[kBandCount];
    // Each band keeps its own input history; they are equal unless a band was reset alone.
    alignas(16) double bx1[kBandCount], bx2[kBandCount];
    for (int k = 0; k < kBandCount; ++k) {
        c0[k] = bands[k].b0;
        c1[k] = bands[k].b1;
        c2[k] = bands[k].b2;
        d1[k] = bands[k].a1;
        d2[k] = bands[k].a2;
        y1[k] = bands[k].y1;
        y2[k] = bands[k].y2;
        bx1[k] = bands[k].x1;
        bx2[k] = bands[k].x2;
    }
    float* const bandSum = decimatorInput + kFirTaps - 1;
    // The saturators in single precision: s n / (|s| c + pi), summed in band order.
    alignas(16) float numerator[kBandCount], drive[kBandCount];
    for (int k = 0; k < kBandCount; ++k) {
        drive[k] = 150.0f * shape[k];
        numerator[k] = static_cast<float>(static_cast<double>(3.0f + drive[k]) * kSaturatorScale);
    }
    bool summed = false;
    const __m128 num = _mm_load_ps(numerator);
    const __m128 c = _mm_load_ps(drive);
    const __m128 pi = _mm_set1_ps(static_cast<float>(kSaturatorPi));
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    auto saturate = [&](__m128 s) __attribute__((always_inline))
    {
        return _mm_div_ps(_mm_mul_ps(s, num), _mm_add_ps(_mm_mul_ps(_mm_and_ps(s, magnitude), c), pi));
    };
    // The same for four values of band k, divided through by its numerator: s / (|s| c' + pi'), with
    // c' = c / n and pi' = pi / (n b0) for a band that runs divided by its gain b0.
    alignas(16) float bandDrive[kBandCount][4], bandPi[kBandCount][4];
    auto saturateBand = [&](__m128 s, int k) __attribute__((always_inline))
    {
        return _mm_div_ps(
            s, _mm_add_ps(_mm_mul_ps(_mm_and_ps(s, magnitude), _mm_load_ps(bandDrive[k])), _mm_load_ps(bandPi[k])));
    };
    PairedRecursion recursion;
    // Four rows saturated and summed in band order.
    auto saturateAndSum = [&](__m128 b0, __m128 b1, __m128 b2, __m128 b3, float* dst) __attribute__((always_inline))
    {
        b0 = saturate(b0);
        b1 = saturate(b1);
        b2 = saturate(b2);
        b3 = saturate(b3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3); // now band by band, four values each
        _mm_storeu_ps(dst, _mm_add_ps(_mm_add_ps(_mm_add_ps(b0, b1), b2), b3));
    };
    // The bands as designed (a low-pass, two band-passes, a high-pass) with one input history:
    // their numerators are b0 (1, 2, 1), b0 (1, 0, -1) and b0 (1, -2, 1), so the four sums come
    // from x + x2, x - x2 and 2 x1, two values at a time.
    const bool designedShapes = c1[0] == 2.0 * c0[0] && c2[0] == c0[0] && c1[1] == 0.0 && c2[1] == -c0[1] &&
                                c1[2] == 0.0 && c2[2] == -c0[2] && c1[3] == -2.0 * c0[3] && c2[3] == c0[3] &&
                                bx1[0] == bx1[1] && bx1[0] == bx1[2] && bx1[0] == bx1[3] && bx2[0] == bx2[1] &&
                                bx2[0] == bx2[2] && bx2[0] == bx2[3] && c0[0] != 0.0 && c0[1] != 0.0 && c0[2] != 0.0 &&
                                c0[3] != 0.0;
    if (designedShapes && up % 4 == 0) {
        // Feed-forward sums, recursions and saturators four values at a time in one pass. Each
        // band runs divided by its gain b0 (its numerator then 1, 2, 1 and so on), and the gain
        // goes into its saturator, s b0 n / (|s| b0 c + pi) = s / (|s| c / n + pi / (n b0)) with
        // the constants rounded to float.
        alignas(16) double scaled1[kBandCount], scaled2[kBandCount];
        for (int k = 0; k < kBandCount; ++k) {
            scaled1[k] = y1[k] / c0[k];
            scaled2[k] = y2[k] / c0[k];
            for (int j = 0; j < 4; ++j) {
                bandDrive[k][j] = static_cast<float>(static_cast<double>(drive[k]) / numerator[k]);
                bandPi[k][j] = static_cast<float>(static_cast<double>(static_cast<float>(kSaturatorPi)) /
                                                  (static_cast<double>(numerator[k]) * c0[k]));
            }
        }
        recursion.load(d1, d2, scaled1, scaled2);
        // Each pair's feed-forward sums as (low, band 1) and (band 2, high) of its two values.
        auto feedForwardPair = [&](__m128d x, __m128d x1, __m128d x2, __m128d & fa, __m128d & fb, __m128d & fa1,
                                   __m128d & fb1) __attribute__((always_inline))
        {
            const __m128d sum = _mm_add_pd(x, x2);
            const __m128d difference = _mm_sub_pd(x, x2);
            const __m128d twice = _mm_add_pd(x1, x1);
            const __m128d low = _mm_add_pd(sum, twice);
            const __m128d high = _mm_sub_pd(sum, twice);
            fa = _mm_unpacklo_pd(low, difference);
            fb = _mm_unpacklo_pd(difference, high);
            fa1 = _mm_unpackhi_pd(low, difference);
            fb1 = _mm_unpackhi_pd(difference, high);
        };
        __m128d previous = _mm_set_pd(bx1[0], bx2[0]); // x2, x1 of the first value
        // The saturators of each four values run in the step after their recursions, so that a
        // step's division does not wait on the recursion it follows.
        __m128 v0 = _mm_setzero_ps(), v1 = _mm_setzero_ps(), v2 = _mm_setzero_ps(), v3 = _mm_setzero_ps();
        // The four bands' saturated values of the four values held, summed into `at`.
        auto sumBands = [&](float* at) __attribute__((always_inline))
        {
            const __m128 s0 = saturateBand(v0, 0);
            const __m128 s1 = saturateBand(v1, 1);
            const __m128 s2 = saturateBand(v2, 2);
            const __m128 s3 = saturateBand(v3, 3);
            _mm_storeu_ps(at, _mm_add_ps(_mm_add_ps(_mm_add_ps(s0, s1), s2), s3));
        };
        for (int i = 0; i < up; i += 4) {
            const __m128 v = _mm_loadu_ps(upsampled + i);
            const __m128d xa = _mm_cvtps_pd(v);
            const __m128d xb = _mm_cvtps_pd(_mm_movehl_ps(v, v));
            __m128d fa, fb, fa1, fb1;
            __m128 a0, b0, a1, b1, a2, b2, a3, b3;
            feedForwardPair(xa, _mm_shuffle_pd(previous, xa, 1), previous, fa, fb, fa1, fb1);
            recursion.stepDirect(fa, fb, fa1, fb1, a0, b0, a1, b1);
            feedForwardPair(xb, _mm_shuffle_pd(xa, xb, 1), xa, fa, fb, fa1, fb1);
            recursion.stepDirect(fa, fb, fa1, fb1, a2, b2, a3, b3);
            // Band by band, four values each.
            const __m128 lowPair01 = _mm_unpacklo_ps(a0, a1), lowPair23 = _mm_unpacklo_ps(a2, a3);
            const __m128 highPair01 = _mm_unpacklo_ps(b0, b1), highPair23 = _mm_unpacklo_ps(b2, b3);
            if (i > 0)
                sumBands(bandSum + i - 4);
            v0 = _mm_movelh_ps(lowPair01, lowPair23);
            v1 = _mm_movehl_ps(lowPair23, lowPair01);
            v2 = _mm_movelh_ps(highPair01, highPair23);
            v3 = _mm_movehl_ps(highPair23, highPair01);
            previous = xb;
        }
        if (up > 0)
            sumBands(bandSum + up - 4);
        for (int k = 0; k < kBandCount; ++k) {
            bx1[k] = _mm_cvtsd_f64(_mm_unpackhi_pd(previous, previous));
            bx2[k] = _mm_cvtsd_f64(previous);
        }
        recursion.store(scaled1, scaled2);
        for (int k = 0; k < kBandCount; ++k) {
            y1[k] = scaled1[k] * c0[k];
            y2[k] = scaled2[k] * c0[k];
        }
        summed = true;
    } else {
        recursion.load(d1, d2, y1, y2);
        const __m128d c0a = _mm_load_pd(c0), c0b = _mm_load_pd(c0 + 2);
        const __m128d c1a = _mm_load_pd(c1), c1b = _mm_load_pd(c1 + 2);
        const __m128d c2a = _mm_load_pd(c2), c2b = _mm_load_pd(c2 + 2);
        __m128d x1a = _mm_load_pd(bx1), x1b = _mm_load_pd(bx1 + 2);
        __m128d x2a = _mm_load_pd(bx2), x2b = _mm_load_pd(bx2 + 2);
        for (int i = 0; i < up; ++i) {
            const __m128d x = _mm_set1_pd(static_cast<double>(upsampled[i]));
            _mm_store_pd(feedForward[i],
                         _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0a, x), _mm_mul_pd(c1a, x1a)), _mm_mul_pd(c2a, x2a)));
            _mm_store_pd(feedForward[i] + 2,
                         _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0b, x), _mm_mul_pd(c1b, x1b)), _mm_mul_pd(c2b, x2b)));
            x2a = x1a;
            x2b = x1b;
            x1a = x;
            x1b = x;
        }
        _mm_store_pd(bx1, x1a);
        _mm_store_pd(bx1 + 2, x1b);
        _mm_store_pd(bx2, x2a);
        _mm_store_pd(bx2 + 2, x2b);
        for (int i = 0; i < up; i += 2) {
            __m128 a0, b0, a1, b1;
            recursion.step(_mm_load_pd(feedForward[i]), _mm_load_pd(feedForward[i] + 2),
                           _mm_load_pd(feedForward[i + 1]), _mm_load_pd(feedForward[i + 1] + 2), a0, b0, a1, b1);
            _mm_store_ps(bandOut[i], _mm_movelh_ps(a0, b0));
            _mm_store_ps(bandOut[i + 1], _mm_movelh_ps(a1, b1));
        }
        recursion.store(y1, y2);
    }
    for (int k = 0; k < kBandCount; ++k) {
        Biquad& b = bands[k];
        if (up > 0) {
            // Silence must settle to exact zeros rather than a tail of subnormals.
            constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;
            if (bx1[k] == 0.0 && bx2[k] == 0.0 && std::fabs(y1[k]) < kSmallestNormalFloat &&
                std::fabs(y2[k]) < kSmallestNormalFloat && (y1[k] != 0.0 || y2[k] != 0.0))
                y1[k] = y2[k] = 0.0;
        }
        b.x1 = bx1[k];
        b.x2 = bx2[k];
        b.y1 = y1[k];
        b.y2 = y2[k];
    }

    if (summed)
        return;
    {
        int i = 0;
        for (; i + 4 <= up; i += 4)
            saturateAndSum(_mm_load_ps(bandOut[i]), _mm_load_ps(bandOut[i + 1]), _mm_load_ps(bandOut[i + 2]),
                           _mm_load_ps(bandOut[i + 3]), bandSum + i);
        for (; i < up; ++i) {
            alignas(16) float v[kBandCount];
            _mm_store_ps(v, saturate(_mm_load_ps(bandOut[i])));
            bandSum[i] = ((v[0] + v[1]) + v[2]) + v[3];
        }
    }
}

// Decimation: one output per 8 oversampled values, out[i] the sum over taps k of taps[k] times
// the value written 8 i - k places after the chunk's first one (the chunk before for negative
// places), taken as a dot product with the reversed taps.
void FuzzEq::decimate(const float* in, float* out, int n)
{
    const int up = n * kFactor;
    const float dryScale = inputGain * dryGain;
    const float* const taps = downsampler.reversedTaps;
    int i = 0;
    // Each output's products in four registers, lane by lane in tap order; four outputs' lanes
    // then summed side by side, (lane 0 + lane 2) + (lane 1 + lane 3) of each.
    auto lanes = [&](int at) __attribute__((always_inline))
    {
        const float* v = decimatorInput + kFactor * at;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int j = 0; j < kFirTaps; j += 16) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(v + j), _mm_load_ps(taps + j)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(v + j + 4), _mm_load_ps(taps + j + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(v + j + 8), _mm_load_ps(taps + j + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(v + j + 12), _mm_load_ps(taps + j + 12)));
        }
        return _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
    };
    const __m128 wet = _mm_set1_ps(wetGain), dry = _mm_set1_ps(dryScale);
    for (; i + 4 <= n; i += 4) {
        __m128 r0 = lanes(i), r1 = lanes(i + 1), r2 = lanes(i + 2), r3 = lanes(i + 3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 acc = _mm_add_ps(_mm_add_ps(r0, r2), _mm_add_ps(r1, r3));
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(acc, wet), _mm_mul_ps(_mm_loadu_ps(in + i), dry)));
    }
    for (; i < n; ++i) {
        const __m128 a = lanes(i);
        const __m128 h = _mm_add_ps(a, _mm_movehl_ps(a, a));
        const float acc = _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
        out[i] = acc * wetGain + in[i] * dryScale;
    }
    // The last kFirTaps - 1 values lead the next chunk.
    std::memmove(decimatorInput, decimatorInput + up, sizeof(float) * (kFirTaps - 1));
}

} // namespace r7qx
