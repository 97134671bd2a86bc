#pragma once

// Measurements on rendered audio, shared by every test area: levels, tones, pitch and
// crossings, and the test signals they are taken of. Ranges are [from, to) in samples and are
// cut at the end of the signal.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace r7qx::test {

constexpr double kPi = 3.14159265358979323846;

// Two channels of rendered or test audio.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

// ---------------------------------------------------------------------------
// Test signals

inline std::vector<float> sine(int n, double freq, double rate, double amp)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(amp * std::sin(2.0 * kPi * freq * i / rate));
    return v;
}

// Deterministic white noise in -1..1.
inline void fillNoise(std::vector<float>& v, uint32_t seed = 12345u)
{
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
}

// ---------------------------------------------------------------------------
// Levels

inline bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// Largest magnitude.
inline double peak(const float* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, std::fabs(static_cast<double>(x[i])));
    return p;
}

inline double peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, v.size());
    return from < to ? peak(v.data() + from, to - from) : 0.0;
}

// Root mean square; 0 for no samples.
inline double rms(const float* x, size_t n)
{
    double e = 0.0;
    for (size_t i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(e / static_cast<double>(n)) : 0.0;
}

inline double rms(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, v.size());
    return from < to ? rms(v.data() + from, to - from) : 0.0;
}

// Mean value (the DC part) from `from` to the end.
inline double mean(const std::vector<float>& x, size_t from = 0)
{
    double s = 0;
    for (size_t i = from; i < x.size(); ++i)
        s += x[i];
    return s / static_cast<double>(x.size() - from);
}

inline double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Largest difference between neighbouring samples: a click shows as a step.
inline double largestStep(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double m = 0.0;
    for (size_t i = from + 1; i < to; ++i)
        m = std::max(m, std::fabs(static_cast<double>(x[i]) - static_cast<double>(x[i - 1])));
    return m;
}

// Index of the first sample whose magnitude exceeds the threshold, or -1.
inline long firstAbove(const std::vector<float>& v, float threshold, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            return static_cast<long>(i);
    return -1;
}

// Centre of mass (in samples) and sum of v over [from, to): where an echo spread
// over neighbouring samples by interpolation lies, and how strong it is.
inline std::pair<double, double> echoCentre(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0, moment = 0.0;
    for (size_t i = from; i < v.size() && i < to; ++i) {
        sum += v[i];
        moment += v[i] * static_cast<double>(i);
    }
    return {sum != 0.0 ? moment / sum : -1.0, sum};
}

// ---------------------------------------------------------------------------
// Tones and pitch

// Amplitude and phase of one frequency in x[from..to), by a least-squares fit of a sine and
// a cosine (exact for whole periods, close otherwise).
struct Tone {
    double amplitude;
    double phase; // of sin(w n + phase)
};

inline Tone measureTone(const std::vector<float>& x, double freq, double rate, int from, int to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    const double w = 2.0 * kPi * freq / rate;
    for (int i = from; i < to; ++i) {
        const double s = std::sin(w * i), c = std::cos(w * i);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[static_cast<size_t>(i)] * s;
        xc += x[static_cast<size_t>(i)] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det; // sin weight
    const double b = (xc * ss - xs * sc) / det; // cos weight
    return {std::hypot(a, b), std::atan2(b, a)};
}

// Amplitude of the component of x at frequency f (Hz), from the Hann-windowed spectrum: a pure
// sine of amplitude a well inside the window gives a.
inline double toneAmplitude(const std::vector<float>& x, size_t begin, size_t count, double f, double rate)
{
    // Rotating phasors for the tone and the window, renormalised now and then.
    const std::complex<double> toneStep = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> winStep = std::polar(1.0, 2.0 * kPi / count);
    std::complex<double> tone(1.0, 0.0), win = std::polar(1.0, kPi / count);
    std::complex<double> sum(0.0, 0.0);
    double wsum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * win.real();
        sum += (x[begin + i] * w) * tone;
        wsum += w;
        tone *= toneStep;
        win *= winStep;
        if ((i & 1023) == 1023) {
            tone /= std::abs(tone);
            win /= std::abs(win);
        }
    }
    return 2.0 * std::abs(sum) / wsum;
}

// Radix-2 FFT of a power-of-two length.
inline void fftInPlace(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * kPi / len;
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Frequency of the strongest spectral peak of x[begin, begin + count): the FFT's largest bin
// above minHz, refined by maximising the windowed spectrum around it.
inline double peakFrequency(const std::vector<float>& x, size_t begin, size_t count, double rate, double minHz = 5.0)
{
    size_t n = 1;
    while (n * 2 <= count)
        n *= 2;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / n);
        a[i] = x[begin + i] * w;
    }
    fftInPlace(a);
    size_t best = 1;
    const size_t first = std::max<size_t>(1, static_cast<size_t>(minHz * n / rate) + 1);
    for (size_t k = first; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]) || best < first)
            best = k;
    double lo = (best - 1.0) * rate / n, hi = (best + 1.0) * rate / n;
    // Golden-section search for the maximum of the windowed spectrum.
    const double g = 0.6180339887498949;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = toneAmplitude(x, begin, n, c, rate), fd = toneAmplitude(x, begin, n, d, rate);
    for (int it = 0; it < 40; ++it) {
        if (fc > fd) {
            hi = d;
            d = c;
            fd = fc;
            c = hi - g * (hi - lo);
            fc = toneAmplitude(x, begin, n, c, rate);
        } else {
            lo = c;
            c = d;
            fc = fd;
            d = lo + g * (hi - lo);
            fd = toneAmplitude(x, begin, n, d, rate);
        }
    }
    return 0.5 * (lo + hi);
}

// Times (in samples, interpolated) of the upward zero crossings of x, with a hysteresis of
// `threshold` so that ripple near zero does not count twice.
inline std::vector<double> upwardCrossings(const std::vector<float>& x, double threshold)
{
    std::vector<double> t;
    bool armed = false;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i] < -threshold)
            armed = true;
        if (armed && x[i - 1] < 0.0f && x[i] >= 0.0f) {
            t.push_back((i - 1) + x[i - 1] / (x[i - 1] - x[i]));
            armed = false;
        }
    }
    return t;
}

// ---------------------------------------------------------------------------
// Clicks

// How far the second difference of x stands above the signal's own at any sample of
// [from, to): the largest ratio of |x[i+1] - 2x[i] + x[i-1]| to the largest such value within
// `span` samples either side, leaving out the `guard` samples next to i (a step in level shows
// at two neighbouring samples). A tone whose edges recur within the span scores about 1; a
// step in level where the signal is away from zero scores far above that.
inline double clickScore(const std::vector<float>& x, size_t from, size_t to, size_t span, size_t guard = 2)
{
    const size_t n = x.size();
    if (n < 3)
        return 0.0;
    std::vector<double> d2(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i)
        d2[i] = std::fabs(static_cast<double>(x[i + 1]) - 2.0 * x[i] + x[i - 1]);
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, n - 1); ++i) {
        double own = 0.0;
        const size_t lo = i > span ? i - span : 1, hi = std::min(i + span, n - 2);
        for (size_t j = lo; j <= hi; ++j)
            if (j + guard < i || j > i + guard)
                own = std::max(own, d2[j]);
        if (own > 0.0)
            worst = std::max(worst, d2[i] / own);
    }
    return worst;
}

} // namespace r7qx::test
