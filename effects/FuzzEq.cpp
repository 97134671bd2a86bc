#include "effects/FuzzEq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
} // namespace

FuzzEq::FuzzEq()
{
    designFir(upsampler.taps, kFactor);
    designFir(downsampler.taps, 1.0);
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
    upsampler.index = 0;
    std::memset(upsampler.history, 0, sizeof upsampler.history);
    std::memset(downsampler.history, 0, sizeof downsampler.history);
    downsampler.index = 0;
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

    // Polyphase interpolation: phase p of each input frame uses taps p, p + 8, ... The eight
    // phases are summed side by side, each in the order of its taps.
    const float inGain = inputGain * bandDrive;
#if defined(__SSE2__)
    static_assert(kFactor == 8, "two registers of four phases");
    for (int i = 0; i < n; ++i) {
        upsampler.history[upsampler.index] = in[i] * inGain;
        __m128 lo = _mm_setzero_ps();
        __m128 hi = _mm_setzero_ps();
        for (int j = 0; j < kFactor; ++j) {
            const __m128 h = _mm_set1_ps(upsampler.history[(upsampler.index - j) & upsampler.mask]);
            const float* taps = upsampler.taps + kFactor * j;
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(taps), h));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(taps + 4), h));
        }
        _mm_storeu_ps(upsampled + kFactor * i, lo);
        _mm_storeu_ps(upsampled + kFactor * i + 4, hi);
        upsampler.index = (upsampler.index + 1) & upsampler.mask;
    }
#else
    for (int i = 0; i < n; ++i) {
        upsampler.history[upsampler.index] = in[i] * inGain;
        float acc[kFactor] = {};
        for (int j = 0; j < kFactor; ++j) {
            const float h = upsampler.history[(upsampler.index - j) & upsampler.mask];
            const float* taps = upsampler.taps + kFactor * j;
            for (int p = 0; p < kFactor; ++p)
                acc[p] += taps[p] * h;
        }
        for (int p = 0; p < kFactor; ++p)
            upsampled[kFactor * i + p] = acc[p];
        upsampler.index = (upsampler.index + 1) & upsampler.mask;
    }
#endif

    filterBands(up);
    decimate(in, out, n);
}

// The four band filters side by side (their recursions are independent), then each band's
// saturator, summed in band order.
void FuzzEq::filterBands(int up)
{
    // Coefficients and states band by band in arrays, so that the four recursions run side by side
    // in vector registers; each band's sum is formed in the same order as Biquad::process.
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
#if defined(__SSE2__)
    // Bands 0, 1 in one register and 2, 3 in the other; the same products and sums per lane.
    {
        const __m128d c0a = _mm_load_pd(c0), c0b = _mm_load_pd(c0 + 2);
        const __m128d c1a = _mm_load_pd(c1), c1b = _mm_load_pd(c1 + 2);
        const __m128d c2a = _mm_load_pd(c2), c2b = _mm_load_pd(c2 + 2);
        const __m128d d1a = _mm_load_pd(d1), d1b = _mm_load_pd(d1 + 2);
        const __m128d d2a = _mm_load_pd(d2), d2b = _mm_load_pd(d2 + 2);
        __m128d y1a = _mm_load_pd(y1), y1b = _mm_load_pd(y1 + 2);
        __m128d y2a = _mm_load_pd(y2), y2b = _mm_load_pd(y2 + 2);
        __m128d x1a = _mm_load_pd(bx1), x1b = _mm_load_pd(bx1 + 2);
        __m128d x2a = _mm_load_pd(bx2), x2b = _mm_load_pd(bx2 + 2);
        for (int i = 0; i < up; ++i) {
            const __m128d x = _mm_set1_pd(static_cast<double>(upsampled[i]));
            const __m128d ra = _mm_sub_pd(
                _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c0a, x), _mm_mul_pd(c1a, x1a)), _mm_mul_pd(c2a, x2a)),
                           _mm_mul_pd(d1a, y1a)),
                _mm_mul_pd(d2a, y2a));
            const __m128d rb = _mm_sub_pd(
                _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c0b, x), _mm_mul_pd(c1b, x1b)), _mm_mul_pd(c2b, x2b)),
                           _mm_mul_pd(d1b, y1b)),
                _mm_mul_pd(d2b, y2b));
            const __m128 fa = _mm_cvtpd_ps(ra);
            const __m128 fb = _mm_cvtpd_ps(rb);
            band[0][i] = _mm_cvtss_f32(fa);
            band[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(fa, fa, 1));
            band[2][i] = _mm_cvtss_f32(fb);
            band[3][i] = _mm_cvtss_f32(_mm_shuffle_ps(fb, fb, 1));
            x2a = x1a;
            x2b = x1b;
            x1a = x;
            x1b = x;
            y2a = y1a;
            y2b = y1b;
            y1a = ra;
            y1b = rb;
        }
        _mm_store_pd(y1, y1a);
        _mm_store_pd(y1 + 2, y1b);
        _mm_store_pd(y2, y2a);
        _mm_store_pd(y2 + 2, y2b);
        _mm_store_pd(bx1, x1a);
        _mm_store_pd(bx1 + 2, x1b);
        _mm_store_pd(bx2, x2a);
        _mm_store_pd(bx2 + 2, x2b);
    }
#else
    for (int i = 0; i < up; ++i) {
        const double x = upsampled[i];
        alignas(16) double r[kBandCount];
        for (int k = 0; k < kBandCount; ++k)
            r[k] = c0[k] * x + c1[k] * bx1[k] + c2[k] * bx2[k] - d1[k] * y1[k] - d2[k] * y2[k];
        for (int k = 0; k < kBandCount; ++k) {
            band[k][i] = static_cast<float>(r[k]);
            bx2[k] = bx1[k];
            bx1[k] = x;
            y2[k] = y1[k];
            y1[k] = r[k];
        }
    }
#endif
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

    for (int k = 0; k < kBandCount; ++k) {
        const float c = 150.0f * shape[k];
        const double numerator = static_cast<double>(3.0f + c) * kSaturatorScale;
        const float* v = band[k];
        if (k == 0) {
            for (int i = 0; i < up; ++i) {
                const double s = v[i];
                bandSum[i] = static_cast<float>(s * numerator / (std::fabs(s) * c + kSaturatorPi));
            }
        } else {
            for (int i = 0; i < up; ++i) {
                const double s = v[i];
                bandSum[i] += static_cast<float>(s * numerator / (std::fabs(s) * c + kSaturatorPi));
            }
        }
    }
}

// Decimation: one output per 8 oversampled values, the 64-tap sum taken over the chunk and the
// history before it. Output i sums taps k = 8 m + r over phase r, entry i - m, in tap order;
// kOutputGroup outputs are summed side by side.
void FuzzEq::decimate(const float* in, float* out, int n)
{
    const int up = n * kFactor;
    // The value written q places before the chunk's first one, q = 1..63.
    auto before = [this](int q) { return downsampler.history[(downsampler.index - q) & downsampler.mask]; };
    for (int r = 0; r < kFactor; ++r) {
        float* ph = phases[r];
        for (int j = -kPhaseLead; j < n + kOutputGroup; ++j) {
            const int pos = kFactor * j - r; // place after the chunk's first value
            float v = 0.0f;
            if (pos < 0)
                v = before(-pos);
            else if (pos < up)
                v = bandSum[pos];
            ph[j + kPhaseLead] = v;
        }
    }

    const float dryScale = inputGain * dryGain;
    for (int i0 = 0; i0 < n; i0 += kOutputGroup) {
        float acc[kOutputGroup] = {};
        for (int k = 0; k < kFirTaps; ++k) {
            const float t = downsampler.taps[k];
            const float* ph = phases[k & (kFactor - 1)] + kPhaseLead + i0 - k / kFactor;
            for (int l = 0; l < kOutputGroup; ++l)
                acc[l] += t * ph[l];
        }
        const int count = std::min(kOutputGroup, n - i0);
        for (int l = 0; l < count; ++l)
            out[i0 + l] = acc[l] * wetGain + in[i0 + l] * dryScale;
    }

    // The ring holds the last 64 values written, its index where the next one goes.
    for (int q = 0; q < kFirTaps; ++q) {
        const int pos = up - kFirTaps + q;
        downsampler.history[(downsampler.index + pos) & downsampler.mask] = pos < 0 ? before(-pos) : bandSum[pos];
    }
    downsampler.index = (downsampler.index + up) & downsampler.mask;
}

} // namespace r7qx
