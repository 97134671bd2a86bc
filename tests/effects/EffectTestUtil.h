#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace r7qx::test {

// The sample rates every effect must stay stable at.
inline const std::vector<int>& testRates()
{
    static const std::vector<int> rates = {22050, 44100, 48000, 96000, 192000};
    return rates;
}

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

inline bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

inline float peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < v.size() && i < to; ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

inline double rms(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from; i < v.size() && i < to; ++i, ++count)
        sum += static_cast<double>(v[i]) * v[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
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

// Deterministic white noise in -1..1.
inline void fillNoise(std::vector<float>& v, uint32_t seed = 12345u)
{
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
}

// Runs a block processor of the form f(float* l, float* r, int frames) over a
// stereo buffer in blocks of the given size.
template <class F>
void runBlocks(Stereo& s, int block, F&& f)
{
    const size_t n = s.size();
    for (size_t pos = 0; pos < n; pos += static_cast<size_t>(block)) {
        const int frames = static_cast<int>(std::min(n - pos, static_cast<size_t>(block)));
        f(s.left.data() + pos, s.right.data() + pos, frames);
    }
}

} // namespace r7qx::test
