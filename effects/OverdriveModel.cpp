/*
 * Soft overdrive applied in place: drive and mix glide once per call, and a one-pole trim that
 * falls as the drive rises scales the shaped signal.
 */
#include "effects/OverdriveModel.h"

#include <cmath>

namespace r7qx {

void OverdriveModel::process(float* buffer, int n, bool stepControls)
{
    if (n < 1)
        return;
    // Smoothed once per chunk.
    const double d = stepControls ? driveSmoother.next(drive) : driveSmoother.z;
    const double m = stepControls ? mixSmoother.next(mix) : mixSmoother.z;
    const double k = 19.0 * d + 1.0;
    // At d = 1, k = 20 and the trim settles toward 10^-0.5, about 0.32; at d = 0, k = 1 and it is
    // about 0.94.
    const double target = std::pow(10.0, -0.025 * k); // output trim that follows the drive
    for (int i = 0; i < n; ++i) {
        const double x = buffer[i];
        gainState = 0.999 * gainState + 0.001 * target;
        const double a = std::fabs(m * x);
        const double y = x * (m * (k + a) * gainState / (1.0 + (k - 1.0) * a + m * m * x * x) + 1.0 - m);
        buffer[i] = float(y);
    }
}

} // namespace r7qx
