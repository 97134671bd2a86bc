/*
 * Implements the edits of a 64-step pattern: single-step setters limited to the playing length,
 * whole-pattern clear, randomize, transpose and octave actions, and copy, paste, rotate, reverse
 * and retime. Every bulk action walks only steps 0..length-1, except randomizeNotes with its own
 * count, so stored steps past the length keep their contents. The random actions draw from
 * patternRandomUnit, which uses the C library rand(), so their results follow whatever seed that
 * generator has. Most note writes go through PatternStep::setNote, so lastNote keeps the last
 * non-rest note for randomizeSteps to bring back.
 */
#include "sequencer/Pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace r7qx {

float patternRandomUnit()
{
    // rand() x 2^-31 in single precision; the rounding can give exactly 1.
    return static_cast<float>(std::rand()) * 0x1p-31f;
}

// Every one of the 64 stored steps gets its grid position (step i at 0.25 x i beats), not only the
// playing ones, so a later lengthening finds them already placed.
Pattern::Pattern(int length)
{
    setLength(length);
    for (int i = 0; i < kMaxSteps; ++i)
        steps_[i].position = kStepBeats * i;
}

void Pattern::setLength(int n)
{
    // Example: 0 becomes 1 and 100 becomes 64; steps past the new length are left as they were.
    length_ = std::clamp(n, 1, kMaxSteps);
}

PatternStep* Pattern::step(int i)
{
    return (i >= 0 && i < length_) ? &steps_[i] : nullptr;
}

const PatternStep* Pattern::step(int i) const
{
    return (i >= 0 && i < length_) ? &steps_[i] : nullptr;
}

void Pattern::setNote(int note, int i)
{
    // Note, accent and slide edits mark the pattern changed; the position and fine-value setters
    // below do not.
    if (PatternStep* s = step(i)) {
        s->setNote(note);
        changed = true;
    }
}

void Pattern::setAccent(int flag, int i)
{
    if (PatternStep* s = step(i)) {
        s->setAccent(static_cast<uint8_t>(flag));
        changed = true;
    }
}

void Pattern::setSlide(int flag, int i)
{
    if (PatternStep* s = step(i)) {
        s->setSlide(static_cast<uint8_t>(flag));
        changed = true;
    }
}

void Pattern::setStepPosition(int i, double beats)
{
    if (PatternStep* s = step(i))
        s->position = beats;
}

void Pattern::setFineTime(int i, float v)
{
    if (PatternStep* s = step(i))
        s->fineTime = v;
}

void Pattern::setFineTune(int i, float v)
{
    if (PatternStep* s = step(i))
        s->fineTune = v;
}

void Pattern::setPan(int i, float v)
{
    if (PatternStep* s = step(i))
        s->pan = v;
}

void Pattern::reset()
{
    // Only the playing steps are reset; setNote also makes lastNote 25, and each step's position
    // is kept.
    for (int i = 0; i < length_; ++i) {
        PatternStep& s = steps_[i];
        s.setNote(PatternStep::kDefaultNote);
        s.slide = 0;
        s.accent = 0;
        s.fineTime = 0.5;
        s.fineTune = 0.5;
        s.pan = 0.5;
    }
    changed = false;
}

void Pattern::transposeUp()
{
    int highest = 0;
    bool any = false;
    for (int i = 0; i < length_; ++i) {
        if (steps_[i].note == 0)
            continue;
        // The first non-rest note seeds the maximum; rests (0) are skipped.
        highest = any ? std::max(highest, steps_[i].note) : steps_[i].note;
        any = true;
    }
    // Nothing moves when the highest note is already 60, so no note rises past 60: with a highest
    // of 59, every note moves and the top one lands on 60.
    if (!any || highest > 59)
        return;
    for (int i = 0; i < length_; ++i)
        if (steps_[i].note != 0)
            steps_[i].setNote(steps_[i].note + 1);
}

void Pattern::transposeDown()
{
    int lowest = 60; // a pattern of rests only stays as it is
    for (int i = 0; i < length_; ++i)
        if (steps_[i].note != 0)
            lowest = std::min(lowest, steps_[i].note);
    // A lowest note of 1 would become 0, a rest, so the whole transposition is refused; with a
    // lowest of 2, every note moves down one.
    if (lowest < 2)
        return;
    for (int i = 0; i < length_; ++i)
        if (steps_[i].note != 0)
            steps_[i].setNote(steps_[i].note - 1);
}

void Pattern::clearNotes()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].setNote(PatternStep::kDefaultNote);
    changed = false;
}

void Pattern::clearSteps()
{
    // Writing 0 through setNote keeps each step's lastNote, which randomizeSteps can bring back.
    for (int i = 0; i < length_; ++i)
        steps_[i].setNote(0);
    changed = false;
}

void Pattern::randomizeSteps()
{
    for (int i = 0; i < length_; ++i) {
        const float u = patternRandomUnit();
        // Draws with 100u above 70 (about 30 percent) make a rest; the others restore the step's
        // last non-rest note.
        steps_[i].setNote(100.0f * u > 70.0f ? 0 : steps_[i].lastNote);
    }
    changed = false;
}

void Pattern::clearSlides()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].slide = 0;
    changed = false;
}

void Pattern::randomizeSlides()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].slide = (100.0f * patternRandomUnit() > 72.0f) ? 1 : 0;
    changed = false;
}

void Pattern::clearAccents()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].accent = 0;
    changed = false;
}

void Pattern::randomizeAccents()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].accent = (100.0f * patternRandomUnit() > 64.0f) ? 1 : 0;
    changed = false;
}

void Pattern::foldOctaves()
{
    // Every note lands in 25..36 with its pitch class.
    for (int i = 0; i < length_; ++i) {
        // Below 25 a note rises by whole octaves: 10 gives 36 - 26 % 12 = 34, and 13 gives 25.
        // Above 36 it drops: 48 gives 48 - 12 x 1 = 36, and 37 gives 25.
        const int n = steps_[i].note;
        if (n == 0)
            continue;
        if (n < 25)
            steps_[i].setNote(36 - ((36 - n) % 12));
        else if (n > 36)
            steps_[i].setNote(n - 12 * ((n - 25) / 12));
    }
    changed = false;
}

void Pattern::randomizeOctaves()
{
    for (int i = 0; i < length_; ++i) {
        if (steps_[i].note == 0)
            continue;
        // k is 0..15, or 16 for a draw of exactly 1, which no branch takes, so that note keeps its
        // octave. Values 0..7 shift down and 8..15 shift up, eight of sixteen each.
        const int k = static_cast<int>(std::floor(16.0f * patternRandomUnit()));
        int shift = 0;
        if (k <= 2)
            shift = -12;
        else if (k <= 5)
            shift = -24;
        else if (k <= 7)
            shift = -48;
        else if (k == 8)
            shift = 48;
        else if (k <= 10)
            shift = 36;
        else if (k <= 12)
            shift = 24;
        else if (k <= 15)
            shift = 12;
        const int note = steps_[i].note + shift;
        // A shift that leaves 1..60 is dropped, not clamped: note 30 with -48 would be -18, so it
        // stays 30.
        if (note >= 1 && note <= 60)
            steps_[i].setNote(note);
    }
    changed = false;
}

void Pattern::clearFineTime()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].fineTime = 0.5;
    changed = false;
}

void Pattern::clearFineTune()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].fineTune = 0.5;
    changed = false;
}

void Pattern::clearPan()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].pan = 0.5;
    changed = false;
}

void Pattern::randomizeFineTime()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].fineTime = patternRandomUnit();
    changed = false;
}

void Pattern::randomizeFineTune()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].fineTune = patternRandomUnit();
    changed = false;
}

void Pattern::randomizePan()
{
    for (int i = 0; i < length_; ++i)
        steps_[i].pan = patternRandomUnit();
    changed = false;
}

void Pattern::randomizeNotes(int count)
{
    static constexpr int kRange[11] = {2, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2};
    static constexpr int kBase[11] = {1, 4, 5, 6, 8, 11, 1, 1, 1, 1, 1};
    const int n = std::clamp(count, 1, kMaxSteps);
    // Steps up to count may lie past the current length; rests stay rests.
    for (int i = 0; i < n; ++i) {
        if (steps_[i].note == 0)
            continue;
        // k is 0..9, or 10 when the draw is exactly 1; the clamp and the 11-entry tables cover
        // that case.
        const int k = std::clamp(static_cast<int>(std::floor(10.0f * patternRandomUnit())), 0, 10);
        const float u2 = patternRandomUnit();
        // The note is floor((u2 x range + 1) x 12 + base): for k = 1 (range 3, base 4) it spans 16
        // at u2 = 0 to 52 at u2 = 1.
        steps_[i].setNote(static_cast<int>(std::floor((u2 * kRange[k] + 1.0) * 12.0 + kBase[k])));
    }
}

void Pattern::copyStepsFrom(const Pattern& src)
{
    // The length is taken first, so the loop covers exactly the source's playing steps; stored
    // steps past it are kept.
    setLength(src.length());
    for (int i = 0; i < length_; ++i) {
        const PatternStep& from = src.steps_[i];
        PatternStep& to = steps_[i];
        to.setNote(from.note);
        to.slide = from.slide;
        to.accent = from.accent;
        to.position = from.position;
        to.fineTune = from.fineTune;
        to.fineTime = from.fineTime;
        to.pan = from.pan;
    }
}

void Pattern::pasteFrom(const Pattern& clipboard)
{
    // Both lengths are at least 1, so the period is never zero.
    const int period = std::max(1, std::min(clipboard.length(), length_));
    for (int i = 0; i < length_; ++i) {
        // Example: a 4-step clipboard pasted into 16 steps repeats four times, with step 5 taking
        // clipboard step 1; a longer clipboard gives a period of L and copies its first L steps.
        const PatternStep& from = clipboard.steps_[i % period];
        PatternStep& to = steps_[i];
        to.setNote(from.note);
        to.slide = from.slide;
        to.accent = from.accent;
        to.fineTune = from.fineTune;
        to.fineTime = from.fineTime;
        to.pan = from.pan;
        // Positions go back onto the plain grid, with no groove offset on odd steps.
        to.position = kStepBeats * i;
    }
    changed = true;
}

namespace {
// The fields a shift may move; position is not among them, so steps keep their times.
struct ShiftedFields {
    int note;
    uint8_t slide, accent;
    double fineTime, fineTune, pan;
};

ShiftedFields takeFields(const PatternStep& s)
{
    return {s.note, s.slide, s.accent, s.fineTime, s.fineTune, s.pan};
}

void putFields(PatternStep& s, const ShiftedFields& f, int fields)
{
    // Only the chosen fields are written and the rest stay with the step; an unknown selector
    // writes nothing, so the shift leaves the pattern as it was.
    switch (fields) {
    case Pattern::kShiftWholeStep:
        s.setNote(f.note);
        s.slide = f.slide;
        s.accent = f.accent;
        s.fineTime = f.fineTime;
        s.fineTune = f.fineTune;
        s.pan = f.pan;
        break;
    case Pattern::kShiftSlide:
        s.slide = f.slide;
        break;
    case Pattern::kShiftAccent:
        s.accent = f.accent;
        break;
    case Pattern::kShiftNote:
        s.setNote(f.note);
        break;
    default:
        break;
    }
}
} // namespace

void Pattern::shiftLeft(int fields)
{
    const int n = length_;
    // A single step has nothing to rotate.
    if (n < 2)
        return;
    // Step 0 is saved before it is overwritten and wraps round to the last step, making this a
    // rotation; walking forward reads each step i + 1 before it is written.
    const ShiftedFields first = takeFields(steps_[0]);
    for (int i = 0; i < n - 1; ++i)
        putFields(steps_[i], takeFields(steps_[i + 1]), fields);
    putFields(steps_[n - 1], first, fields);
}

void Pattern::shiftRight(int fields)
{
    const int n = length_;
    if (n < 2)
        return;
    // This mirrors shiftLeft: walking down from the end reads each step i - 1 before it is
    // written, and the saved last step wraps round to step 0.
    const ShiftedFields last = takeFields(steps_[n - 1]);
    for (int i = n - 1; i >= 1; --i)
        putFields(steps_[i], takeFields(steps_[i - 1]), fields);
    putFields(steps_[0], last, fields);
}

void Pattern::buildReversedFrom(const Pattern& src)
{
    setLength(src.length());
    const int n = length_;
    // Note, accent and slide of source step i go to step n-1-i, while pan and the fine values stay
    // at i.
    for (int i = 0; i < n; ++i) {
        const PatternStep& from = src.steps_[i];
        PatternStep& mirrored = steps_[n - 1 - i];
        mirrored.note = from.note;
        mirrored.accent = from.accent;
        mirrored.slide = from.slide;
        PatternStep& same = steps_[i];
        same.pan = from.pan;
        same.fineTime = from.fineTime;
        same.fineTune = from.fineTune;
    }
}

void Pattern::retime(double grooveOffsetBeats)
{
    // Example with an offset of 0.05: step 2 sits at 0.5 beats and step 3 at 0.8. Only the playing
    // steps are moved.
    for (int i = 0; i < length_; ++i)
        steps_[i].position = kStepBeats * i + ((i & 1) ? grooveOffsetBeats : 0.0);
}

} // namespace r7qx
