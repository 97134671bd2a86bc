/*
 * Maps the two controls onto drive and threshold, then gate-clips each sample in place at a fixed
 * output level.
 */
#include "effects/CrunchModel.h"

#include "effects/DistortionType.h"

namespace r7qx {

void CrunchModel::setDrive(float v)
{
    drive = 0.3f * clampUnit(v) + 0.11f;
}

void CrunchModel::setThreshold(float v)
{
    threshold = 0.4f * clampUnit(v) + 0.2f;
}

void CrunchModel::process(float* buffer, int n, bool /*stepControls*/)
{
    // Drive 0.11 gives k of about 1.33; 0.41 about 68.9.
    const float k = 1000.0f * drive * drive * drive;
    const float t = threshold;
    for (int i = 0; i < n; ++i) {
        const float x = buffer[i];
        const float kx = k * x;
        // The amplified sample only picks the case; unclipped samples keep x.
        const float y = kx > t ? t : (kx < -t ? -t : x);
        buffer[i] = y * level;
    }
}

} // namespace r7qx
