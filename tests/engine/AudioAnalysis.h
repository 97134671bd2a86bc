#pragma once

// Small measurements on rendered audio, shared by the engine tests.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace r7qx::test {

constexpr double kTestPi = 3.14159265358979323846;

// Amplitude of the component of x at frequency f (Hz), from the Hann-windowed spectrum: a pure
// sine of amplitude a well inside the window gives a.
inline double toneAmplitude(const std::vector<float>& x, size_t begin, size_t count, double f, double rate)
{
    // Rotating phasors for the tone and the window, renormalised now and then.
    const std::complex<double> toneStep = std::polar(1.0, -2.0 * kTestPi * f / rate);
    const std::complex<double> winStep = std::polar(1.0, 2.0 * kTestPi / count);
    std::complex<double> tone(1.0, 0.0), win = std::polar(1.0, kTestPi / count);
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
        const double ang = -2.0 * kTestPi / len;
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
        const double w = 0.5 - 0.5 * std::cos(2.0 * kTestPi * (i + 0.5) / n);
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

inline double peakAbs(const std::vector<float>& x, size_t begin, size_t end)
{
    double m = 0.0;
    for (size_t i = begin; i < end && i < x.size(); ++i)
        m = std::max(m, std::fabs(static_cast<double>(x[i])));
    return m;
}

inline double rms(const std::vector<float>& x, size_t begin, size_t end)
{
    double s = 0.0;
    for (size_t i = begin; i < end; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / std::max<size_t>(1, end - begin));
}

} // namespace r7qx::test
