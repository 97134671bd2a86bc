// The parameter store's single entry and the side effect of every id.
//
// setParameter runs on the audio thread (host queues, lane playback) and on the
// main thread (messages, state, randomiser, files). It never allocates. Work that
// is not real-time safe is handed to runMainThreadWork when it arrives on the
// audio thread.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// "SeqSpeed Select" items "/ 4", "/ 2", "/ 1/T", "X 1", "X 1/T", "X 2", "X4" as step-length factors.
constexpr double kSpeedFactors[7] = {4.0, 2.0, 4.0 / 3.0, 1.0, 2.0 / 3.0, 0.5, 0.25};

constexpr double kGrooveBeats = 0.09375;
constexpr int kRandomFlagsReserved = 0x1FE; // bits 1 to 8

// The action of "RandomCustom": nearest(6 v); -1 for a value outside the actions.
int randomiseActionFor(double value)
{
    const double x = 6.0 * value;
    if (!(x > -0.5) || !(x < 6.5))
        return -1;
    return static_cast<int>(std::round(x));
}

} // namespace

int midiOutTransposeFor(float value)
{
    // ceil(48 x value) - 24 semitones, limited to the two octaves either way.
    return truncIndex(std::ceil(48.0 * static_cast<double>(value)), 0, 48) - 24;
}

void SynthEngine::setParameter(int id, int origin, double value)
{
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kNumParams))
        return;
    if (!std::isfinite(value))
        return;

    const double v = normalisedValue(id, value);

    const float s = static_cast<float>(v);
    if (!std::isfinite(s)) // a finite double beyond the float range
        return;

    const float previous = params_.values[id];
    params_.values[id] = s;
    // Ids set together ("Decay" and "ENV II Decay", the legacy sub-octave switch).
    const ParamId linked = linkedParam(id);
    if (linked >= 0)
        params_.values[linked] = static_cast<float>(linkedParamValue(id, v));

    // Snapshots: per-pattern ids into the current pattern's, shared ids into all.
    if (isPerPatternParam(id)) {
        const int p = std::clamp(sequencer_.currentPatternIndex(), 0, kNumPatterns - 1);
        params_.snapshots[p][id] = s;
    } else {
        for (auto& snapshot : params_.snapshots)
            snapshot[id] = s;
    }

    if (origin == 0 && !edit_.applyingState)
        recordIntoLanes(id, v, s);

    dispatchSideEffect(id, s, v, previous);
    markVoiceSettingsChanged();
}

void SynthEngine::recordIntoLanes(int id, double v, float s)
{
    const float prev = params_.lastEdited[id];
    params_.lastEdited[id] = s;
    if (v == static_cast<double>(prev))
        return;
    StepLaneSet* lanes = lanes_.activeLanes();
    if (!lanes)
        return;

    if (edit_.recordLanes) {
        for (int i = 0; i < lanes->count() && i < kNumLanes; ++i) {
            StepLane* lane = lanes->lane(i);
            if (!lane || lane->parameterId != id)
                continue;
            const float laneValue = static_cast<float>(i) / 14.0f;
            if (lanes_.touched(id)) {
                lanes_.setRecording(id, true);
            } else if (!lanes_.recording(id) && laneValue != params_.values[pid::SeqParamSelect]) {
                setParameter(pid::SeqParamSelect, 0, laneValue);
                raise(kTimerLanePosition);
            }
            // The value goes into this parameter's own lane, whichever lane the editor
            // shows: another lane would play this value back on its own parameter.
            const int passed = lane->currentStep();
            if (passed >= 1) {
                lane->setStepValue(passed - 1, v);
                lane->off = false;
            }
            raise(kTimerLaneState);
            lane->active = true;
        }
        return;
    }

    // A manual change of a sequenced parameter switches its lane off.
    if (edit_.applyingOwnChanges)
        return;
    for (int i = 0; i < lanes->count() && i < kNumLanes; ++i) {
        StepLane* lane = lanes->lane(i);
        if (!lane || lane->parameterId != id)
            continue;
        if (!lane->loaded)
            lane->active = false;
        lane->loaded = false;
        raise(kTimerLaneState);
        break;
    }
}

// The side effect of each id. Ids without a case are plain stores that their
// readers take from the parameter store. Cases marked with a unit are completed by that unit.
void SynthEngine::dispatchSideEffect(int id, float s, double v, float previous)
{
    switch (id) {
    // ---- sequencer ----
    case pid::Gate:
        sequencer_.setGate(s);
        break;
    case pid::Groove:
        sequencer_.setGroove(s * kGrooveBeats);
        break;
    case pid::NbStep:
        sequencer_.setPendingLength(truncIndex(64.0 * v, 0, 63) + 1);
        break;
    case pid::PatternTrigger:
        selectPattern(nearestIndex(31.0 * s, 0, kNumPatterns - 1));
        break;
    case pid::SyncType:
        setPlayMode(s);
        if (sequencer_.playMode() == kPlayModeArp && sequencer_.currentPatternIndex() >= 8)
            selectPattern(0);
        break;
    case pid::InternalTempo:
        block_.internalTempo = 260.0 * v + 40.0;
        break;
    case pid::RecordPattern:
        switch (nearestIndex(3.0 * v, 0, 3)) {
        case 0:
            edit_.recordNotes = false;
            edit_.recordLanes = false;
            break;
        case 1:
            edit_.recordLanes = true;
            break;
        case 2:
            edit_.recordNotes = true;
            break;
        default:
            edit_.recordNotes = true;
            edit_.recordLanes = true;
            break;
        }
        break;
    case pid::RandomCustom:
        runRandomiseAction(v);
        break;
    case pid::SeqSpeedSelect: {
        sequencer_.setSpeedFactor(kSpeedFactors[nearestIndex(6.0 * s, 0, 6)]);
        break;
    }

    // ---- main tempo delay ----
    case pid::DelaySync:
        effectsChain.setMainDelaySync(v >= 0.5);
        break;
    case pid::DelayPingPong:
        effectsChain.setMainDelayPingPong(v >= 0.5);
        break;
    case pid::DelayTime:
        effectsChain.setMainDelayTime(s);
        break;
    case pid::DelayVolume:
        effectsChain.setMainDelayVolume(s);
        break;
    case pid::DelayFeedback:
        effectsChain.setMainDelayFeedback(s);
        break;
    case pid::DelayTune:
        effectsChain.setMainDelayTone(s);
        break;

    // ---- distortion ----
    case pid::Disto:
        effectsChain.setDistortionOn(v >= 0.5);
        break;
    case pid::DistoSelect:
        effectsChain.setDistortionType(nearestIndex(7.0 * s, 0, 7));
        break;
    case pid::DistoParam1: // every model's drive; the fuzz takes 0.92 s
        effectsChain.setDistortionDrive(s);
        break;
    case pid::DistoParam2: // every model's second control
        effectsChain.setDistortionSecondControl(s);
        break;

    // ---- note intake ----
    case pid::MidiOutTranspose: {
        const int oldTranspose = midiOutTransposeFor(previous);
        const int newTranspose = midiOutTransposeFor(s);
        if (oldTranspose != newTranspose)
            releaseTransposedMidiOutNotes(oldTranspose, newTranspose);
        break;
    }

    // ---- wavetable ----
    case pid::Waveform2:
        selectWavetable(s); // allocation-free: only hands over a prebuilt mip-map
        break;

    // ---- step lanes ----
    case pid::NoteParamSeq:
    case pid::SeqParamSelect:
    case pid::Step:
        raise(kTimerLaneState);
        break;
    case pid::Recall:
        recallStepLanes(s);
        break;
    case pid::MultiSeqPattern:
        lanes_.playSharedLanes();
        raise(kTimerLaneState);
        break;

    // ---- older effect slots ----
    case pid::Fx1Id:
    case pid::Fx2Id:
    case pid::Fx3Id:
        effectsChain.setSlotEffect(paramInfo(id)->slot, nearestIndex(7.0 * v, 0, 7));
        break;
    case pid::Fx1Bypass:
    case pid::Fx2Bypass:
    case pid::Fx3Bypass: {
        const int slot = paramInfo(id)->slot;
        effectsChain.setSlotBypass(slot, v >= 0.5, nearestIndex(7.0 * params_.values[pid::Fx1Id + slot], 0, 7));
        break;
    }
    case pid::DcOffsetSub:
        effectsChain.setDcOffsetSub(v >= 0.5);
        break;

    // ---- legacy and randomiser flags ----
    case pid::RandomAssign:
        edit_.randomFlags = nearestIndex(2047.0 * v, 0, 2047) & ~kRandomFlagsReserved;
        params_.values[pid::RandomAssign] = static_cast<float>(edit_.randomFlags) / 2047.0f;
        break;

    default:
        // The older slots' effects.
        if (isOlderSlotEffectUnit(paramInfo(id)->unit))
            effectsChain.setSlotParameter(id, s);
        break;
    }
}

void SynthEngine::runRandomiseAction(double value)
{
    const int action = randomiseActionFor(value);
    if (action < 0)
        return;
    if (action == 0) {
        handOver_.randomizeRequested.store(true, std::memory_order_release);
        return;
    }
    // The other actions seed and draw from the C library generator, which locks.
    if (onAudioThread()) {
        handOver_.pendingRandomiseAction.store(action, std::memory_order_relaxed);
        deferToMainThread(kWorkRandomiseAction);
        return;
    }
    runRandomiseActionNow(action);
}

void SynthEngine::runRandomiseActionNow(int action)
{
    Pattern* pattern = currentPattern();
    switch (action) {
    case 1: {
        if (!pattern)
            return;
        std::srand(randomSeedTime() + static_cast<unsigned>(randomiseCounter().load()));
        for (int i = 0; i < pattern->length(); ++i) {
            const float r = static_cast<float>(std::rand()) * 4.656613e-10f;
            pattern->setNote(static_cast<int>(r * 15.0f) + 15, i);
        }
        sequencer_.forgetStep();
        randomiseCounter().fetch_add(1);
        raise(kTimerPatternData);
        break;
    }
    case 2:
        randomiser_.randomizeNotesSlidesAccents(1, -1);
        break;
    case 3:
        randomiser_.randomizeNotesSlidesAccents(2, -1);
        break;
    case 4:
        randomiser_.randomizeParameters(-1);
        break;
    case 5:
        randomiser_.randomizeParameters(-1);
        handOver_.randomizeRequested.store(true, std::memory_order_release);
        break;
    case 6:
        randomiser_.randomizeAllPatterns();
        break;
    default:
        break;
    }
}

uint32_t SynthEngine::runMainThreadWork()
{
    const uint32_t work = handOver_.pendingWork.exchange(0, std::memory_order_acq_rel);
    if (work & kWorkRandomiseAction)
        runRandomiseActionNow(handOver_.pendingRandomiseAction.load(std::memory_order_relaxed));
    return work;
}

} // namespace r7qx
