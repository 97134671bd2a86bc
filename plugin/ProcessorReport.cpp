/*
 * Builds the processor's periodic report to its controller, sends it, and answers the controller's
 * requests. The audio thread's publish, or the timer's gather while no block runs, fills one
 * shared TimerReport and sets timerReportReady to hand it over. sendToController then sends from
 * it and clears the flag to hand it back. A tempo the timer wants stored travels the other way:
 * postHostTempo packs it into tempoWrite, the next fill applies it to the engine, and
 * sendToController withdraws it once a report shows it landed. Replies copy engine state into
 * scratch buffers through the edit gate and then send the copy.
 */
#include "plugin/ProcessorReport.h"

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "formats/MessageKeys.h"
#include "platform/vst3/Timer.h"
#include "plugin/EngineEditGate.h"
#include "plugin/PatternFileCommands.h"

#include <cmath>
#include <cstring>

namespace r7qx {

using Steinberg::MainThreadGate;

namespace {

// The serial goes in the high 32 bits and the float's raw bits in the low 32. For example, serial
// 1 with 120.0f (bits 0x42F00000) gives 0x0000000142F00000. The serial is never 0, so a token is
// never 0 even for 0.0f, and 0 can mean "no write".
uint64_t tempoWriteToken(uint32_t serial, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return (static_cast<uint64_t>(serial) << 32) | bits;
}

// Takes only the low half and drops the serial, turning the stored bits back into the float.
float tempoWriteValue(uint64_t token)
{
    const uint32_t bits = static_cast<uint32_t>(token);
    float value = 0.f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

//------------------------------------------------------------------------
// The timer's report
//------------------------------------------------------------------------

void ProcessorReport::fill(SynthEngine& e, bool fresh)
{
    // A fresh report clears every flag. linkedIds is zeroed only when the last report used it,
    // which avoids a full memset on most blocks. patternTrigger -1 means no trigger.
    TimerReport& r = timerReport;
    if (fresh) {
        r.patternData = r.started = r.stopped = r.notes = r.waveform = false;
        r.lanes0 = r.lanes2 = r.params = r.presetName = false;
        if (r.linked)
            std::memset(r.linkedIds, 0, sizeof(r.linkedIds));
        r.linked = false;
        r.patternTrigger = -1;
        r.noteCount = 0;
    }
    // A tempo the timer asked the engine to store lands first, so this report shows it.
    const uint64_t write = tempoWrite.load(std::memory_order_acquire);
    // The same token is applied once only. It stays in tempoWrite until the timer withdraws it, so
    // without tempoWriteApplied every later fill would set the tempo again.
    if (write != 0 && write != tempoWriteApplied) {
        e.setParameter(pid::HostTempo, 0, tempoWriteValue(write));
        tempoWriteApplied = write;
    }
    // This is recorded even when the write was applied by an earlier fill, so the timer can see
    // that the engine holds it and withdraw it.
    r.tempoWriteSeen = write;

    // Every flag raised since the last report, taken in one step.
    const TimerFlags flags = e.takeTimerFlags();
    if (flags.has(kTimerPatternData)) {
        r.patternData = true;
        r.patternDataSize =
            static_cast<uint32_t>(capturePatternDataInto(e, r.patternDataBytes, sizeof(r.patternDataBytes)));
    }
    if (flags.has(kTimerPlayStarted))
        r.started = true;
    if (flags.has(kTimerPlayStopped))
        r.stopped = true;
    // When gather adds to an unsent report, notes append after those already held. The space left
    // (256 minus noteCount) bounds the copy, so a full report takes no more.
    if (flags.has(kTimerNotes)) {
        r.notes = true;
        r.noteCount += e.takeDisplayNotes(r.noteEvents + r.noteCount, kReportNotes - r.noteCount);
    }
    // A later trigger replaces an earlier one. A fill without a trigger keeps whatever the report
    // already holds.
    if (flags.patternTrigger != -1)
        r.patternTrigger = flags.patternTrigger;
    // These values are refreshed on every fill, whatever flags were raised.
    ReportedValues& v = r.values;
    v.playing = e.getParameter(pid::HostPlaying);
    v.running = e.getParameter(pid::InternalPlaying);
    v.tempo = e.getParameter(pid::HostTempo); // the tempo the engine follows, / 2000
    v.storedTempo = e.parameterValues()[pid::HostTempo];
    v.param45 = e.getParameter(pid::Waveform2);
    v.param47 = e.getParameter(pid::SeqParamSelect);
    v.randomFlags = e.randomFlagBits();
    v.commandsApplied = commands.taken();
    v.valid = true;
    if (flags.has(kTimerWaveform)) {
        r.waveform = true;
        std::memcpy(r.waveformBytes, e.wavetableDisplayBytes(), sizeof(r.waveformBytes));
    }
    // The flags are OR-ed so that adding to an unsent report keeps earlier kinds. One snapshot
    // copy serves both kinds.
    const bool lanes0 = flags.has(kTimerLanePosition);
    const bool lanes2 = flags.has(kTimerLaneState);
    if (lanes0 || lanes2) {
        r.lanes0 = r.lanes0 || lanes0;
        r.lanes2 = r.lanes2 || lanes2;
        std::memcpy(r.laneBytes, e.laneSnapshot(), sizeof(LaneSnapshotRecord) * SynthEngine::kNumLanes);
    }
    if (flags.has(kTimerParameters)) {
        r.params = true;
        std::memcpy(r.paramValues, e.parameterValues(), sizeof(r.paramValues));
    }
    if (flags.has(kTimerPresetName))
        r.presetName = true;
    // The per-id scan runs only when some id was flagged since the last fill.
    if (linkedForReportAny) {
        linkedForReportAny = false;
        const float* values = e.parameterValues();
        for (int32_t id = 0; id < kNumParams; ++id) {
            if (!linkedForReport[id])
                continue;
            linkedForReport[id] = false;
            r.linkedIds[id] = true;
            r.linkedValues[id] = values[id];
        }
        r.linked = true;
    }
}

void ProcessorReport::publish(SynthEngine& engine)
{
    // The timer still owns the last report, so nothing is filled and the audio thread does not
    // wait.
    if (timerReportReady.load(std::memory_order_acquire))
        return;
    fill(engine, true);
    timerReportReady.store(true, std::memory_order_release);
}

void ProcessorReport::gather(SynthEngine& engine)
{
    // This starts a new report only if the timer has sent the last one; otherwise it adds to the
    // unsent one. Either way it is then handed to the timer.
    fill(engine, !timerReportReady.load(std::memory_order_acquire));
    timerReportReady.store(true, std::memory_order_release);
}

void ProcessorReport::postHostTempo(float value)
{
    // Zero is skipped when the serial wraps (0xFFFFFFFF + 1 becomes 1), keeping every token
    // nonzero.
    if (++tempoWriteSerial == 0)
        tempoWriteSerial = 1;
    tempoWrite.store(tempoWriteToken(tempoWriteSerial, value), std::memory_order_release);
}

void ProcessorReport::takeReportedValues()
{
    // Values are copied only from a report handed over, and only if they were filled.
    if (!timerReportReady.load(std::memory_order_acquire))
        return;
    if (timerReport.values.valid)
        reportedValues = timerReport.values;
}

void ProcessorReport::sendToController(SynthEngine& engine)
{
    const ControllerSender& to = toController;
    // The report is this thread's from here until it is handed back below.
    const bool fresh = timerReportReady.load(std::memory_order_acquire);
    const TimerReport& r = timerReport;
    takeReportedValues();
    if (fresh && r.tempoWriteSeen != 0) {
        // The engine holds that tempo now; a newer write stays.
        uint64_t expected = r.tempoWriteSeen;
        // The compare-exchange clears only the write this report saw. If a newer write was posted
        // meanwhile, it fails and the newer one stays for the next fill.
        tempoWrite.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }

    // Scope bytes written since the last tick: the ring has one writer (the render) and one
    // reader (this timer), so it is read without holding the engine.
    const int32_t scopeBytes = engine.takeScope(scopeScratch, static_cast<int>(kScopeCapacity));

    if (fresh && r.patternData)
        sendShownPatternData(r.patternDataBytes, r.patternDataSize);
    if (fresh && r.started)
        to.sendInt(msg::kPlayStop, 1);
    if (fresh && r.stopped)
        to.sendInt(msg::kPlayStop, 0);
    if (fresh && r.notes)
        to.sendBinary(msg::kMidiNote, r.noteEvents, static_cast<uint32_t>(r.noteCount) * sizeof(NoteEvent));
    if (fresh && r.patternTrigger != -1)
        to.sendFloat(msg::kDoubleMessage, msg::kPatternTrigger, r.patternTrigger / 31.0);
    if (askPresonusPending) {
        // The controller answers with kResultFalse and an unconnected send fails: one try only.
        if (to.sendInt(msg::kAskPresonus, 1) != Steinberg::kResultOk)
            askPresonusPending = false;
    }
    // The scope bytes are sent every tick, whether or not a report was handed over.
    to.sendBinary(msg::kAudioData, scopeScratch, static_cast<uint32_t>(scopeBytes));

    // Values the processor changes by itself, sent only when they changed.
    const ReportedValues& v = reportedValues;
    if (v.valid) {
        if (v.playing != lastOutParam30 || std::isnan(lastOutParam30)) {
            to.sendOutParam(pid::HostPlaying, v.playing);
            lastOutParam30 = v.playing;
        }
        if (v.running != lastOutParam31 || std::isnan(lastOutParam31)) {
            to.sendOutParam(pid::InternalPlaying, v.running);
            lastOutParam31 = v.running;
        }
        // A tempo on its way to the engine counts as stored.
        const uint64_t pending = tempoWrite.load(std::memory_order_acquire);
        // A tempo still on its way is compared instead of the engine's stored value. Otherwise
        // each tick until it lands would send and post the same tempo again.
        const float stored = pending != 0 ? tempoWriteValue(pending) : v.storedTempo;
        if (v.tempo != stored || refreshTempo) {
            // A requested refresh goes out once; afterwards only a change of tempo is reported.
            refreshTempo = false;
            to.sendOutParam(pid::HostTempo, v.tempo);
            // Posting the sent tempo makes the engine store it, so later reports compare equal and
            // stop resending.
            postHostTempo(v.tempo);
        }
        if (v.param45 != lastOutParam45 || std::isnan(v.param45) || std::isnan(lastOutParam45)) {
            to.sendOutParam(pid::Waveform2, v.param45);
            lastOutParam45 = v.param45;
        }
        if (v.param47 != lastOutParam47) {
            to.sendOutParam(pid::SeqParamSelect, v.param47);
            lastOutParam47 = v.param47;
        }
    }
    // The ids the engine set together with a host's change, as the engine holds them.
    if (fresh && r.linked) {
        for (int32_t id = 0; id < kNumParams; ++id)
            if (r.linkedIds[id])
                to.sendOutParam(id, r.linkedValues[id]);
    }

    if (fresh && r.waveform)
        to.sendBinary(msg::kUpdateWaveform, r.waveformBytes, sizeof(r.waveformBytes));
    if (fresh && r.lanes0)
        to.sendLanes(r.laneBytes, 0);
    if (fresh && r.lanes2)
        to.sendLanes(r.laneBytes, 2);
    if (fresh && r.params)
        to.sendBinary(msg::kSyncParam, r.paramValues, sizeof(r.paramValues));
    if (fresh && r.presetName)
        to.sendName(msg::kUpdateSkinName, engine.currentPresetName(), 256);
    // Handing the report back lets the next publish or gather start a fresh one.
    if (fresh)
        timerReportReady.store(false, std::memory_order_release);
}

//------------------------------------------------------------------------
// The replies
//------------------------------------------------------------------------

void ProcessorReport::sendSyncParam(SynthEngine& engine)
{
    MainThreadGate::Scope hold;
    // Only the copy runs inside the gate, so the send works on paramScratch rather than on the
    // engine.
    gate.run([&] { std::memcpy(paramScratch, engine.parameterValues(), sizeof(paramScratch)); });
    toController.sendBinary(msg::kSyncParam, paramScratch, sizeof(paramScratch));
}

void ProcessorReport::sendPatternData(SynthEngine& engine)
{
    // Size stays 0 if the capture does not run or captures nothing, and sendShownPatternData then
    // drops the send.
    uint32_t size = 0;
    const auto capture = [&] {
        size = static_cast<uint32_t>(capturePatternDataInto(engine, patternDataScratch, sizeof(patternDataScratch)));
    };
    MainThreadGate::Scope hold;
    // If the main thread may hold the gate, the capture runs at once under runExclusiveNow;
    // otherwise it goes through gate.run.
    if (gate.mainMayHold())
        gate.runExclusiveNow(capture);
    else
        gate.run(capture);
    sendShownPatternData(patternDataScratch, size);
}

void ProcessorReport::resendPatternData()
{
    // Nothing is resent until some pattern data has been shown.
    if (shownPatternDataSize > 0)
        sendShownPatternData(shownPatternData, shownPatternDataSize);
}

void ProcessorReport::sendShownPatternData(const uint8_t* data, uint32_t size)
{
    // Empty or oversized payloads are dropped, which keeps the copy inside shownPatternData.
    if (size == 0 || size > sizeof(shownPatternData))
        return;
    // A resend passes shownPatternData itself, and the self-copy is skipped.
    if (data != shownPatternData)
        std::memcpy(shownPatternData, data, size);
    shownPatternDataSize = size;
    toController.sendBinary(msg::kPatternData, shownPatternData, size);
}

void ProcessorReport::sendSequencerUpdate(SynthEngine& engine, uint32_t kind)
{
    MainThreadGate::Scope hold;
    gate.run([&] {
        const LaneSnapshotRecord* lanes = engine.laneSnapshot();
        std::memcpy(laneScratch, lanes, sizeof(LaneSnapshotRecord) * SynthEngine::kNumLanes);
    });
    toController.sendLanes(laneScratch, kind);
}

void ProcessorReport::sendWaveformUpdate(SynthEngine& engine)
{
    // The table is sent only when copyWavetableDisplay reports success.
    int8_t table[1024]{};
    bool have = false;
    MainThreadGate::Scope hold;
    gate.run([&] { have = copyWavetableDisplay(engine, table); });
    if (have)
        toController.sendBinary(msg::kUpdateWaveform, table, sizeof(table));
}

void ProcessorReport::sendRandomFlags(SynthEngine& engine)
{
    int32_t flags = 0;
    if (gate.mainMayHold()) {
        MainThreadGate::Scope hold;
        gate.runExclusiveNow([&] { flags = engine.randomFlagBits(); });
    } else {
        takeReportedValues();
        const ReportedValues& v = reportedValues;
        // The report is used once the engine has taken the last queued SetRandomFlags. For
        // example, if it was queued at count 5, a report with commandsApplied 4 gives way to
        // queuedRandomFlags, and one with 5 is used. With nothing queued, any valid report
        // qualifies.
        if (v.valid && v.commandsApplied >= queuedRandomFlagsAt)
            flags = v.randomFlags;
        else if (queuedRandomFlagsAt != 0)
            flags = queuedRandomFlags;
        else
            return; // no block has ended yet: the next request is answered
    }
    toController.sendInt(msg::kRandomFlags, flags);
}

void ProcessorReport::noteQueuedRandomFlags(int32_t flags)
{
    // The kept form is stored so that the answer matches what the engine will report.
    queuedRandomFlags = SynthEngine::keptRandomFlags(flags);
    queuedRandomFlagsAt = commands.pushed();
}

void ProcessorReport::sendPatternName(const SynthEngine& engine, int32_t index)
{
    // Out-of-range indexes and empty names send nothing.
    if (index < 0 || index >= SynthEngine::kNumPatterns)
        return;
    const Pattern* p = engine.patterns().pattern(index);
    if (p && !p->name.empty())
        toController.sendBinary(msg::kSetPatternName, p->name.data(), static_cast<uint32_t>(p->name.size()));
}

void ProcessorReport::sendCurrentSkinName(const SynthEngine& engine)
{
    const std::string& name = engine.currentPresetName();
    toController.sendName(msg::kSetCurSkinName, name, name.size());
}

} // namespace r7qx
