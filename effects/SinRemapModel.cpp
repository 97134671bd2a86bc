/*
 * Distorts a buffer sample by sample: each input is high-passed, scaled by a drive-dependent gain
 * and used as an index into a sine table built once at load. Larger inputs therefore wrap through
 * whole sine periods; prepare sets the rate ratio that scales the filter coefficient.
 */
#include "effects/SinRemapModel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>

#include "effects/DistortionType.h"

namespace r7qx {

namespace {

std::array<float, SinRemapModel::kSineTableSize> buildSineTable()
{
    std::array<float, SinRemapModel::kSineTableSize> table{};
    for (int i = 0; i < SinRemapModel::kSineTableSize; ++i)
        table[std::size_t(i)] = float(std::sin(2.0 * 3.14159265358979323846 * i / SinRemapModel::kSinePeriod));
    return table;
}

const std::array<float, SinRemapModel::kSineTableSize> sineTable = buildSineTable();

} // namespace

void SinRemapModel::reset()
{
    clearFilterState(preFilterState);
}

void SinRemapModel::prepare(double sampleRate)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    driveSmoother.setup(40.0f, float(rate));
    rateRatio = 44100.0 / (oversampled ? 4.0 * rate : rate);
}

void SinRemapModel::setDrive(float v)
{
    drive = clampUnit(v);
}

void SinRemapModel::setPreFilter(float v)
{
    // At 0 this gives 0.001700675, the header's default coefficient.
    preFilterCoefficient = 0.025f * clampUnit(v) + 0.001700675f;
}

void SinRemapModel::process(float* buffer, int n, bool /*stepControls*/)
{
    // The rate ratio is 44100 / rate, so at 88200 Hz the coefficient halves; it never exceeds 1.
    const double g = std::min(1.0, preFilterCoefficient * rateRatio);
    for (int i = 0; i < n; ++i) {
        const float d = driveSmoother.next(drive);
        const float g256 = 256.0f * d;
        // At drive 0 this is 1 x 0.125; at drive 1, 1 + 256² / 512 = 129 clamps to 128, giving 16.
        gain = std::clamp(1.0f + g256 * g256 / 512.0f, 1.0f, 128.0f) * 0.125f; // 1/8 .. 16
        const float att = std::log10(16.0f * d + 1.0f);
        const double h = OnePoleCascade::highPassClipped(preFilterState, g, buffer[i]);
        const double v2 = 2.0 * (h * gain * 4096.0); // |v2| <= 131072
        // Rounds to nearest, then the mask wraps negatives too: -1.2 becomes -1, then 8191.
        const int index = int(v2 >= 0.0 ? v2 + 0.5 : v2 - 0.5) & (kSinePeriod - 1);
        buffer[i] = std::max(0.2f, 1.0f - att) * sineTable[std::size_t(index)];
    }
}

} // namespace r7qx
