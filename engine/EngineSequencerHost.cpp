// What the sequencer and the step lanes play through: the engine's voice, its MIDI output,
// its timer flags and its parameter store.

#include "engine/EngineSequencerHost.h"

#include <algorithm>
#include <climits>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {
constexpr double kNoteFadeSeconds = 0.004;
} // namespace

void EngineSequencerHost::renderVoiceFrames(const float* input, float* out, int n, double stepPitch)
{
    voiceFrames_ += n;
    SynthEngine& engine = engine_;
    for (int i = 0; i < n; ++i) {
        engine.updateVoiceSettings();
        const double x = input ? input[i] : 0.0;
        out[i] = static_cast<float>(engine.renderCrossfadedVoiceSample(x, stepPitch * engine.voice.pitchBendFactor()));
    }
}

double EngineSequencerHost::renderVoiceTail()
{
    ++voiceFrames_;
    return engine_.renderCrossfadedVoiceSample(0.0, 1.0);
}

void EngineSequencerHost::renderVoiceBlock(float* left, float* right, int n)
{
    voiceFrames_ += n;
    float* out[2] = {left, right};
    engine_.renderVoiceBlock(out, n);
}

bool EngineSequencerHost::voiceGate() const
{
    return engine_.voice.gateOpen();
}

void EngineSequencerHost::releaseVoice()
{
    engine_.voice.releaseAll();
}

void EngineSequencerHost::switchVoice(double seconds)
{
    engine_.beginVoiceCrossfade(seconds);
    engine_.voice.releaseOldVoice();
    engine_.voice.releaseAll();
}

void EngineSequencerHost::startVoiceNote(int note, int velocity)
{
    if (!engine_.voiceCrossfadeRunning())
        engine_.beginVoiceCrossfade(kNoteFadeSeconds);
    MonoVoice& voice = engine_.voice;
    voice.releaseAll();
    voice.startNote(note, velocity, voice.portaMode() == 0, true);
}

void EngineSequencerHost::slideVoiceToNote(int note, int velocity)
{
    engine_.voice.releaseAll();
    engine_.voice.slideToNote(note, velocity);
}

void EngineSequencerHost::restartWavetable()
{
    engine_.resetWavetablePosition();
}

void EngineSequencerHost::playDueKeys(int i)
{
    while (keyRead_ < kKeyboardQueueEvents) {
        const NoteEvent& e = engine_.keys_.queue[keyRead_];
        if (e.type == 0 || e.sampleOffset > i)
            break;
        ++keyRead_;
        MonoVoice& voice = engine_.voice;
        const int portaMode = voice.portaMode();
        if (e.type == 1) {
            const int note = std::clamp(e.note, 0, 127);
            if (!engine_.voiceCrossfadeRunning())
                engine_.beginVoiceCrossfade(kNoteFadeSeconds);
            voice.pressKey(note, std::clamp(e.velocity, 0, 127), portaMode);
        } else if (e.type == 2) {
            voice.releaseKey(e.note, portaMode == 2);
        }
    }
}

int EngineSequencerHost::nextKeySample() const
{
    if (keyRead_ >= kKeyboardQueueEvents)
        return INT_MAX;
    const NoteEvent& e = engine_.keys_.queue[keyRead_];
    return e.type == 0 ? INT_MAX : e.sampleOffset;
}

bool EngineSequencerHost::midiOutNoteSounding(int note) const
{
    return engine_.engineFeed.midiNoteSounding(note);
}

void EngineSequencerHost::queueMidiNote(int status, int note, int velocity, int sampleOffset)
{
    engine_.queueMidiNote(status, note, velocity, sampleOffset);
}

void EngineSequencerHost::requestMidiOutNoteOffs()
{
    engine_.requestMidiOutNoteOffs();
}

void EngineSequencerHost::raiseFlag(Flag flag)
{
    switch (flag) {
    case kPatternData:
        engine_.raise(kTimerPatternData);
        break;
    case kPlayStarted:
        engine_.raise(kTimerPlayStarted);
        break;
    case kPlayStopped:
        engine_.raise(kTimerPlayStopped);
        break;
    case kLanePosition:
        engine_.raise(kTimerLanePosition);
        break;
    case kLaneState:
        engine_.raise(kTimerLaneState);
        break;
    }
}

void EngineSequencerHost::runDeferredWork()
{
    if (engine_.handOver_.randomizeRequested.exchange(false, std::memory_order_acq_rel))
        engine_.randomiser_.runDeferred();
}

void EngineSequencerHost::setLaneParameter(int id, double value, bool ramp)
{
    // Every frame before this one has been rendered: the change belongs to this frame. A full
    // list applies the change at once, at the block's start for the stages after the voice.
    if (holdingChanges_ && heldUntilItsSample(id) && heldCount_ < kHeldChangeCapacity) {
        held_[heldCount_++] = {voiceFrames_, id, value, ramp};
        return;
    }
    engine_.setParameter(id, 1, value);
}

bool EngineSequencerHost::heldUntilItsSample(int id)
{
    return isDeclickParam(id) || id == pid::Volume;
}

void EngineSequencerHost::beginVoice()
{
    voiceFrames_ = 0;
    heldCount_ = 0;
    heldRead_ = 0;
    holdingChanges_ = true;
}

int EngineSequencerHost::applyHeldChanges(int from, int n)
{
    // The lanes run in time order, so the list is in the order of its samples.
    while (heldRead_ < heldCount_ && (held_[heldRead_].frame <= from || from >= n)) {
        const HeldChange& c = held_[heldRead_++];
        engine_.setParameter(c.id, 1, c.value);
        // A ramp's updates are steps of 32 samples' worth of a glide, which the stages take
        // without a click; a declick restarted at each of them would pile up the signal's own
        // steps between samples into a wandering offset.
        if (c.ramp)
            engine_.params_.lastBlock[c.id] = engine_.params_.values[c.id];
    }
    return heldRead_ < heldCount_ ? std::min(held_[heldRead_].frame, n) : n;
}

float EngineSequencerHost::laneParameter(int id) const
{
    return engine_.getParameter(id);
}

void EngineSequencerHost::restoreEditedValue(int id)
{
    const bool savedRecordLanes = engine_.edit_.recordLanes;
    engine_.edit_.recordLanes = false;
    engine_.setParameter(id, 0, engine_.params_.lastEdited[id]);
    engine_.edit_.recordLanes = savedRecordLanes;
}

} // namespace r7qx
