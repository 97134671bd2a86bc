#include "plugin/Zundel.h"

#include "dsp/DenormalGuard.h"
#include "engine/SynthEngine.h"
#include "plugin/PluginIds.h"

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Steinberg {
namespace Vst {

using r7qx::SynthEngine;

namespace {

constexpr uint32 kTimerMilliseconds = 10;
constexpr double kFallbackTempo = 120.0;

// The float velocity of a host note event as a MIDI velocity: truncated, 0..127 (not finite: 0).
int32 midiVelocity(float velocity)
{
    if (!(velocity > 0.f))
        return 0;
    if (velocity >= 1.f)
        return 127;
    return static_cast<int32>(velocity * 127.f);
}

bool noteAndChannelInRange(int32 pitch, int32 channel)
{
    return pitch >= 0 && pitch <= 127 && channel >= 0 && channel <= 15;
}

// The channels of the first bus of a list, when it can be used: 1 or more channels, every
// pointer present; 0 otherwise.
int32 usableChannels(const AudioBusBuffers* buses, int32 busCount)
{
    if (busCount < 1 || !buses)
        return 0;
    const AudioBusBuffers& bus = buses[0];
    if (bus.numChannels < 1 || !bus.channelBuffers32)
        return 0;
    for (int32 c = 0; c < bus.numChannels; ++c)
        if (!bus.channelBuffers32[c])
            return 0;
    return bus.numChannels;
}

int32 usableOutputChannels(const ProcessData& data)
{
    return usableChannels(data.outputs, data.numOutputs);
}

int32 usableInputChannels(const ProcessData& data)
{
    return usableChannels(data.inputs, data.numInputs);
}

void silence(ProcessData& data)
{
    const int32 channels = usableOutputChannels(data);
    if (channels == 0 || data.numSamples <= 0 || data.symbolicSampleSize != kSample32)
        return;
    for (int32 c = 0; c < channels; ++c)
        std::memset(data.outputs[0].channelBuffers32[c], 0, sizeof(float) * static_cast<size_t>(data.numSamples));
    data.outputs[0].silenceFlags = channels >= 64 ? ~uint64(0) : (uint64(1) << channels) - 1;
}

} // namespace

Zundel::Zundel()
{
    setControllerClass(kControllerUID);
    for (int32 id = 0; id < r7qx::kNumParams; ++id)
        hostWritable[id] = r7qx::hostMayWrite(id);
    uiEngine = audioEngine = new SynthEngine;
    editGate.setQueuedEdits(&Zundel::drainCommands, this);
}

Zundel::~Zundel()
{
    stopTimer();
    settleEngines();
    delete uiEngine;
    uiEngine = audioEngine = nullptr;
}

FUnknown* Zundel::createInstance(void* /*context*/)
{
    return static_cast<IAudioProcessor*>(new Zundel);
}

tresult PLUGIN_API Zundel::receiveText(const char8* /*text*/)
{
    return kResultOk;
}

tresult PLUGIN_API Zundel::initialize(FUnknown* context)
{
    MainThreadGate::Scope gate;
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk)
        return result;

    addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventInput(STR16("MIDI In"), 16, kMain, BusInfo::kDefaultActive);
    addEventOutput(STR16("MIDI Out Zundel"), 16, kMain, BusInfo::kDefaultActive);
    // Only now, with the host's run loop announced: a timer started earlier ticks on the
    // fallback thread meanwhile, and a host that offers a run loop must never see that.
    if (!timer)
        timer = Timer::create(this, kTimerMilliseconds);
    return kResultOk;
}

void Zundel::stopTimer()
{
    if (timer) {
        timer->stop();
        timer->release();
        timer = nullptr;
    }
}

tresult PLUGIN_API Zundel::terminate()
{
    MainThreadGate::Scope gate;
    stopTimer();
    return AudioEffect::terminate();
}

tresult PLUGIN_API Zundel::setActive(TBool state)
{
    MainThreadGate::Scope gate;
    active = false;
    editGate.setProcessing(false);
    settleEngines();
    if (!state) {
        heldNoteChannelMask.clear();
        editGate.runExclusive([this] { uiEngine->clearRandomisePending(); });
    } else {
        const int32 maxBlock = processSetup.maxSamplesPerBlock;
        const double rate = processSetup.sampleRate;
        editGate.runExclusive([&] { uiEngine->prepare(maxBlock, rate); });
        editGate.setProcessing(true, maxBlock, rate);
    }
    active = state != 0;
    return kResultOk;
}

tresult PLUGIN_API Zundel::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                              int32 numOuts)
{
    MainThreadGate::Scope gate;
    if (numIns != 0 || numOuts != 1 || !outputs || outputs[0] == SpeakerArr::kEmpty)
        return kResultFalse;
    if (outputs[0] == SpeakerArr::kStereo)
        return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    if (SpeakerArr::getChannelCount(outputs[0]) != 1)
        return kResultFalse;
    AudioBus* bus = getAudioOutput(0);
    if (!bus)
        return kResultFalse;
    if (bus->getArrangement() == outputs[0])
        return kResultOk;
    removeAudioBusses();
    addAudioOutput(STR16("Mono Out"), outputs[0], kMain, BusInfo::kDefaultActive);
    return kResultOk;
}

tresult PLUGIN_API Zundel::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Zundel::setupProcessing(ProcessSetup& setup)
{
    MainThreadGate::Scope gate;
    processSetup.processMode = setup.processMode;
    processSetup.maxSamplesPerBlock = setup.maxSamplesPerBlock;
    processSetup.sampleRate = setup.sampleRate;
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup.symbolicSampleSize = setup.symbolicSampleSize;
    return kResultOk;
}

uint32 PLUGIN_API Zundel::getProcessContextRequirements()
{
    processContextRequirements.needSystemTime()
        .needContinousTimeSamples()
        .needProjectTimeMusic()
        .needBarPositionMusic()
        .needCycleMusic()
        .needSamplesToNextClock()
        .needTempo()
        .needTimeSignature()
        .needChord()
        .needFrameRate()
        .needTransportState();
    return processContextRequirements.flags;
}

//------------------------------------------------------------------------
// The engine hand-over, main thread side
//------------------------------------------------------------------------

void Zundel::publishEngine(SynthEngine* engine)
{
    MainThreadGate::Scope gate;
    if (!engine)
        return;
    // Queued commands name the engine they were made for; they land before it is replaced.
    if (!engineCommands.empty())
        editGate.run([] {});
    // Every edit made so far has landed (each `run` returns when done); from now on they go to
    // the new engine, which the audio thread only reaches after them.
    uiEngine = engine;
    SynthEngine* neverTaken = pendingEngine.exchange(engine, std::memory_order_acq_rel);
    if (neverTaken && neverTaken != engine)
        delete neverTaken;
    if (!active)
        settleEngines();
}

void Zundel::settleEngines()
{
    MainThreadGate::Scope gate;
    editGate.runExclusive([this] {
        SynthEngine* const candidates[] = {pendingEngine.exchange(nullptr), retiredEngine.exchange(nullptr),
                                           audioEngine, fadingEngine};
        for (size_t i = 0; i < 4; ++i) {
            SynthEngine* e = candidates[i];
            if (!e || e == uiEngine || std::find(candidates, candidates + i, e) != candidates + i)
                continue;
            delete e;
        }
        audioEngine = uiEngine;
        fadingEngine = nullptr;
        retriggerHeldNotes = false;
    });
}

bool Zundel::collectRetiredEngine()
{
    SynthEngine* retired = retiredEngine.exchange(nullptr, std::memory_order_acq_rel);
    delete retired;
    return retired != nullptr;
}

void Zundel::onTimer(Timer* /*timer*/)
{
    MainThreadGate::Scope gate;
    collectRetiredEngine();
    // Imported wavetables that a later import or selection replaced are freed here, once no
    // block can still be reading them.
    uiEngine->releaseRetiredWavetables();
    // Work that parameter changes on the audio thread handed over (C library generator, table
    // builds) runs here, with the engine held in a gap between two blocks. A host cannot cause
    // it: the one id whose work is handed over ("RandomCustom") is not taken from its queues.
    if (uiEngine->pendingWork() != 0)
        editEngineExclusive([](SynthEngine& e) { e.runMainThreadWork(); });
    // No block will publish the report (processing is off, the host has stopped calling
    // process, or this is the thread that renders): gather it here. Nothing renders meanwhile,
    // so holding the engine costs no block.
    if (mainMayHoldEngine())
        editGate.runExclusiveNow([this] { report.gather(*uiEngine); });
    report.sendToController(*uiEngine);
}

//------------------------------------------------------------------------
// The block cycle, audio thread
//------------------------------------------------------------------------

void Zundel::pickUpPendingEngine()
{
    if (fadingEngine || retiredEngine.load(std::memory_order_acquire))
        return;
    SynthEngine* incoming = pendingEngine.exchange(nullptr, std::memory_order_acq_rel);
    if (!incoming)
        return;
    fadingEngine = audioEngine;
    audioEngine = incoming;
    crossfadePosition = 0;
    const double samples = processSetup.sampleRate * kCrossfadeSeconds;
    crossfadeLength = samples >= 1.0 && samples < 1e9 ? static_cast<int32>(samples) : 1;
    retriggerHeldNotes = true;
    releaseOutgoingMidi = true;
}

void Zundel::updateTransport(const ProcessContext& c)
{
    r7qx::HostTransport t = audioEngine->blockSetup().transport;
    const uint32 s = c.state;
    t.playing = (s & ProcessContext::kPlaying) != 0;
    t.received = true;
    t.cycleActive = (s & ProcessContext::kCycleActive) != 0;
    t.projectTimeMusicValid = (s & ProcessContext::kProjectTimeMusicValid) != 0;
    t.barPositionValid = (s & ProcessContext::kBarPositionValid) != 0;
    // A tempo of 0, below 0 or not finite counts as none.
    const bool tempoUsable = (s & ProcessContext::kTempoValid) && std::isfinite(c.tempo) && c.tempo > 0.0;
    t.tempoValid = tempoUsable;
    t.tempo = tempoUsable ? c.tempo : kFallbackTempo;
    t.timeSigNumerator = c.timeSigNumerator;
    t.timeSigDenominator = c.timeSigDenominator;
    t.projectTimeSamples = c.projectTimeSamples;
    t.continuousTimeSamples = c.continousTimeSamples;
    t.systemTime = c.systemTime;
    t.barPositionMusic = t.barPositionValid && std::isfinite(c.barPositionMusic) ? c.barPositionMusic : 0.0;
    t.projectTimeMusic = t.projectTimeMusicValid && std::isfinite(c.projectTimeMusic) ? c.projectTimeMusic : 0.0;
    t.sampleRate = c.sampleRate;
    t.samplesPerBeat = c.sampleRate * 60.0 / t.tempo;
    t.cycleStartMusic = c.cycleStartMusic;
    t.cycleEndMusic = c.cycleEndMusic;
    audioEngine->setTransport(t);
}

// A block longer than the engine's block size renders in parts; each later part sees the
// transport where the host would have reported it.
void Zundel::advanceTransport(int32 frames)
{
    r7qx::HostTransport t = audioEngine->blockSetup().transport;
    t.continuousTimeSamples += frames;
    if (t.playing) {
        t.projectTimeSamples += frames;
        if (t.projectTimeMusicValid && t.samplesPerBeat > 0.0 && std::isfinite(t.samplesPerBeat))
            t.projectTimeMusic += frames / t.samplesPerBeat;
    }
    audioEngine->setTransport(t);
}

void Zundel::applyHostParameter(ParamID id, ParamValue value)
{
    if (id >= static_cast<ParamID>(r7qx::kNumParams) || !hostWritable[id])
        return;
    audioEngine->setParameter(static_cast<int>(id), 0, value);
    noteLinkedChange(static_cast<int32>(id), value);
    if (id == static_cast<ParamID>(r7qx::pid::PitchBend))
        audioEngine->setPitchBend(value);
}

void Zundel::noteLinkedChange(int32 id, ParamValue written)
{
    const r7qx::ParamId linked = r7qx::linkedParam(id);
    if (linked >= 0) {
        linkedInBlock[linked] = true;
        linkedInBlockAny = true;
    }
    const float kept = audioEngine->parameterValues()[id];
    if (kept != static_cast<float>(r7qx::normalisedValue(static_cast<r7qx::ParamId>(id), written))) {
        linkedInBlock[id] = true;
        linkedInBlockAny = true;
    }
}

void Zundel::reportLinkedChanges(IParameterChanges* outputChanges, int32 offset)
{
    if (!linkedInBlockAny)
        return;
    linkedInBlockAny = false;
    const float* values = audioEngine->parameterValues();
    for (int32 id = 0; id < r7qx::kNumParams; ++id) {
        if (!linkedInBlock[id])
            continue;
        linkedInBlock[id] = false;
        report.noteLinkedChange(id);
        if (!outputChanges)
            continue;
        int32 index = 0;
        if (IParamValueQueue* queue = outputChanges->addParameterData(static_cast<ParamID>(id), index))
            queue->addPoint(offset, static_cast<ParamValue>(values[id]), index);
    }
}

// A block that renders nothing: the last point of every queue.
void Zundel::applyParameterChanges(IParameterChanges* changes)
{
    if (!changes)
        return;
    const int32 count = changes->getParameterCount();
    for (int32 q = 0; q < count; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue)
            continue;
        applyLastPoint(queue);
    }
}

void Zundel::applyLastPoint(IParamValueQueue* queue)
{
    const int32 points = queue->getPointCount();
    int32 offset = 0;
    ParamValue value = 0.0;
    if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultTrue)
        applyHostParameter(queue->getParameterId(), value);
}

// Offsets before the block act at its first sample. A point at or past the block's end is the
// value for the sample after it (Ardour sends the end of every automation ramp at numSamples):
// it acts when called with `at` == blockLength, after the block's last part, so nothing the
// block renders or sends moves to its last sample.
int32 Zundel::applyParameterPoints(IParameterChanges* changes, int32 at, int32 blockLength)
{
    if (!changes)
        return blockLength;
    int32 next = blockLength;
    const int32 count = changes->getParameterCount();
    for (int32 q = 0; q < count; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue)
            continue;
        const int32 points = queue->getPointCount();
        if (q >= kPointQueues) {
            // Beyond the queues read point by point: the last point, at the block's start.
            if (at == 0)
                applyLastPoint(queue);
            continue;
        }
        if (at == 0)
            pointRead[q] = 0;
        int32& read = pointRead[q];
        while (read < points) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(read, offset, value) != kResultTrue) {
                ++read;
                continue;
            }
            offset = std::clamp(offset, 0, blockLength);
            if (offset > at) {
                next = std::min(next, offset);
                break;
            }
            ++read;
            applyHostParameter(queue->getParameterId(), value);
        }
    }
    return next;
}

void Zundel::retriggerHeldKeys()
{
    retriggerHeldNotes = false;
    if (!fadingEngine)
        return;
    const SynthEngine& from = *fadingEngine;
    audioEngine->setPresonusHost(from.presonusHost());
    // The held keys in the order they were pressed (ascending age, equal ages by note).
    const r7qx::MonoVoice& keys = from.monoVoice();
    int held[128];
    const int count = keys.heldKeysInPressOrder(held);
    for (int i = 0; i < count; ++i)
        audioEngine->noteOn(held[i], keys.heldVelocity(held[i]), 0);
}

void Zundel::drainUiMidiRing()
{
    SynthEngine& e = *audioEngine;
    uiMidiRing.drain([&](int note, int velocity) { e.noteOn(note, velocity, 0); },
                     [&](int note) { e.noteOff(note, 0, 0); },
                     [&] {
                         for (int n = 0; n < 128; ++n)
                             e.noteOff(n, 0, 0);
                     });
}

// Host notes whose offset falls into [from, to) of the block, offsets relative to `from`.
// Offsets before the block go to its first part, offsets past its end to its last.
void Zundel::feedHostNotes(IEventList* events, int32 from, int32 to, int32 blockLength)
{
    if (!events)
        return;
    SynthEngine& e = *audioEngine;
    const int32 count = events->getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event ev{};
        if (events->getEvent(i, ev) != kResultOk)
            continue;
        if (ev.type != Event::kNoteOnEvent && ev.type != Event::kNoteOffEvent)
            continue;
        const int32 at = std::clamp(ev.sampleOffset, 0, std::max(0, blockLength - 1));
        if (at < from || at >= to)
            continue;
        if (ev.type == Event::kNoteOnEvent) {
            const int32 velocity = midiVelocity(ev.noteOn.velocity);
            if (noteAndChannelInRange(ev.noteOn.pitch, ev.noteOn.channel)) {
                if (velocity >= 1)
                    heldNoteChannelMask.press(ev.noteOn.pitch, ev.noteOn.channel);
                else
                    heldNoteChannelMask.release(ev.noteOn.pitch, ev.noteOn.channel);
            }
            e.noteOn(ev.noteOn.pitch, velocity, at - from);
        } else {
            const int32 velocity = midiVelocity(ev.noteOff.velocity);
            heldNoteChannelMask.release(ev.noteOff.pitch, ev.noteOff.channel);
            e.noteOff(ev.noteOff.pitch, velocity, at - from);
        }
    }
}

void Zundel::renderOutgoingEngine(float** out, int32 channels, int32 frames)
{
    if (!fadingEngine || frames < 1 || channels < 1 || channels > 2)
        return;
    SynthEngine& old = *fadingEngine;
    old.setTransport(audioEngine->blockSetup().transport);
    old.setOutputChannels(channels);
    old.resetNoteEventRing();
    old.closeNoteEventRings();
    const int32 capacity = old.renderCapacity();
    const int32 chunkMax = capacity > 0 ? std::min(capacity, kCrossfadeChunk) : kCrossfadeChunk;
    float* scratch[2] = {crossfadeScratch[0], crossfadeScratch[1]};
    int32 offset = 0;
    while (offset < frames && crossfadePosition < crossfadeLength) {
        const int32 chunk = std::min({crossfadeLength - crossfadePosition, frames - offset, chunkMax});
        old.process(nullptr, scratch, chunk);
        for (int32 i = 0; i < chunk; ++i) {
            ++crossfadePosition;
            const float t = static_cast<float>(crossfadePosition) / static_cast<float>(crossfadeLength);
            for (int32 c = 0; c < channels; ++c)
                out[c][offset + i] = out[c][offset + i] * t + scratch[c][i] * (1.f - t);
        }
        offset += chunk;
    }
    // The outgoing engine's notes never reach the MIDI output; the notes it had sent are
    // released when it is handed over.
    old.discardMidiOut();
    if (crossfadePosition >= crossfadeLength) {
        retiredEngine.store(fadingEngine, std::memory_order_release);
        fadingEngine = nullptr;
    }
}

void Zundel::sendMidiOut(IEventList* events, int32 offsetBase, int32 lastFrame)
{
    SynthEngine& e = *audioEngine;
    e.releaseRequestedMidiOutNotes();
    if (!events) {
        // Nothing reaches the host this time: notes starting now are dropped, and the note-offs
        // of notes it holds go out at the start of the next block that has an event list.
        const int transpose = e.midiOutTranspose();
        e.keepMidiOut([&](r7qx::MidiOutEvent& m) {
            if (m.status() != r7qx::kMidiStatusNoteOff || !midiOutSounding[m.outputNote(transpose)])
                return false;
            m.sampleOffset = 0;
            return true;
        });
        return;
    }
    // Hosts take a block's events in time order only.
    e.orderMidiOutQueue();

    auto send = [&](bool on, int32 pitch, int32 velocity, int32 offset) {
        Event ev{};
        ev.busIndex = 0;
        ev.sampleOffset = offset;
        ev.ppqPosition = 0;
        ev.flags = 0;
        if (on) {
            ev.type = Event::kNoteOnEvent;
            ev.noteOn.channel = 0;
            ev.noteOn.pitch = static_cast<int16>(pitch);
            ev.noteOn.noteId = pitch;
            ev.noteOn.velocity = static_cast<float>(velocity / 127.0);
            ev.noteOn.tuning = 0.f;
            ev.noteOn.length = 0;
        } else {
            ev.type = Event::kNoteOffEvent;
            ev.noteOff.channel = 0;
            ev.noteOff.pitch = static_cast<int16>(pitch);
            ev.noteOff.noteId = pitch;
            ev.noteOff.velocity = static_cast<float>(velocity / 127.0);
            ev.noteOff.tuning = 0.f;
        }
        return events->addEvent(ev) == kResultOk;
    };
    auto release = [&](int32 pitch, int32 offset) {
        if (send(false, pitch, r7qx::kMidiOutNoteOffVelocity, offset)) {
            midiOutSounding[pitch] = false;
            midiOutOffPending[pitch] = false;
        } else
            midiOutOffPending[pitch] = true;
    };

    // Note-offs the host refused before, and the notes of an engine just handed over.
    for (int32 p = 0; p < 128; ++p)
        if (midiOutOffPending[p] || (releaseOutgoingMidi && midiOutSounding[p]))
            release(p, offsetBase);
    releaseOutgoingMidi = false;

    const int transpose = e.midiOutTranspose();
    e.drainMidiOut([&](const r7qx::MidiOutEvent& m) {
        const int32 pitch = m.outputNote(transpose);
        const int32 offset = offsetBase + static_cast<int32>(std::clamp<int64>(m.sampleOffset, 0, lastFrame));
        if (m.status() == r7qx::kMidiStatusNoteOn) {
            if (send(true, pitch, m.velocity(), offset))
                midiOutSounding[pitch] = true;
        } else if (m.status() == r7qx::kMidiStatusNoteOff) {
            // One note-off per note-on: a pitch already released is not released again.
            if (!midiOutSounding[pitch])
                return;
            if (send(false, pitch, r7qx::kMidiOutNoteOffVelocity, offset)) {
                midiOutSounding[pitch] = false;
                midiOutOffPending[pitch] = false;
            } else if (midiOutSounding[pitch])
                midiOutOffPending[pitch] = true;
        }
    });

    // A note-off that the engine's full queue refused: release every note still sounding on the
    // output that no note of the engine holds.
    if (e.takeMidiOutOverflow()) {
        bool held[128] = {};
        for (int n = 0; n < 128; ++n)
            if (e.feed().midiNoteSounding(n))
                held[std::clamp(n + transpose, 0, 127)] = true;
        for (int32 p = 0; p < 128; ++p)
            if (midiOutSounding[p] && !held[p])
                release(p, offsetBase + lastFrame);
    }
}

// A block that found the engine held by the main thread: keep its parameter values and notes
// for the next block, so no note-off and no automation point is lost.
void Zundel::holdBlockInput(ProcessData& data)
{
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 count = changes->getParameterCount();
        for (int32 q = 0; q < count; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue || queue->getPointCount() < 1)
                continue;
            int32 offset = 0;
            ParamValue value = 0.0;
            const ParamID id = queue->getParameterId();
            if (id >= static_cast<ParamID>(r7qx::kNumParams) || !hostWritable[id] ||
                queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultTrue)
                continue;
            heldParamValue[id] = static_cast<float>(value);
            heldParamSet[id] = true;
            heldInputPending = true;
        }
    }
    if (IEventList* events = data.inputEvents) {
        const int32 count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event ev{};
            if (events->getEvent(i, ev) != kResultOk)
                continue;
            if (ev.type == Event::kNoteOnEvent && noteAndChannelInRange(ev.noteOn.pitch, ev.noteOn.channel)) {
                const int32 velocity = midiVelocity(ev.noteOn.velocity);
                if (velocity >= 1)
                    heldNoteChannelMask.press(ev.noteOn.pitch, ev.noteOn.channel);
                else
                    heldNoteChannelMask.release(ev.noteOn.pitch, ev.noteOn.channel);
                heldNoteEvent[ev.noteOn.pitch] = velocity >= 1 ? 1 : 2;
                heldNoteVelocity[ev.noteOn.pitch] = static_cast<int8>(velocity);
                heldInputPending = true;
            } else if (ev.type == Event::kNoteOffEvent && noteAndChannelInRange(ev.noteOff.pitch, ev.noteOff.channel)) {
                heldNoteChannelMask.release(ev.noteOff.pitch, ev.noteOff.channel);
                heldNoteEvent[ev.noteOff.pitch] = 2;
                heldInputPending = true;
            }
        }
    }
}

void Zundel::applyHeldBlockInput()
{
    if (!heldInputPending)
        return;
    heldInputPending = false;
    for (int32 id = 0; id < r7qx::kNumParams; ++id)
        if (heldParamSet[id]) {
            heldParamSet[id] = false;
            audioEngine->setParameter(id, 0, heldParamValue[id]);
            noteLinkedChange(id, heldParamValue[id]);
            if (id == r7qx::pid::PitchBend)
                audioEngine->setPitchBend(heldParamValue[id]);
        }
    for (int32 n = 0; n < 128; ++n) {
        if (heldNoteEvent[n] == 1)
            audioEngine->noteOn(n, heldNoteVelocity[n], 0);
        else if (heldNoteEvent[n] == 2)
            audioEngine->noteOff(n, 0, 0);
        heldNoteEvent[n] = 0;
    }
}

tresult PLUGIN_API Zundel::process(ProcessData& data)
{
    r7qx::DenormalGuard denormals;
    if (!editGate.beginBlock()) {
        holdBlockInput(data);
        silence(data);
        return kResultOk;
    }
    // Whatever way the block ends: publish what the timer reports, then let the main thread in.
    struct BlockEnd {
        Zundel& processor;
        ~BlockEnd()
        {
            processor.report.publish(*processor.audioEngine);
            processor.editGate.endBlock();
        }
    } blockEnd{*this};

    pickUpPendingEngine();
    SynthEngine& engine = *audioEngine;
    engine.markAudioThread();
    if (fadingEngine)
        fadingEngine->markAudioThread();

    if (data.processContext)
        updateTransport(*data.processContext);

    const int32 total = std::max(0, data.numSamples);
    const int32 channels = usableOutputChannels(data);
    const bool render = channels > 0 && data.symbolicSampleSize == kSample32 && total > 0;

    // The parameters and notes of the whole block, for a call that renders nothing.
    if (!render) {
        engine.resetNoteEventRing();
        // What a block held by the main thread left comes before this block's own values.
        applyHeldBlockInput();
        applyParameterChanges(data.inputParameterChanges);
        reportLinkedChanges(data.outputParameterChanges, 0);
        if (retriggerHeldNotes)
            retriggerHeldKeys();
        drainUiMidiRing();
        feedHostNotes(data.inputEvents, 0, std::max(total, 1), std::max(total, 1));
        engine.closeNoteEventRings();
        if (data.numOutputs < 1 || channels == 0)
            return kResultOk;
        sendMidiOut(data.outputEvents, 0, std::max(0, total - 1));
        return kResultOk;
    }

    AudioBusBuffers& bus = data.outputs[0];
    bus.silenceFlags = 0;
    const int32 engineChannels = std::min(channels, 2);
    engine.setOutputChannels(engineChannels);
    const int32 inputChannels = usableInputChannels(data);
    // Channels beyond the engine's two carry silence.
    for (int32 c = engineChannels; c < channels; ++c)
        std::memset(bus.channelBuffers32[c], 0, sizeof(float) * static_cast<size_t>(total));

    // Parts of at most what the engine was prepared for (an unprepared engine renders silence),
    // from one parameter point to the next: each point acts at its own sample, so automation
    // sounds the same whatever the host's block size.
    const int32 capacity = engine.renderCapacity();
    const int32 chunkMax = capacity > 0 ? capacity : total;
    int32 previousFrames = 0;
    for (int32 start = 0; start < total;) {
        if (start > 0 && data.processContext)
            advanceTransport(previousFrames);

        engine.resetNoteEventRing();
        // What a block held by the main thread left comes before this block's own points.
        if (start == 0)
            applyHeldBlockInput();
        const int32 nextPoint = applyParameterPoints(data.inputParameterChanges, start, total);
        reportLinkedChanges(data.outputParameterChanges, start);
        const int32 frames = std::min({chunkMax, total - start, nextPoint - start});
        previousFrames = frames;

        if (start == 0) {
            if (retriggerHeldNotes)
                retriggerHeldKeys();
            drainUiMidiRing();
        }
        feedHostNotes(data.inputEvents, start, start + frames, total);
        engine.closeNoteEventRings();

        float* out[2] = {bus.channelBuffers32[0] + start,
                         engineChannels > 1 ? bus.channelBuffers32[1] + start : nullptr};
        float* in[2] = {nullptr, nullptr};
        float** input = nullptr;
        if (inputChannels > 0) {
            in[0] = data.inputs[0].channelBuffers32[0] + start;
            in[1] = inputChannels > 1 ? data.inputs[0].channelBuffers32[1] + start : in[0];
            input = in;
        }
        engine.process(input, out, frames);
        renderOutgoingEngine(out, engineChannels, frames);
        sendMidiOut(data.outputEvents, start, frames - 1);
        start += frames;
    }
    // Points at the block's end: they hold from the next block on.
    applyParameterPoints(data.inputParameterChanges, total, total);
    reportLinkedChanges(data.outputParameterChanges, total - 1);
    return kResultOk;
}

} // namespace Vst
} // namespace Steinberg
