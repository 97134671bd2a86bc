#pragma once

#include "sequencer/Sequencer.h"

namespace r7qx {

class SynthEngine;

// The engine's side of the sequencer and the step lanes: its voice, its MIDI output, its timer
// flags and its parameter store.
class EngineSequencerHost final : public SequencerHost {
public:
    explicit EngineSequencerHost(SynthEngine& engine) : engine_(engine) {}

    void renderVoiceFrames(const float* input, float* out, int n, double stepPitch) override;
    double renderVoiceTail() override;
    void renderVoiceBlock(float* left, float* right, int n) override;
    bool voiceGate() const override;
    void releaseVoice() override;
    void switchVoice(double seconds) override;
    void startVoiceNote(int note, int velocity) override;
    void slideVoiceToNote(int note, int velocity) override;
    void restartWavetable() override;
    void rewindKeys() override { keyRead_ = 0; }
    void playDueKeys(int i) override;
    int nextKeySample() const override;

    bool midiOutNoteSounding(int note) const override;
    void queueMidiNote(int status, int note, int velocity, int sampleOffset) override;
    void requestMidiOutNoteOffs() override;

    void raiseFlag(Flag flag) override;
    void runDeferredWork() override;

    void setLaneParameter(int id, double value, bool ramp) override;
    float laneParameter(int id) const override;
    void restoreEditedValue(int id) override;

    // ---- Lane changes of the controls after the voice (audio thread) ----
    // The stages after the voice (distortion, effects, output volume and the parameter-change
    // declick) run over the block once the voice has rendered it. A lane change of one of their
    // controls is held with the sample it came at while the voice renders (beginVoice to
    // endVoice), and the render applies it when the stages reach that sample. A lane step starts
    // the parameter-change declick there, as a change between two blocks does; the small
    // updates of a ramp glide and start none.
    static constexpr int kHeldChangeCapacity = 1024;
    void beginVoice();
    void endVoice() { holdingChanges_ = false; }
    // Applies the held changes due at or before sample `from` of the block; returns the sample
    // of the next held change, or n when none is left before it.
    int applyHeldChanges(int from, int n);
    // Whether a lane change of `id` waits for the stages after the voice.
    static bool heldUntilItsSample(int id);

private:
    struct HeldChange {
        int frame;
        int id;
        double value;
        bool ramp;
    };

    SynthEngine& engine_;
    int keyRead_ = 0;             // the next keyboard event of the block
    int voiceFrames_ = 0;         // frames of the block the voice has rendered
    bool holdingChanges_ = false; // between beginVoice and endVoice
    int heldCount_ = 0;           // held changes of the block
    int heldRead_ = 0;            // the next one to apply
    // Written before it is read (below heldCount_), so never cleared: a new engine leaves its
    // 24 KB unwritten.
    HeldChange held_[kHeldChangeCapacity];
};

} // namespace r7qx
