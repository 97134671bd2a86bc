/*
 * Shapes each sample with an asymmetric exponential curve. The drive control is smoothed once per
 * chunk and sets a target gain of 3 to 35 dB, which each sample approaches by 1%; the output is
 * trimmed by a logarithm of the drive. prepare must run first so the smoother ticks at the model's
 * own rate.
 */
#include "effects/ValveModel.h"

#include <algorithm>
#include <cmath>

#include "effects/DistortionType.h"

namespace r7qx {

void ValveModel::prepare(double sampleRate)
{
    const int rate = wholeHertz(sampleRate);
    // When oversampled, the smoother runs at four times the base rate, so 44100 Hz gives 176400.
    driveSmoother.setup(4.0f, float(oversampled ? 4.0 * rate : double(rate)));
}

void ValveModel::setDrive(float v)
{
    drive = clampUnit(v);
}

void ValveModel::process(float* buffer, int n, bool stepControls)
{
    if (n < 1)
        return;
    const double d = stepControls ? driveSmoother.next(drive) : driveSmoother.z; // once per chunk
    // At d = 0 the gain is 1; at d = 1 it is 1 − 0.375·log10(101) ≈ 0.25.
    outputGain = float(1.0 - 0.375 * std::log10(100.0 * d + 1.0));
    const double driveDbTarget = 32.0 * d + 3.0;
    for (int i = 0; i < n; ++i) {
        const double x = std::clamp(double(buffer[i]), -kInputLimit, kInputLimit);
        // This is a one-pole glide, so a jump in drive settles over roughly a hundred samples
        // instead of clicking.
        driveDbState = 0.99 * driveDbState + 0.01 * driveDbTarget;
        const double G = std::pow(10.0, 0.05 * driveDbState);
        const double s = x * G;
        biasState = 0.99 * biasState + 0.01 * bias;
        const double c = std::fabs(biasState - 0.5) / G;
        const double h = 0.5 * c + 1.0;
        const double q = biasState < 0.5 ? (0.5 * biasState - 0.25) / G : 0.0;
        const double ePos = std::exp(s);
        const double eNeg = 1.0 / ePos;
        const double y = (std::exp((q + 1.0) * s) - std::exp(-s * h)) / ((ePos + eNeg) * h) * (1.0 / 1.3);
        buffer[i] = float(y * outputGain);
    }
    // Flushing a vanishing state to zero stops it lingering as a denormal.
    if (std::fabs(biasState) < 1e-30)
        biasState = 0.0;
}

} // namespace r7qx
