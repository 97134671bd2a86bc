#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/CrossFader.h"
#include "effects/EffectsChain.h"
#include "engine/EngineFeed.h"
#include "engine/EngineParts.h"
#include "params/ParamStore.h"
#include "engine/EngineSequencerHost.h"
#include "engine/MonoVoice.h"
#include "engine/Randomiser.h"
#include "sequencer/HostTransport.h"
#include "engine/NoteEvents.h"
#include "params/ParamTable.h"
#include "engine/VoiceState.h"
#include "sequencer/Pattern.h"
#include "sequencer/PatternBank.h"
#include "sequencer/RandomScale.h"
#include "sequencer/RandomSource.h"
#include "sequencer/Sequencer.h"
#include "sequencer/StepLaneSet.h"

// The wavetable oscillator and store.
#include "engine/WavetableStore.h"
#include "platform/MipMapFlt.h"
#include "platform/ResamplerFlt.h"

namespace r7qx {

struct PatternRecord;
struct LaneRecord;

// Work that a parameter change asks for but that must not run on the audio
// thread. setParameter records the request; SynthEngine::runMainThreadWork
// (called from the processor's timer) carries it out with the latest values.
enum MainThreadWork : uint32_t {
    kWorkRandomiseAction = 1u << 0, // "RandomCustom" actions that draw from the C library generator
};

// The one object that owns every piece of sound state of an instrument instance.
// It has no thread and no lock of its own; it is always created on the heap.
//
// Members are grouped in a fixed order; units add their members to their group.
class SynthEngine {
public:
    static constexpr int kNumPatterns = PatternBank::kPatternCount;
    static constexpr int kNumLanes = StepLaneSet::kMaxLanes;

    SynthEngine();
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // The engine's state groups, for the processor's setup and for tests.
    ParamStore& params() { return params_; }
    const ParamStore& params() const { return params_; }
    BlockSetup& blockSetup() { return block_; }
    const BlockSetup& blockSetup() const { return block_; }
    HostTransport& transport() { return block_.transport; }
    EditState& editState() { return edit_; }
    const EditState& editState() const { return edit_; }
    KeyboardIntake& keyboardIntake() { return keys_; }
    WavetableOscillator& wavetableOscillator() { return wavetable_; }
    MainThreadHandOver& handOver() { return handOver_; }
    const MainThreadHandOver& handOver() const { return handOver_; }

    // ---- Lifecycle (main thread, not while rendering) ----
    void prepare(int maxBlock, double rate);
    void setSampleRate(double rate);
    void setMaxBlockSize(int size);
    void clearRandomisePending() { handOver_.randomizeRequested.store(false, std::memory_order_relaxed); }
    // Drops a pattern length that waits for the next block start (which does the same).
    void clearPendingLength() { sequencer_.clearPendingLength(); }
    void initPatternSnapshots();

    // ---- Parameter store (either thread, allocation-free) ----
    // origin 0: an edit (host, editor, state, randomiser, files); other values: a step lane playing back.
    void setParameter(int id, int origin, double value);
    float getParameter(int id) const;
    // The stored values of every id, as the processor reports them ("syncparam").
    const float* parameterValues() const { return params_.values; }
    void setRandomFlags(int bits);
    int randomFlagBits() const { return edit_.randomFlags; }
    // The preset name ("setcurskinname"); set by the editor, states and banks.
    const std::string& currentPresetName() const { return edit_.presetName; }
    void setPresetName(const std::string& name) { edit_.presetName = name; }
    // Whether the host is PreSonus Studio One, which the editor reports ("presonus").
    bool presonusHost() const { return edit_.presonusHostMode; }
    void setPresonusHost(bool on) { edit_.presonusHostMode = on; }
    void resetPatternParameters(int pattern);

    // Operations reached from the dispatch.
    void setPlayMode(float value);
    void selectPattern(int index);
    void runRandomiseAction(double value);
    void selectWavetable(float value);
    void recallStepLanes(float value);

    // The main delay's synced times follow this tempo; the block render calls it with
    // the host tempo at every block in both play modes.
    void setMainDelayTempo(double bpm);

    // Sequencer start ("play", the first transposing key) and stop ("stop", the last one released).
    void startSequencer();
    void stopSequencer();

    // ---- Voice (audio thread; engine/MonoVoice) ----
    // Rewrites the voice settings from the store when they may have changed since the last
    // refresh; a changed switch crossfades over 4 ms. setParameter marks them changed (so a lane
    // step reaches the voice at its frame); the block render marks them at every block start, so
    // a value stored in the parameter store directly is picked up by the next block.
    void updateVoiceSettings() { voice.updateSettings(params_.values, block_.sampleRate); }
    void markVoiceSettingsChanged() { voice.markSettingsChanged(); }
    // One voice frame, blended with the old voice while a crossfade runs.
    double renderCrossfadedVoiceSample(double input, double pitchFactor) { return voice.renderSample(input, pitchFactor); }
    // The live voice becomes the old voice of a crossfade of `seconds`; the caller then changes
    // the live voice (note start 0.004 s, play mode 0.01 s, pattern switch 0.02 s).
    void beginVoiceCrossfade(double seconds) { voice.beginCrossfade(seconds, block_.sampleRate); }
    bool voiceCrossfadeRunning() const { return voice.crossfadeRunning(); }
    // Releases the voice and renders n frames of it alone into out[0] (and out[1] in stereo).
    void renderVoiceBlock(float** out, int n);
    MonoVoice& monoVoice() { return voice; }
    const MonoVoice& monoVoice() const { return voice; }

    // ---- Note and MIDI intake (audio thread) ----
    void noteOn(int note, int velocity, int sampleOffset);
    void noteOff(int note, int velocity, int sampleOffset);
    void resetNoteEventRing();   // block start, before the first note event
    void closeNoteEventRings();  // after the block's last note event, before rendering
    void setPitchBend(double value); // "PitchBend", 0.5 at rest
    bool queueMidiNote(int status, int note, int velocity, int sampleOffset)
    {
        return engineFeed.queueMidiNote(status, note, velocity, sampleOffset);
    }
    bool queueMidiOut(uint32_t message, int sampleOffset) { return engineFeed.queueMidiOut(message, sampleOffset); }
    void requestMidiOutNoteOffs() { engineFeed.requestAllNotesOff(); }
    // Processor, after rendering: when requested, a note-off for every note sounding on the
    // MIDI output, after everything the block queued, then the request is cleared.
    void releaseRequestedMidiOutNotes() { engineFeed.releaseRequestedNotes(); }
    // Processor, before sending: the block's MIDI-out events in sample order (a stable sort,
    // so events of one sample keep the order they were queued in). Allocation-free.
    void orderMidiOutQueue() { engineFeed.orderMidiOut(); }
    int midiOutTranspose() const { return midiOutTransposeFor(params_.values[pid::MidiOutTranspose]); }
    // Processor, after a block: every queued MIDI-out event to send(const MidiOutEvent&) in queue
    // order; the queue is empty afterwards.
    template <class Send>
    void drainMidiOut(Send&& send) { engineFeed.drainMidiOut(send); }
    // Processor's timer (main thread): takes the note events gathered for the display, up to
    // capacity, oldest first; 0 when none are ready.
    int takeDisplayNotes(NoteEvent* out, int capacity) { return engineFeed.takeDisplayNotes(out, capacity); }
    // Processor's timer: every timer flag raised since the last take, and the chosen pattern.
    TimerFlags takeTimerFlags() { return engineFeed.takeTimerFlags(); }
    void raise(TimerFlag flag) { engineFeed.raise(flag); }
    EngineFeed& feed() { return engineFeed; }
    const EngineFeed& feed() const { return engineFeed; }

    // ---- Thread hand-over ----
    // The processor marks the thread that runs its process call; side effects that
    // are not real-time safe arriving on that thread are deferred to the main thread.
    void markAudioThread() { handOver_.audioThreadId.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void clearAudioThread() { handOver_.audioThreadId.store(std::thread::id(), std::memory_order_relaxed); }
    bool onAudioThread() const
    {
        return handOver_.audioThreadId.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Main thread: completes the deferred work. Returns the work bits it ran.
    uint32_t runMainThreadWork();
    uint32_t pendingWork() const { return handOver_.pendingWork.load(std::memory_order_acquire); }

    // Timer side: reads and clears a flag in one step, so a raise in between is never lost.
    static bool takeFlag(std::atomic<bool>& flag) { return flag.exchange(false, std::memory_order_acq_rel); }
    static void raise(std::atomic<bool>& flag) { flag.store(true, std::memory_order_release); }

    // ---- Wavetables ----
    // Construction steps: the saw the oscillator starts with, and the factory tables.
    void buildSawMipMap();
    void loadFactoryWavetables();
    // Main thread ("ImportWavtable"): the first cycle of a WAV file becomes the
    // shown and played table. False, with nothing changed, when the file is refused.
    bool importWavetable(const std::string& path);
    const std::string& wavetableImportError() const { return wavetable_.store.lastImportError(); }
    // Main thread: the 1024 signed bytes of "UpdateWaveform".
    const std::int8_t* wavetableDisplayBytes() { return wavetable_.store.displayBytes(); }
    // The selected factory table (0 before the first selection).
    int currentWavetableIndex() const { return std::max(0, wavetable_.store.selectedIndex()); }
    // Audio thread, block start: installs a table selected or imported since the last block.
    void installPendingWavetable() { wavetable_.store.installPending(wavetable_.resampler); }
    // Audio thread: the oscillator's read position back to the start ("Retrig Osc").
    void resetWavetablePosition() { wavetable_.resampler.setPosition(0.0); }
    // Main thread (timer): frees imported tables that no block can read any more.
    void releaseRetiredWavetables() { wavetable_.store.releaseRetired(); }

    // ---- Sequencer and step lanes: read-only views, the pattern bank and the lane sets ----
    const Sequencer& sequencer() const { return sequencer_; }
    const LanePlayer& lanes() const { return lanes_; }
    PatternBank& patterns() { return sequencer_.patterns(); }
    const PatternBank& patterns() const { return sequencer_.patterns(); }
    const Pattern* patternAt(int index) const { return sequencer_.patterns().pattern(index); }
    int currentPatternIndex() const { return sequencer_.currentPatternIndex(); }
    int playMode() const { return sequencer_.playMode(); }
    Pattern* currentPattern() { return sequencer_.currentPattern(); }
    StepLaneSet* activeLaneSet() { return lanes_.activeLanes(); }
    StepLaneSet& sharedLanes() { return lanes_.sharedLanes(); }
    const StepLaneSet& sharedLanes() const { return lanes_.sharedLanes(); }
    StepLaneSet& patternLanes(int pattern) { return lanes_.patternLanes(pattern); }
    // The pattern copy the edit commands paste from, handed over whole (main thread, not while rendering).
    void swapPatternClipboard(std::unique_ptr<Pattern>& other) { sequencer_.swapClipboard(other); }

    // ---- Patterns, sequencer, keyboard loop and step lanes (sequencer/SynthEngine*.cpp) ----
    // Pattern edit commands (main thread, on the live engine).
    void copyPattern(int index);  // index 0..31, -1 for the current pattern
    void pastePattern(int index);
    void clearPattern(int index); // "clear": resets that pattern; -1 clears the current one
    void clearCurrentPattern();
    void clearAllPatterns();
    void transposePatternUp();
    void transposePatternDown();
    void shiftPatternLeft(int what); // Pattern::ShiftFields
    void shiftPatternRight(int what);

    // Sequencer playback ("Arp") and the keyboard loop ("MIDI In"), audio thread.
    void runSequencerBlock(float** inputs, float** outputs, int n);
    void runKeyboardBlock(float** inputs, float** outputs, int n);
    void requestStepRetime() { sequencer_.requestRetime(); }

    // Step-lane commands (main thread) and the snapshot for the editor.
    void setLaneStepValue(int step, double value);
    void setLaneInterpolation(double value);
    void setLaneSpeed(int index);
    void clearLane(int lane);
    void clearSelectedLane();
    void clearAllLanes();
    void clearPatternLanes(int index);
    void beginParameterEdit(int id);
    void endParameterEdit(int id);
    const LaneSnapshotRecord* laneSnapshot();
    void initLaneSnapshot();
    StepLane* selectedLane();

    // ---- Randomiser (engine/Randomiser.cpp, main thread) ----
    // Pattern index -1 means the current pattern; an index without a pattern does nothing.
    void requestRandomize(int index);
    void randomizePattern(int index);
    void randomizeParameters(int index);
    void randomizePatternWithScale(int index);
    void randomizeNotesFromScale(int index);
    void randomizePatternNotes(int index);
    void randomizeNextPattern();
    void randomizeAllPatterns();
    void randomizePatternForAll(int index);
    void randomizeSound();
    void randomizeNotesSlidesAccents(int what, int index); // what: 0 notes, 1 slides, 2 accents
    // Audio thread, block start: the deferred randomise of the current pattern. It draws
    // from the engine's own generator only and never allocates or locks.
    void runDeferredRandomize();
    // "rnd scale" as a scale number, 0 (no scale) to 21.
    int randomScaleNumber() const;
    const Randomiser& randomiser() const { return randomiser_; }
    // A fixed seed for the deferred randomise's own generator (reproducible runs).
    void seedDeferredRandom(std::mt19937::result_type seed) { randomiser_.seedDeferred(seed); }

    // ---- State blob (engine/SynthEngineState.cpp, main thread) ----
    // The whole state as bytes; empty means no state.
    std::vector<uint8_t> writeState() const;
    // Validates the whole blob before anything changes; true when it was applied.
    bool readState(const uint8_t* data, size_t size);
    // Appends one pattern record (index -1: the current pattern); returns the new total size,
    // or 0 (nothing appended) when there is no such pattern.
    size_t serializePattern(std::vector<uint8_t>& out, int index, const std::string& name) const;
    // Reads one pattern record into pattern `index` (-1: current); an empty source path means
    // the record comes from a state blob. Returns the record's size, or 0 when refused.
    size_t deserializePattern(const uint8_t* data, size_t size, int index, const std::string& sourcePath);

    // ---- Pattern files, exports and record import (engine/SynthEnginePatternFiles.cpp,
    //      engine/SynthEngineExports.cpp; main thread) ----
    // Index -1 means the current pattern. A reader checks the whole input before it changes
    // anything and returns false when it changed nothing; a writer returns true only when the
    // file was written, and never destroys an existing file when it fails.
    bool savePatternFile(const std::string& path, int index);       // ".zpkq"
    bool loadPatternFile(const std::string& path, int index);
    bool loadDefaultPattern();                                      // "userdefault.zpkq", into the current pattern
    bool saveLegacyPatternFile(const std::string& path, int index); // "wrnqpatt" (".303")
    bool importLegacyPatternFile(const std::string& path, int index);
    bool importBankFile(const std::string& path, int index);        // the older bank file, version 3
    // The same readers on bytes already in memory; path names where they came from.
    bool loadPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path);
    bool importLegacyPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path);
    bool importBankBytes(const uint8_t* data, size_t size);
    // Exports: a Standard MIDI File of pattern index, and the current pattern as text and XML.
    bool exportMidiFile(const std::string& path, int index);
    bool exportAblText(const std::string& path);
    bool exportPhoscyonXml(const std::string& path);
    bool buildMidiFile(int index, std::vector<uint8_t>& out) const;
    bool buildAblText(std::string& out) const;
    bool buildPhoscyonXml(std::string& out) const;
    // A pattern from a display record followed by a name ("PatternImport").
    bool importPatternData(const uint8_t* record, size_t size);

    // ---- Block render (engine/SynthEngineRender.cpp, audio thread) ----
    // Renders n frames into outputs[0], and outputs[1] when the output has two channels. inputs may be
    // null; inputs[0], when present, feeds the voice's external source. A block longer than
    // renderCapacity() is not rendered: it gets silence and no state moves (callers split
    // long blocks, as the processor does).
    void process(float** inputs, float** outputs, int n);
    // Does nothing: the processor calls it instead of process for 64-bit blocks, which it declines.
    void endBlock() {}
    // The longest block process renders: the prepared size, 0 before the first prepare.
    int renderCapacity() const;
    // The processor, before a block: the host's transport, and the channels it renders (1 or 2).
    void setTransport(const HostTransport& t) { block_.transport = t; }
    const HostTransport& hostTransport() const { return block_.transport; }
    void setOutputChannels(int channels) { block_.outputChannels = channels; }
    // Main thread (the processor's timer): takes up to capacity scope bytes, oldest first,
    // and returns how many it took.
    int takeScope(int8_t* out, int capacity) { return engineFeed.takeScope(out, capacity); }
    bool takeScopeOverflow() { return engineFeed.takeScopeOverflow(); }

    // ---- Effects (effects/EffectsChain, audio thread) ----
    // The distortion, the older effect slots, the rack with the main delay, the switch fades,
    // the output volume and the parameter-change declick.
    EffectsChain& effects() { return effectsChain; }
    const EffectsChain& effects() const { return effectsChain; }
    // n <= 64 samples of one channel in place with the selected distortion type.
    void processDistortion(float* buffer, int n) { effectsChain.processDistortion(buffer, n); }
    // The left channel in chunks of 64, then copied to the right one when it is a separate
    // array. Does nothing while the distortion is off.
    void processDistortionBlock(float* left, float* right, int n) { effectsChain.processDistortionBlock(left, right, n); }
    // Arms the distortion's on/off fade, or else its type fade, and consumes the flags that asked for it.
    void startDistortionDeclicks() { effectsChain.startDeclicks(); }
    // Runs slot 0, 1 or 2 in place on io[0] and io[1] (io[1] may be io[0] in mono).
    void processEffectSlot(float** io, int n, int slot);
    // Starts the effect-switch fade when one was requested, and passes the block through it.
    // The block render runs this after the rack.
    void processEffectSwitchFade(float** io, int n);

    // Index helpers shared with the units: clamped on both sides, NaN gives the low end.
    static int nearestIndex(double x, int lo, int hi);
    static int truncIndex(double x, int lo, int hi);
    // The voice's own rate for a host rate: clamped to [1000, 768000], NaN gives 1000.
    static double voiceRateFor(double hostRate);
    // "Midi Out Transpose" in semitones: ceil(48 x value) - 24, limited to -24..+24.
    static int midiOutTransposeFor(float value);

private:
    ParamStore params_;
    BlockSetup block_;
    EditState edit_;
    KeyboardIntake keys_;
    WavetableOscillator wavetable_;
    MainThreadHandOver handOver_;
    // The voice, the old voice and their crossfade, the held keys, the pitch bend and the
    // settings' dirty flag.
    MonoVoice voice;
    // What crosses to the main thread (timer flags, scope, display notes) and the MIDI output.
    EngineFeed engineFeed;
    friend class EngineSequencerHost;
    friend class Randomiser;

    // The sequencer (patterns, steps, keyboard loop, step pan) and the step lanes, and what
    // they play through: the voice, the MIDI output and the timer flags of this engine.
    Sequencer sequencer_;
    LanePlayer lanes_;
    EngineSequencerHost sequencerHost_{*this};
    // The randomiser (its scales and the deferred randomise's own generator).
    Randomiser randomiser_{*this};

    void applyConstructionValues();
    void recordIntoLanes(int id, double v, float s);
    void dispatchSideEffect(int id, float s, double v, float previous);
    void deferToMainThread(uint32_t work) { handOver_.pendingWork.fetch_or(work, std::memory_order_acq_rel); }
    void runRandomiseActionNow(int action);
    // Completed by their units (engine/ParamDispatch.cpp).
    void releaseTransposedMidiOutNotes(int oldTranspose, int newTranspose)
    {
        engineFeed.releaseTransposedNotes(oldTranspose, newTranspose);
    }

    // State blob application (validated records only).
    void applyPatternRecord(const PatternRecord& record, int index, const std::string& sourcePath);
    void applyLaneRecord(StepLane& lane, const LaneRecord& record, bool markLoaded);

    // Block render stages (engine/SynthEngineRender.cpp).
    void handOverPendingWavetable();
    void renderVoiceAndSequencer(float** voiceInput, float** outputs, int n);
    bool blockParamsChanged();
    void followHostTempo();
    void runEffectSlots(float** io, int n);

    // The effect stages after the voice.
    EffectsChain effectsChain;
};

} // namespace r7qx
