// What the processor tells its controller besides the host's parameters: the 10 ms timer's
// report, and the replies to the controller's requests.
//
// The report: the audio thread fills it from the engine it renders at the end of a block, once
// the timer has taken the previous one, and hands it over with `timerReportReady`; the timer
// sends from it and hands it back. So every flag and every note reaches the timer exactly once,
// the audio thread never waits, and the timer never waits for a block. While no block can run
// (processing off, the host has stopped calling process, or the timer runs on the rendering
// thread) the timer gathers it itself, holding the engine.
//
// The replies read the main thread's engine through the edit gate, or while blocks flow take
// what the newest report holds, so nothing the editor asks in normal use waits for a block.
#pragma once

#include "engine/NoteEvents.h"
#include "formats/PatternDataRecord.h"
#include "params/ParamTable.h"
#include "plugin/ControllerSender.h"
#include "plugin/EngineCommands.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace r7qx {

class EngineEditGate;
class SynthEngine;

class ProcessorReport {
public:
    // Sends through `component`'s peer; the replies read the engine through `gate`, and the
    // report counts the commands `commands` has taken.
    ProcessorReport(const Steinberg::Vst::ComponentBase& component, EngineEditGate& editGate,
                    const EngineCommandQueue& queue)
        : toController(component), gate(editGate), commands(queue)
    {}

    // Main thread: messages that no report or reply covers.
    const ControllerSender& sender() const { return toController; }

    //--- Audio thread ---
    // An id the engine set together with a host's change: the next report carries the value the
    // engine holds then.
    void noteLinkedChange(int32_t id)
    {
        linkedForReport[id] = true;
        linkedForReportAny = true;
    }
    // At the end of a block: a new report from `engine` when the timer has taken the last one.
    // Allocation-free and lock-free.
    void publish(SynthEngine& engine);

    //--- Main thread, the timer ---
    // While no block can run, with the engine held: the report gathered here (added to one the
    // timer has not sent yet).
    void gather(SynthEngine& engine);
    // Sends a report handed over, the scope bytes and the values that changed, in a fixed order.
    // `engine` is the main thread's: its scope ring and preset name need no hold.
    void sendToController(SynthEngine& engine);

    //--- Main thread, the replies; `engine` is the main thread's ---
    void sendSyncParam(SynthEngine& engine);
    // "PatternData", kept as the display last sent; and that one again at once (if any).
    void sendPatternData(SynthEngine& engine);
    void resendPatternData();
    void sendSequencerUpdate(SynthEngine& engine, uint32_t kind);
    void sendWaveformUpdate(SynthEngine& engine);
    // "GetRandomFlags": while blocks flow, the flags of the last report, or those of a
    // "SetRandomFlags" still on its way to the engine (see noteQueuedRandomFlags).
    void sendRandomFlags(SynthEngine& engine);
    // A "SetRandomFlags" just queued: answered to "GetRandomFlags" until a report shows it.
    void noteQueuedRandomFlags(int32_t flags);
    // Pattern names and the preset name are strings that only main-thread code writes (the
    // render never allocates), so they are read without holding the engine.
    void sendPatternName(const SynthEngine& engine, int32_t index);
    void sendCurrentSkinName(const SynthEngine& engine);
    // "refreshtempo": the next tick reports the tempo even when it did not change.
    void requestTempoRefresh() { refreshTempo = true; }

private:
    // Fills the report from `engine`; `fresh` starts a new one, else it adds to it.
    void fill(SynthEngine& engine, bool fresh);
    // The values of a report handed over and not sent yet, so replies use the newest.
    void takeReportedValues();
    // "HostTempo" for the engine to store, taken in by the next fill.
    void postHostTempo(float value);
    void sendShownPatternData(const uint8_t* data, uint32_t size);

    static constexpr size_t kPatternDataCapacity = PatternDataRecord::kMaxSentPayload;
    static constexpr size_t kLaneSnapshotSize = ControllerSender::kLanePayloadSize;
    static constexpr size_t kScopeCapacity = 16384;
    static constexpr int32_t kReportNotes = 256;

    ControllerSender toController;
    EngineEditGate& gate;
    const EngineCommandQueue& commands;

    // The values a report carries every time; the timer keeps the last for ticks that bring no
    // new report.
    struct ReportedValues {
        bool valid;
        float playing, running, tempo, storedTempo, param45, param47;
        int32_t randomFlags;
        uint64_t commandsApplied; // queued commands the engine had taken when this was filled
    };
    // What the timer sends, filled by whoever holds the engine (see above).
    struct TimerReport {
        bool patternData, started, stopped, notes, waveform, lanes0, lanes2, params, presetName, linked;
        int32_t patternTrigger;
        int32_t noteCount;
        uint32_t patternDataSize;
        uint64_t tempoWriteSeen; // the tempo write (below) that the engine holds, 0 none
        ReportedValues values;
        uint8_t patternDataBytes[kPatternDataCapacity];
        NoteEvent noteEvents[kReportNotes];
        uint8_t laneBytes[kLaneSnapshotSize];
        float paramValues[kNumParams];
        // Ids the engine set together with a host's change, each with the value it holds
        // ("outparam" for each).
        bool linkedIds[kNumParams];
        float linkedValues[kNumParams];
        int8_t waveformBytes[1024];
    };
    TimerReport timerReport{};
    std::atomic<bool> timerReportReady{false};
    // Audio thread (or the timer holding the engine): ids for the next report's "outparam".
    bool linkedForReport[kNumParams]{};
    bool linkedForReportAny{false};

    // Timer: the values of the last report, for ticks that bring no new one.
    ReportedValues reportedValues{};
    // "HostTempo" the timer asks the engine to store: a serial number in the high half, the
    // value's bits in the low half (0: none). The filler of the report stores it in the engine
    // (`tempoWriteApplied` remembers the last one it stored); the timer withdraws it once a
    // report shows it landed.
    std::atomic<uint64_t> tempoWrite{0};
    uint64_t tempoWriteApplied{0};
    uint32_t tempoWriteSerial{0};

    // Main thread: "askpresonus" still to be sent, a tempo report asked for by "refreshtempo",
    // the last values sent as "outparam".
    bool askPresonusPending{true};
    bool refreshTempo{false};
    float lastOutParam30{0.f};
    float lastOutParam31{0.f};
    float lastOutParam45{0.f};
    float lastOutParam47{0.f};
    // Main thread: the last "SetRandomFlags" queued (the flags the engine keeps, and the queue
    // count that includes it), answered to "GetRandomFlags" until a report shows it landed.
    int32_t queuedRandomFlags{0};
    uint64_t queuedRandomFlagsAt{0};
    // Main thread: the last "PatternData" sent, answered at once to "needUpdateDisplay" while
    // blocks flow (a fresh one follows with the next report).
    uint8_t shownPatternData[kPatternDataCapacity]{};
    uint32_t shownPatternDataSize{0};

    // Main thread: scratch for the scope bytes and the replies (filled between two blocks).
    uint8_t patternDataScratch[kPatternDataCapacity]{};
    int8_t scopeScratch[kScopeCapacity]{};
    uint8_t laneScratch[kLaneSnapshotSize]{};
    float paramScratch[kNumParams]{};
};

} // namespace r7qx
