// The per-block render: the one place where the engine's stages meet, in a fixed order:
//   voice and sequencer -> distortion -> effect slots -> step pan -> rack (with the main delay)
//   -> switch fades -> output volume -> parameter-change declick.
// Audio thread only. Nothing below process allocates, locks, waits or does I/O: every buffer
// it touches was sized by prepare.

#include <algorithm>
#include <cmath>

#include "dsp/DenormalGuard.h"
#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// A change of a delay, distortion or rack control between two blocks would step the output
// (a delay line jumping to another tap, a model switching its law); the step is ramped out
// over this time.
constexpr double kParamDeclickSeconds = 0.01;

double smoothstep(double x)
{
    return x * x * (3.0 - 2.0 * x);
}

} // namespace

int SynthEngine::renderCapacity() const
{
    size_t capacity = maxBlockSize > 0 ? static_cast<size_t>(maxBlockSize) : 0;
    capacity = std::min(capacity, inputBuffer.size());
    capacity = std::min(capacity, panGainBuffer[0].size());
    capacity = std::min(capacity, panGainBuffer[1].size());
    return static_cast<int>(capacity);
}

void SynthEngine::process(float** inputs, float** outputs, int n)
{
    if (!outputs || !outputs[0] || n < 0)
        return;
    float* const left = outputs[0];
    float* const right = (outputChannels == 2 && outputs[1]) ? outputs[1] : left;
    const bool stereo = right != left;
    const int channels = stereo ? 2 : 1;
    float* io[2] = {left, right};

    // Refuse an oversized block: the engine's own buffers hold renderCapacity() frames. A longer block is not
    // rendered (the caller splits it); it leaves silence rather than the caller's old contents.
    if (n > renderCapacity()) {
        std::fill(left, left + n, 0.0f);
        if (stereo)
            std::fill(right, right + n, 0.0f);
        return;
    }

    DenormalGuard denormals;

    // Install a wavetable selected or imported since the last block.
    handOverPendingWavetable();

    // Take the input: the host's first input channel feeds the voice's external source.
    float* inputPair[2] = {nullptr, nullptr};
    float** voiceInput = nullptr;
    if (inputs && inputs[0] && !inputBuffer.empty()) {
        std::copy(inputs[0], inputs[0] + n, inputBuffer.data());
        inputPair[0] = inputPair[1] = inputBuffer.data();
        voiceInput = inputPair;
    }

    // Refresh the voice settings in full at every block start, whatever wrote the store.
    markVoiceSettingsChanged();
    updateVoiceSettings();

    // Clear the output.
    std::fill(left, left + n, 0.0f);
    if (stereo)
        std::fill(right, right + n, 0.0f);

    // Follow the host tempo before anything plays: the block's tempo holds from its first sample,
    // for the step lanes and the delay as for the sequencer's clock.
    followHostTempo();

    // Play the voice: the sequencer ("Arp") or the keyboard loop ("MIDI In") plays the voice sample by sample.
    renderVoiceAndSequencer(voiceInput, io, n);

    // Note whether a declicked control changed since the last block.
    const bool paramsChanged = blockParamsChanged();

    // Distort, and start the distortion's on/off and type fades.
    processDistortionBlock(left, right, n);
    startDistortionDeclicks();

    // Run the older effect slots.
    runEffectSlots(io, n);

    // Apply the step pan: the sequencer wrote one gain pair per frame.
    if (stereo && playMode == kPlayModeArp && n > 0) {
        const double* gainLeft = panGainBuffer[0].data();
        const double* gainRight = panGainBuffer[1].data();
        for (int i = 0; i < n; ++i) {
            left[i] = static_cast<float>(static_cast<double>(left[i]) * gainLeft[i]);
            right[i] = static_cast<float>(static_cast<double>(right[i]) * gainRight[i]);
        }
    }

    // Run the rack, with the main delay.
    rack.process(io, n, channels, paramValues, mainDelay, hostTempo);

    // Blend the distortion fades over the whole post-rack output.
    if (distortionTypeFader.isFading() || distortionOnFader.isFading()) {
        for (int i = 0; i < n; ++i) {
            float l = left[i];
            float r = right[i];
            distortionTypeFader.processSample(l, r);
            distortionOnFader.processSample(l, r);
            left[i] = l;
            right[i] = r;
        }
    }

    // Blend the effect-switch fade.
    processEffectSwitchFade(io, n);

    // The switch fades blend before the output volume, so they hold this frame: a switch in
    // the next block then starts exactly where this one left off, whatever the volume.
    if (n > 0) {
        switchHoldFrame[0] = left[n - 1];
        switchHoldFrame[1] = right[n - 1];
    }

    // Feed the scope, before the output volume.
    engineFeed.feedScope(left, right, n);

    // Apply the output volume: one gain per frame for both channels; the smoother glides over 20 ms.
    const float volume = paramValues[pid::Volume];
    for (int i = 0; i < n; ++i) {
        const float a = outputVolumeSmoother.next(volume);
        left[i] *= a;
        if (stereo)
            right[i] *= a;
    }

    // Declick a parameter change: ramp out the step between the previous block's last frame and this block's first.
    if (n > 0 && paramsChanged) {
        blockDeclickOffset[0] = lastOutputFrame[0] - static_cast<double>(left[0]);
        blockDeclickOffset[1] = lastOutputFrame[1] - static_cast<double>(right[0]);
        const double frames = std::trunc(kParamDeclickSeconds * sampleRate);
        blockDeclickLength = frames >= 1.0 ? static_cast<int>(std::min(frames, 1.0e8)) : 1;
        blockDeclickCounter = blockDeclickLength;
    }
    for (int i = 0; i < n && blockDeclickCounter > 0; ++i) {
        const double w = smoothstep(static_cast<double>(blockDeclickCounter) / blockDeclickLength);
        left[i] = static_cast<float>(left[i] + blockDeclickOffset[0] * w);
        if (stereo)
            right[i] = static_cast<float>(right[i] + blockDeclickOffset[1] * w);
        --blockDeclickCounter;
    }

    // Keep the last frame for the next block's declick.
    if (n > 0) {
        lastOutputFrame[0] = left[n - 1];
        lastOutputFrame[1] = right[n - 1];
    }
}

bool SynthEngine::blockParamsChanged()
{
    bool changed = false;
    for (int id = 0; id < kNumParams; ++id) {
        const float v = paramValues[id];
        if (lastBlockParamsValid && isDeclickParam(id) && lastBlockParams[id] != v)
            changed = true;
        lastBlockParams[id] = v;
    }
    lastBlockParamsValid = true;
    return changed;
}

void SynthEngine::followHostTempo()
{
    // A host that reports no usable tempo leaves the last one in place.
    const double t = transport.tempo;
    if (!(std::isfinite(t) && t > 0.0))
        return;
    // The main delay's synced times and the step lanes follow the host in both play modes:
    // lanes also play in "MIDI In", and a tempo change made there must not leave them (and,
    // after a switch to "Arp", the sequencer's lanes) on the old tempo.
    if (mainDelay.tempo != t)
        setMainDelayTempo(t);
    if (t != hostTempo) {
        if (playMode == kPlayModeArp) {
            const double beats = transport.projectTimeMusic;
            const double counter = std::floor(beats * samplesPerBeat);
            if (counter >= 0.0 && counter < 1.8e19)
                hostSampleCounter = static_cast<uint64_t>(counter);
        }
        sharedLanes.setTempo(t, sampleRate);
        for (StepLaneSet& set : patternLaneSets)
            set.setTempo(t, sampleRate);
    }
    hostTempo = t;
}

// ---------------------------------------------------------------------------
// Stages that other units supply.

void SynthEngine::handOverPendingWavetable()
{
    installPendingWavetable();
}

void SynthEngine::renderVoiceAndSequencer(float** voiceInput, float** outputs, int n)
{
    runSequencerBlock(voiceInput, outputs, n);
}

void SynthEngine::runEffectSlots(float** io, int n)
{
    for (int slot = 0; slot < kEffectSlotCount; ++slot)
        processEffectSlot(io, n, slot);
}

} // namespace r7qx
