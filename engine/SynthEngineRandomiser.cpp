// The randomiser: notes from 21 scales or a fixed spread, rests, slides and
// accents by probability, the pattern length from a weighted table, the scale
// itself and a handful of sound parameters.
//
// Main-thread operations draw from the process-wide generator (and the C library
// generator where the no-scale note law asks for it). The deferred randomise of the
// current pattern runs at a block start on the audio thread and draws from the
// engine's own generator only, with fixed-size buffers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// Caps the octave count, so the scale note pool holds at most 5 × 12 = 60 entries.
constexpr int kMaxOctaves = 5;
constexpr int kMaxIntervals = 12;
// A full "RndEmptyProb" makes each step a rest with chance 0.5 at most; 0.6 gives r = 0.3.
constexpr float kRestProbabilityScale = 0.5f;
// Slide and accent chances top out at 0.8 for a full probability parameter.
constexpr float kSlideAccentProbabilityScale = 0.8f;

// Pattern index for -1 (current) or 0..31; -1 when there is none.
int resolvePatternIndex(int index, int current)
{
    if (index == -1)
        return current;
    // Any other index gives -1, which randomizeParametersWith tests before using it as a target.
    return (index >= 0 && index < PatternBank::kPatternCount) ? index : -1;
}

// floor(15 u) + 15, kept in 15..29 when u rounds up to exactly 1.
int spreadNote(float u)
{
    // Example: u = 0.5 gives floor(7.5) = 7, so note 22; u = 1.0 gives 15, clamped to 14, so note
    // 29.
    return std::clamp(static_cast<int>(std::floor(15.0f * u)), 0, 14) + 15;
}

} // namespace

int SynthEngine::randomScaleNumber() const
{
    // The parameter is scaled onto 0..21, and callers treat 0 as "no scale", which selects the
    // fixed-spread note law instead of a scale.
    return nearestIndex(21.0 * static_cast<double>(paramValues[pid::RndScale]), 0, kRandomScaleCount);
}

int SynthEngine::randomStepCount(int target)
{
    const Pattern* p = sequencer_.patterns().pattern(target);
    if (!p)
        return 0;
    // A length waiting for the next block is the one the new notes must fill.
    const int pending = sequencer_.pendingLength();
    // Only the current pattern can have a pending length, and it is used only when it is a valid
    // step count.
    if (target == sequencer_.currentPatternIndex() && pending >= 1 && pending <= Pattern::kMaxSteps)
        return pending;
    return p->length();
}

void SynthEngine::requestRandomize(int index)
{
    // While a deferred randomise is flagged, every request returns here, including one for a
    // specific index.
    if (randomizeRequested.load(std::memory_order_acquire))
        return;
    if (index == -1) {
        // The current pattern is not changed now; the flag leaves the work to runDeferredRandomize
        // at a block start.
        randomizeRequested.store(true, std::memory_order_release);
        return;
    }
    if (!sequencer_.patterns().pattern(index))
        return;
    // Any other existing pattern is randomised at once on the calling thread.
    randomizePattern(index);
}

void SynthEngine::randomizePattern(int index)
{
    RandomDraw draw(sharedRandomEngine(), true);
    randomizePatternWith(index, draw);
}

void SynthEngine::runDeferredRandomize()
{
    // The audio-thread path uses only the engine's own generator, as the deferred randomise
    // requires.
    RandomDraw draw(deferredRandom, false);
    randomizePatternWith(-1, draw);
}

void SynthEngine::randomizePatternWith(int index, RandomDraw& draw)
{
    // Reserved bits are cleared, then the flags are republished as the "RandomAssign" value, flags
    // divided by kRandomFlagsMax.
    randomFlags &= ~kRandomFlagsReservedMask;
    paramValues[pid::RandomAssign] = static_cast<float>(randomFlags) / static_cast<float>(kRandomFlagsMax);
    // Without a current pattern nothing is randomised, even when index names another pattern.
    if (!currentPattern())
        return;

    // Parameters come first, so a newly drawn length is in place before randomStepCount sizes the
    // note loops.
    randomizeParametersWith(index, draw);

    const int scale = randomScaleNumber();
    if (scale != 0) {
        // The scale path handles notes, slides, accents and rests itself; the path below changes
        // only notes and rests.
        randomizePatternWithScaleWith(index, scale, draw);
        return;
    }

    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    Pattern* p = sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int n = randomStepCount(target);
    // The C library generator is seeded only when this draw reports that it uses it.
    if (draw.usesCLibrary())
        seedCLibraryRandomOnce();
    if (randomFlags & kRandomNotes) {
        for (int i = 0; i < n; ++i)
            p->storage(i)->setNote(spreadNote(draw.noteUnit()));
        p->changed = true;
    }
    const double r = kRestProbabilityScale * paramValues[pid::RndEmptyProb];
    // Each step becomes a rest independently; unlike randomizeSlidesAccentsRests, this path can
    // leave every step a rest.
    if (r != 0.0) {
        for (int i = 0; i < n; ++i) {
            if (r > draw.canonical())
                p->storage(i)->setNote(0);
        }
        p->changed = true;
    }
    raise(patternDataChanged);
}

void SynthEngine::randomizeParameters(int index)
{
    RandomDraw draw(sharedRandomEngine(), true);
    randomizeParametersWith(index, draw);
}

int SynthEngine::randomizeParametersWith(int index, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    if (target < 0)
        return 0;
    // At most two parameters are drawn: the scale, then the length.
    int ids[2];
    int count = 0;
    if (randomFlags & kRandomScale)
        ids[count++] = pid::RndScale;
    if (randomFlags & kRandomLength)
        ids[count++] = pid::NbStep;
    if (count == 0)
        return 0;

    const bool isCurrent = target == sequencer_.currentPatternIndex();
    const bool savedRecordLanes = recordLanes;
    // Lane recording is paused only for the current pattern, the only case that goes through
    // setParameter; 870 and 871 undo this.
    if (isCurrent) {
        recordLanes = false;
        applyingOwnChanges = true;
    }
    float values[2];
    // All uniform values are drawn before the length table index, which fixes the order in which
    // the generator is consumed.
    for (int k = 0; k < count; ++k)
        values[k] = draw.uniform(0.0f, 1.0f);

    int drawnLength = 0;
    for (int k = 0; k < count; ++k) {
        float x = values[k];
        if (ids[k] == pid::NbStep) {
            drawnLength = kRandomLengthTable[draw.uniformInt(0, 13)];
            // Maps a length of 1..64 onto 0..1; a drawn 16 gives 15 / 63 ≈ 0.238.
            x = static_cast<float>(drawnLength - 1) / 63.0f;
        }
        // The pattern's snapshot is written whether or not it is the current pattern.
        patternSnapshots[target][ids[k]] = x;
        if (isCurrent) {
            setParameter(ids[k], 0, x);
            raise(parametersChanged);
        } else if (ids[k] == pid::NbStep) {
            // The sequencer is not playing this pattern: the drawn length applies at once,
            // otherwise it would be lost (snapshots are not recalled on a pattern change).
            sequencer_.patterns().pattern(target)->setLength(drawnLength);
            sequencer_.patterns().changed = true;
        }
    }
    recordLanes = savedRecordLanes;
    applyingOwnChanges = false;
    // 0 when the length was not drawn.
    return drawnLength;
}

void SynthEngine::randomizePatternWithScale(int index)
{
    const int scale = randomScaleNumber();
    if (scale == 0) {
        // Without a scale this falls back to requestRandomize, which defers the work when index is
        // -1.
        requestRandomize(index);
        return;
    }
    RandomDraw draw(sharedRandomEngine(), true);
    randomizePatternWithScaleWith(index, scale, draw);
}

void SynthEngine::randomizePatternWithScaleWith(int index, int scale, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    if (!sequencer_.patterns().pattern(target))
        return;
    if (randomFlags & kRandomNotes)
        randomizeNotesFromScaleWith(target, scale, draw);
    randomizeSlidesAccentsRests(target, (randomFlags & kRandomSlides) != 0, (randomFlags & kRandomAccents) != 0,
                                draw);
    raise(patternDataChanged);
}

void SynthEngine::randomizeNotesFromScale(int index)
{
    const int scale = randomScaleNumber();
    if (scale == 0)
        return;
    RandomDraw draw(sharedRandomEngine(), true);
    randomizeNotesFromScaleWith(index, scale, draw);
    raise(patternDataChanged);
}

void SynthEngine::randomizeNotesFromScaleWith(int index, int scale, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    Pattern* p = sequencer_.patterns().pattern(target);
    if (!p || scale < 1 || scale > static_cast<int>(randomScales.size()))
        return;
    // "RndRange" 0..1 gives 1..5 octaves; "RndRoot" gives a root of 0..11 semitones.
    const int octaves = nearestIndex(4.0 * static_cast<double>(paramValues[pid::RndRange]), 0, kMaxOctaves - 1) + 1;
    const int root = nearestIndex(11.0 * static_cast<double>(paramValues[pid::RndRoot]), 0, 11);

    const std::vector<int>& intervals = randomScales[static_cast<size_t>(scale - 1)].intervals;
    // The interval count is capped at 12 so the pool cannot overflow.
    const int perOctave = std::min(static_cast<int>(intervals.size()), kMaxIntervals);
    std::array<int, kMaxOctaves * kMaxIntervals> pool{};
    int poolSize = 0;
    for (int o = 0; o < octaves; ++o) {
        for (int k = 0; k < perOctave; ++k)
            pool[static_cast<size_t>(poolSize++)] = intervals[static_cast<size_t>(k)] + root + 12 * o;
    }
    if (poolSize == 0)
        return;
    // Ranges of one or two octaves are lifted twelve semitones higher than wider ones. For
    // example, intervals {0,2,4,5,7,9,11} with root 2 and two octaves give a pool of 2..25, which
    // plays as notes 15..38.
    const int offset = octaves <= 2 ? 13 : 1;

    const int n = randomStepCount(target);
    for (int i = 0; i < n; ++i)
        p->storage(i)->setNote(pool[static_cast<size_t>(draw.uniformInt(0, poolSize - 1))] + offset);
    p->changed = true;
}

void SynthEngine::randomizeSlidesAccentsRests(int target, bool slides, bool accents, RandomDraw& draw)
{
    Pattern* p = sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int n = randomStepCount(target);
    if (slides) {
        const double prob = kSlideAccentProbabilityScale * paramValues[pid::RndSlideProb];
        for (int i = 0; i < n; ++i)
            p->storage(i)->slide = draw.canonical() < prob ? 1 : 0;
    }
    if (accents) {
        const double prob = kSlideAccentProbabilityScale * paramValues[pid::RndAccentProb];
        for (int i = 0; i < n; ++i)
            p->storage(i)->accent = draw.canonical() < prob ? 1 : 0;
    }
    const double r = kRestProbabilityScale * paramValues[pid::RndEmptyProb];
    if (r != 0.0) {
        // Tracks only this loop's draws. With n = 4 and every draw below r, steps 0..2 become
        // rests and step 3 keeps its note.
        bool allRests = true;
        for (int i = 0; i < n; ++i) {
            if (draw.canonical() >= r) {
                allRests = false;
                continue;
            }
            // The last step keeps its note when every earlier one became a rest.
            if (i == n - 1 && allRests)
                continue;
            p->storage(i)->setNote(0);
        }
    }
    // Marked changed even when no flag selected any work.
    p->changed = true;
}

void SynthEngine::randomizePatternNotes(int index)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    Pattern* p = sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int scale = randomScaleNumber();
    if (scale != 0) {
        RandomDraw draw(sharedRandomEngine(), true);
        randomizeNotesFromScaleWith(target, scale, draw);
    } else {
        // Without a scale, the pattern's own randomizeNotes fills the effective step count.
        p->randomizeNotes(randomStepCount(target));
        p->changed = true;
    }
    raise(patternDataChanged);
}

void SynthEngine::randomizeNextPattern()
{
    // Wraps from the last pattern back to the first.
    const int target = (sequencer_.currentPatternIndex() + 1) % kNumPatterns;
    // The parameters, including any length, are drawn before the notes, for the same reason as in
    // randomizeAllPatterns.
    randomizeParameters(target);
    randomizePatternWithScale(target);
}

void SynthEngine::randomizeAllPatterns()
{
    // A single draw object serves all patterns, so each pattern continues the same sequence.
    RandomDraw draw(sharedRandomEngine(), true);
    for (int target = 0; target < kNumPatterns; ++target) {
        Pattern* p = sequencer_.patterns().pattern(target);
        if (!p)
            continue;
        // The length is drawn first, so the new notes fill the new length.
        randomizeParametersWith(target, draw);
        const int scale = randomScaleNumber();
        if (scale != 0)
            randomizeNotesFromScaleWith(target, scale, draw);
        else
            p->randomizeNotes(randomStepCount(target));
        randomizeSlidesAccentsRests(target, (randomFlags & kRandomSlides) != 0, (randomFlags & kRandomAccents) != 0,
                                    draw);
    }
    // Flags the whole bank as changed, on top of each pattern's own flag.
    sequencer_.patterns().changed = true;
    raise(patternDataChanged);
}

void SynthEngine::randomizePatternForAll(int index)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    if (!sequencer_.patterns().pattern(target))
        return;
    RandomDraw draw(sharedRandomEngine(), true);
    // Notes are left as they are; only slides, accents and rests are redrawn.
    randomizeSlidesAccentsRests(target, (randomFlags & kRandomSlides) != 0, (randomFlags & kRandomAccents) != 0,
                                draw);
    raise(patternDataChanged);
}

void SynthEngine::randomizeSound()
{
    static constexpr int kSoundIds[5] = {pid::CutOff, pid::Resonance, pid::EnvMod, pid::Decay, pid::Accent};
    RandomDraw draw(sharedRandomEngine(), true);
    float values[6];
    // All six values are drawn up front, so the generator advances six times whether or not the
    // waveform is used.
    for (float& v : values)
        v = draw.uniform(0.0f, 1.0f);

    const bool savedRecordLanes = recordLanes;
    recordLanes = false;
    applyingOwnChanges = true;
    for (int k = 0; k < 5; ++k)
        setParameter(kSoundIds[k], 0, values[k]);
    const float pool = paramValues[pid::RndWavePool];
    // The waveform value is scaled by the pool: pool 0.5 and draw 0.8 give 0.4. A zero pool leaves
    // the waveform unchanged.
    if (pool != 0.0f)
        setParameter(pid::Waveform2, 0, values[5] * pool);
    recordLanes = savedRecordLanes;
    applyingOwnChanges = false;
    raise(parametersChanged);
}

void SynthEngine::randomizeNotesSlidesAccents(int what, int index)
{
    const int target = resolvePatternIndex(index, sequencer_.currentPatternIndex());
    Pattern* p = sequencer_.patterns().pattern(target);
    if (!p || what < 0 || what > 2)
        return;
    // The C generator is reseeded on every call before the per-step draws.
    reseedCLibraryRandom();
    // Uses the pattern's stored length, not randomStepCount, so a pending length is not taken into
    // account here.
    for (int i = 0; i < p->length(); ++i) {
        const float u = static_cast<float>(std::rand()) * 0x1p-31f;
        PatternStep* step = p->storage(i);
        // Only one of the three step fields changes per call, chosen by what (0 notes, 1 slides, 2
        // accents).
        if (what == 0)
            step->setNote(spreadNote(u));
        else if (what == 1)
            step->slide = std::floor(100.0f * u) > 75.0f ? 1 : 0;
        else
            step->accent = std::floor(100.0f * u) > 75.0f ? 1 : 0;
    }
    p->changed = true;
    // For the current pattern, the sequencer is told to forget its step after the edit.
    if (target == sequencer_.currentPatternIndex())
        sequencer_.forgetStep();
    raise(patternDataChanged);
}

} // namespace r7qx
