#pragma once

// Measurements on rendered test signals.

#include <cmath>
#include <vector>

namespace r7qx::test {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(int n, double freq, double rate, double amp) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = float(amp * std::sin(2.0 * kPi * freq * i / rate));
    return v;
}

// Amplitude and phase of one frequency in x[from..to), by a least-squares fit of a sine and
// a cosine (exact for whole periods, close otherwise).
struct Tone {
    double amplitude;
    double phase;  // of sin(w n + phase)
};

inline Tone measureTone(const std::vector<float>& x, double freq, double rate, int from, int to) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    const double w = 2.0 * kPi * freq / rate;
    for (int i = from; i < to; ++i) {
        const double s = std::sin(w * i), c = std::cos(w * i);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[size_t(i)] * s;
        xc += x[size_t(i)] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;  // sin weight
    const double b = (xc * ss - xs * sc) / det;  // cos weight
    return {std::hypot(a, b), std::atan2(b, a)};
}

inline double peak(const std::vector<float>& x, int from = 0) {
    double p = 0;
    for (size_t i = size_t(from); i < x.size(); ++i) p = std::max(p, double(std::fabs(x[i])));
    return p;
}

inline double mean(const std::vector<float>& x, int from = 0) {
    double s = 0;
    for (size_t i = size_t(from); i < x.size(); ++i) s += x[i];
    return s / double(x.size() - size_t(from));
}

inline bool allFinite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

inline double toDb(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace r7qx::test
