// The processor's message senders and the 10 ms timer's report (main thread); what arrives is
// routed by ProcessorMessages. While blocks flow, requests are answered from what the audio
// thread published at its last block end, and small edits are queued for the next block start
// (postCommand).
#include "plugin/Zundel.h"
#include "formats/MessageKeys.h"

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "plugin/MessageText.h"
#include "plugin/PatternFileCommands.h"
#include "formats/ByteCursor.h"
#include "formats/PatternDataRecord.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace msg = r7qx::msg;

namespace Steinberg {
namespace Vst {

using r7qx::ByteCursor;
using r7qx::EngineCommandKind;
using r7qx::SynthEngine;

namespace {

constexpr int32 kNumPatterns = 32;
constexpr int32 kNumLanes = 15;

} // namespace

//------------------------------------------------------------------------
// Senders
//------------------------------------------------------------------------

tresult Zundel::sendBinary(const char* key, const void* data, uint32 size)
{
    // An empty payload carries nothing a receiver uses, and the SDK's attribute list leaks the
    // block it allocates for one; such a message is not sent.
    if (size == 0 || !data)
        return kResultFalse;
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(msg::kBinaryMessage);
    message->getAttributes()->setBinary(key, data, size);
    return sendMessage(message);
}

tresult Zundel::sendInt(const char* key, int64 value)
{
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(msg::kIntMessage);
    message->getAttributes()->setInt(key, value);
    return sendMessage(message);
}

tresult Zundel::sendFloat(const char* id, const char* key, double value)
{
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(id);
    message->getAttributes()->setFloat(key, value);
    return sendMessage(message);
}

void Zundel::sendSyncParam()
{
    editEngine([this](SynthEngine& e) { std::memcpy(paramScratch, e.parameterValues(), sizeof(paramScratch)); });
    sendBinary(msg::kSyncParam, paramScratch, sizeof(paramScratch));
}

void Zundel::sendPatternData()
{
    uint32 size = 0;
    const auto capture = [&] {
        size = static_cast<uint32>(
            r7qx::capturePatternDataInto(*uiEngine, patternDataScratch, sizeof(patternDataScratch)));
    };
    MainThreadGate::Scope gate;
    if (mainMayHoldEngine())
        editGate.runExclusiveNow(capture);
    else
        editGate.run(capture);
    sendShownPatternData(patternDataScratch, size);
}

void Zundel::sendShownPatternData(const uint8* data, uint32 size)
{
    if (size == 0 || size > sizeof(shownPatternData))
        return;
    if (data != shownPatternData)
        std::memcpy(shownPatternData, data, size);
    shownPatternDataSize = size;
    sendBinary(msg::kPatternData, shownPatternData, size);
}

// "needUpdateDisplay": while blocks flow, the last pattern display at once and a fresh one with
// the next report, taken after every edit queued before this request.
void Zundel::requestPatternData()
{
    if (mainMayHoldEngine()) {
        sendPatternData();
        return;
    }
    if (shownPatternDataSize > 0)
        sendShownPatternData(shownPatternData, shownPatternDataSize);
    postCommand(EngineCommandKind::Raise, r7qx::kTimerPatternData);
}

// "GetRandomFlags": while blocks flow, the flags of the last report, or those of a
// "SetRandomFlags" still on its way to the engine.
void Zundel::sendRandomFlags()
{
    int32 flags = 0;
    if (mainMayHoldEngine()) {
        MainThreadGate::Scope gate;
        editGate.runExclusiveNow([&] { flags = uiEngine->randomFlagBits(); });
    } else {
        takeReportedValues();
        const ReportedValues& v = reportedValues;
        if (v.valid && v.commandsApplied >= queuedRandomFlagsAt)
            flags = v.randomFlags;
        else if (queuedRandomFlagsAt != 0)
            flags = queuedRandomFlags;
        else
            return; // no block has ended yet: the next request is answered
    }
    sendInt(msg::kRandomFlags, flags);
}

void Zundel::postRandomFlags(int32 flags)
{
    postCommand(EngineCommandKind::SetRandomFlags, flags);
    queuedRandomFlags = SynthEngine::keptRandomFlags(flags);
    queuedRandomFlagsAt = engineCommands.pushed();
}

void Zundel::postCommand(EngineCommandKind kind, int32 a, int32 b, double value)
{
    MainThreadGate::Scope gate;
    const r7qx::EngineCommand command{uiEngine, kind, a, b, value};
    if (mainMayHoldEngine())
        editGate.runExclusiveNow([&] { r7qx::applyEngineCommand(command); });
    else if (!engineCommands.push(command))
        editGate.run([&] { r7qx::applyEngineCommand(command); });
}

// The gate's drain: at a block's start on the audio thread, or on the main thread holding the
// engine.
void Zundel::drainCommands(void* processor)
{
    static_cast<Zundel*>(processor)->engineCommands.drain(
        [](const r7qx::EngineCommand& c) { r7qx::applyEngineCommand(c); });
}

void Zundel::sendSequencerUpdate(uint32 kind)
{
    editEngine([this](SynthEngine& e) {
        const r7qx::LaneSnapshotRecord* lanes = e.laneSnapshot();
        std::memcpy(laneScratch, lanes, sizeof(r7qx::LaneSnapshotRecord) * kNumLanes);
    });
    sendLanes(laneScratch, kind);
}

// The lane snapshot's first 4200 bytes are the 15 lane records; the kind follows at 4208.
void Zundel::sendLanes(const uint8* snapshot, uint32 kind)
{
    uint8 payload[kLaneSnapshotSize];
    std::memcpy(payload, snapshot, 4200);
    std::memset(payload + 4200, 0, kLaneSnapshotSize - 4200);
    for (int i = 0; i < 4; ++i)
        payload[4208 + i] = static_cast<uint8>(kind >> (8 * i));
    sendBinary(msg::kUpdateSequencer, payload, kLaneSnapshotSize);
}

// Pattern names and the preset name are strings that only main-thread code writes (the
// render never allocates), so the main thread reads them without holding the engine.
void Zundel::sendPatternName(int32 index)
{
    if (index < 0 || index >= kNumPatterns)
        return;
    const SynthEngine& e = *uiEngine;
    const r7qx::Pattern* p = e.patterns().pattern(index);
    if (p && !p->name.empty())
        sendBinary(msg::kSetPatternName, p->name.data(), static_cast<uint32>(p->name.size()));
}

// A name goes out as its bytes; no name as one zero byte, the empty text to every reader (a
// message cannot carry an empty payload), so the receiver lets go of the name it showed.
tresult Zundel::sendName(const char* key, const std::string& name, size_t maxBytes)
{
    static const uint8 kNoName = 0;
    if (name.empty())
        return sendBinary(key, &kNoName, 1);
    return sendBinary(key, name.data(), static_cast<uint32>(std::min(name.size(), maxBytes)));
}

void Zundel::sendCurrentSkinName()
{
    const std::string& name = uiEngine->currentPresetName();
    sendName(msg::kSetCurSkinName, name, name.size());
}

void Zundel::sendOutParam(int32 id, double value)
{
    uint8 payload[16];
    const double idValue = id;
    std::memcpy(payload, &idValue, 8);
    std::memcpy(payload + 8, &value, 8);
    sendBinary(msg::kOutParam, payload, sizeof(payload));
}

//------------------------------------------------------------------------
// The timer's report, in its fixed order
//------------------------------------------------------------------------

namespace {

uint64 tempoWriteToken(uint32 serial, float value)
{
    uint32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return (static_cast<uint64>(serial) << 32) | bits;
}

float tempoWriteValue(uint64 token)
{
    const uint32 bits = static_cast<uint32>(token);
    float value = 0.f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

// Allocation-free and lock-free: runs on the audio thread at the end of a block.
void Zundel::fillTimerReport(SynthEngine& e, bool fresh)
{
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
    const uint64 write = tempoWrite.load(std::memory_order_acquire);
    if (write != 0 && write != tempoWriteApplied) {
        e.setParameter(r7qx::pid::HostTempo, 0, tempoWriteValue(write));
        tempoWriteApplied = write;
    }
    r.tempoWriteSeen = write;

    // Every flag raised since the last report, taken in one step.
    const r7qx::TimerFlags flags = e.takeTimerFlags();
    if (flags.has(r7qx::kTimerPatternData)) {
        r.patternData = true;
        r.patternDataSize =
            static_cast<uint32>(r7qx::capturePatternDataInto(e, r.patternDataBytes, sizeof(r.patternDataBytes)));
    }
    if (flags.has(r7qx::kTimerPlayStarted))
        r.started = true;
    if (flags.has(r7qx::kTimerPlayStopped))
        r.stopped = true;
    if (flags.has(r7qx::kTimerNotes)) {
        r.notes = true;
        r.noteCount += e.takeDisplayNotes(r.noteEvents + r.noteCount, kReportNotes - r.noteCount);
    }
    if (flags.patternTrigger != -1)
        r.patternTrigger = flags.patternTrigger;
    r.playing = e.getParameter(r7qx::pid::HostPlaying);
    r.running = e.getParameter(r7qx::pid::InternalPlaying);
    r.tempo = e.getParameter(r7qx::pid::HostTempo); // the tempo the engine follows, / 2000
    r.storedTempo = e.parameterValues()[r7qx::pid::HostTempo];
    r.param45 = e.getParameter(r7qx::pid::Waveform2);
    r.param47 = e.getParameter(r7qx::pid::SeqParamSelect);
    r.randomFlags = e.randomFlagBits();
    r.commandsApplied = engineCommands.taken();
    r.valuesValid = true;
    if (flags.has(r7qx::kTimerWaveform)) {
        r.waveform = true;
        std::memcpy(r.waveformBytes, e.wavetableDisplayBytes(), sizeof(r.waveformBytes));
    }
    const bool lanes0 = flags.has(r7qx::kTimerLanePosition);
    const bool lanes2 = flags.has(r7qx::kTimerLaneState);
    if (lanes0 || lanes2) {
        r.lanes0 = r.lanes0 || lanes0;
        r.lanes2 = r.lanes2 || lanes2;
        std::memcpy(r.laneBytes, e.laneSnapshot(), sizeof(r7qx::LaneSnapshotRecord) * kNumLanes);
    }
    if (flags.has(r7qx::kTimerParameters)) {
        r.params = true;
        std::memcpy(r.paramValues, e.parameterValues(), sizeof(r.paramValues));
    }
    if (flags.has(r7qx::kTimerPresetName))
        r.presetName = true;
    if (linkedForReportAny) {
        linkedForReportAny = false;
        const float* values = e.parameterValues();
        for (int32 id = 0; id < r7qx::kNumParams; ++id) {
            if (!linkedForReport[id])
                continue;
            linkedForReport[id] = false;
            r.linkedIds[id] = true;
            r.linkedValues[id] = values[id];
        }
        r.linked = true;
    }
}

// Audio thread, at the end of a block: a new report when the timer has taken the last one.
void Zundel::publishTimerReport()
{
    if (timerReportReady.load(std::memory_order_acquire))
        return;
    fillTimerReport(*audioEngine, true);
    timerReportReady.store(true, std::memory_order_release);
}

void Zundel::postHostTempo(float value)
{
    if (++tempoWriteSerial == 0)
        tempoWriteSerial = 1;
    tempoWrite.store(tempoWriteToken(tempoWriteSerial, value), std::memory_order_release);
}

void Zundel::takeReportedValues()
{
    if (!timerReportReady.load(std::memory_order_acquire))
        return;
    const TimerReport& r = timerReport;
    if (r.valuesValid)
        reportedValues = {true,      r.playing, r.running,     r.tempo,          r.storedTempo,
                          r.param45, r.param47, r.randomFlags, r.commandsApplied};
}

void Zundel::reportToController()
{
    // No block will publish a report (processing is off, the host has stopped calling process,
    // or this is the thread that renders): gather it here. Nothing renders meanwhile, so holding
    // the engine costs no block.
    if (!editGate.blocksFlowing() || editGate.onRenderingThread()) {
        editGate.runExclusiveNow([this] {
            fillTimerReport(*uiEngine, !timerReportReady.load(std::memory_order_acquire));
            timerReportReady.store(true, std::memory_order_release);
        });
    }
    // The report is this thread's from here until it is handed back below.
    const bool fresh = timerReportReady.load(std::memory_order_acquire);
    const TimerReport& r = timerReport;
    takeReportedValues();
    if (fresh && r.tempoWriteSeen != 0) {
        // The engine holds that tempo now; a newer write stays.
        uint64 expected = r.tempoWriteSeen;
        tempoWrite.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }

    // Scope bytes written since the last tick: the ring has one writer (the render) and one
    // reader (this timer), so it is read without holding the engine.
    const int32 scopeBytes =
        uiEngine->takeScope(reinterpret_cast<int8_t*>(scopeScratch), static_cast<int>(kScopeCapacity));

    if (fresh && r.patternData)
        sendShownPatternData(r.patternDataBytes, r.patternDataSize);
    if (fresh && r.started)
        sendInt(msg::kPlayStop, 1);
    if (fresh && r.stopped)
        sendInt(msg::kPlayStop, 0);
    if (fresh && r.notes)
        sendBinary(msg::kMidiNote, r.noteEvents, static_cast<uint32>(r.noteCount) * sizeof(r7qx::NoteEvent));
    if (fresh && r.patternTrigger != -1)
        sendFloat(msg::kDoubleMessage, msg::kPatternTrigger, r.patternTrigger / 31.0);
    if (askPresonusPending) {
        // The controller answers with kResultFalse and an unconnected send fails: one try only.
        if (sendInt(msg::kAskPresonus, 1) != kResultOk)
            askPresonusPending = false;
    }
    sendBinary(msg::kAudioData, scopeScratch, static_cast<uint32>(scopeBytes));

    // Values the processor changes by itself, sent only when they changed.
    const ReportedValues& v = reportedValues;
    if (v.valid) {
        if (v.playing != lastOutParam30 || std::isnan(lastOutParam30)) {
            sendOutParam(r7qx::pid::HostPlaying, v.playing);
            lastOutParam30 = v.playing;
        }
        if (v.running != lastOutParam31 || std::isnan(lastOutParam31)) {
            sendOutParam(r7qx::pid::InternalPlaying, v.running);
            lastOutParam31 = v.running;
        }
        // A tempo on its way to the engine counts as stored.
        const uint64 pending = tempoWrite.load(std::memory_order_acquire);
        const float stored = pending != 0 ? tempoWriteValue(pending) : v.storedTempo;
        if (v.tempo != stored || refreshTempo) {
            // A requested refresh goes out once; afterwards only a change of tempo is reported.
            refreshTempo = false;
            sendOutParam(r7qx::pid::HostTempo, v.tempo);
            postHostTempo(v.tempo);
        }
        if (v.param45 != lastOutParam45 || std::isnan(v.param45) || std::isnan(lastOutParam45)) {
            sendOutParam(r7qx::pid::Waveform2, v.param45);
            lastOutParam45 = v.param45;
        }
        if (v.param47 != lastOutParam47) {
            sendOutParam(r7qx::pid::SeqParamSelect, v.param47);
            lastOutParam47 = v.param47;
        }
    }
    // The ids the engine set together with a host's change, as the engine holds them.
    if (fresh && r.linked) {
        for (int32 id = 0; id < r7qx::kNumParams; ++id)
            if (r.linkedIds[id])
                sendOutParam(id, r.linkedValues[id]);
    }

    if (fresh && r.waveform)
        sendBinary(msg::kUpdateWaveform, r.waveformBytes, sizeof(r.waveformBytes));
    if (fresh && r.lanes0)
        sendLanes(r.laneBytes, 0);
    if (fresh && r.lanes2)
        sendLanes(r.laneBytes, 2);
    if (fresh && r.params)
        sendBinary(msg::kSyncParam, r.paramValues, sizeof(r.paramValues));
    if (fresh && r.presetName)
        sendName(msg::kUpdateSkinName, uiEngine->currentPresetName(), 256);
    if (fresh)
        timerReportReady.store(false, std::memory_order_release);
}

void Zundel::sendWaveformUpdate()
{
    int8_t table[1024]{};
    bool have = false;
    editEngine([&](SynthEngine& e) { have = r7qx::copyWavetableDisplay(e, table); });
    if (have)
        sendBinary(msg::kUpdateWaveform, table, sizeof(table));
}

//------------------------------------------------------------------------
// The handler
//------------------------------------------------------------------------

tresult PLUGIN_API Zundel::connect(IConnectionPoint* other)
{
    MainThreadGate::Scope gate;
    return AudioEffect::connect(other);
}

tresult PLUGIN_API Zundel::disconnect(IConnectionPoint* other)
{
    MainThreadGate::Scope gate;
    return AudioEffect::disconnect(other);
}

tresult PLUGIN_API Zundel::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    MainThreadGate::Scope gate;
    return messages.notify(message);
}

} // namespace Vst
} // namespace Steinberg
