// Writes the factory wavetable file that ships in the bundle's Resources
// folder: 32 single-cycle tables of 1024 signed 16-bit little-endian samples,
// one after the other, no header.
//
// Every table is drawn at 16 times the table rate, its spectrum is taken, cut
// to the harmonics a 1024-sample cycle can hold (with Lanczos sigma factors so
// that edges do not ring), freed of DC and rendered back at 1024 samples,
// peak-normalised just under full scale.
//
// Usage: r7qx_make_wavetables <output file>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kTableLength = 1024;
constexpr int kTableCount = 32;
constexpr int kOversample = 16;
constexpr int kDrawLength = kTableLength * kOversample;
constexpr int kMaxHarmonic = 400; // below 511, the most a 1024-sample cycle holds
constexpr double kPeak = 0.95;    // leaves headroom for the interpolators that read it
const double kPi = std::acos(-1.0);

using Shape = std::function<double(double)>; // phase in [0, 1) -> value
using Spectrum = std::function<double(int)>; // harmonic number -> amplitude (sine phase)

void fft(std::vector<std::complex<double>>& a)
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
        const double angle = -2.0 * kPi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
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

double sigma(int h)
{
    const double x = kPi * h / (kMaxHarmonic + 1);
    return std::sin(x) / x;
}

// Harmonic amplitudes and phases of a drawn cycle.
std::vector<std::complex<double>> analyse(const Shape& shape)
{
    std::vector<std::complex<double>> a(kDrawLength);
    for (int i = 0; i < kDrawLength; ++i)
        a[static_cast<size_t>(i)] = shape(static_cast<double>(i) / kDrawLength);
    fft(a);
    return a;
}

std::vector<double> render(const std::vector<std::complex<double>>& bins)
{
    std::vector<double> out(kTableLength, 0.0);
    for (int h = 1; h <= kMaxHarmonic; ++h) {
        const std::complex<double> c = bins[static_cast<size_t>(h)] * sigma(h);
        if (std::abs(c) < 1e-12)
            continue;
        const double amp = 2.0 * std::abs(c) / kDrawLength;
        const double ph = std::arg(c);
        for (int i = 0; i < kTableLength; ++i)
            out[static_cast<size_t>(i)] += amp * std::cos(2.0 * kPi * h * i / kTableLength + ph);
    }
    return out;
}

std::vector<double> fromShape(const Shape& shape)
{
    return render(analyse(shape));
}

std::vector<double> fromSpectrum(const Spectrum& amp)
{
    std::vector<double> out(kTableLength, 0.0);
    for (int h = 1; h <= kMaxHarmonic; ++h) {
        const double a = amp(h) * sigma(h);
        if (a == 0.0)
            continue;
        for (int i = 0; i < kTableLength; ++i)
            out[static_cast<size_t>(i)] += a * std::sin(2.0 * kPi * h * i / kTableLength);
    }
    return out;
}

double saw(double p)
{
    return 1.0 - 2.0 * p;
} // falls from +1 to -1, like most analog saws
double pulse(double p, double width)
{
    return p < width ? 1.0 : -1.0;
}
double wrap(double p)
{
    return p - std::floor(p);
}

// Vowel-like spectrum: a gently falling source shaped by two resonances, the
// formant centres given in harmonics of the fundamental.
Spectrum formant(double f1, double f2, double w1, double w2)
{
    return [=](int h) {
        const double source = 1.0 / std::sqrt(static_cast<double>(h));
        const double g1 = std::exp(-0.5 * std::pow((h - f1) / w1, 2.0));
        const double g2 = 0.7 * std::exp(-0.5 * std::pow((h - f2) / w2, 2.0));
        return source * (0.08 + g1 + g2);
    };
}

// A saw or square spectrum with a resonant peak, as a swept low-pass leaves it.
Spectrum resonant(bool oddOnly, double peak, double q)
{
    return [=](int h) {
        if (oddOnly && h % 2 == 0)
            return 0.0;
        const double x = h / peak;
        const double lp = 1.0 / std::sqrt(std::pow(1.0 - x * x, 2.0) + std::pow(x / q, 2.0));
        return lp / h;
    };
}

std::vector<std::vector<double>> makeTables()
{
    std::vector<std::vector<double>> t;
    // Classic analog shapes.
    t.push_back(fromShape(saw));
    t.push_back(fromShape([](double p) { return pulse(p, 0.5); }));
    t.push_back(fromShape([](double p) { return pulse(p, 1.0 / 3.0); }));
    t.push_back(fromShape([](double p) { return pulse(p, 0.25); }));
    t.push_back(fromShape([](double p) { return pulse(p, 0.125); }));
    t.push_back(fromShape([](double p) { return pulse(p, 0.0625); }));
    t.push_back(fromShape([](double p) { return p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4); }));
    t.push_back(fromSpectrum([](int h) { return h == 1 ? 1.0 : 0.0; }));
    // Additive: organ and hollow shapes.
    t.push_back(fromSpectrum([](int h) { return h == 1 ? 1.0 : (h == 2 ? 0.5 : 0.0); }));
    t.push_back(fromSpectrum([](int h) {
        switch (h) { // drawbars 8', 4', 2 2/3', 2', 1 1/3', 1'
        case 1:
            return 1.0;
        case 2:
            return 0.8;
        case 3:
            return 0.6;
        case 4:
            return 0.5;
        case 6:
            return 0.35;
        case 8:
            return 0.3;
        default:
            return 0.0;
        }
    }));
    t.push_back(fromSpectrum([](int h) { return h == 1 ? 1.0 : (h == 3 ? 0.5 : (h == 5 ? 0.3 : 0.0)); }));
    t.push_back(fromShape([](double p) { return std::max(0.0, std::sin(2 * kPi * p)); }));
    t.push_back(fromShape([](double p) { return std::fabs(std::sin(kPi * p)); }));
    // Softened saw and square.
    t.push_back(fromSpectrum([](int h) { return 1.0 / std::pow(h, 1.6); }));
    t.push_back(fromSpectrum([](int h) { return h % 2 ? 1.0 / std::pow(h, 1.6) : 0.0; }));
    // Layered and hard-synced shapes.
    t.push_back(fromShape([](double p) { return saw(p) + 0.5 * saw(wrap(2 * p)); }));
    t.push_back(fromShape([](double p) { return saw(wrap(1.5 * p)); }));
    t.push_back(fromShape([](double p) { return saw(wrap(2.5 * p)); }));
    t.push_back(fromShape([](double p) { return pulse(wrap(1.7 * p), 0.5); }));
    t.push_back(fromSpectrum([](int h) { return h == 1 || h % 2 == 0 ? 1.0 / h : 0.0; }));
    // Vowel formants (fundamental near 110 Hz): a, e, i, o, u.
    t.push_back(fromSpectrum(formant(7.0, 10.5, 1.8, 2.2)));
    t.push_back(fromSpectrum(formant(3.6, 18.0, 1.2, 3.0)));
    t.push_back(fromSpectrum(formant(2.7, 21.0, 1.0, 3.0)));
    t.push_back(fromSpectrum(formant(4.1, 7.3, 1.3, 1.8)));
    t.push_back(fromSpectrum(formant(3.0, 6.4, 1.0, 1.6)));
    // Resonant filter sweeps frozen into one cycle.
    t.push_back(fromSpectrum(resonant(false, 8.0, 6.0)));
    t.push_back(fromSpectrum(resonant(false, 16.0, 8.0)));
    t.push_back(fromSpectrum(resonant(true, 12.0, 6.0)));
    // FM and digital shapes.
    t.push_back(fromShape([](double p) { return std::sin(2 * kPi * p + 2.0 * std::sin(2 * kPi * p)); }));
    t.push_back(fromShape([](double p) { return std::sin(2 * kPi * p + 1.5 * std::sin(4 * kPi * p)); }));
    t.push_back(fromShape([](double p) { return std::sin(2 * kPi * p + 3.0 * std::sin(6 * kPi * p)); }));
    t.push_back(fromShape([](double p) { return std::round(std::sin(2 * kPi * p) * 4.0) / 4.0; }));
    return t;
}

std::int16_t toInt16(double v)
{
    const double s = std::round(v * 32768.0);
    return static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<double>> tables = makeTables();
    if (tables.size() != static_cast<size_t>(kTableCount)) {
        std::fprintf(stderr, "internal error: %zu tables instead of %d\n", tables.size(), kTableCount);
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(kTableLength) * kTableCount * 2);
    for (const auto& table : tables) {
        double mean = 0.0;
        for (double v : table)
            mean += v;
        mean /= kTableLength;
        double peak = 0.0;
        for (double v : table)
            peak = std::max(peak, std::fabs(v - mean));
        const double gain = peak > 0.0 ? kPeak / peak : 0.0;
        for (double v : table) {
            const auto s = static_cast<std::uint16_t>(toInt16((v - mean) * gain));
            bytes.push_back(static_cast<std::uint8_t>(s & 0xff));
            bytes.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }

    // Write beside the target and rename, so a failed run never leaves a short file.
    const std::string target = argv[1];
    const std::string temp = target + ".writing";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "can't write %s\n", temp.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "can't write %s\n", target.c_str());
        return 1;
    }
    return 0;
}
