// The processor's side of the message protocol: the handler of what the controller and the
// editor send, and the 10 ms timer's report. The handlers run on the main thread. While blocks
// flow, nothing the editor sends in normal use waits for the audio thread: small edits are
// queued for the next block start (postCommand), and requests are answered from what the audio
// thread published at its last block end. Work that allocates or draws from the C library
// generator (states, banks, imports, the randomiser) holds the engine (editEngineExclusive).
#include "plugin/Zundel.h"
#include "formats/MessageKeys.h"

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
constexpr uint32 kMaxRestorePayload = 16777232;

// A pattern index of an integer command: 0 to 31, or -1 for the current pattern.
bool isPatternIndexOrCurrent(int64 v)
{
    return v == -1 || (v >= 0 && v < kNumPatterns);
}

bool finiteUnit(double v)
{
    return v >= 0.0 && v <= 1.0;
}

// A binary attribute with exactly `size` bytes (0: any size).
bool binaryOfSize(IAttributeList* a, const char* key, uint32 size, const uint8*& data, uint32& got)
{
    const void* p = nullptr;
    uint32 n = 0;
    if (a->getBinary(key, p, n) != kResultOk)
        return false;
    if (size != 0 && n != size)
        return false;
    data = static_cast<const uint8*>(p);
    got = n;
    return true;
}

bool hasInt(IAttributeList* a, const char* key, int64& v)
{
    return a->getInt(key, v) == kResultOk;
}
bool hasFloat(IAttributeList* a, const char* key, double& v)
{
    return a->getFloat(key, v) == kResultOk;
}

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
            r7qx::PatternDataRecord::captureInto(*uiEngine, patternDataScratch, sizeof(patternDataScratch)));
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
        r.patternDataSize = static_cast<uint32>(
            r7qx::PatternDataRecord::captureInto(e, r.patternDataBytes, sizeof(r.patternDataBytes)));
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
    try {
        IAttributeList* attributes = message->getAttributes();
        const char* id = message->getMessageID();
        if (!attributes || !id)
            return AudioEffect::notify(message);
        if (std::strcmp(id, msg::kBinaryMessage) == 0) {
            bool handled = false;
            const tresult result = handleBinary(attributes, handled);
            if (handled)
                return result;
        } else if (std::strcmp(id, msg::kImportBank) == 0 || std::strcmp(id, msg::kStringMessage) == 0) {
            const bool bank = std::strcmp(id, msg::kImportBank) == 0;
            std::string path;
            if (r7qx::readPathAttribute(attributes, bank ? msg::kImportBank : msg::kImportNksf, path)) {
                // A cut or empty path is never opened.
                const bool ok = !path.empty() && (bank ? importBankFile(path) : importNksfFile(path));
                return ok ? kResultOk : kResultFalse;
            }
        } else if (std::strcmp(id, msg::kFloatMessage) == 0)
            return handleFloat(attributes);
        else if (std::strcmp(id, msg::kIntMessage) == 0)
            return handleInt(attributes, message);
        return AudioEffect::notify(message);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

tresult Zundel::handleBinary(IAttributeList* a, bool& handled)
{
    using r7qx::Pattern;
    const uint8* d = nullptr;
    uint32 n = 0;
    handled = true;

    // Step edits on the current pattern: {i32 step, i32 value}.
    struct StepEdit {
        const char* key;
        int kind; // 0 note, 1 slide, 2 accent
    };
    static const StepEdit stepEdits[] = {
        {msg::kSetStep, 0}, {msg::kSetSlide, 1}, {msg::kSetAccent, 2}, {msg::kSetNote, 0}};
    for (const StepEdit& edit : stepEdits) {
        if (!binaryOfSize(a, edit.key, 8, d, n))
            continue;
        ByteCursor in(d, n);
        int32 step = 0, value = 0;
        in.i32(step);
        in.i32(value);
        if (step < 0 || step >= Pattern::kMaxSteps || (edit.kind == 0 && (value < 0 || value > 127)))
            return kResultOk;
        static const EngineCommandKind kinds[] = {EngineCommandKind::SetNote, EngineCommandKind::SetSlide,
                                                  EngineCommandKind::SetAccent};
        const int flag = d[4] & 1; // the lowest bit of the flag's first byte
        postCommand(kinds[edit.kind], step, edit.kind == 0 ? value : flag);
        return kResultOk;
    }
    // The editor's step edit names the pattern it shows: {i32 pattern, i32 step, i32 note}. An
    // edit made on a pattern that is no longer the current one is dropped rather than written
    // into the pattern that took its place.
    if (binaryOfSize(a, msg::kSetPatternNote, 12, d, n)) {
        ByteCursor in(d, n);
        int32 pattern = 0, step = 0, value = 0;
        in.i32(pattern);
        in.i32(step);
        in.i32(value);
        if (step < 0 || step >= Pattern::kMaxSteps || value < 0 || value > 127)
            return kResultOk;
        postCommand(EngineCommandKind::SetPatternNote, pattern, step, value);
        return kResultOk;
    }
    static const char* const fineEdits[] = {msg::kSetFineTime, msg::kSetFineTune, msg::kSetPan};
    for (int k = 0; k < 3; ++k) {
        if (!binaryOfSize(a, fineEdits[k], 12, d, n))
            continue;
        ByteCursor in(d, n);
        uint32 unused = 0;
        int32 step = 0;
        float value = 0.f;
        in.u32(unused);
        in.i32(step);
        in.f32(value);
        if (step < 0 || step >= Pattern::kMaxSteps || !finiteUnit(value))
            return kResultOk;
        static const EngineCommandKind kinds[] = {EngineCommandKind::SetFineTime, EngineCommandKind::SetFineTune,
                                                  EngineCommandKind::SetPan};
        postCommand(kinds[k], step, 0, value);
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kKeyboardRequestQ44M, 4, d, n)) {
        uint16 words[128];
        for (int32 note = 0; note < 128; ++note)
            words[note] = heldNoteChannels(note);
        sendBinary(msg::kKeyboardStateQ44M, words, sizeof(words));
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kCaptureBankQ44M, 4, d, n)) {
        const std::vector<uint8> state = captureState();
        if (state.empty())
            return kResultFalse;
        sendBinary(msg::kCapturedBankQ44M, state.data(), static_cast<uint32>(state.size()));
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kRestoreBankQ44M, 0, d, n)) {
        uint32 status = 0;
        if (n <= kMaxRestorePayload && restoreBank(d, n)) {
            status = 1;
            sendSyncParam();
            sendPatternData();
        }
        sendBinary(msg::kRestoredBankQ44M, &status, sizeof(status));
        return status == 1 ? kResultOk : kResultFalse;
    }
    if (binaryOfSize(a, msg::kMidiFromUi, 16, d, n)) {
        ByteCursor in(d, n);
        uint32 status = 0, note = 0, velocity = 0;
        in.u32(status);
        in.u32(note);
        in.u32(velocity);
        if ((status & ~0x10u) == 0x80 && note <= 127 && velocity <= 127)
            queueUiMidi(status, note, velocity);
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kPatternImport, 0, d, n) && n >= r7qx::PatternDataRecord::kSize) {
        bool ok = false;
        editEngineExclusive([&](SynthEngine& e) { ok = r7qx::importPatternData(e, d, n); });
        return ok ? kResultOk : kResultFalse;
    }
    if (binaryOfSize(a, msg::kPatternExport, 0, d, n) && n > 0)
        return handlePatternExport(d, n) ? kResultOk : kResultFalse;
    if (binaryOfSize(a, msg::kNeedUpdateDisplay, 4, d, n)) {
        requestPatternData();
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kNeedUpdateSequencerDisplay, 0, d, n)) {
        // While blocks flow the next report carries it.
        if (mainMayHoldEngine())
            sendSequencerUpdate(2);
        else
            postCommand(EngineCommandKind::Raise, r7qx::kTimerLaneState);
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kImportWavtable, 0, d, n)) {
        std::string path;
        if (!r7qx::payloadPath(d, n, path))
            return kResultFalse;
        bool ok = false;
        editEngineExclusive([&](SynthEngine& e) { ok = r7qx::importWavetableFile(e, path); });
        return ok ? kResultOk : kResultFalse;
    }
    if (binaryOfSize(a, msg::kSetStepValue, 24, d, n)) {
        ByteCursor in(d, n);
        in.skip(12);
        int32 step = 0;
        double value = 0.0;
        in.i32(step);
        in.f64(value);
        if (step >= 0 && step < 32 && finiteUnit(value))
            postCommand(EngineCommandKind::SetLaneStepValue, step, 0, value);
        return kResultOk;
    }
    static const char* const importKeys[] = {msg::kImport303File, msg::kImportZpkqFile};
    for (int k = 0; k < 2; ++k) {
        if (!binaryOfSize(a, importKeys[k], 0, d, n) || n < 4)
            continue;
        const int32 index = static_cast<int32>(r7qx::readU32At(d));
        std::string path;
        if (!isPatternIndexOrCurrent(index) || !r7qx::payloadPath(d + 4, n - 4, path))
            return kResultFalse;
        bool ok = false;
        bool current = false;
        editEngineExclusive([&](SynthEngine& e) {
            ok = k == 0 ? r7qx::importLegacyPatternFile(e, path, index) : r7qx::loadPatternFile(e, path, index);
            current = index == -1 || index == e.currentPatternIndex();
        });
        if (ok && current)
            sendSyncParam();
        return ok ? kResultOk : kResultFalse;
    }
    if (binaryOfSize(a, msg::kSetSkinName, 0, d, n)) {
        // Only main-thread code reads or writes the preset name: no block needs to wait.
        MainThreadGate::Scope gate;
        uiEngine->setPresetName(r7qx::textUpToZero(d, n));
        return kResultOk;
    }
    if (binaryOfSize(a, msg::kChangePresetName, 0, d, n)) {
        const std::string name = r7qx::textUpToZero(d, n);
        int32 index = -1;
        editEngineExclusive([&](SynthEngine& e) {
            if (r7qx::Pattern* p = e.currentPattern()) {
                p->name = name;
                index = e.currentPatternIndex();
            }
        });
        sendPatternName(index);
        sendPatternData();
        handled = false; // the base answers this one
        return kResultOk;
    }
    handled = false;
    return kResultOk;
}

tresult Zundel::handleFloat(IAttributeList* a)
{
    using r7qx::Pattern;
    struct Action {
        const char* key;
        void (*run)(SynthEngine&);
    };
    // Each on the current pattern; they draw from the C library generator, so they run on the
    // main thread with the engine held.
    static const Action actions[] = {
        {msg::kRandomFineTune,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeFineTune();
         }},
        {msg::kClearFineTune,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearFineTune();
         }},
        {msg::kRandomFineTime,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeFineTime();
         }},
        {msg::kClearFineTime,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearFineTime();
         }},
        {msg::kRandomPan,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizePan();
         }},
        {msg::kClearPan,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearPan();
         }},
        {msg::kRandomNote, [](SynthEngine& e) { e.randomiser().randomizePatternNotes(-1); }},
        {msg::kClearNote,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearNotes();
         }},
        {msg::kRandomSlide,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeSlides();
         }},
        {msg::kClearSlide,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearSlides();
         }},
        {msg::kRandomAccent,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeAccents();
         }},
        {msg::kClearAccent,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearAccents();
         }},
        {msg::kRandomOctave,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeOctaves();
         }},
        {msg::kClearOctave,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->foldOctaves();
         }},
        {msg::kRandomStep,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->randomizeSteps();
         }},
        {msg::kClearStep,
         [](SynthEngine& e) {
             if (auto* p = e.currentPattern())
                 p->clearSteps();
         }},
    };
    tresult result = kResultFalse;
    double v = 0.0;
    for (const Action& action : actions) {
        if (!hasFloat(a, action.key, v))
            continue;
        editEngineExclusive([&](SynthEngine& e) { action.run(e); });
        result = kResultOk;
    }
    if (hasFloat(a, msg::kPlay, v))
        postCommand(EngineCommandKind::Play);
    else if (hasFloat(a, msg::kStop, v))
        postCommand(EngineCommandKind::Stop);
    else if (hasFloat(a, msg::kSetWaveform, v)) {
        if (finiteUnit(v))
            postCommand(EngineCommandKind::SetWaveform, 0, 0, v);
    } else if (hasFloat(a, msg::kGetWaveform, v)) {
        if (mainMayHoldEngine())
            sendWaveformUpdate();
        else
            postCommand(EngineCommandKind::Raise, r7qx::kTimerWaveform);
    } else if (hasFloat(a, msg::kSetPresonus, v)) {
        const bool presonus = v != 0.0; // a NaN counts as not 0
        postCommand(EngineCommandKind::SetPresonusHost, presonus ? 1 : 0);
    } else if (hasFloat(a, msg::kSeqInterpolate, v)) {
        if (finiteUnit(v))
            postCommand(EngineCommandKind::SetLaneInterpolation, 0, 0, v);
    } else {
        // The display follows a pattern action at the next tick.
        postCommand(EngineCommandKind::Raise, r7qx::kTimerPatternData);
        return result;
    }
    return kResultOk;
}

tresult Zundel::handleInt(IAttributeList* a, IMessage* message)
{
    int64 v = 0;
    // Commands that take a pattern index (-1: the current pattern).
    // Commands that take a pattern index (-1: the current pattern), each carried out with the
    // engine held; the pattern buttons' copy, paste and clear are queued instead (below).
    struct PatternCommand {
        const char* key;
        void (*run)(SynthEngine&, int32);
    };
    static const PatternCommand patternCommands[] = {
        {msg::kClear, [](SynthEngine& e, int32 i) { i == -1 ? e.clearCurrentPattern() : e.clearPattern(i); }},
        {msg::kClearParam, [](SynthEngine& e, int32 i) { e.resetPatternParameters(i); }},
        {msg::kClearAutom, [](SynthEngine& e, int32 i) { e.clearPatternLanes(i); }},
        {msg::kCopy, [](SynthEngine& e, int32 i) { e.copyPattern(i); }},
        {msg::kPaste, [](SynthEngine& e, int32 i) { e.pastePattern(i); }},
        {msg::kRandom, [](SynthEngine& e, int32 i) { e.randomiser().requestRandomize(i); }},
    };
    // Commands on the current pattern: without `run`, queued as `queued` (with `fields` for the
    // shifts); with it, carried out with the engine held (renames, the C library generator).
    struct PlainCommand {
        const char* key;
        void (*run)(SynthEngine&);
        EngineCommandKind queued;
        int32 fields;
    };
    static const PlainCommand plainCommands[] = {
        {msg::kClearAll, [](SynthEngine& e) { e.clearAllPatterns(); }, EngineCommandKind::Raise, 0},
        {msg::kRandomAll, [](SynthEngine& e) { e.randomiser().randomizeAllPatterns(); }, EngineCommandKind::Raise, 0},
        {msg::kTransposeDown, nullptr, EngineCommandKind::TransposeDown, 0},
        {msg::kTransposeUp, nullptr, EngineCommandKind::TransposeUp, 0},
        {msg::kShiftLeft, nullptr, EngineCommandKind::ShiftLeft, 0},
        {msg::kShiftRight, nullptr, EngineCommandKind::ShiftRight, 0},
        {msg::kShiftSlideLeft, nullptr, EngineCommandKind::ShiftLeft, 1},
        {msg::kShiftSlideRight, nullptr, EngineCommandKind::ShiftRight, 1},
        {msg::kShiftAccentLeft, nullptr, EngineCommandKind::ShiftLeft, 2},
        {msg::kShiftAccentRight, nullptr, EngineCommandKind::ShiftRight, 2},
        {msg::kShiftNoteLeft, nullptr, EngineCommandKind::ShiftLeft, 3},
        {msg::kShiftNoteRight, nullptr, EngineCommandKind::ShiftRight, 3},
    };

    if (hasInt(a, msg::kSetRandomFlags, v)) {
        if (v >= INT32_MIN && v <= INT32_MAX) {
            const int32 flags = static_cast<int32>(v);
            postCommand(EngineCommandKind::SetRandomFlags, flags);
            queuedRandomFlags = SynthEngine::keptRandomFlags(flags);
            queuedRandomFlagsAt = engineCommands.pushed();
        }
        return kResultOk;
    }
    if (hasInt(a, msg::kGetRandomFlags, v)) {
        sendRandomFlags();
        return kResultOk;
    }
    for (const PatternCommand& c : patternCommands) {
        if (!hasInt(a, c.key, v))
            continue;
        if (!isPatternIndexOrCurrent(v))
            return kResultOk;
        const int32 index = static_cast<int32>(v);
        // Copy, paste and clear are real-time safe, except a first copy (it makes the clipboard,
        // which only the main thread sets) and the clear of the current pattern (it renames it).
        const auto is = [&](const char* key) { return std::strcmp(c.key, key) == 0; };
        if (is(msg::kCopy) && uiEngine->sequencer().clipboard())
            postCommand(EngineCommandKind::CopyPattern, index);
        else if (is(msg::kPaste))
            postCommand(EngineCommandKind::PastePattern, index);
        else if (is(msg::kClear) && index != -1)
            postCommand(EngineCommandKind::ResetPattern, index);
        else
            editEngineExclusive([&](SynthEngine& e) { c.run(e, index); });
        return kResultOk;
    }
    for (const PlainCommand& c : plainCommands) {
        if (!hasInt(a, c.key, v))
            continue;
        if (!c.run)
            postCommand(c.queued, c.fields);
        else
            editEngineExclusive([&](SynthEngine& e) { c.run(e); });
        return kResultOk;
    }

    // These are each carried out when present.
    if (hasInt(a, msg::kSaveCurrentPresetIndex, v) && v >= INT32_MIN && v <= INT32_MAX)
        savedPresetIndex = static_cast<int32>(v);
    if (hasInt(a, msg::kGetCurrentPresetIndex, v))
        sendInt(msg::kSendCurrentPresetIndex, savedPresetIndex);
    if (hasInt(a, msg::kClearCurrentAutomation, v))
        postCommand(EngineCommandKind::ClearSelectedLane);
    if (hasInt(a, msg::kClearAutomation, v) && v >= 0 && v < kNumLanes)
        postCommand(EngineCommandKind::ClearLane, static_cast<int32>(v));
    if (hasInt(a, msg::kClearAllAutomation, v))
        postCommand(EngineCommandKind::ClearAllLanes);
    if (hasInt(a, msg::kSetSeqSpeed, v) && v >= 0 && v <= 64)
        postCommand(EngineCommandKind::SetLaneSpeed, static_cast<int32>(v));
    if (hasInt(a, msg::kBeginEdit, v) && v >= 0 && v < r7qx::kNumParams)
        postCommand(EngineCommandKind::BeginParameterEdit, static_cast<int32>(v));
    if (hasInt(a, msg::kEndEdit, v) && v >= 0 && v < r7qx::kNumParams)
        postCommand(EngineCommandKind::EndParameterEdit, static_cast<int32>(v));
    if (hasInt(a, msg::kRandomNextPattern, v))
        editEngineExclusive([](SynthEngine& e) { e.randomiser().randomizeNextPattern(); });
    if (hasInt(a, msg::kRandomLogo, v))
        editEngineExclusive([](SynthEngine& e) { e.randomiser().randomizeSound(); });
    if (hasInt(a, msg::kGetPatternName, v) && v >= 0 && v < kNumPatterns)
        sendPatternName(static_cast<int32>(v));
    if (hasInt(a, msg::kRefreshTempo, v))
        refreshTempo = true;
    if (hasInt(a, msg::kGetSkinName, v)) {
        sendCurrentSkinName();
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

} // namespace Vst
} // namespace Steinberg
