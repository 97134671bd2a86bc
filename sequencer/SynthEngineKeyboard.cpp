// The "MIDI In" play mode: MIDI notes play the voice directly with last-note
// priority, while the step lanes follow the host transport. Audio thread only.

#include <algorithm>
#include <cmath>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {
constexpr double kNoteFadeSeconds = 0.004;
} // namespace

void SynthEngine::runKeyboardBlock(float** inputs, float** outputs, int n)
{
    if (!outputs || !outputs[0] || n < 0)
        return;
    float* left = outputs[0];
    float* right = (outputChannels >= 2 && outputs[1]) ? outputs[1] : nullptr;
    const float* input = (inputs && inputs[0]) ? inputs[0] : nullptr;

    // Lanes follow the host transport, but not before the song start: a
    // count-in neither moves them nor counts as the host having started.
    const double ppq = transport.projectTimeMusic;
    const bool lanesFollow = ppq >= 0.0 && std::isfinite(ppq);
    StepLaneSet* lanes = activeLanes;
    if (lanesFollow) {
        if (transport.playing != hostWasPlaying && lanes) {
            if (transport.playing)
                lanes->setPosition(ppq);
            else
                lanes->clearEvents();
        }
        hostWasPlaying = transport.playing;
    }
    const bool lanesRun = lanesFollow && transport.playing && lanes;
    if (lanesRun)
        lanes->process(n);
    std::fill(std::begin(laneReadPosition), std::end(laneReadPosition), 0);

    int read = 0;
    for (int i = 0; i < n; ++i) {
        // 1 to 3. Note events due at this sample, in arrival order.
        while (read < kKeyboardQueueEvents) {
            const NoteEvent& e = keyboardQueue[read];
            if (e.type == 0 || e.sampleOffset > i)
                break;
            ++read;
            const int portaMode = voice.portaMode();
            if (e.type == 1) {
                const int note = std::clamp(e.note, 0, 127);
                if (!voiceCrossfadeRunning())
                    beginVoiceCrossfade(kNoteFadeSeconds);
                voice.pressKey(note, std::clamp(e.velocity, 0, 127), portaMode);
            } else if (e.type == 2) {
                voice.releaseKey(e.note, portaMode == 2);
            }
        }

        // 4. Step lanes, only while the host plays.
        if (lanesRun)
            applyDueLaneEvents(i);

        // 5. The voice.
        updateVoiceSettings();
        const float y = static_cast<float>(renderCrossfadedVoiceSample(input ? input[i] : 0.0, voice.pitchBendFactor()));
        left[i] = y;
        if (right)
            right[i] = y;
    }
}

} // namespace r7qx
