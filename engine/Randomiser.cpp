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

#include "engine/Randomiser.h"

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// Sizes the note pool of the scale law: RndRange gives 1 to 5 octaves of at most 12 intervals
// each, so 60 entries always suffice.
constexpr int kMaxOctaves = 5;
constexpr int kMaxIntervals = 12;
// A rest is drawn with probability 0.5 x RndEmptyProb, so a full slider rests about half the
// steps, never all by probability alone.
constexpr float kRestProbabilityScale = 0.5f;
constexpr float kSlideAccentProbabilityScale = 0.8f;

// Pattern index for -1 (current) or 0..31; -1 when there is none.
int resolvePatternIndex(int index, int current)
{
    // The current index is passed on unchecked; callers still look the pattern up and stop on
    // null.
    if (index == -1)
        return current;
    return (index >= 0 && index < PatternBank::kPatternCount) ? index : -1;
}

// floor(15 u) + 15, kept in 15..29 when u rounds up to exactly 1.
int spreadNote(float u)
{
    // For example u = 0.5 gives floor(7.5) = 7, note 22.
    return std::clamp(static_cast<int>(std::floor(15.0f * u)), 0, 14) + 15;
}

} // namespace

void Randomiser::setUp()
{
    // The scales; the deferred randomise gets its own generator now, so the audio thread
    // never seeds or shares the process-wide one.
    scales_ = buildRandomScales();
    // Four draws from the process-wide generator seed the engine's own; the shared generator
    // advances by those four.
    std::mt19937& shared = sharedRandomEngine();
    std::seed_seq seq{shared(), shared(), shared(), shared()};
    deferredRandom_.seed(seq);
}

int Randomiser::scaleNumber() const
{
    // RndScale 0..1 maps to a scale number; 0 means no scale and selects the spread-and-rests path
    // below, 1..N index scales_ from 1.
    return nearestIndex(21.0 * static_cast<double>(e_.params_.values[pid::RndScale]), 0, kRandomScaleCount);
}

int Randomiser::randomStepCount(int target)
{
    // A missing pattern gives 0 steps, so the callers' step loops do nothing.
    const Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p)
        return 0;
    // A length waiting for the next block is the one the new notes must fill.
    const int pending = e_.sequencer_.pendingLength();
    if (target == e_.sequencer_.currentPatternIndex() && pending >= 1 && pending <= Pattern::kMaxSteps)
        return pending;
    return p->length();
}

void Randomiser::requestRandomize(int index)
{
    // While a deferred randomise is pending, every request is dropped, whatever its index.
    if (e_.handOver_.randomizeRequested.load(std::memory_order_acquire))
        return;
    if (index == -1) {
        // The current pattern is randomised later by runDeferred, at a block start on the audio
        // thread.
        e_.handOver_.randomizeRequested.store(true, std::memory_order_release);
        return;
    }
    if (!e_.sequencer_.patterns().pattern(index))
        return;
    randomizePattern(index);
}

void Randomiser::randomizePattern(int index)
{
    RandomDraw draw(sharedRandomEngine(), true);
    randomizePatternWith(index, draw);
}

void Randomiser::runDeferred()
{
    // The audio-thread path: only the engine's own generator, seeded in setUp.
    RandomDraw draw(deferredRandom_, false);
    randomizePatternWith(-1, draw);
}

void Randomiser::randomizePatternWith(int index, RandomDraw& draw)
{
    // The reserved bits are cleared and RandomAssign is written straight into the store, with no
    // side effect and no lane recording.
    e_.edit_.randomFlags &= ~kRandomFlagsReservedMask;
    e_.params_.values[pid::RandomAssign] =
        static_cast<float>(e_.edit_.randomFlags) / static_cast<float>(kRandomFlagsMax);
    if (!e_.currentPattern())
        return;

    // The parameters go first: a drawn length on the current pattern becomes the pending length,
    // which randomStepCount then returns for the notes.
    randomizeParametersWith(index, draw);

    const int scale = scaleNumber();
    // The scale path does notes, slides, accents and rests itself and raises the pattern timer.
    if (scale != 0) {
        randomizePatternWithScaleWith(index, scale, draw);
        return;
    }

    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int n = randomStepCount(target);
    // The C library generator is seeded only for draws that use it.
    if (draw.usesCLibrary())
        seedCLibraryRandomOnce();
    if (e_.edit_.randomFlags & kRandomNotes) {
        for (int i = 0; i < n; ++i)
            p->storage(i)->setNote(spreadNote(draw.noteUnit()));
        p->changed = true;
    }
    const double r = kRestProbabilityScale * e_.params_.values[pid::RndEmptyProb];
    // A zero probability skips the loop and its draws entirely; unlike the scale path, every step
    // may become a rest here.
    if (r != 0.0) {
        for (int i = 0; i < n; ++i) {
            if (r > draw.canonical())
                p->storage(i)->setNote(0);
        }
        p->changed = true;
    }
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizeParameters(int index)
{
    RandomDraw draw(sharedRandomEngine(), true);
    randomizeParametersWith(index, draw);
}

int Randomiser::randomizeParametersWith(int index, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    if (target < 0)
        return 0;
    int ids[2];
    int count = 0;
    // At most two ids can be drawn, so the fixed arrays hold them.
    if (e_.edit_.randomFlags & kRandomScale)
        ids[count++] = pid::RndScale;
    if (e_.edit_.randomFlags & kRandomLength)
        ids[count++] = pid::NbStep;
    if (count == 0)
        return 0;

    const bool isCurrent = target == e_.sequencer_.currentPatternIndex();
    const bool savedRecordLanes = e_.edit_.recordLanes;
    // recordIntoLanes returns early while applyingOwnChanges is set, so these changes neither
    // record into a lane nor switch one off.
    if (isCurrent) {
        e_.edit_.recordLanes = false;
        e_.edit_.applyingOwnChanges = true;
    }
    float values[2];
    // All uniforms are drawn first, then one table index per length, so the draw order stays fixed
    // for a given flag set.
    for (int k = 0; k < count; ++k)
        values[k] = draw.uniform(0.0f, 1.0f);

    int drawnLength = 0;
    for (int k = 0; k < count; ++k) {
        float x = values[k];
        if (ids[k] == pid::NbStep) {
            drawnLength = kRandomLengthTable[draw.uniformInt(0, 13)];
            // A table length of 16 stores 15/63 = 0.238; setParameter then gives truncIndex(64 x
            // 0.238 = 15.2) + 1 = 16 back.
            x = static_cast<float>(drawnLength - 1) / 63.0f;
        }
        // The snapshot is written for any target; for the current pattern setParameter writes it
        // again.
        e_.params_.snapshots[target][ids[k]] = x;
        if (isCurrent) {
            e_.setParameter(ids[k], 0, x);
            e_.raise(kTimerParameters);
        } else if (ids[k] == pid::NbStep) {
            // The sequencer is not playing this pattern: the drawn length applies at once,
            // otherwise it would be lost (snapshots are not recalled on a pattern change).
            e_.sequencer_.patterns().pattern(target)->setLength(drawnLength);
            e_.sequencer_.patterns().changed = true;
        }
    }
    // recordLanes gets its saved value back, while applyingOwnChanges always ends false, even if
    // it was set before.
    e_.edit_.recordLanes = savedRecordLanes;
    e_.edit_.applyingOwnChanges = false;
    // 0 when no length was drawn.
    return drawnLength;
}

void Randomiser::randomizePatternWithScale(int index)
{
    const int scale = scaleNumber();
    // With no scale the whole pattern is randomised instead, or for -1 the deferred randomise is
    // requested.
    if (scale == 0) {
        requestRandomize(index);
        return;
    }
    RandomDraw draw(sharedRandomEngine(), true);
    randomizePatternWithScaleWith(index, scale, draw);
}

void Randomiser::randomizePatternWithScaleWith(int index, int scale, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    if (!e_.sequencer_.patterns().pattern(target))
        return;
    if (e_.edit_.randomFlags & kRandomNotes)
        randomizeNotesFromScaleWith(target, scale, draw);
    randomizeSlidesAccentsRests(target, (e_.edit_.randomFlags & kRandomSlides) != 0,
                                (e_.edit_.randomFlags & kRandomAccents) != 0, draw);
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizeNotesFromScale(int index)
{
    const int scale = scaleNumber();
    if (scale == 0)
        return;
    RandomDraw draw(sharedRandomEngine(), true);
    randomizeNotesFromScaleWith(index, scale, draw);
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizeNotesFromScaleWith(int index, int scale, RandomDraw& draw)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p || scale < 1 || scale > static_cast<int>(scales_.size()))
        return;
    // RndRange 0 gives 1 octave, 1 gives 5.
    const int octaves =
        nearestIndex(4.0 * static_cast<double>(e_.params_.values[pid::RndRange]), 0, kMaxOctaves - 1) + 1;
    // The root adds 0..11 semitones to every pool note.
    const int root = nearestIndex(11.0 * static_cast<double>(e_.params_.values[pid::RndRoot]), 0, 11);

    const std::vector<int>& intervals = scales_[static_cast<size_t>(scale - 1)].intervals;
    // Intervals past the twelfth are left out so the pool cannot overflow.
    const int perOctave = std::min(static_cast<int>(intervals.size()), kMaxIntervals);
    std::array<int, kMaxOctaves * kMaxIntervals> pool{};
    int poolSize = 0;
    for (int o = 0; o < octaves; ++o) {
        for (int k = 0; k < perOctave; ++k)
            pool[static_cast<size_t>(poolSize++)] = intervals[static_cast<size_t>(k)] + root + 12 * o;
    }
    if (poolSize == 0)
        return;
    // Ranges of up to two octaves start one octave higher: root 0, interval 0 gives note 13 there
    // and note 1 for three octaves or more.
    const int offset = octaves <= 2 ? 13 : 1;

    const int n = randomStepCount(target);
    for (int i = 0; i < n; ++i)
        p->storage(i)->setNote(pool[static_cast<size_t>(draw.uniformInt(0, poolSize - 1))] + offset);
    p->changed = true;
}

void Randomiser::randomizeSlidesAccentsRests(int target, bool slides, bool accents, RandomDraw& draw)
{
    Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int n = randomStepCount(target);
    if (slides) {
        const double prob = kSlideAccentProbabilityScale * e_.params_.values[pid::RndSlideProb];
        // Each of the n steps is set to 0 or 1, so earlier slides are overwritten, not kept.
        for (int i = 0; i < n; ++i)
            p->storage(i)->slide = draw.canonical() < prob ? 1 : 0;
    }
    if (accents) {
        const double prob = kSlideAccentProbabilityScale * e_.params_.values[pid::RndAccentProb];
        for (int i = 0; i < n; ++i)
            p->storage(i)->accent = draw.canonical() < prob ? 1 : 0;
    }
    const double r = kRestProbabilityScale * e_.params_.values[pid::RndEmptyProb];
    if (r != 0.0) {
        bool allRests = true;
        for (int i = 0; i < n; ++i) {
            // Every step takes one draw whatever its outcome, so the draw count is n.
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
    p->changed = true;
}

void Randomiser::randomizePatternNotes(int index)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p)
        return;
    const int scale = scaleNumber();
    if (scale != 0) {
        RandomDraw draw(sharedRandomEngine(), true);
        randomizeNotesFromScaleWith(target, scale, draw);
    } else {
        // Without a scale the pattern's own note law fills the steps, drawing nothing from the
        // shared generator here.
        p->randomizeNotes(randomStepCount(target));
        p->changed = true;
    }
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizeNextPattern()
{
    // Wraps past the last pattern back to 0.
    const int target = (e_.sequencer_.currentPatternIndex() + 1) % PatternBank::kPatternCount;
    randomizeParameters(target);
    // With no scale this goes through requestRandomize, which draws the parameters of the target
    // once more and is dropped while a deferred randomise is pending.
    randomizePatternWithScale(target);
}

void Randomiser::randomizeAllPatterns()
{
    RandomDraw draw(sharedRandomEngine(), true);
    // One draw sequence runs through every pattern in index order.
    for (int target = 0; target < PatternBank::kPatternCount; ++target) {
        Pattern* p = e_.sequencer_.patterns().pattern(target);
        if (!p)
            continue;
        // The length is drawn first, so the new notes fill the new length.
        randomizeParametersWith(target, draw);
        const int scale = scaleNumber();
        if (scale != 0)
            randomizeNotesFromScaleWith(target, scale, draw);
        else
            p->randomizeNotes(randomStepCount(target));
        randomizeSlidesAccentsRests(target, (e_.edit_.randomFlags & kRandomSlides) != 0,
                                    (e_.edit_.randomFlags & kRandomAccents) != 0, draw);
    }
    e_.sequencer_.patterns().changed = true;
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizePatternForAll(int index)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    if (!e_.sequencer_.patterns().pattern(target))
        return;
    RandomDraw draw(sharedRandomEngine(), true);
    randomizeSlidesAccentsRests(target, (e_.edit_.randomFlags & kRandomSlides) != 0,
                                (e_.edit_.randomFlags & kRandomAccents) != 0, draw);
    e_.raise(kTimerPatternData);
}

void Randomiser::randomizeSound()
{
    static constexpr int kSoundIds[5] = {pid::CutOff, pid::Resonance, pid::EnvMod, pid::Decay, pid::Accent};
    RandomDraw draw(sharedRandomEngine(), true);
    // Six values are always drawn, the waveform one too, even when the wave pool is 0.
    float values[6];
    for (float& v : values)
        v = draw.uniform(0.0f, 1.0f);

    const bool savedRecordLanes = e_.edit_.recordLanes;
    e_.edit_.recordLanes = false;
    e_.edit_.applyingOwnChanges = true;
    for (int k = 0; k < 5; ++k)
        e_.setParameter(kSoundIds[k], 0, values[k]);
    const float pool = e_.params_.values[pid::RndWavePool];
    // The pool value scales the waveform draw: a pool of 0.5 limits Waveform2 to 0..0.5.
    if (pool != 0.0f)
        e_.setParameter(pid::Waveform2, 0, values[5] * pool);
    e_.edit_.recordLanes = savedRecordLanes;
    e_.edit_.applyingOwnChanges = false;
    e_.raise(kTimerParameters);
}

void Randomiser::randomizeNotesSlidesAccents(int what, int index)
{
    const int target = resolvePatternIndex(index, e_.sequencer_.currentPatternIndex());
    Pattern* p = e_.sequencer_.patterns().pattern(target);
    if (!p || what < 0 || what > 2)
        return;
    // Reseeds the C library generator, so std::rand supplies every draw of this method.
    reseedCLibraryRandom();
    for (int i = 0; i < p->length(); ++i) {
        // rand() x 2^-31 lies in [0, 1).
        const float u = static_cast<float>(std::rand()) * 0x1p-31f;
        PatternStep* step = p->storage(i);
        if (what == 0)
            step->setNote(spreadNote(u));
        else if (what == 1)
            step->slide = std::floor(100.0f * u) > 75.0f ? 1 : 0;
        else
            step->accent = std::floor(100.0f * u) > 75.0f ? 1 : 0;
    }
    p->changed = true;
    // Only when the current pattern changed does the sequencer forget its step.
    if (target == e_.sequencer_.currentPatternIndex())
        e_.sequencer_.forgetStep();
    e_.raise(kTimerPatternData);
}

} // namespace r7qx
