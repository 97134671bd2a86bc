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

    void setLaneParameter(int id, double value) override;
    float laneParameter(int id) const override;
    void restoreEditedValue(int id) override;

private:
    SynthEngine& engine_;
    int keyRead_ = 0; // the next keyboard event of the block
};

} // namespace r7qx
