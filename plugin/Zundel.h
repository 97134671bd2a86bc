// The R7QX audio processor: busses, the block cycle on the audio thread, the hand-over of a
// newly built engine with a 20 ms crossfade, and the notes between the threads.
#pragma once

#include "params/ParamTable.h"
#include "platform/vst3/AudioEffect.h"
#include "platform/vst3/Timer.h"
#include "plugin/EngineCommands.h"
#include "plugin/EngineEditGate.h"
#include "plugin/ProcessorMessages.h"
#include "plugin/ProcessorReport.h"
#include "plugin/UiMidiRing.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace r7qx {
class SynthEngine;
}

namespace Steinberg {
namespace Vst {

class Zundel : public AudioEffect, public ITimerCallback {
public:
    Zundel();
    ~Zundel() override;

    static FUnknown* createInstance(void* context);

    tresult PLUGIN_API receiveText(const char8* text) SMTG_OVERRIDE;
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    tresult PLUGIN_API setActive(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;
    void onTimer(Timer* timer) override;

    //--- Messages and state (ZundelMessages.cpp, ZundelState.cpp) ---
    // The timer sends through the peer, so the peer changes only while no tick runs.
    tresult PLUGIN_API connect(IConnectionPoint* other) SMTG_OVERRIDE;
    tresult PLUGIN_API disconnect(IConnectionPoint* other) SMTG_OVERRIDE;
    tresult PLUGIN_API notify(IMessage* message) SMTG_OVERRIDE;
    tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE;
    tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE;

    //--- Main thread: the engine and the hand-over ---
    // Carries out `f` (called with the engine the main thread works on) safely against the
    // render; see EngineEditGate.
    template <class F>
    void editEngine(F&& f)
    {
        MainThreadGate::Scope gate;
        editGate.run([&] { f(*uiEngine); });
    }
    template <class F>
    void editEngineExclusive(F&& f)
    {
        MainThreadGate::Scope gate;
        editGate.runExclusive([&] { f(*uiEngine); });
    }
    // Hands a small edit to the audio thread without waiting; it lands at the next block start,
    // after every edit made before it. While no block is coming it is carried out here at once.
    // A full queue (the audio thread has stalled) falls back to `editEngine`, a wait for the next
    // block bounded as that one is, so nothing is lost and the order stays.
    void postCommand(r7qx::EngineCommandKind kind, int32 a = 0, int32 b = 0, double value = 0.0);
    // Whether the main thread may hold the engine without costing a block: no block is coming
    // (processing is off or the host has stopped calling process), or this is the thread that
    // renders.
    bool mainMayHoldEngine() const { return editGate.mainMayHold(); }
    // Hands a newly built engine (owned from now on) to the audio thread: faded in over 20 ms
    // while processing is active, else in place of the old one at once.
    void publishEngine(r7qx::SynthEngine* engine);

    // The on-screen keyboard's notes ("midiFromUI"), and the host keys' channel masks.
    bool queueUiMidi(uint32 status, uint32 note, uint32 velocity) { return uiMidiRing.push(status, note, velocity); }
    uint16 heldNoteChannels(int32 note) const { return heldNoteChannelMask.word(note); }

    // For tests and diagnostics (main thread).
    bool isActive() const { return active; }
    const r7qx::EngineEditGate& gate() const { return editGate; }
    bool hasPendingEngine() const { return pendingEngine.load() != nullptr; }
    bool hasRetiredEngine() const { return retiredEngine.load() != nullptr; }
    int32 crossfadeSamples() const { return crossfadeLength; }
    // The engine the main thread works on, and the one the last block rendered. Read them only
    // while no block runs.
    r7qx::SynthEngine& mainEngine() { return *uiEngine; }
    r7qx::SynthEngine& renderedEngine() { return *audioEngine; }

    // The crossfade from an outgoing engine lasts this long.
    static constexpr double kCrossfadeSeconds = 0.02;
    static constexpr int32 kCrossfadeChunk = 256;

    OBJ_METHODS(Zundel, AudioEffect)

private:
    // Main thread: the hand-over's housekeeping. Resolves every engine slot to the main
    // thread's engine, destroying the others; frees an outgoing engine whose fade has ended
    // (returns whether one was freed).
    void settleEngines();
    bool collectRetiredEngine();
    // Builds a new engine from a "Q44MBNK1" bank and hands it to the audio thread. false leaves
    // every engine as it was.
    bool restoreBank(const uint8* data, uint32 size);
    // The bank and NKSF imports started by messages; each reports whether it was carried out.
    bool importBankFile(const std::string& path);
    bool importNksfFile(const std::string& path);
    // The engine state blob of the main thread's engine; empty when it cannot be made.
    std::vector<uint8> captureState();

    // Audio thread, the steps of one block.
    void pickUpPendingEngine();
    void updateTransport(const ProcessContext& context);
    void advanceTransport(int32 frames);
    void applyParameterChanges(IParameterChanges* changes);
    void applyHostParameter(ParamID id, ParamValue value);
    void applyLastPoint(IParamValueQueue* queue); // a queue's last point, if it has one
    // Points of the block's parameter queues at sample offsets up to `at` that have not acted
    // yet, queue by queue in point order; returns the offset of the next point, or blockLength.
    int32 applyParameterPoints(IParameterChanges* changes, int32 at, int32 blockLength);
    // A host's change of `id` to `written` that the engine applied: the id the engine set with
    // it is reported, and so is `id` itself when the engine keeps another value than the one
    // written ("Random Assign" drops the randomiser's reserved flags).
    void noteLinkedChange(int32 id, ParamValue written);
    // The ids the engine set together with host changes since the last call, with the values it
    // holds, into the block's output changes at `offset` (so the host's value of each follows)
    // and on to the controller's report (so the controller's follows).
    void reportLinkedChanges(IParameterChanges* outputChanges, int32 offset);
    void retriggerHeldKeys();
    void drainUiMidiRing();
    void feedHostNotes(IEventList* events, int32 from, int32 to, int32 blockLength);
    void renderOutgoingEngine(float** out, int32 channels, int32 frames);
    void sendMidiOut(IEventList* events, int32 offsetBase, int32 lastFrame);
    void holdBlockInput(ProcessData& data);
    void applyHeldBlockInput();

    static void drainCommands(void* processor);
    bool handlePatternExport(const uint8* data, uint32 size);
    bool exportStateFile(const std::string& path);
    void applySoundList(const std::map<int, double>& entries);

    r7qx::HeldNoteChannelMask heldNoteChannelMask;
    r7qx::UiMidiRing uiMidiRing;
    r7qx::SynthEngine* uiEngine{nullptr};
    r7qx::SynthEngine* audioEngine{nullptr};
    r7qx::SynthEngine* fadingEngine{nullptr};
    std::atomic<r7qx::SynthEngine*> pendingEngine{nullptr};
    std::atomic<r7qx::SynthEngine*> retiredEngine{nullptr};
    bool active{false};
    bool retriggerHeldNotes{false};
    int32 crossfadePosition{0};
    int32 crossfadeLength{1};
    float crossfadeScratch[2][kCrossfadeChunk]{};
    Timer* timer{nullptr}; // runs from initialize to terminate
    void stopTimer();

    r7qx::EngineEditGate editGate;
    // Main thread to audio thread: the small edits queued without waiting (see postCommand).
    r7qx::EngineCommandQueue engineCommands;

    // Audio thread: the notes sounding on the host's MIDI output (as sent, after transposition),
    // note-offs the event list refused (sent again with the next block), and whether the notes
    // of an engine just handed over are to be released first.
    bool midiOutSounding[128]{};
    bool midiOutOffPending[128]{};
    bool releaseOutgoingMidi{false};

    // Audio thread: what arrived in blocks that found the engine held by the main thread, applied
    // with the next block (the last value per parameter, the last event per note).
    float heldParamValue[r7qx::kNumParams]{};
    bool heldParamSet[r7qx::kNumParams]{};
    int8 heldNoteEvent[128]{}; // 0 none, 1 note-on, 2 note-off
    int8 heldNoteVelocity[128]{};
    bool heldInputPending{false};

    // Audio thread: which ids a host may send (the others are ignored in its queues).
    bool hostWritable[r7qx::kNumParams]{};
    // Audio thread: per parameter queue of the block, the next point to act. Queues beyond
    // these act with their last point at the block's start.
    static constexpr int32 kPointQueues = 256;
    int32 pointRead[kPointQueues]{};
    // Audio thread: the ids the engine set together with host changes not yet reported to the
    // host.
    bool linkedInBlock[r7qx::kNumParams]{};
    bool linkedInBlockAny{false};

    // What the controller is told: the timer's report (published at block end) and the replies.
    r7qx::ProcessorReport report{*this, editGate, engineCommands};
    // The receiver of messages; its handlers reply through the report.
    friend class r7qx::ProcessorMessages;
    r7qx::ProcessorMessages messages{*this, report};
};

} // namespace Vst
} // namespace Steinberg
