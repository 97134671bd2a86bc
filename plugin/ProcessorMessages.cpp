// The processor's side of the message protocol as tables. While blocks flow, nothing the editor
// sends in normal use waits for the audio thread: small edits are queued for the next block
// start (postCommand), and requests are answered from what the audio thread published at its
// last block end. Work that allocates or draws from the C library generator (states, banks,
// imports, the randomiser) holds the engine (editEngineExclusive).
#include "plugin/ProcessorMessages.h"

#include "engine/SynthEngine.h"
#include "formats/ByteCursor.h"
#include "formats/MessageKeys.h"
#include "formats/PatternDataRecord.h"
#include "plugin/MessageRouter.h"
#include "plugin/MessageText.h"
#include "plugin/PatternFileCommands.h"
#include "plugin/Zundel.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace r7qx {

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::uint16;
using Steinberg::uint32;
using Steinberg::uint8;
using Steinberg::Vst::IAttributeList;
using Steinberg::Vst::IMessage;
using Steinberg::Vst::Zundel;

namespace {

// A restore payload above this many bytes never reaches restoreBank, but it is still answered with
// status 0.
constexpr uint32 kMaxRestorePayload = 16777232;

// A pattern index of a command: 0 to 31, or -1 for the current pattern.
bool isPatternIndexOrCurrent(int64 v)
{
    // The check is made on the 64-bit value before any cast to int32. This way 4294967295 is
    // refused instead of wrapping to -1 and being read as the current pattern.
    return v == -1 || (v >= 0 && v < SynthEngine::kNumPatterns);
}

bool in32(int64 v)
{
    // This guards the int32 casts of integer attributes, so that values out of range are dropped
    // instead of being truncated.
    return v >= INT32_MIN && v <= INT32_MAX;
}

RouteResult okOrFalse(bool ok)
{
    return ok ? RouteResult::Ok : RouteResult::False;
}

tresult toResult(RouteResult r)
{
    // Unhandled becomes kResultFalse here, so callers that hand Unhandled on to the base must
    // check for it before calling this.
    return r == RouteResult::Ok ? kResultOk : kResultFalse;
}

} // namespace

// Static handlers that the route tables at the end of the file point to. Each one gets the
// ProcessorMessages and the payload that readRouteArgs accepted, and reaches the processor, the
// sender and the report through it. Payload lengths are enforced by the tables, so the handlers
// read fixed offsets without checking the size.
struct ProcessorMessages::Handlers {
    using Args = MessageArgs;
    using M = ProcessorMessages;

    //--- "BinaryMessage" ---

    // Step edits on the current pattern: {i32 step, i32 value}; a note is 0 to 127, a flag is
    // the lowest bit of its first byte.
    template <EngineCommandKind Kind>
    static RouteResult stepEdit(M& m, const Args& x)
    {
        ByteCursor in(x.data, x.size);
        int32 step = 0, value = 0;
        in.i32(step);
        in.i32(value);
        const bool note = Kind == EngineCommandKind::SetNote;
        // A step or note out of range is dropped, yet it is still answered Ok, so the editor never
        // sees a refusal for it.
        if (step < 0 || step >= Pattern::kMaxSteps || (note && (value < 0 || value > 127)))
            return RouteResult::Ok;
        // Flag kinds pass only bit 0 of payload byte 4, the first byte of value, rather than value
        // itself. A byte of 0x03 gives 1 and a byte of 0x02 gives 0.
        m.processor().postCommand(Kind, step, note ? value : x.data[4] & 1);
        return RouteResult::Ok;
    }
    // The editor's step edit names the pattern it shows: {i32 pattern, i32 step, i32 note}. An
    // edit made on a pattern that is no longer the current one is dropped rather than written
    // into the pattern that took its place.
    static RouteResult patternNote(M& m, const Args& x)
    {
        ByteCursor in(x.data, x.size);
        int32 pattern = 0, step = 0, value = 0;
        in.i32(pattern);
        in.i32(step);
        in.i32(value);
        if (step < 0 || step >= Pattern::kMaxSteps || value < 0 || value > 127)
            return RouteResult::Ok;
        // Only step and note are checked here; the pattern is forwarded unchanged with the queued
        // command.
        m.processor().postCommand(EngineCommandKind::SetPatternNote, pattern, step, value);
        return RouteResult::Ok;
    }
    // {u32 unused, i32 step, f32 value}
    template <EngineCommandKind Kind>
    static RouteResult fineEdit(M& m, const Args& x)
    {
        ByteCursor in(x.data, x.size);
        uint32 unused = 0;
        int32 step = 0;
        float value = 0.f;
        // The first word is read only to move past it, so step sits at offset 4 and value at 8,
        // which fits the exact size of 12.
        in.u32(unused);
        in.i32(step);
        in.f32(value);
        if (step < 0 || step >= Pattern::kMaxSteps || !isUnitValue(value))
            return RouteResult::Ok;
        m.processor().postCommand(Kind, step, 0, value);
        return RouteResult::Ok;
    }
    static RouteResult keyboardRequest(M& m, const Args&)
    {
        uint16 words[128];
        // There is one word per MIDI note, and the array is sent as 256 bytes.
        for (int32 note = 0; note < 128; ++note)
            words[note] = m.processor().heldNoteChannels(note);
        m.sender().sendBinary(msg::kKeyboardStateQ44M, words, sizeof(words));
        return RouteResult::Ok;
    }
    static RouteResult captureBank(M& m, const Args&)
    {
        const std::vector<uint8> state = m.processor().captureState();
        // An empty capture sends no reply at all, unlike restoreBank, which always answers.
        if (state.empty())
            return RouteResult::False;
        m.sender().sendBinary(msg::kCapturedBankQ44M, state.data(), static_cast<uint32>(state.size()));
        return RouteResult::Ok;
    }
    // Answered also when refused (an oversized payload too).
    static RouteResult restoreBank(M& m, const Args& x)
    {
        Zundel& p = m.processor();
        uint32 status = 0;
        // The short-circuit keeps oversized payloads away from restoreBank. On success, the
        // parameter sync and the pattern data are sent before the status reply.
        if (x.size <= kMaxRestorePayload && p.restoreBank(x.data, x.size)) {
            status = 1;
            m.report().sendSyncParam(p.mainEngine());
            m.report().sendPatternData(p.mainEngine());
        }
        m.sender().sendBinary(msg::kRestoredBankQ44M, &status, sizeof(status));
        return okOrFalse(status == 1);
    }
    static RouteResult midiFromUi(M& m, const Args& x)
    {
        ByteCursor in(x.data, x.size);
        uint32 status = 0, note = 0, velocity = 0;
        in.u32(status);
        in.u32(note);
        in.u32(velocity);
        // Masking bit 4 accepts exactly 0x80 and 0x90. For example, 0x91 masks to 0x81 and is
        // dropped, so only a channel nibble of 0 passes. An invalid event is still answered Ok.
        if ((status & ~0x10u) == 0x80 && note <= 127 && velocity <= 127)
            m.processor().queueUiMidi(status, note, velocity);
        return RouteResult::Ok;
    }
    static RouteResult patternImport(M& m, const Args& x)
    {
        bool ok = false;
        // The result comes back through the captured flag after editEngineExclusive returns.
        m.processor().editEngineExclusive([&](SynthEngine& e) { ok = importPatternData(e, x.data, x.size); });
        return okOrFalse(ok);
    }
    static RouteResult patternExport(M& m, const Args& x)
    {
        // The processor parses the payload itself; this route is marked as carrying a path.
        return okOrFalse(m.processor().handlePatternExport(x.data, x.size));
    }
    // While blocks flow, the last pattern display at once and a fresh one with the next report,
    // taken after every edit queued before this request.
    static RouteResult needUpdateDisplay(M& m, const Args&)
    {
        Zundel& p = m.processor();
        // When the main thread may hold the engine, the display is sent now from the engine
        // itself. Otherwise the last published display goes out, and a Raise asks the audio thread
        // for a fresh one.
        if (p.mainMayHoldEngine()) {
            m.report().sendPatternData(p.mainEngine());
            return RouteResult::Ok;
        }
        m.report().resendPatternData();
        p.postCommand(EngineCommandKind::Raise, kTimerPatternData);
        return RouteResult::Ok;
    }
    static RouteResult needUpdateSequencerDisplay(M& m, const Args&)
    {
        // While blocks flow the next report carries it.
        Zundel& p = m.processor();
        if (p.mainMayHoldEngine())
            m.report().sendSequencerUpdate(p.mainEngine(), 2);
        else
            p.postCommand(EngineCommandKind::Raise, kTimerLaneState);
        return RouteResult::Ok;
    }
    static RouteResult importWavetable(M& m, const Args& x)
    {
        std::string path;
        // An empty or over-long path is refused before the engine is held.
        if (!payloadPath(x.data, x.size, path))
            return RouteResult::False;
        bool ok = false;
        m.processor().editEngineExclusive([&](SynthEngine& e) { ok = importWavetableFile(e, path); });
        return okOrFalse(ok);
    }
    // {12 bytes unused, i32 step, f64 value}
    static RouteResult stepValue(M& m, const Args& x)
    {
        ByteCursor in(x.data, x.size);
        // Skipping 12 bytes puts step at offset 12 and the f64 at 16, which together give the
        // exact size of 24. The step bound here is the lane's own, not the pattern's.
        in.skip(12);
        int32 step = 0;
        double value = 0.0;
        in.i32(step);
        in.f64(value);
        if (step >= 0 && step < StepLane::kMaxSteps && isUnitValue(value))
            m.processor().postCommand(EngineCommandKind::SetLaneStepValue, step, 0, value);
        return RouteResult::Ok;
    }
    // {u32 pattern index, path text}; the values follow when the current pattern took it.
    template <bool Legacy>
    static RouteResult importPatternFile(M& m, const Args& x)
    {
        // The table's least size of 4 makes this read safe and keeps x.size - 4 from wrapping.
        // 0xFFFFFFFF becomes -1, the current pattern, and 32 is refused.
        const int32 index = static_cast<int32>(readU32At(x.data));
        std::string path;
        if (!isPatternIndexOrCurrent(index) || !payloadPath(x.data + 4, x.size - 4, path))
            return RouteResult::False;
        bool ok = false;
        bool current = false;
        m.processor().editEngineExclusive([&](SynthEngine& e) {
            ok = Legacy ? importLegacyPatternFile(e, path, index) : loadPatternFile(e, path, index);
            // This is worked out while the engine is still held, so it compares against the
            // pattern that was current when the import ran.
            current = index == -1 || index == e.currentPatternIndex();
        });
        // The parameters are synced only when the loaded pattern is the one now playing.
        if (ok && current)
            m.report().sendSyncParam(m.processor().mainEngine());
        return okOrFalse(ok);
    }
    static RouteResult setSkinName(M& m, const Args& x)
    {
        // Only main-thread code reads or writes the preset name: no block needs to wait.
        m.processor().mainEngine().setPresetName(textUpToZero(x.data, x.size));
        return RouteResult::Ok;
    }
    static RouteResult changePresetName(M& m, const Args& x)
    {
        Zundel& p = m.processor();
        const std::string name = textUpToZero(x.data, x.size);
        // When there is no current pattern, the index stays -1 and that -1 is what gets passed to
        // sendPatternName.
        int32 index = -1;
        p.editEngineExclusive([&](SynthEngine& e) {
            if (Pattern* pattern = e.currentPattern()) {
                pattern->name = name;
                index = e.currentPatternIndex();
            }
        });
        m.report().sendPatternName(p.mainEngine(), index);
        m.report().sendPatternData(p.mainEngine());
        // handleBinary passes Unhandled to the base, so the base's result becomes the answer,
        // after the name has been set and reported.
        return RouteResult::Unhandled; // the base answers this one
    }

    //--- "FloatMessage": the pattern actions ---

    // Each on the current pattern; they draw from the C library generator, so they run on the
    // main thread with the engine held.
    template <void (Pattern::*Action)()>
    static RouteResult patternAction(M& m, const Args&)
    {
        // When there is no current pattern, nothing happens, yet the answer is still Ok.
        m.processor().editEngineExclusive([](SynthEngine& e) {
            if (Pattern* p = e.currentPattern())
                (p->*Action)();
        });
        return RouteResult::Ok;
    }
    static RouteResult randomNotes(M& m, const Args&)
    {
        m.processor().editEngineExclusive([](SynthEngine& e) { e.randomiser().randomizePatternNotes(-1); });
        return RouteResult::Ok;
    }

    //--- "FloatMessage": transport and settings ---

    template <EngineCommandKind Kind>
    static RouteResult queued(M& m, const Args&)
    {
        // The command carries only its kind; the float value of the attribute is ignored.
        m.processor().postCommand(Kind);
        return RouteResult::Ok;
    }
    template <EngineCommandKind Kind>
    static RouteResult queuedUnit(M& m, const Args& x)
    {
        // A value that fails isUnitValue is dropped without a refusal.
        if (isUnitValue(x.number))
            m.processor().postCommand(Kind, 0, 0, x.number);
        return RouteResult::Ok;
    }
    static RouteResult getWaveform(M& m, const Args&)
    {
        Zundel& p = m.processor();
        if (p.mainMayHoldEngine())
            m.report().sendWaveformUpdate(p.mainEngine());
        else
            p.postCommand(EngineCommandKind::Raise, kTimerWaveform);
        return RouteResult::Ok;
    }
    static RouteResult setPresonus(M& m, const Args& x)
    {
        const bool presonus = x.number != 0.0; // a NaN counts as not 0
        m.processor().postCommand(EngineCommandKind::SetPresonusHost, presonus ? 1 : 0);
        return RouteResult::Ok;
    }

    //--- "IntMessage": answered one at a time ---

    static RouteResult setRandomFlags(M& m, const Args& x)
    {
        // Queued, and answered to "GetRandomFlags" until a report shows it.
        if (in32(x.integer)) {
            // Both calls happen only for values that fit in int32, so the queued flags and the
            // noted flags stay the same.
            m.processor().postCommand(EngineCommandKind::SetRandomFlags, static_cast<int32>(x.integer));
            m.report().noteQueuedRandomFlags(static_cast<int32>(x.integer));
        }
        return RouteResult::Ok;
    }
    static RouteResult getRandomFlags(M& m, const Args&)
    {
        m.report().sendRandomFlags(m.processor().mainEngine());
        return RouteResult::Ok;
    }
    // Commands that take a pattern index (-1: the current pattern), carried out with the engine
    // held. Copy, paste and clear are queued instead when real-time safe: all but a first copy
    // (it makes the clipboard, which only the main thread sets) and the clear of the current
    // pattern (it renames it).
    static RouteResult clearPattern(M& m, const Args& x)
    {
        // An index out of range is answered Ok with nothing done.
        if (!isPatternIndexOrCurrent(x.integer))
            return RouteResult::Ok;
        const int32 index = static_cast<int32>(x.integer);
        // An explicit index goes through the queue even when it equals the current pattern.
        if (index != -1)
            m.processor().postCommand(EngineCommandKind::ResetPattern, index);
        else
            m.processor().editEngineExclusive([](SynthEngine& e) { e.clearCurrentPattern(); });
        return RouteResult::Ok;
    }
    static RouteResult copyPattern(M& m, const Args& x)
    {
        if (!isPatternIndexOrCurrent(x.integer))
            return RouteResult::Ok;
        const int32 index = static_cast<int32>(x.integer);
        // A clipboard that already exists means the copy only overwrites it, so the copy can be
        // queued.
        if (m.processor().mainEngine().sequencer().clipboard())
            m.processor().postCommand(EngineCommandKind::CopyPattern, index);
        else
            m.processor().editEngineExclusive([&](SynthEngine& e) { e.copyPattern(index); });
        return RouteResult::Ok;
    }
    static RouteResult pastePattern(M& m, const Args& x)
    {
        if (isPatternIndexOrCurrent(x.integer))
            m.processor().postCommand(EngineCommandKind::PastePattern, static_cast<int32>(x.integer));
        return RouteResult::Ok;
    }
    template <void (*Run)(SynthEngine&, int32)>
    static RouteResult patternCommand(M& m, const Args& x)
    {
        if (!isPatternIndexOrCurrent(x.integer))
            return RouteResult::Ok;
        const int32 index = static_cast<int32>(x.integer);
        // The index, -1 included, is passed unchanged to the engine call.
        m.processor().editEngineExclusive([&](SynthEngine& e) { Run(e, index); });
        return RouteResult::Ok;
    }
    static void resetParameters(SynthEngine& e, int32 i) { e.resetPatternParameters(i); }
    static void clearLanes(SynthEngine& e, int32 i) { e.clearPatternLanes(i); }
    static void requestRandom(SynthEngine& e, int32 i) { e.randomiser().requestRandomize(i); }
    // On the current pattern, with the engine held (the C library generator, renames).
    template <void (*Run)(SynthEngine&)>
    static RouteResult held(M& m, const Args&)
    {
        // Run is a template argument, so the lambda captures nothing.
        m.processor().editEngineExclusive([](SynthEngine& e) { Run(e); });
        return RouteResult::Ok;
    }
    static void clearAll(SynthEngine& e) { e.clearAllPatterns(); }
    static void randomAll(SynthEngine& e) { e.randomiser().randomizeAllPatterns(); }
    static void randomNext(SynthEngine& e) { e.randomiser().randomizeNextPattern(); }
    static void randomSound(SynthEngine& e) { e.randomiser().randomizeSound(); }
    // Shifts: `Fields` 0 steps, 1 slides, 2 accents, 3 notes.
    template <EngineCommandKind Kind, int32 Fields>
    static RouteResult shift(M& m, const Args&)
    {
        // The Fields choice goes out as the first command argument.
        m.processor().postCommand(Kind, Fields);
        return RouteResult::Ok;
    }

    //--- "IntMessage": each carried out when present ---

    static RouteResult savePresetIndex(M& m, const Args& x)
    {
        // The saved index is kept in ProcessorMessages rather than in the engine, and
        // getPresetIndex answers with that stored value.
        if (in32(x.integer))
            m.setSavedPresetIndex(static_cast<int32>(x.integer));
        return RouteResult::Ok;
    }
    static RouteResult getPresetIndex(M& m, const Args&)
    {
        m.sender().sendInt(msg::kSendCurrentPresetIndex, m.savedPresetIndex());
        return RouteResult::Ok;
    }
    // A queued command whose value must lie in [0, Limit).
    template <EngineCommandKind Kind, int64 Limit>
    static RouteResult queuedBelow(M& m, const Args& x)
    {
        // For example, SetLaneSpeed with Limit 65 accepts 0 to 64, and -1 is refused.
        if (x.integer >= 0 && x.integer < Limit)
            m.processor().postCommand(Kind, static_cast<int32>(x.integer));
        return RouteResult::Ok;
    }
    static RouteResult getPatternName(M& m, const Args& x)
    {
        // Unlike the pattern commands, this one refuses -1.
        if (x.integer >= 0 && x.integer < SynthEngine::kNumPatterns)
            m.report().sendPatternName(m.processor().mainEngine(), static_cast<int32>(x.integer));
        return RouteResult::Ok;
    }
    static RouteResult refreshTempo(M& m, const Args&)
    {
        m.report().requestTempoRefresh();
        return RouteResult::Ok;
    }
    static RouteResult getSkinName(M& m, const Args&)
    {
        m.report().sendCurrentSkinName(m.processor().mainEngine());
        return RouteResult::Ok;
    }
};

namespace {

using H = ProcessorMessages::Handlers;
using Route = MessageRoute<ProcessorMessages>;
using K = EngineCommandKind;

// "BinaryMessage": the first key present with an acceptable payload.
const Route kBinaryRoutes[] = {
    {msg::kSetStep, 8, 0, H::stepEdit<K::SetNote>},
    {msg::kSetSlide, 8, 0, H::stepEdit<K::SetSlide>},
    {msg::kSetAccent, 8, 0, H::stepEdit<K::SetAccent>},
    {msg::kSetNote, 8, 0, H::stepEdit<K::SetNote>},
    {msg::kSetPatternNote, 12, 0, H::patternNote},
    {msg::kSetFineTime, 12, 0, H::fineEdit<K::SetFineTime>},
    {msg::kSetFineTune, 12, 0, H::fineEdit<K::SetFineTune>},
    {msg::kSetPan, 12, 0, H::fineEdit<K::SetPan>},
    {msg::kKeyboardRequestQ44M, 4, 0, H::keyboardRequest},
    {msg::kCaptureBankQ44M, 4, 0, H::captureBank},
    {msg::kRestoreBankQ44M, 0, 0, H::restoreBank},
    {msg::kMidiFromUi, 16, 0, H::midiFromUi},
    {msg::kPatternImport, 0, PatternDataRecord::kSize, H::patternImport},
    {msg::kPatternExport, 0, 1, H::patternExport, true},
    {msg::kNeedUpdateDisplay, 4, 0, H::needUpdateDisplay},
    {msg::kNeedUpdateSequencerDisplay, 0, 0, H::needUpdateSequencerDisplay},
    {msg::kImportWavtable, 0, 0, H::importWavetable, true},
    {msg::kSetStepValue, 24, 0, H::stepValue},
    {msg::kImport303File, 0, 4, H::importPatternFile<true>, true},
    {msg::kImportZpkqFile, 0, 4, H::importPatternFile<false>, true},
    {msg::kSetSkinName, 0, 0, H::setSkinName},
    {msg::kChangePresetName, 0, 0, H::changePresetName},
};

// "FloatMessage": every pattern action present...
const Route kPatternActionRoutes[] = {
    {msg::kRandomFineTune, 0, 0, H::patternAction<&Pattern::randomizeFineTune>},
    {msg::kClearFineTune, 0, 0, H::patternAction<&Pattern::clearFineTune>},
    {msg::kRandomFineTime, 0, 0, H::patternAction<&Pattern::randomizeFineTime>},
    {msg::kClearFineTime, 0, 0, H::patternAction<&Pattern::clearFineTime>},
    {msg::kRandomPan, 0, 0, H::patternAction<&Pattern::randomizePan>},
    {msg::kClearPan, 0, 0, H::patternAction<&Pattern::clearPan>},
    {msg::kRandomNote, 0, 0, H::randomNotes},
    {msg::kClearNote, 0, 0, H::patternAction<&Pattern::clearNotes>},
    {msg::kRandomSlide, 0, 0, H::patternAction<&Pattern::randomizeSlides>},
    {msg::kClearSlide, 0, 0, H::patternAction<&Pattern::clearSlides>},
    {msg::kRandomAccent, 0, 0, H::patternAction<&Pattern::randomizeAccents>},
    {msg::kClearAccent, 0, 0, H::patternAction<&Pattern::clearAccents>},
    {msg::kRandomOctave, 0, 0, H::patternAction<&Pattern::randomizeOctaves>},
    {msg::kClearOctave, 0, 0, H::patternAction<&Pattern::foldOctaves>},
    {msg::kRandomStep, 0, 0, H::patternAction<&Pattern::randomizeSteps>},
    {msg::kClearStep, 0, 0, H::patternAction<&Pattern::clearSteps>},
};
// ...then the first of these.
const Route kFloatRoutes[] = {
    {msg::kPlay, 0, 0, H::queued<K::Play>},
    {msg::kStop, 0, 0, H::queued<K::Stop>},
    {msg::kSetWaveform, 0, 0, H::queuedUnit<K::SetWaveform>},
    {msg::kGetWaveform, 0, 0, H::getWaveform},
    {msg::kSetPresonus, 0, 0, H::setPresonus},
    {msg::kSeqInterpolate, 0, 0, H::queuedUnit<K::SetLaneInterpolation>},
};

// "IntMessage": the first of these...
const Route kIntRoutes[] = {
    {msg::kSetRandomFlags, 0, 0, H::setRandomFlags},
    {msg::kGetRandomFlags, 0, 0, H::getRandomFlags},
    {msg::kClear, 0, 0, H::clearPattern},
    {msg::kClearParam, 0, 0, H::patternCommand<H::resetParameters>},
    {msg::kClearAutom, 0, 0, H::patternCommand<H::clearLanes>},
    {msg::kCopy, 0, 0, H::copyPattern},
    {msg::kPaste, 0, 0, H::pastePattern},
    {msg::kRandom, 0, 0, H::patternCommand<H::requestRandom>},
    {msg::kClearAll, 0, 0, H::held<H::clearAll>},
    {msg::kRandomAll, 0, 0, H::held<H::randomAll>},
    {msg::kTransposeDown, 0, 0, H::queued<K::TransposeDown>},
    {msg::kTransposeUp, 0, 0, H::queued<K::TransposeUp>},
    {msg::kShiftLeft, 0, 0, H::shift<K::ShiftLeft, 0>},
    {msg::kShiftRight, 0, 0, H::shift<K::ShiftRight, 0>},
    {msg::kShiftSlideLeft, 0, 0, H::shift<K::ShiftLeft, 1>},
    {msg::kShiftSlideRight, 0, 0, H::shift<K::ShiftRight, 1>},
    {msg::kShiftAccentLeft, 0, 0, H::shift<K::ShiftLeft, 2>},
    {msg::kShiftAccentRight, 0, 0, H::shift<K::ShiftRight, 2>},
    {msg::kShiftNoteLeft, 0, 0, H::shift<K::ShiftLeft, 3>},
    {msg::kShiftNoteRight, 0, 0, H::shift<K::ShiftRight, 3>},
};
// ...else every one of these present...
const Route kIntEachRoutes[] = {
    {msg::kSaveCurrentPresetIndex, 0, 0, H::savePresetIndex},
    {msg::kGetCurrentPresetIndex, 0, 0, H::getPresetIndex},
    {msg::kClearCurrentAutomation, 0, 0, H::queued<K::ClearSelectedLane>},
    {msg::kClearAutomation, 0, 0, H::queuedBelow<K::ClearLane, SynthEngine::kNumLanes>},
    {msg::kClearAllAutomation, 0, 0, H::queued<K::ClearAllLanes>},
    {msg::kSetSeqSpeed, 0, 0, H::queuedBelow<K::SetLaneSpeed, 65>},
    {msg::kBeginEdit, 0, 0, H::queuedBelow<K::BeginParameterEdit, kNumParams>},
    {msg::kEndEdit, 0, 0, H::queuedBelow<K::EndParameterEdit, kNumParams>},
    {msg::kRandomNextPattern, 0, 0, H::held<H::randomNext>},
    {msg::kRandomLogo, 0, 0, H::held<H::randomSound>},
    {msg::kGetPatternName, 0, 0, H::getPatternName},
    {msg::kRefreshTempo, 0, 0, H::refreshTempo},
};
// ...and then this one, or the base.
const Route kIntLastRoutes[] = {
    {msg::kGetSkinName, 0, 0, H::getSkinName},
};

// Adds one RoutedKey per route with the message id, the kind and the path flag, in the order of
// the table.
template <size_t N>
void addKeys(std::vector<ProcessorMessages::RoutedKey>& keys, const char* id, AttributeKind kind,
             const Route (&table)[N])
{
    for (const Route& r : table)
        keys.push_back({id, kind, r.key, r.carriesPath});
}

} // namespace

// Lists every key in the order that notify tries the tables, including the key kinds that carry a
// file path.
std::vector<ProcessorMessages::RoutedKey> ProcessorMessages::routedKeys()
{
    std::vector<RoutedKey> keys;
    addKeys(keys, msg::kBinaryMessage, AttributeKind::Binary, kBinaryRoutes);
    addKeys(keys, msg::kFloatMessage, AttributeKind::Float, kPatternActionRoutes);
    addKeys(keys, msg::kFloatMessage, AttributeKind::Float, kFloatRoutes);
    addKeys(keys, msg::kIntMessage, AttributeKind::Int, kIntRoutes);
    addKeys(keys, msg::kIntMessage, AttributeKind::Int, kIntEachRoutes);
    addKeys(keys, msg::kIntMessage, AttributeKind::Int, kIntLastRoutes);
    return keys;
}

tresult ProcessorMessages::base(IMessage* message)
{
    // The qualified call goes to the SDK base directly, so it does not dispatch back into the
    // processor's own notify.
    return processor_.AudioEffect::notify(message);
}

tresult ProcessorMessages::notify(IMessage* message)
{
    // Only allocation failure is turned into a result code; any other exception passes through.
    try {
        IAttributeList* attributes = message->getAttributes();
        const char* id = message->getMessageID();
        // A message with no attributes or no id goes to the base untouched.
        if (!attributes || !id)
            return base(message);
        if (std::strcmp(id, msg::kBinaryMessage) == 0)
            return handleBinary(attributes, message);
        if (std::strcmp(id, msg::kImportBank) == 0 || std::strcmp(id, msg::kStringMessage) == 0) {
            // Both ids read a path. ImportBank reads the attribute named after itself, and the
            // string message reads the kImportNksf attribute.
            const bool bank = std::strcmp(id, msg::kImportBank) == 0;
            std::string path;
            if (readPathAttribute(attributes, bank ? msg::kImportBank : msg::kImportNksf, path)) {
                // A cut or empty path is never opened.
                const bool ok =
                    !path.empty() && (bank ? processor_.importBankFile(path) : processor_.importNksfFile(path));
                return ok ? kResultOk : kResultFalse;
            }
            // An absent attribute, a cut one or a broken one leaves the message to the base rather
            // than refusing it here.
            return base(message);
        }
        if (std::strcmp(id, msg::kFloatMessage) == 0)
            return handleFloat(attributes);
        if (std::strcmp(id, msg::kIntMessage) == 0)
            return handleInt(attributes, message);
        return base(message);
    } catch (const std::bad_alloc&) {
        return Steinberg::kOutOfMemory;
    }
}

tresult ProcessorMessages::handleBinary(IAttributeList* a, IMessage* message)
{
    RouteResult result = RouteResult::Unhandled;
    // The base answers when no route matched and when a handler asked for it.
    if (!routeFirst(a, AttributeKind::Binary, kBinaryRoutes, *this, result) || result == RouteResult::Unhandled)
        return base(message);
    return toResult(result);
}

tresult ProcessorMessages::handleFloat(IAttributeList* a)
{
    // Every pattern action present runs first, before any transport route in the same message is
    // looked at.
    const tresult actions =
        routeEvery(a, AttributeKind::Float, kPatternActionRoutes, *this) > 0 ? kResultOk : kResultFalse;
    RouteResult result = RouteResult::Ok;
    // A matching transport route answers Ok and skips the Raise below, even when pattern actions
    // ran too.
    if (routeFirst(a, AttributeKind::Float, kFloatRoutes, *this, result))
        return kResultOk;
    // The display follows a pattern action at the next tick.
    processor_.postCommand(EngineCommandKind::Raise, kTimerPatternData);
    return actions;
}

tresult ProcessorMessages::handleInt(IAttributeList* a, IMessage* message)
{
    RouteResult result = RouteResult::Ok;
    // The first matching route ends the message. Otherwise every each-route present runs, and its
    // count is not used.
    if (routeFirst(a, AttributeKind::Int, kIntRoutes, *this, result))
        return kResultOk;
    routeEvery(a, AttributeKind::Int, kIntEachRoutes, *this);
    if (routeFirst(a, AttributeKind::Int, kIntLastRoutes, *this, result))
        return kResultOk;
    // The base is reached even after some each-routes have already run.
    return base(message);
}

} // namespace r7qx
