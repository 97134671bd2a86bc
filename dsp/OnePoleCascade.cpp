/*
 * Filters one sample through three one-pole lowpass states, each stage passing on its input minus
 * its state, then clamps the result.
 */
#include "dsp/OnePoleCascade.h"

namespace r7qx {

namespace {
inline double flushTiny(double v)
{
    return (v < 1e-300 && v > -1e-300) ? 0.0 : v;
}
} // namespace

double OnePoleCascade::highPassClipped(FilterState& state, double g, double x)
{
    double* z = state.z;
    // Flushing values below 1e-300 to zero keeps the states out of subnormals.
    z[0] = flushTiny(z[0] + (x - z[0]) * g);
    const double r1 = x - z[0];
    z[1] = flushTiny(z[1] + (r1 - z[1]) * g);
    const double r2 = r1 - z[1];
    z[2] = flushTiny(z[2] + (r2 - z[2]) * g);
    const double r3 = r2 - z[2];
    if (r3 > 1.0)
        return 1.0;
    if (r3 < -1.0)
        return -1.0;
    return r3;
}

} // namespace r7qx
