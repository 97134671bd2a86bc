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

int SynthEngine::renderCapacity() const
{
    size_t capacity = block_.maxBlockSize > 0 ? static_cast<size_t>(block_.maxBlockSize) : 0;
    capacity = std::min(capacity, block_.inputBuffer.size());
    capacity = std::min(capacity, static_cast<size_t>(sequencer_.capacity()));
    return static_cast<int>(capacity);
}

void SynthEngine::process(float** inputs, float** outputs, int n)
{
    if (!outputs || !outputs[0] || n < 0)
        return;
    float* const left = outputs[0];
    float* const right = (block_.outputChannels == 2 && outputs[1]) ? outputs[1] : left;
    const bool stereo = right != left;
    float* io[2] = {left, right};

    // Block size: the engine's own buffers hold renderCapacity() frames. A longer block is not
    // rendered (the caller splits it); it leaves silence rather than the caller's old contents.
    if (n > renderCapacity()) {
        std::fill(left, left + n, 0.0f);
        if (stereo)
            std::fill(right, right + n, 0.0f);
        return;
    }

    DenormalGuard denormals;

    // Wavetable hand-over.
    handOverPendingWavetable();

    // External input: the host's first input channel feeds the voice's external source.
    float* inputPair[2] = {nullptr, nullptr};
    float** voiceInput = nullptr;
    if (inputs && inputs[0] && !block_.inputBuffer.empty()) {
        std::copy(inputs[0], inputs[0] + n, block_.inputBuffer.data());
        inputPair[0] = inputPair[1] = block_.inputBuffer.data();
        voiceInput = inputPair;
    }

    // Voice settings: in full at every block start, whatever wrote the store.
    markVoiceSettingsChanged();
    updateVoiceSettings();

    // Silence to add the voice into.
    std::fill(left, left + n, 0.0f);
    if (stereo)
        std::fill(right, right + n, 0.0f);

    // Host tempo, first: the block's host tempo holds from its first sample, for the step lanes and the
    // delay as for the sequencer's clock.
    followHostTempo();

    // Voice and sequencer: the sequencer ("Arp") or the keyboard loop ("MIDI In") plays the voice
    // sample by sample. Lane changes of the controls after the voice wait for their samples.
    sequencerHost_.beginVoice();
    renderVoiceAndSequencer(voiceInput, io, n);
    sequencerHost_.endVoice();

    // The stages after the voice, in parts from one held lane change to the next: each change
    // acts at its own sample, as if a block had started there, whatever the host's block size.
    // An older slot's effect that waits for its memory to be cleared starts a part of its own.
    int from = 0;
    do {
        int to = sequencerHost_.applyHeldChanges(from, n);
        const int waiting = effectsChain.framesBeforeASlotStarts();
        if (waiting > 0)
            to = std::min(to, from + waiting);
        renderAfterVoice(left + from, right + from, from, to - from);
        from = to;
    } while (from < n);
    sequencerHost_.applyHeldChanges(n, n);
}

// Frames from..from+n-1 of the block (left and right point at frame `from`) through the stages
// after the voice.
void SynthEngine::renderAfterVoice(float* left, float* right, int from, int n)
{
    const bool stereo = right != left;
    const int channels = stereo ? 2 : 1;
    float* io[2] = {left, right};

    // Whether a declicked control moved since the last part.
    const bool paramsChanged = blockParamsChanged();

    // Distortion, and the declicks its switches asked for.
    effectsChain.processDistortionBlock(left, right, n);
    effectsChain.startDeclicks();

    // Older effect slots.
    runEffectSlots(io, n);

    // Step pan: the sequencer wrote one gain pair per frame of the block. Gains of 1 throughout
    // leave the block as it is.
    if (stereo && sequencer_.playMode() == kPlayModeArp && n > 0 && !sequencer_.panGainsUnity()) {
        const double* gainLeft = sequencer_.panGains(0) + from;
        const double* gainRight = sequencer_.panGains(1) + from;
        for (int i = 0; i < n; ++i) {
            left[i] = static_cast<float>(static_cast<double>(left[i]) * gainLeft[i]);
            right[i] = static_cast<float>(static_cast<double>(right[i]) * gainRight[i]);
        }
    }

    // Rack, with the main delay in its first slot.
    effectsChain.processRack(io, n, channels, params_.values, block_.hostTempo);

    // Distortion and effect-switch fades; the last frame before the volume is held for the next switch.
    effectsChain.processSwitchFades(io, n);

    // Scope.
    engineFeed.feedScope(left, right, n);

    // Output volume and the parameter-change declick.
    effectsChain.processOutput(left, right, n, stereo, params_.values[pid::Volume], paramsChanged);
}

bool SynthEngine::blockParamsChanged()
{
    // Only the declicked ids are compared, so only theirs are kept.
    bool changed = false;
    for (int k = 0; k < kDeclickParamIds.count; ++k) {
        const ParamId id = kDeclickParamIds.ids[static_cast<size_t>(k)];
        const float v = params_.values[id];
        if (params_.lastBlockValid && params_.lastBlock[id] != v)
            changed = true;
        params_.lastBlock[id] = v;
    }
    params_.lastBlockValid = true;
    return changed;
}

void SynthEngine::followHostTempo()
{
    // A host that reports no usable tempo leaves the last one in place.
    const double t = block_.transport.tempo;
    if (!(std::isfinite(t) && t > 0.0))
        return;
    // The main delay's synced times and the step lanes follow the host in both play modes:
    // lanes also play in "MIDI In", and a tempo change made there must not leave them (and,
    // after a switch to "Arp", the sequencer's lanes) on the old tempo.
    if (effectsChain.mainDelayTempo() != t)
        setMainDelayTempo(t);
    if (t != block_.hostTempo) {
        sequencer_.followHostTempo(block_.transport.projectTimeMusic);
        lanes_.setTempo(t, block_.sampleRate);
    }
    block_.hostTempo = t;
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

void SynthEngine::processEffectSlot(float** io, int n, int slot)
{
    // A slot that ran made the slot effects distinct; the store shows what they play.
    if (effectsChain.processSlot(io, n, slot)) {
        for (int k = 0; k < kEffectSlotCount; ++k)
            params_.values[pid::Fx1Id + k] = static_cast<float>(effectsChain.slotEffect(k)) / 7.0f;
    }
}

void SynthEngine::processEffectSwitchFade(float** io, int n)
{
    if (!io || !io[0] || n <= 0)
        return;
    float* pair[2] = {io[0], (block_.outputChannels == 2 && io[1]) ? io[1] : io[0]};
    effectsChain.processEffectSwitchFade(pair, n);
}

} // namespace r7qx
