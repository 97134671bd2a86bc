/*
 * Applies one queued EngineCommand to the engine it names. applyEngineCommand dispatches on the
 * kind: the seven step and pattern-note kinds go through editCurrentStep, which works on the
 * engine's current pattern, and every other kind maps to one SynthEngine call taking a or value. A
 * command with no engine does nothing.
 */
#include "plugin/EngineCommands.h"

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

void editCurrentStep(SynthEngine& e, const EngineCommand& c)
{
    // With no current pattern, the step edit is dropped.
    Pattern* p = e.currentPattern();
    if (!p)
        return;
    // value is narrowed to float once, for the three kinds that take a fractional per-step value.
    const auto fine = static_cast<float>(c.value);
    switch (c.kind) {
    case EngineCommandKind::SetNote:
        // setNote takes the note first: for SetNote, a is the step and b the note, so {a=2, b=48}
        // puts note 48 on step 2.
        p->setNote(c.b, c.a);
        break;
    case EngineCommandKind::SetSlide:
        p->setSlide(c.b, c.a);
        break;
    case EngineCommandKind::SetAccent:
        p->setAccent(c.b, c.a);
        break;
    // For example, {a=3, b=5, value=60} writes note 60 on step 5 only while pattern 3 is current.
    case EngineCommandKind::SetPatternNote:
        // An edit made on a pattern that is no longer the current one is dropped rather than
        // written into the pattern that took its place.
        if (c.a == e.currentPatternIndex())
            p->setNote(static_cast<int>(c.value), c.b);
        break;
    case EngineCommandKind::SetFineTime:
        p->setFineTime(c.a, fine);
        break;
    case EngineCommandKind::SetFineTune:
        p->setFineTune(c.a, fine);
        break;
    case EngineCommandKind::SetPan:
        p->setPan(c.a, fine);
        break;
    // Not reached from applyEngineCommand, which sends only the seven kinds above.
    default:
        break;
    }
}

} // namespace

void applyEngineCommand(const EngineCommand& c)
{
    // A null engine makes the command a no-op.
    if (!c.engine)
        return;
    SynthEngine& e = *c.engine;
    switch (c.kind) {
    case EngineCommandKind::SetNote:
    case EngineCommandKind::SetSlide:
    case EngineCommandKind::SetAccent:
    case EngineCommandKind::SetPatternNote:
    case EngineCommandKind::SetFineTime:
    case EngineCommandKind::SetFineTune:
    case EngineCommandKind::SetPan:
        editCurrentStep(e, c);
        break;
    case EngineCommandKind::SetLaneStepValue:
        e.setLaneStepValue(c.a, c.value);
        break;
    case EngineCommandKind::SetLaneInterpolation:
        e.setLaneInterpolation(static_cast<float>(c.value));
        break;
    case EngineCommandKind::SetLaneSpeed:
        e.setLaneSpeed(c.a);
        break;
    case EngineCommandKind::ClearLane:
        e.clearLane(c.a);
        break;
    case EngineCommandKind::ClearSelectedLane:
        e.clearSelectedLane();
        break;
    case EngineCommandKind::ClearAllLanes:
        e.clearAllLanes();
        break;
    case EngineCommandKind::BeginParameterEdit:
        e.beginParameterEdit(c.a);
        break;
    case EngineCommandKind::EndParameterEdit:
        e.endParameterEdit(c.a);
        break;
    case EngineCommandKind::Play:
        e.startSequencer();
        break;
    case EngineCommandKind::Stop:
        e.stopSequencer();
        break;
    case EngineCommandKind::SetWaveform:
        // The waveform takes the generic parameter path, with 0 as its second argument.
        e.setParameter(pid::Waveform2, 0, c.value);
        break;
    case EngineCommandKind::SetPresonusHost:
        // Any nonzero a counts as true.
        e.setPresonusHost(c.a != 0);
        break;
    case EngineCommandKind::SetRandomFlags:
        e.setRandomFlags(c.a);
        break;
    case EngineCommandKind::Raise:
        // a carries the TimerFlag value as an int.
        e.raise(static_cast<TimerFlag>(c.a));
        break;
    case EngineCommandKind::CopyPattern:
        e.copyPattern(c.a);
        break;
    case EngineCommandKind::PastePattern:
        e.pastePattern(c.a);
        break;
    case EngineCommandKind::ResetPattern:
        // ResetPattern maps to clearPattern on pattern index a.
        e.clearPattern(c.a);
        break;
    case EngineCommandKind::TransposeUp:
        e.transposePatternUp();
        break;
    case EngineCommandKind::TransposeDown:
        e.transposePatternDown();
        break;
    case EngineCommandKind::ShiftLeft:
        e.shiftPatternLeft(c.a);
        break;
    case EngineCommandKind::ShiftRight:
        e.shiftPatternRight(c.a);
        break;
    }
}

} // namespace r7qx
