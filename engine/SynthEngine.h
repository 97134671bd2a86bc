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

#include "effects/DistortionStage.h"
#include "effects/FxRack.h"
#include "effects/TempoDelay.h"
#include "dsp/CrossFader.h"
#include "engine/EngineSequencerHost.h"
#include "engine/Randomiser.h"
#include "sequencer/HostTransport.h"
#include "engine/NoteEvents.h"
#include "dsp/ParamSmoother.h"
#include "params/ParamTable.h"
#include "engine/VoiceState.h"
#include "effects/EnsembleChorus.h"
#include "effects/Flanger.h"
#include "effects/FreeverbModel.h"
#include "effects/FuzzEq.h"
#include "effects/FxSlotEffect.h"
#include "effects/PrimeReverbUnit.h"
#include "effects/Reverb2.h"
#include "effects/StereoChorus.h"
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

    // ---- Lifecycle (main thread, not while rendering) ----
    void prepare(int maxBlockSize, double sampleRate);
    void setSampleRate(double rate);
    void setMaxBlockSize(int size);
    void clearRandomisePending() { randomizeRequested.store(false, std::memory_order_relaxed); }
    // Drops a pattern length that waits for the next block start (which does the same).
    void clearPendingLength() { sequencer_.clearPendingLength(); }
    void initPatternSnapshots();

    // ---- Parameter store (either thread, allocation-free) ----
    // origin 0: an edit (host, editor, state, randomiser, files); other values: a step lane playing back.
    void setParameter(int id, int origin, double value);
    float getParameter(int id) const;
    void setRandomFlags(int bits);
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

    // ---- Voice (audio thread) ----
    // Rewrites the voice settings from the store when they may have changed since the last
    // refresh; a changed switch crossfades over 4 ms. setParameter marks them changed (so a lane
    // step reaches the voice at its frame); the block render marks them at every block start, so
    // a value stored in paramValues directly is picked up by the next block.
    void updateVoiceSettings();
    void markVoiceSettingsChanged() { voiceSettingsDirty.store(true, std::memory_order_release); }
    // One voice frame, blended with the old voice while a crossfade runs.
    double renderCrossfadedVoiceSample(double input, double pitchFactor);
    // The live voice becomes the old voice of a crossfade of `seconds`; the caller then changes
    // the live voice (note start 0.004 s, play mode 0.01 s, pattern switch 0.02 s).
    void beginVoiceCrossfade(double seconds);
    bool voiceCrossfadeRunning() const { return voiceFade.running(); }
    // Releases the voice and renders n frames of it alone into out[0] (and out[1] in stereo).
    void renderVoiceBlock(float** out, int n);

    // ---- Note and MIDI intake (audio thread) ----
    void noteOn(int note, int velocity, int sampleOffset);
    void noteOff(int note, int velocity, int sampleOffset);
    void resetNoteEventRing();   // block start, before the first note event
    void closeNoteEventRings();  // after the block's last note event, before rendering
    void setPitchBend(double value); // "PitchBend", 0.5 at rest
    bool queueMidiNote(int status, int note, int velocity, int sampleOffset);
    bool queueMidiOut(uint32_t message, int sampleOffset);
    void requestMidiOutNoteOffs() { midiOutAllNotesOffRequested = true; }
    // Processor, after rendering: when requested, a note-off for every note sounding on the
    // MIDI output, after everything the block queued, then the request is cleared.
    void releaseRequestedMidiOutNotes();
    // Processor, before sending: the block's MIDI-out events in sample order (a stable sort,
    // so events of one sample keep the order they were queued in). Allocation-free.
    void orderMidiOutQueue();
    int midiOutTranspose() const { return midiOutTransposeFor(paramValues[pid::MidiOutTranspose]); }
    // Processor's timer (main thread): takes the note events gathered for the display, up to
    // capacity, oldest first; 0 when none are ready.
    int takeDisplayNotes(NoteEvent* out, int capacity);

    // ---- Thread hand-over ----
    // The processor marks the thread that runs its process call; side effects that
    // are not real-time safe arriving on that thread are deferred to the main thread.
    void markAudioThread() { audioThreadId.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void clearAudioThread() { audioThreadId.store(std::thread::id(), std::memory_order_relaxed); }
    bool onAudioThread() const
    {
        return audioThreadId.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Main thread: completes the deferred work. Returns the work bits it ran.
    uint32_t runMainThreadWork();
    uint32_t pendingWork() const { return pendingMainThreadWork.load(std::memory_order_acquire); }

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
    const std::string& wavetableImportError() const { return wavetables.lastImportError(); }
    // Main thread: the 1024 signed bytes of "UpdateWaveform".
    const std::int8_t* wavetableDisplayBytes() { return wavetables.displayBytes(); }
    // The selected factory table (0 before the first selection).
    int currentWavetableIndex() const { return std::max(0, wavetables.selectedIndex()); }
    // Audio thread, block start: installs a table selected or imported since the last block.
    void installPendingWavetable() { wavetables.installPending(wavetableResampler); }
    // Audio thread: the oscillator's read position back to the start ("Retrig Osc").
    void resetWavetablePosition() { wavetableResampler.setPosition(0.0); }
    // Main thread (timer): frees imported tables that no block can read any more.
    void releaseRetiredWavetables() { wavetables.releaseRetired(); }

    // ---- Sequencer and step lanes: read-only views, the pattern bank and the lane sets ----
    const Sequencer& sequencer() const { return sequencer_; }
    const LanePlayer& lanes() const { return lanes_; }
    PatternBank& patterns() { return sequencer_.patterns(); }
    const PatternBank& patterns() const { return sequencer_.patterns(); }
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
    // Renders n frames into outputs[0], and outputs[1] when outputChannels is 2. inputs may be
    // null; inputs[0], when present, feeds the voice's external source. A block longer than
    // renderCapacity() is not rendered: it gets silence and no state moves (callers split
    // long blocks, as the processor does).
    void process(float** inputs, float** outputs, int n);
    // Does nothing: the processor calls it instead of process for 64-bit blocks, which it declines.
    void endBlock() {}
    // The longest block process renders: the prepared size, 0 before the first prepare.
    int renderCapacity() const;
    // Main thread (the processor's timer): takes up to capacity scope bytes, oldest first,
    // and returns how many it took.
    int readScope(int8_t* out, int capacity);
    bool takeScopeOverflow() { return scopeOverflow.exchange(false, std::memory_order_acq_rel); }

    // ---- Distortion (effects/SynthEngineDistortion.cpp, audio thread) ----
    // n <= 64 samples of one channel in place with the selected type (longer runs are split).
    void processDistortion(float* buffer, int n);
    // The block render's distortion step: the left channel in chunks of 64, then copied
    // to the right one when it is a separate array. Does nothing while the distortion is off.
    void processDistortionBlock(float* left, float* right, int n);
    // At the start of a block: arms the on/off fade, or else the type fade, from the
    // previous block's last frame before volume, and consumes the flags that asked for it.
    void startDistortionDeclicks();

    // ---- Older effect slots (effects/SynthEngineSlots.cpp), audio thread ----
    // Runs slot 0, 1 or 2 in place on io[0] and io[1] (io[1] may be io[0] in mono).
    void processEffectSlot(float** io, int n, int slot);
    // Starts the effect-switch fade from switchHoldFrame when one was requested, and
    // passes the block through it. The block render runs this after the rack.
    void processEffectSwitchFade(float** io, int n);

    // Index helpers shared with the units: clamped on both sides, NaN gives the low end.
    static int nearestIndex(double x, int lo, int hi);
    static int truncIndex(double x, int lo, int hi);
    // The voice's own rate for a host rate: clamped to [1000, 768000], NaN gives 1000.
    static double voiceRateFor(double hostRate);
    // "Midi Out Transpose" in semitones: ceil(48 x value) - 24, limited to -24..+24.
    static int midiOutTransposeFor(float value);

    // =====================================================================
    // Members, in construction order.
    // =====================================================================

    // ---- 1. Voice ----
    VoiceState voice;
    VoiceState oldVoice;      // the copy that a crossfade fades out
    VoiceCrossfade voiceFade; // crossfadeCounter, crossfadeLength, lastVoiceOutput, declickOffset

    // ---- 2. Note bookkeeping ----
    int32_t noteVelocity[128] = {};
    uint64_t noteAge[128] = {};
    uint64_t noteAgeCounter = 0;

    // ---- 3. Settings validity ----
    bool voiceSettingsValid = false;
    // Set by every parameter change (either thread), taken by updateVoiceSettings.
    std::atomic<bool> voiceSettingsDirty{true};
    bool lastBlockParamsValid = false;
    float lastBlockParams[kNumParams] = {};

    // ---- 4. Block declick ----
    double blockDeclickOffset[2] = {0.0, 0.0};
    int blockDeclickCounter = 0;
    int blockDeclickLength = 1;

    // ---- 5. Input buffer ----
    std::vector<float> inputBuffer;

    // ---- 7. Preset name ----
    std::string presetName;

    // ---- 8. Timer flags, in the order the processor's timer examines them ----
    std::atomic<bool> patternDataChanged{false};   // "PatternData"
    std::atomic<bool> playStarted{false};          // "PlayStop" 1
    std::atomic<bool> playStopped{false};          // "PlayStop" 0
    std::atomic<bool> noteDisplayPending{false};   // "MidiNote"
    std::atomic<int> patternChosenByNote{-1};      // "PatternTrigger"; take with exchange(-1)
    std::atomic<bool> waveformChanged{false};      // "UpdateWaveform"
    std::atomic<bool> lanePositionChanged{false};  // "UpdateSequencer" mode 0
    std::atomic<bool> laneStateChanged{false};     // "UpdateSequencer" mode 2
    std::atomic<bool> parametersChanged{false};    // "syncparam"
    std::atomic<bool> presetNameChanged{false};    // "updateskinname"

    // ---- 9. Output layout ----
    int outputChannels = 2;

    // ---- 10. Rate and block size ----
    double sampleRate = 44100.0; // as given to the last prepare, unclamped
    int maxBlockSize = 256;

    // ---- 11. Parameter store ----
    float paramValues[kNumParams] = {};

    // ---- 12. Sequencer state ----
    double internalTempo = 120.0;
    double hostTempo = 120.0;
    bool recordNotes = false;
    bool recordLanes = false;
    std::atomic<bool> randomizeRequested{false};
    // Note intake: this block's events for the keyboard loop, ended by an end entry.
    NoteEvent keyboardQueue[kKeyboardQueueSize] = {};
    int keyboardWriteIndex = 0;
    bool keyboardLateNoteOff[128] = {}; // notes with a note-off beyond the played events
    // Events for the editor's note display: gathered here, handed to the timer at block end.
    NoteEvent displayQueue[kDisplayQueueSize] = {};
    int displayWriteIndex = 0;
    int displayCount = 0;
    NoteEvent displayPublished[kDisplayQueueSize] = {};
    int displayPublishedCount = 0;
    std::atomic<bool> displayPublishedReady{false}; // set by the audio thread, cleared by the timer
    // MIDI out: the notes the engine plays, drained by the processor after every block.
    MidiOutEvent midiOutQueue[kMidiOutQueueSize] = {};
    int midiOutWriteIndex = 0;
    bool midiOutOverflow = false;
    bool midiOutNoteOn[128] = {};

    // ---- 13. Wavetable oscillator objects ----
    // The resampler interpolates with a plain cubic and needs no tables; the
    // factory and imported mip-maps live in the store (21).
    rspl::ResamplerFlt wavetableResampler;
    rspl::MipMapFlt sawMipMap;

    // ---- 14. Main tempo delay ----
    TempoDelay mainDelay; // parameters 15 to 21; run by the rack's first slot

    // ---- 15. Distortion ----
    bool distortionOn = false;
    int distortionType = 0;
    ParamSmoother outputVolumeSmoother{4.0f, 44100.0f};
    ParamSmoother sequencerSmoother{10.0f, 44100.0f};
    // The eight distortion models (the fuzz among them), the 4x up- and downsampler
    // and their scratch buffer.
    DistortionStage distortion;

    // ---- 16. Distortion declick ----
    bool distortionOnChanged = false;
    bool distortionTypeChanged = false;
    int previousDistortionType = 0;
    CrossFader distortionTypeFader;
    CrossFader distortionOnFader;

    // ---- 17. Sequencer output shaping ----
    bool midiOutAllNotesOffRequested = false;
    double pitchBendFactor = 1.0;
    int randomFlags = 7;
    bool presonusHostMode = false;

    // ---- 18. Host transport ----
    HostTransport transport;

    // ---- 19. Last output frame ----
    double lastOutputFrame[2] = {0.0, 0.0};
    // The previous block's last frame where the switch fades blend, before the output volume:
    // the frame every switch fade (distortion type and on/off, effect switch) starts from.
    double switchHoldFrame[2] = {0.0, 0.0};

    // ---- 20. Scope ring ----
    static constexpr int kScopeRingSize = 16384;
    // One writer (the render advances the write index) and one reader (the timer
    // advances the read index): each index is published with release and read with acquire.
    int8_t scopeRing[kScopeRingSize] = {};
    std::atomic<int> scopeWriteIndex{0};
    std::atomic<int> scopeReadIndex{0};
    std::atomic<bool> scopeOverflow{false};

    // ---- 21. Wavetable store ----
    // 32 WavetableEntry records, selection, display copy, mip-map cache, pending hand-over.
    WavetableStore wavetables;
    int wavetableLength = kWavetableLength;
    int wavetableCount = kWavetableCount;

    // ---- 22. Step lanes: the value each parameter was last edited to ----
    float lastEditedValues[kNumParams] = {};

    // ---- 24. Effects rack ----
    FxRack rack;

    // ---- 25. Older effect slots ----
    // One instance of each slot effect; the TURBOFUZZ model is the distortion stage's.
    Reverb2 slotReverb;
    PrimeReverbUnit primeReverb{44100.0f};
    FreeverbModel freeverb;
    FuzzEq fuzzEq;
    StereoChorus slotChorus;
    EnsembleChorus ensembleChorus;
    Flanger slotFlanger;
    int slotIds[kEffectSlotCount] = {0, 0, 0};
    bool slotBypassed[kEffectSlotCount] = {false, false, false};
    std::atomic<bool> effectSwitchRequested{false};
    CrossFader effectSwitchFader;
    bool dcOffsetSubOn = false;
    // Per FxSlotEffect: a reset asked for by the dispatch (either thread), whether
    // the delay memory may still hold sound, and how far a staged clear has got.
    struct SlotEffectMemory {
        std::atomic<bool> clearRequested{false};
        bool holdsSound = false;
        size_t clearCursor = 0;
    };
    SlotEffectMemory slotEffectMemory[kFxSlotEffectCount];

    // ---- 27. Parameter snapshots ----
    bool applyingOwnChanges = false;
    // Raised while readState applies a state: no edit is recorded into lanes or stops one.
    bool applyingState = false;
    float defaultParams[kNumParams] = {};
    float paramClipboard[kNumParams] = {};
    float patternSnapshots[kNumPatterns][kNumParams] = {};

    // ---- Thread hand-over ----
    std::atomic<std::thread::id> audioThreadId{};
    std::atomic<uint32_t> pendingMainThreadWork{0};
    std::atomic<int> pendingRandomiseAction{0};


private:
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
    void deferToMainThread(uint32_t work) { pendingMainThreadWork.fetch_or(work, std::memory_order_acq_rel); }
    void runRandomiseActionNow(int action);
    // Completed by their units (engine/ParamDispatch.cpp).
    void releaseTransposedMidiOutNotes(int oldTranspose, int newTranspose);
    void resetSlotEffect(int effect);
    void applySlotParameter(int id, float value);
    void applySlotParameters(int firstId, int lastId);
    void prepareEffectSlots(int rate, bool rateChanged);
    bool advanceSlotEffectClear(int effect, size_t budget);
    bool slotEffectRunning(int effect) const;

    // State blob application (validated records only).
    void applyPatternRecord(const PatternRecord& record, int index, const std::string& sourcePath);
    void applyLaneRecord(StepLane& lane, const LaneRecord& record, bool markLoaded);

    // Block render stages (engine/SynthEngineRender.cpp).
    void handOverPendingWavetable();
    void renderVoiceAndSequencer(float** voiceInput, float** outputs, int n);
    bool blockParamsChanged();
    void followHostTempo();
    void runEffectSlots(float** io, int n);
    void feedScope(const float* left, const float* right, int n);
};

} // namespace r7qx
