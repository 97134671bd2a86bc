// The engine's hold on the voice: settings from the store, the crossfade that declicks every
// discrete change, and the voice rendered alone. Audio thread only.

#include "engine/SynthEngine.h"

namespace r7qx {

void SynthEngine::updateVoiceSettings()
{
    // Called before every frame: nothing to do unless a parameter changed since the last refresh.
    if (!voiceSettingsDirty.load(std::memory_order_relaxed) ||
        !voiceSettingsDirty.exchange(false, std::memory_order_acq_rel))
        return;
    // The first refresh after construction or prepare never crossfades.
    voiceFade.applySettings(voice, oldVoice, voiceSettingsFromParameters(paramValues), voiceSettingsValid,
                            sampleRate);
    voiceSettingsValid = true;
}

double SynthEngine::renderCrossfadedVoiceSample(double input, double pitchFactor)
{
    return voiceFade.render(voice, oldVoice, input, pitchFactor);
}

void SynthEngine::beginVoiceCrossfade(double seconds)
{
    voiceFade.begin(voice, oldVoice, seconds, sampleRate);
}

void SynthEngine::renderVoiceBlock(float** out, int n)
{
    voice.releaseAll();
    if (!out || !out[0])
        return;
    float* right = (outputChannels >= 2 && out[1]) ? out[1] : nullptr;
    for (int i = 0; i < n; ++i) {
        const float y = static_cast<float>(renderCrossfadedVoiceSample(0.0, 1.0));
        out[0][i] = y;
        if (right)
            right[i] = y;
    }
}

} // namespace r7qx
