/*
 * Sample-and-hold reduction. A new sample is held every factor samples on a grid counted across
 * blocks, and each output mixes the held sample with the dry one.
 */
#include "effects/BitReduceModel.h"

#include "effects/DistortionType.h"

namespace r7qx {

void BitReduceModel::setFactor(float v)
{
    // clampUnit keeps the hold factor in 1..25 for any stored value.
    factor = int(24.0f * clampUnit(v) + 1.0f);
    if (factor < 1)
        factor = 1;
    if (factor > kMaxFactor)
        factor = kMaxFactor;
}

void BitReduceModel::setMix(float v)
{
    mix = clampUnit(v);
}

void BitReduceModel::process(float* buffer, int n, bool /*stepControls*/)
{
    if (n < 1)
        return;
    const int f = factor;
    // The grid continues from earlier blocks: with factor 4 and 10 samples already done, the phase
    // is 2, so the next hold comes two samples in.
    int phase = int(counter % uint64_t(f));
    for (int i = 0; i < n; ++i) {
        if (phase == 0)
            held = buffer[i];
        // A mix of 1 outputs only the held sample, and a mix of 0 passes the dry sample through.
        buffer[i] = held * mix + (1.0f - mix) * buffer[i];
        if (++phase == f)
            phase = 0;
    }
    counter += uint64_t(n);
}

} // namespace r7qx
