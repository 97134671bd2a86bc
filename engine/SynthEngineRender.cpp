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

// The scope shows the mono sum at this scale; anything beyond full scale sits at the edge.
constexpr double kScopeScale = 127.0;

int8_t scopeByte(float left, float right)
{
    const float sum = left + right; // single precision, as the display has always been fed
    const double v = static_cast<double>(sum) * 0.5 * kScopeScale;
    if (!(v > -128.0))
        return v != v ? 0 : -128; // NaN shows as silence
    if (v >= 127.0)
        return 127;
    return static_cast<int8_t>(static_cast<int>(v));
}

double smoothstep(double x)
{
    return x * x * (3.0 - 2.0 * x);
}

} // namespace

int SynthEngine::renderCapacity() const
{
    size_t capacity = maxBlockSize > 0 ? static_cast<size_t>(maxBlockSize) : 0;
    capacity = std::min(capacity, inputBuffer.size());
    capacity = std::min(capacity, static_cast<size_t>(sequencer_.capacity()));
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

    // 1. The engine's own buffers hold renderCapacity() frames. A longer block is not
    // rendered (the caller splits it); it leaves silence rather than the caller's old contents.
    if (n > renderCapacity()) {
        std::fill(left, left + n, 0.0f);
        if (stereo)
            std::fill(right, right + n, 0.0f);
        return;
    }

    DenormalGuard denormals;

    // 2.
    handOverPendingWavetable();

    // 3. The host's first input channel feeds the voice's external source.
    float* inputPair[2] = {nullptr, nullptr};
    float** voiceInput = nullptr;
    if (inputs && inputs[0] && !inputBuffer.empty()) {
        std::copy(inputs[0], inputs[0] + n, inputBuffer.data());
        inputPair[0] = inputPair[1] = inputBuffer.data();
        voiceInput = inputPair;
    }

    // 4. In full at every block start, whatever wrote the store.
    markVoiceSettingsChanged();
    updateVoiceSettings();

    // 5.
    std::fill(left, left + n, 0.0f);
    if (stereo)
        std::fill(right, right + n, 0.0f);

    // 8 first: the block's host tempo holds from its first sample, for the step lanes and the
    // delay as for the sequencer's clock.
    followHostTempo();

    // 6. The sequencer ("Arp") or the keyboard loop ("MIDI In") plays the voice sample by sample.
    renderVoiceAndSequencer(voiceInput, io, n);

    // 7.
    const bool paramsChanged = blockParamsChanged();

    // 9, 10.
    processDistortionBlock(left, right, n);
    startDistortionDeclicks();

    // 11.
    runEffectSlots(io, n);

    // 12. Step pan: the sequencer wrote one gain pair per frame.
    if (stereo && sequencer_.playMode() == kPlayModeArp && n > 0) {
        const double* gainLeft = sequencer_.panGains(0);
        const double* gainRight = sequencer_.panGains(1);
        for (int i = 0; i < n; ++i) {
            left[i] = static_cast<float>(static_cast<double>(left[i]) * gainLeft[i]);
            right[i] = static_cast<float>(static_cast<double>(right[i]) * gainRight[i]);
        }
    }

    // 13.
    rack.process(io, n, channels, paramValues, mainDelay, hostTempo);

    // 14. The distortion fades cover the whole post-rack output.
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

    // 15.
    processEffectSwitchFade(io, n);

    // The switch fades blend before the output volume, so they hold this frame: a switch in
    // the next block then starts exactly where this one left off, whatever the volume.
    if (n > 0) {
        switchHoldFrame[0] = left[n - 1];
        switchHoldFrame[1] = right[n - 1];
    }

    // 16.
    feedScope(left, right, n);

    // 17. One gain per frame for both channels; the smoother glides over 20 ms.
    const float volume = paramValues[pid::Volume];
    for (int i = 0; i < n; ++i) {
        const float a = outputVolumeSmoother.next(volume);
        left[i] *= a;
        if (stereo)
            right[i] *= a;
    }

    // 18. Ramp out the step between the previous block's last frame and this block's first.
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

    // 19.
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
        sequencer_.followHostTempo(transport.projectTimeMusic);
        lanes_.setTempo(t, sampleRate);
    }
    hostTempo = t;
}

void SynthEngine::feedScope(const float* left, const float* right, int n)
{
    int write = scopeWriteIndex.load(std::memory_order_relaxed);
    const int read = scopeReadIndex.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const int next = write == kScopeRingSize - 1 ? 0 : write + 1;
        if (next == read) {
            scopeOverflow.store(true, std::memory_order_relaxed);
            continue;
        }
        scopeRing[write] = scopeByte(left[i], right[i]);
        write = next;
    }
    scopeWriteIndex.store(write, std::memory_order_release);
}

int SynthEngine::readScope(int8_t* out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    int read = scopeReadIndex.load(std::memory_order_relaxed);
    const int write = scopeWriteIndex.load(std::memory_order_acquire);
    int taken = 0;
    while (read != write && taken < capacity) {
        out[taken++] = scopeRing[read];
        read = read == kScopeRingSize - 1 ? 0 : read + 1;
    }
    scopeReadIndex.store(read, std::memory_order_release);
    return taken;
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
