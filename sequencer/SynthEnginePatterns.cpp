// Pattern edit commands on the live engine. They run on the main thread while
// the audio thread plays the same patterns; every change is a plain store of a
// step field, and the sequencer holds steps by index, so an edit can never
// leave it with a step that does not exist.

#include "engine/SynthEngine.h"

namespace r7qx {

void SynthEngine::copyPattern(int index)
{
    const Pattern* source = index == -1 ? currentPattern() : patternBank->pattern(index);
    if (!source)
        return;
    if (!clipboardPattern)
        clipboardPattern = std::make_unique<Pattern>(Pattern::kMaxSteps);
    clipboardPattern->copyStepsFrom(*source);
}

void SynthEngine::pastePattern(int index)
{
    if (!clipboardPattern)
        return;
    Pattern* target = index == -1 ? currentPattern() : patternBank->pattern(index);
    if (!target)
        return;
    target->pasteFrom(*clipboardPattern);
    if (target == currentPattern())
        forgetStepRequested = true;
}

void SynthEngine::clearPattern(int index)
{
    if (index == -1) {
        clearCurrentPattern();
        return;
    }
    if (Pattern* p = patternBank->pattern(index))
        p->reset();
}

void SynthEngine::clearCurrentPattern()
{
    Pattern* p = currentPattern();
    if (!p)
        return;
    p->reset();
    p->name = PatternBank::defaultName(currentPatternIndex);
    raise(kTimerPatternData);
}

void SynthEngine::clearAllPatterns() { patternBank->clearAll(); }

void SynthEngine::transposePatternUp()
{
    if (Pattern* p = currentPattern()) {
        p->transposeUp();
        raise(kTimerPatternData);
    }
}

void SynthEngine::transposePatternDown()
{
    if (Pattern* p = currentPattern()) {
        p->transposeDown();
        raise(kTimerPatternData);
    }
}

void SynthEngine::shiftPatternLeft(int what)
{
    if (what < Pattern::kShiftWholeStep || what > Pattern::kShiftNote)
        return;
    if (Pattern* p = currentPattern()) {
        p->shiftLeft(what);
        raise(kTimerPatternData);
    }
}

void SynthEngine::shiftPatternRight(int what)
{
    if (what < Pattern::kShiftWholeStep || what > Pattern::kShiftNote)
        return;
    if (Pattern* p = currentPattern()) {
        p->shiftRight(what);
        raise(kTimerPatternData);
    }
}

void SynthEngine::buildReversedPattern()
{
    if (const Pattern* p = currentPattern())
        reversePattern.buildReversedFrom(*p);
}

} // namespace r7qx
