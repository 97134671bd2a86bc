// The voice's settings refresh, its render alone, the held keys' order and the pitch bend.
// Audio thread only.

#include "engine/MonoVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7qx {

void MonoVoice::reset(double voiceRate)
{
    live.reset(voiceRate);
    fade.reset();
    settingsWritten = false;
    markSettingsChanged();
}

void MonoVoice::applySettings(const float* params, double rate)
{
    // A store as the last written settings found it gives the settings the live voice has: they
    // are left as they are, and so is what the voice worked out from them.
    const size_t bytes = sizeof(settingsSource);
    if (settingsWritten && std::memcmp(params, settingsSource, bytes) == 0)
        return;
    // The first refresh after construction or a reset never crossfades.
    fade.applySettings(live, old, voiceSettingsFromParameters(params), settingsWritten, rate);
    std::memcpy(settingsSource, params, bytes);
    settingsWritten = true;
}

void MonoVoice::renderReleased(float* left, float* right, int n)
{
    live.releaseAll();
    if (!left)
        return;
    for (int i = 0; i < n; ++i) {
        const float y = static_cast<float>(renderSample(0.0, 1.0));
        left[i] = y;
        if (right)
            right[i] = y;
    }
}

int MonoVoice::heldKeysInPressOrder(int* out) const
{
    // Insertion by age: only the few held keys move; equal ages keep note order.
    int count = 0;
    for (int n = 0; n < 128; ++n) {
        if (noteVelocity[n] <= 0)
            continue;
        int at = count++;
        for (; at > 0 && noteAge[out[at - 1]] > noteAge[n]; --at)
            out[at] = out[at - 1];
        out[at] = n;
    }
    return count;
}

void MonoVoice::setPitchBend(double value, int semitones)
{
    if (!std::isfinite(value))
        return;
    const double bend = 2.0 * (std::clamp(value, 0.0, 1.0) - 0.5);
    bendFactor = std::exp2(semitones * bend / 12.0);
}

} // namespace r7qx
