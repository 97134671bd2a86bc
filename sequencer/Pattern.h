#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sequencer/PatternStep.h"

namespace r7qx {

// A step pattern: always 64 steps, of which the first `length` play. Steps
// beyond the length keep their contents, so lengthening reveals them again.
class Pattern {
public:
    static constexpr int kMaxSteps = 64;
    static constexpr double kStepBeats = 0.25;

    // Which fields a shift moves.
    enum ShiftFields { kShiftWholeStep = 0, kShiftSlide = 1, kShiftAccent = 2, kShiftNote = 3 };

    explicit Pattern(int length = 16);

    int length() const { return length_; }
    // Clamped to 1..64; nothing is allocated or cleared.
    void setLength(int n);

    // The step at i, or nullptr outside 0..length-1.
    PatternStep* step(int i);
    const PatternStep* step(int i) const;
    // Storage access for 0..63 regardless of the length (nullptr outside).
    PatternStep* storage(int i) { return (i >= 0 && i < kMaxSteps) ? &steps_[i] : nullptr; }
    const PatternStep* storage(int i) const { return (i >= 0 && i < kMaxSteps) ? &steps_[i] : nullptr; }

    // Single-step setters; an index outside the length is ignored.
    void setNote(int note, int i);
    void setAccent(int flag, int i);
    void setSlide(int flag, int i);
    void setStepPosition(int i, double beats);
    void setFineTime(int i, float v);
    void setFineTune(int i, float v);
    void setPan(int i, float v);

    void reset();
    void transposeUp();
    void transposeDown();

    // Per-field actions on steps 0..length-1; each leaves `changed` cleared.
    void clearNotes();
    void clearSteps();
    void randomizeSteps();
    void clearSlides();
    void randomizeSlides();
    void clearAccents();
    void randomizeAccents();
    void foldOctaves();
    void randomizeOctaves();
    void clearFineTime();
    void clearFineTune();
    void clearPan();
    void randomizeFineTime();
    void randomizeFineTune();
    void randomizePan();
    // New notes for every non-rest step, used when no scale is chosen.
    void randomizeNotes() { randomizeNotes(length_); }
    // The same over steps 0..count-1 (count clamped to 1..64), for a length about to take effect.
    void randomizeNotes(int count);

    // Edit commands the engine builds on.
    // Copy: takes the length and, for the playing steps, every field of `src`.
    void copyStepsFrom(const Pattern& src);
    // Paste: keeps this length; step i takes clipboard step i mod min(C, L), grid positions.
    void pasteFrom(const Pattern& clipboard);
    void shiftLeft(int fields);
    void shiftRight(int fields);
    // Makes this the reverse-play copy of `src`: notes and flags run backwards,
    // fine values stay at their step places.
    void buildReversedFrom(const Pattern& src);
    // Positions on the grid, odd steps late by the groove offset.
    void retime(double grooveOffsetBeats);

    bool changed = false;
    std::string name = "Default";

private:
    int length_ = 16;
    std::array<PatternStep, kMaxSteps> steps_;
};

// Uniform draw in [0, 1] from the C library generator, as the pattern actions use it.
float patternRandomUnit();

} // namespace r7qx
