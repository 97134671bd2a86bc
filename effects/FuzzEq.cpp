#include "effects/FuzzEq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    case 0: bypass = v > 0.5f; break;
    case 1: inputGainValue = v; inputGain = gainFromValue(v); break;
    case 2: wetGainValue = v; wetGain = gainFromValue(v); break;
    case 3: dryGainValue = v; dryGain = gainFromValue(v); break;
    case 4: bandDriveValue = v; bandDrive = gainFromValue(v); break;
    case 5: case 6: case 7: case 8: shape[index - 5] = v; break;
    default: break;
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

    // Polyphase interpolation: phase p of each input frame uses taps p, p + 8, ...
    const float inGain = inputGain * bandDrive;
    for (int i = 0; i < n; ++i) {
        upsampler.history[upsampler.index] = in[i] * inGain;
        for (int p = 0; p < kFactor; ++p) {
            float acc = 0.0f;
            for (int j = 0; j < kFactor; ++j)
                acc += upsampler.taps[kFactor * j + p] * upsampler.history[(upsampler.index - j) & upsampler.mask];
            upsampled[kFactor * i + p] = acc;
        }
        upsampler.index = (upsampler.index + 1) & upsampler.mask;
    }

    for (int k = 0; k < kBandCount; ++k) {
        bands[k].process(upsampled, band, static_cast<size_t>(up));
        const float c = 150.0f * shape[k];
        const double numerator = static_cast<double>(3.0f + c) * kSaturatorScale;
        for (int i = 0; i < up; ++i) {
            const double s = band[i];
            const float shaped = static_cast<float>(s * numerator / (std::fabs(s) * c + kSaturatorPi));
            bandSum[i] = k == 0 ? shaped : bandSum[i] + shaped;
        }
    }

    // Decimation: one output per 8 oversampled values; the other seven only
    // enter the filter history.
    const float dryScale = inputGain * dryGain;
    for (int i = 0; i < n; ++i) {
        const float* v = bandSum + kFactor * i;
        downsampler.history[downsampler.index] = v[0];
        float y = 0.0f;
        for (int k = 0; k < kFirTaps; ++k)
            y += downsampler.taps[k] * downsampler.history[(downsampler.index - k) & downsampler.mask];
        downsampler.index = (downsampler.index + 1) & downsampler.mask;
        for (int p = 1; p < kFactor; ++p) {
            downsampler.history[downsampler.index] = v[p];
            downsampler.index = (downsampler.index + 1) & downsampler.mask;
        }
        out[i] = y * wetGain + in[i] * dryScale;
    }
}

} // namespace r7qx
