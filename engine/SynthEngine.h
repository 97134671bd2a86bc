#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/EffectsChain.h"
#include "engine/EngineFeed.h"
#include "engine/EngineSequencerHost.h"
#include "engine/EngineStateGroups.h"
#include "engine/MonoVoice.h"
#include "engine/Randomiser.h"
#include "params/ParamStore.h"
#include "sequencer/LanePlayer.h"
#include "sequencer/Sequencer.h"

namespace r7qx {

struct PatternRecord;
struct LaneRecord;

// Work that a parameter change asks for but that must not run on the audio thread: setParameter
// records it, runMainThreadWork (the processor's timer) carries it out with the latest values.
enum MainThreadWork : uint32_t {
    kWorkRandomiseAction = 1u << 0, // "RandomCustom" actions that draw from the C library generator
};

// The one object that owns every piece of sound state of an instrument instance, as a few small
// owners: the parameter store, the voice, the sequencer and its lanes, the randomiser, the effects
// chain and the feed to the main thread. No thread or lock of its own; always created on the heap.
// Where each thread may call in is written beside each group.
class SynthEngine {
public:
    static constexpr int kNumPatterns = PatternBank::kPatternCount;
    static constexpr int kNumLanes = StepLaneSet::kMaxLanes;
    static_assert(ParamStore::kPatterns == kNumPatterns, "one parameter snapshot per pattern");
    SynthEngine();
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;
    // On the heap, its pages mapped in one call rather than a page fault each (main thread).
    static void* operator new(size_t bytes);
    static void operator delete(void* p) noexcept;
    // ---- Read-only views of the owned parts (tests change them through EngineTestAccess) ----
    const ParamStore& params() const { return params_; }
    const BlockSetup& blockSetup() const { return block_; }
    const HostTransport& transport() const { return block_.transport; }
    const EditState& editState() const { return edit_; }
    const KeyboardIntake& keyboardIntake() const { return keys_; }
    const WavetableOscillator& wavetableOscillator() const { return wavetable_; }
    const MainThreadHandOver& handOver() const { return handOver_; }
    const MonoVoice& monoVoice() const { return voice; }
    const EngineFeed& feed() const { return engineFeed; }
    const EffectsChain& effects() const { return effectsChain; }
    const Sequencer& sequencer() const { return sequencer_; }
    const LanePlayer& lanes() const { return lanes_; }
    // The randomiser's operations (main thread; its deferred randomise runs at a block start).
    Randomiser& randomiser() { return randomiser_; }
    const Randomiser& randomiser() const { return randomiser_; }
    // ---- Lifecycle (main thread, not while rendering) ----
    void prepare(int maxBlock, double rate);
    void setSampleRate(double rate);
    void setMaxBlockSize(int size);
    void clearRandomisePending() { handOver_.randomizeRequested.store(false, std::memory_order_relaxed); }
    void clearPendingLength() { sequencer_.clearPendingLength(); } // else the next block start drops it
    void initPatternSnapshots();
    // ---- Parameters (either thread, allocation-free) ----
    // origin 0: an edit (host, editor, state, randomiser, files); other values: a step lane playing back.
    void setParameter(int id, int origin, double value);
    float getParameter(int id) const;
    const float* parameterValues() const { return params_.values; } // as "syncparam" reports them
    void setRandomFlags(int bits);
    static int keptRandomFlags(int bits) { return bits & ~0x1FE; } // bits 1 to 8 are not user flags
    int randomFlagBits() const { return edit_.randomFlags; }
    const std::string& currentPresetName() const { return edit_.presetName; } // "setcurskinname"
    void setPresetName(const std::string& name) { edit_.presetName = name; }
    bool presonusHost() const { return edit_.presonusHostMode; } // "presonus", from the editor
    void setPresonusHost(bool on) { edit_.presonusHostMode = on; }
    void resetPatternParameters(int pattern);
    // Operations reached from the dispatch.
    void setPlayMode(float value);
    void selectPattern(int index);
    void runRandomiseAction(double value);
    void selectWavetable(float value);
    void recallStepLanes(float value);
    void setMainDelayTempo(double bpm); // the block render passes the host tempo at every block
    void startSequencer();              // "play", or the first transposing key
    void stopSequencer();               // "stop", or the last one released
    // ---- Voice (audio thread) ----
    // Rewrites the voice settings when they may have changed: setParameter marks them, and so does
    // every block start, so a value stored in the parameter store directly reaches the next block.
    void updateVoiceSettings() { voice.updateSettings(params_.values, block_.sampleRate); }
    void markVoiceSettingsChanged() { voice.markSettingsChanged(); }
    double renderCrossfadedVoiceSample(double input, double pitch) { return voice.renderSample(input, pitch); }
    // The live voice becomes the old voice of a crossfade; the caller then changes the live one.
    void beginVoiceCrossfade(double seconds) { voice.beginCrossfade(seconds, block_.sampleRate); }
    bool voiceCrossfadeRunning() const { return voice.crossfadeRunning(); }
    void renderVoiceBlock(float** out, int n); // releases the voice and renders it alone
    // ---- Note intake and MIDI out (audio thread; the processor drains after each block) ----
    void noteOn(int note, int velocity, int sampleOffset);
    void noteOff(int note, int velocity, int sampleOffset);
    void resetNoteEventRing();       // block start, before the first note event
    void closeNoteEventRings();      // after the block's last note event, before rendering
    void setPitchBend(double value); // "PitchBend", 0.5 at rest
    bool queueMidiNote(int status, int note, int vel, int at)
    {
        return engineFeed.queueMidiNote(status, note, vel, at);
    }
    bool queueMidiOut(uint32_t message, int sampleOffset) { return engineFeed.queueMidiOut(message, sampleOffset); }
    void requestMidiOutNoteOffs() { engineFeed.requestAllNotesOff(); }
    void releaseRequestedMidiOutNotes() { engineFeed.releaseRequestedNotes(); } // after everything queued
    void orderMidiOutQueue() { engineFeed.orderMidiOut(); } // stable sort by sample, allocation-free
    template <class Send>
    void drainMidiOut(Send&& send)
    {
        engineFeed.drainMidiOut(std::forward<Send>(send));
    } // in queue order
    template <class Keep>
    void keepMidiOut(Keep&& keep)
    {
        engineFeed.keepMidiOut(std::forward<Keep>(keep));
    }                                                      // may change them
    void discardMidiOut() { engineFeed.discardMidiOut(); } // an engine whose output is not sent
    bool takeMidiOutOverflow() { return engineFeed.takeMidiOutOverflow(); }
    int midiOutTranspose() const { return midiOutTransposeFor(params_.values[pid::MidiOutTranspose]); }
    // The processor's timer (main thread): the display notes, the timer flags, the scope.
    int takeDisplayNotes(NoteEvent* out, int capacity) { return engineFeed.takeDisplayNotes(out, capacity); }
    TimerFlags takeTimerFlags() { return engineFeed.takeTimerFlags(); }
    void raise(TimerFlag flag) { engineFeed.raise(flag); }
    int takeScope(int8_t* out, int capacity) { return engineFeed.takeScope(out, capacity); }
    bool takeScopeOverflow() { return engineFeed.takeScopeOverflow(); }
    // ---- Thread hand-over: side effects that are not real-time safe arriving on the thread
    //      that runs process are deferred, and the main thread completes them ----
    void markAudioThread() { handOver_.audioThreadId.store(std::this_thread::get_id()); }
    void clearAudioThread() { handOver_.audioThreadId.store(std::thread::id()); }
    bool onAudioThread() const { return handOver_.audioThreadId.load() == std::this_thread::get_id(); }
    uint32_t runMainThreadWork(); // returns the work bits it ran
    uint32_t pendingWork() const { return handOver_.pendingWork.load(std::memory_order_acquire); }
    // ---- Wavetables ----
    void buildSawMipMap();
    void loadFactoryWavetables();
    // Main thread ("ImportWavtable"): the first cycle of a WAV file; false, nothing changed, when refused.
    bool importWavetable(const std::string& path);
    const std::string& wavetableImportError() const { return wavetable_.store.lastImportError(); }
    const std::int8_t* wavetableDisplayBytes() { return wavetable_.store.displayBytes(); } // "UpdateWaveform"
    int currentWavetableIndex() const { return std::max(0, wavetable_.store.selectedIndex()); }
    void installPendingWavetable() { wavetable_.store.installPending(wavetable_.resampler); } // block start
    void resetWavetablePosition() { wavetable_.resampler.setPosition(0.0); }                  // "Retrig Osc"
    void releaseRetiredWavetables() { wavetable_.store.releaseRetired(); }                    // main thread (timer)
    // ---- Patterns and lanes (main thread edits on the live engine; index -1: the current one) ----
    PatternBank& patterns() { return sequencer_.patterns(); }
    const PatternBank& patterns() const { return sequencer_.patterns(); }
    int currentPatternIndex() const { return sequencer_.currentPatternIndex(); }
    int playMode() const { return sequencer_.playMode(); }
    Pattern* currentPattern() { return sequencer_.currentPattern(); }
    const Pattern* currentPattern() const { return sequencer_.currentPattern(); }
    StepLaneSet* activeLaneSet() { return lanes_.activeLanes(); }
    StepLaneSet& sharedLanes() { return lanes_.sharedLanes(); }
    const StepLaneSet& sharedLanes() const { return lanes_.sharedLanes(); }
    StepLaneSet& patternLanes(int pattern) { return lanes_.patternLanes(pattern); }
    void swapPatternClipboard(std::unique_ptr<Pattern>& other) { sequencer_.swapClipboard(other); }
    void copyPattern(int index);
    void pastePattern(int index);
    void clearPattern(int index); // "clear"
    void clearCurrentPattern();
    void clearAllPatterns();
    void transposePatternUp();
    void transposePatternDown();
    void shiftPatternLeft(int what); // Pattern::ShiftFields
    void shiftPatternRight(int what);
    void runSequencerBlock(float** inputs, float** outputs, int n); // "Arp", audio thread
    void runKeyboardBlock(float** inputs, float** outputs, int n);  // "MIDI In", audio thread
    void requestStepRetime() { sequencer_.requestRetime(); }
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
    // ---- State, pattern files and exports (main thread). A reader checks the whole input before
    //      it changes anything; a writer never destroys an existing file when it fails ----
    std::vector<uint8_t> writeState() const; // empty: no state
    bool readState(const uint8_t* data, size_t size);
    size_t serializePattern(std::vector<uint8_t>& out, int index, const std::string& name) const;
    size_t deserializePattern(const uint8_t* data, size_t size, int index, const std::string& sourcePath);
    bool savePatternFile(const std::string& path, int index); // ".zpkq"
    bool loadPatternFile(const std::string& path, int index);
    bool loadDefaultPattern();                                      // "userdefault.zpkq", into the current pattern
    bool saveLegacyPatternFile(const std::string& path, int index); // "wrnqpatt" (".303")
    bool importLegacyPatternFile(const std::string& path, int index);
    bool importBankFile(const std::string& path, int index); // the older bank file, version 3
    bool loadPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path);
    bool importLegacyPatternBytes(const uint8_t* data, size_t size, int index, const std::string& path);
    bool importBankBytes(const uint8_t* data, size_t size);
    bool exportMidiFile(const std::string& path, int index);
    bool exportAblText(const std::string& path);
    bool exportPhoscyonXml(const std::string& path);
    bool buildMidiFile(int index, std::vector<uint8_t>& out) const;
    bool buildAblText(std::string& out) const;
    bool buildPhoscyonXml(std::string& out) const;
    bool importPatternData(const uint8_t* record, size_t size); // "PatternImport"
    // ---- Block render (audio thread). A block longer than renderCapacity() gets silence and moves
    //      no state; inputs may be null, inputs[0] feeds the voice's external source ----
    void process(float** inputs, float** outputs, int n);
    void endBlock() {} // for 64-bit blocks, which the processor declines
    int renderCapacity() const;
    void setTransport(const HostTransport& t) { block_.transport = t; }
    void setOutputChannels(int channels) { block_.outputChannels = channels; }
    void processEffectSlot(float** io, int n, int slot);
    void processEffectSwitchFade(float** io, int n);

private:
    friend class EngineSequencerHost;
    friend class Randomiser;
    friend struct EngineTestAccess; // tests/support/EngineTestAccess.h
    ParamStore params_;
    BlockSetup block_;
    EditState edit_;
    KeyboardIntake keys_;
    WavetableOscillator wavetable_;
    MainThreadHandOver handOver_;
    MonoVoice voice;       // the live and old voice, their crossfade, held keys, pitch bend
    EngineFeed engineFeed; // what crosses to the main thread, and the MIDI output
    Sequencer sequencer_;  // patterns, steps, keyboard loop, step pan
    LanePlayer lanes_;
    EngineSequencerHost sequencerHost_{*this}; // what the sequencer and lanes play through
    Randomiser randomiser_{*this};
    void applyConstructionValues();
    void recordIntoLanes(int id, double v, float s);
    void dispatchSideEffect(int id, float s, double v, float previous);
    void deferToMainThread(uint32_t work) { handOver_.pendingWork.fetch_or(work, std::memory_order_acq_rel); }
    void runRandomiseActionNow(int action);
    void releaseTransposedMidiOutNotes(int from, int to) { engineFeed.releaseTransposedNotes(from, to); }
    void applyPatternRecord(const PatternRecord& record, int index, const std::string& sourcePath);
    void applyLaneRecord(StepLane& lane, const LaneRecord& record, bool markLoaded);
    // Block render stages.
    void handOverPendingWavetable();
    void renderVoiceAndSequencer(float** voiceInput, float** outputs, int n);
    void renderAfterVoice(float* left, float* right, int from, int n);
    bool blockParamsChanged();
    void followHostTempo();
    void runEffectSlots(float** io, int n);
    EffectsChain effectsChain; // the effect stages after the voice
};

} // namespace r7qx
