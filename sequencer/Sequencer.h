#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/CrossFader.h"
#include "sequencer/HostTransport.h"
#include "sequencer/LanePlayer.h"
#include "sequencer/Pattern.h"
#include "sequencer/PatternBank.h"

namespace r7qx {

// Play modes as "SyncType" selects them: trunc(3 x value).
enum PlayMode : int { kPlayModeMidiIn = 2, kPlayModeArp = 3 };

// What the sequencer drives: the voice, the MIDI output and the timer flags of the instrument
// that owns it. Audio thread, except the flags, which any thread may raise.
class SequencerHost : public LaneTarget {
public:
    enum Flag : int { kPatternData, kPlayStarted, kPlayStopped, kLanePosition, kLaneState };

    // ---- Voice ----
    // Frames 0..n-1 into out, each as one frame of the playing voice: the voice settings
    // refreshed when they changed, then the frame rendered at stepPitch times the pitch bend
    // (input may be null: silence in).
    virtual void renderVoiceFrames(const float* input, float* out, int n, double stepPitch) = 0;
    // One frame with the settings and pitch as they stand (the voice ringing out after a stop).
    virtual double renderVoiceTail() = 0;
    // Releases the voice and renders n frames of it alone (right may be null).
    virtual void renderVoiceBlock(float* left, float* right, int n) = 0;
    virtual bool voiceGate() const = 0;
    virtual void releaseVoice() = 0;
    // A pattern switch: the voice crossfades over `seconds`, and both voices are released.
    virtual void switchVoice(double seconds) = 0;
    // A new note: a short crossfade unless one runs, then the note starts (retriggered).
    virtual void startVoiceNote(int note, int velocity) = 0;
    // Legato: the pitch glides to the note, no retrigger.
    virtual void slideVoiceToNote(int note, int velocity) = 0;
    // "Retrig Osc": the wavetable oscillator back to the start of its cycle.
    virtual void restartWavetable() = 0;
    // The keyboard loop: back to the block's first note event, then the events due at
    // sample i, in arrival order.
    virtual void rewindKeys() = 0;
    virtual void playDueKeys(int i) = 0;
    // The block sample of the next note event not yet played; INT_MAX when none is left.
    virtual int nextKeySample() const = 0;

    // ---- MIDI output ----
    virtual bool midiOutNoteSounding(int note) const = 0;
    virtual void queueMidiNote(int status, int note, int velocity, int sampleOffset) = 0;
    // Every note sounding on the MIDI output ends after the block.
    virtual void requestMidiOutNoteOffs() = 0;

    // ---- Timer flags and block-start work ----
    virtual void raiseFlag(Flag flag) = 0;
    // The deferred randomise of the current pattern, when one was asked for.
    virtual void runDeferredWork() = 0;

protected:
    ~SequencerHost() = default;
};

// The step sequencer ("Arp") and the keyboard loop ("MIDI In"): the pattern bank and the
// current pattern, the sample clock, the steps, the transposing keys, the step pan, the
// reverse-play copy and the speed. It plays the voice and the MIDI output through a
// SequencerHost and the step lanes through a LanePlayer.
//
// Pattern commands run on the main thread as single stores the block picks up; the block
// calls run on the audio thread.
class Sequencer {
public:
    static constexpr int kNumPatterns = PatternBank::kPatternCount;

    // "Arp": what a transposing key does to the sequencer, kept for the key's sample.
    struct ArpKeyCue {
        enum Kind : int32_t { kStart = 1, kStop = 2, kTranspose = 3 };
        int32_t sampleOffset = 0;
        int32_t kind = kTranspose;
        int32_t transpose = 0;
    };
    static constexpr int kArpKeyCueCapacity = 64;

    Sequencer();

    // Buffers for blocks of up to maxBlockSize frames; the pan fades at this rate.
    void prepare(int maxBlockSize, double sampleRate, int integerRate);
    // The longest block the pan buffers hold.
    int capacity() const;

    // ---- Patterns ----
    PatternBank& patterns() { return *bank_; }
    const PatternBank& patterns() const { return *bank_; }
    int currentPatternIndex() const { return currentIndex_; }
    Pattern* currentPattern() { return bank_->pattern(currentIndex_); }
    const Pattern* currentPattern() const { return bank_->pattern(currentIndex_); }
    // Index 0..31, or -1 for the current pattern; null for any other index.
    Pattern* patternAt(int index) { return index == -1 ? currentPattern() : bank_->pattern(index); }

    // ---- Play mode, start, stop, pattern selection ----
    int playMode() const { return playMode_; }
    // A new play mode: the sequencer stops and idles, the transposing keys are forgotten.
    void enterPlayMode(int mode);
    void start(SequencerHost& host, LanePlayer& lanes);
    void stop(SequencerHost& host);
    bool running() const { return running_; }
    bool idle() const { return idle_; }
    bool stopRequested() const { return stopRequested_; }
    bool hostWasPlaying() const { return hostWasPlaying_; }
    int stepIndex() const { return stepIndex_; }
    bool switchPending() const { return switchPending_; }
    int queuedPattern() const { return queuedPattern_; }
    // "PatternTrigger": at once when stopped, at the next sample when running in "Arp".
    // Returns true when the pattern changed at once.
    bool selectPattern(int index);
    // The pattern shown and played jumps to index (a state, a file) with no switch fade.
    void setCurrentPattern(int index) { currentIndex_ = index; }

    // ---- Parameters ----
    void setGroove(double beats)
    {
        grooveOffset_ = beats;
        retimeRequested_ = true;
    }
    double groove() const { return grooveOffset_; }
    // "Gate" at this tempo.
    void setGate(float value);
    // "Nb Step": the length the current pattern takes at the next block start.
    void setPendingLength(int length) { pendingLength_ = length; }
    int pendingLength() const { return pendingLength_; }
    void clearPendingLength() { pendingLength_ = 0; }
    // "SeqSpeed Select" as a step-length factor.
    void setSpeedFactor(double factor);
    double speedFactor() const { return speedFactor_; }
    // Whether the next block places the steps anew for a changed speed.
    bool speedChanged() const { return speedChanged_; }
    int gateOffset() const { return gateOffset_; }
    double samplesPerBeat() const { return samplesPerBeat_; }
    void requestRetime() { retimeRequested_ = true; }
    bool retimeRequested() const { return retimeRequested_; }
    // Edits that replace the current pattern's steps: the held step is forgotten.
    void forgetStep() { forgetStepRequested_ = true; }
    bool forgetStepRequested() const { return forgetStepRequested_; }

    // ---- Transposing keys ("Arp") ----
    int32_t transpose() const { return transpose_; }
    // A key pressed (note 36..95) or released: its order and what it does at its sample.
    void pressTransposeKey(SequencerHost& host, LanePlayer& lanes, int note, int sampleOffset);
    void releaseTransposeKey(SequencerHost& host, LanePlayer& lanes, int note, int sampleOffset);

    // ---- Pattern edit commands (main thread). Index -1 is the current pattern. ----
    void copyPattern(int index);
    void pastePattern(int index);
    // Returns true when the display must be refreshed.
    bool clearPattern(int index);
    void clearAllPatterns() { bank_->clearAll(); }
    bool transposeUp();
    bool transposeDown();
    bool shiftLeft(int what);
    bool shiftRight(int what);
    const Pattern* clipboard() const { return clipboard_.get(); }
    // The clipboard's storage handed over whole (made by the first copy when absent).
    void swapClipboard(std::unique_ptr<Pattern>& other) { clipboard_.swap(other); }

    // ---- Audio thread ----
    // The block: "Arp" steps, or in "MIDI In" the keyboard loop. params is the parameter
    // store, read for "Gate", the velocities, "Reverse Pattern" and "Retrig Osc".
    void runBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, double hostTempo,
                  const float* params, const float* input, float* left, float* right, int n);
    // The host changed its tempo: the host's sample counter follows its position at the new tempo.
    void followHostTempo(double projectTimeMusic);
    // The step pan gains the last block wrote, one per frame.
    const double* panGains(int channel) const { return panGainBuffer_[channel].data(); }
    // Whether every pan gain the last block wrote is 1 (the step pan leaves the block as it is).
    bool panGainsUnity() const { return panUnity_; }
    const std::vector<double>& panGainBuffer(int channel) const { return panGainBuffer_[channel]; }
    const CrossFader& panFader() const { return panFaders_[0]; }
    const CrossFader& panFader(int k) const { return panFaders_[k]; }

    // "MIDI In": the block's note events play the voice; the lanes follow the host transport.
    void runKeyboardBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, const float* input,
                          float* left, float* right, int n);

private:
    void runCuedBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, const float* params,
                      const float* input, float* left, float* right, int n);
    void runSamples(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, const float* params,
                    const float* input, float* left, int from, int to);
    void prepareLanes(SequencerHost& host, LanePlayer& lanes, int from, int n);
    bool applyPendingSwitch(SequencerHost& host);
    void retimeSteps();
    void buildReversedPattern();
    const Pattern& patternToPlay(const float* params, const Pattern& current);
    void setPosition(double beats);
    void adoptExternalPosition();
    void advanceClock();
    void updateClock(const HostTransport& transport, double hostTempo);
    void startStep(SequencerHost& host, const float* params, const Pattern& play, int index, int offset);
    void sendNoteOn(SequencerHost& host, int note, int velocity, int offset);
    void endNote(SequencerHost& host, int offset);
    void endMidiOutNotes(SequencerHost& host, int offset);
    void cueArpKey(SequencerHost& host, LanePlayer& lanes, int kind, int newTranspose, int sampleOffset);
    bool applyArpKeyCue(SequencerHost& host, LanePlayer& lanes, const ArpKeyCue& cue);
    void applyAllArpKeyCues(SequencerHost& host, LanePlayer& lanes);
    void takeStepPan(const PatternStep& step);
    void writePanFrame(int i);
    void holdPanFrames(int from, int n);
    void fillPanGains(int begin, int end, double l, double r);
    int quietSamples(SequencerHost& host, const LanePlayer& lanes, const float* params, const Pattern& play, bool ramps,
                     bool loopActive, double loopEndSample, int i, int limit) const;
    void skipQuietSamples(LanePlayer& lanes, int from, int count);

    // Patterns.
    std::unique_ptr<PatternBank> bank_;
    int currentIndex_ = 0;
    int queuedPattern_ = 0;
    bool switchPending_ = false;
    std::unique_ptr<Pattern> clipboard_; // made by the first copy
    Pattern reversePattern_{Pattern::kMaxSteps};
    bool reverseStale_ = true; // the reversed copy is made anew when next played
    int pendingLength_ = 0;

    // Play state.
    int playMode_ = kPlayModeMidiIn;
    bool running_ = false;
    bool stopRequested_ = false;
    bool idle_ = true;
    bool hostWasPlaying_ = false;
    bool retimeRequested_ = false;
    bool forgetStepRequested_ = false;
    double sampleRate_ = 44100.0;

    // Steps. Held by index into the pattern being played (-1 for none), so no edit or slot
    // replacement can leave the sequencer with a dangling step.
    double position_ = 0.0;
    int stepIndex_ = 0;
    double grooveOffset_ = 0.0;
    double samplesPerBeat_ = 22050.0;
    double samplesPerStep_ = 5512.5;
    int gateOffset_ = 0;
    int currentStep_ = -1;
    int samplesIntoStep_ = 0;
    int lastMidiNote_ = -1;
    double speedFactor_ = 1.0;
    bool speedChanged_ = false;
    uint64_t hostSampleCounter_ = 0;

    // Sample clock: position = clockAnchor + clockSamples / samplesPerBeat, exact on every sample.
    double clockAnchor_ = 0.0;
    int64_t clockSamples_ = 0;
    double clockWrittenPosition_ = 0.0;
    double clockTempo_ = 120.0; // the last usable tempo

    // Transposing keys: the order of the keys held (0: up) and the cues of this block.
    int32_t transpose_ = 0;
    int32_t transposeKeys_[128] = {};
    ArpKeyCue arpKeyCues_[kArpKeyCueCapacity] = {};
    int arpKeyCueCount_ = 0;

    // Step pan.
    std::vector<double> panGainBuffer_[2]; // left, right; sized by prepare
    double panGainLeft_ = 1.0;
    double panGainRight_ = 1.0;
    double panTaken_ = 0.5; // the step pan the two gains were last computed from
    CrossFader panFaders_[2];
    double panTargetLeft_ = 1.0; // the gains the pan fade heads for
    double panTargetRight_ = 1.0;
    double panOutLeft_ = 1.0; // the gains written for the last frame
    double panOutRight_ = 1.0;
    bool panUnity_ = true; // every gain written since the block began is 1
    // Frames 0..panRunEnd_-1 of the gain buffers all hold (panRunLeft_, panRunRight_).
    int panRunEnd_ = 0;
    double panRunLeft_ = 0.0;
    double panRunRight_ = 0.0;
};

} // namespace r7qx
