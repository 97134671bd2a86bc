#pragma once

#include <random>
#include <vector>

#include "sequencer/RandomScale.h"
#include "sequencer/RandomSource.h"

namespace r7qx {

class SynthEngine;

// The randomiser: notes from 21 scales or a fixed spread, rests, slides and accents by
// probability, the pattern length from a weighted table, the scale itself and a handful of
// sound parameters. It writes patterns, parameters and their per-pattern snapshots of the
// engine that owns it.
//
// Main-thread operations draw from the process-wide generator (and the C library generator
// where the no-scale note law asks for it); runDeferred runs at a block start on the audio
// thread and draws from the randomiser's own generator only, with fixed-size buffers.
// Pattern index -1 means the current pattern; an index without a pattern does nothing.
class Randomiser {
public:
    explicit Randomiser(SynthEngine& engine) : e_(engine) {}
    Randomiser(const Randomiser&) = delete;
    Randomiser& operator=(const Randomiser&) = delete;

    // Construction step: the scales, and the own generator seeded from the process-wide one.
    void setUp();
    const std::vector<RandomScale>& scales() const { return scales_; }
    // A fixed seed for the deferred randomise's generator (reproducible runs).
    void seedDeferred(std::mt19937::result_type seed) { deferredRandom_.seed(seed); }
    // "rnd scale" as a scale number, 0 (no scale) to 21.
    int scaleNumber() const;

    void requestRandomize(int index);
    void randomizePattern(int index);
    void randomizeParameters(int index);
    void randomizePatternWithScale(int index);
    void randomizeNotesFromScale(int index);
    void randomizePatternNotes(int index);
    void randomizeNextPattern();
    void randomizeAllPatterns();
    void randomizePatternForAll(int index);
    void randomizeSound();
    void randomizeNotesSlidesAccents(int what, int index); // what: 0 notes, 1 slides, 2 accents
    // Audio thread, block start: the deferred randomise of the current pattern.
    void runDeferred();

private:
    int randomizeParametersWith(int index, RandomDraw& draw);
    void randomizePatternWith(int index, RandomDraw& draw);
    void randomizePatternWithScaleWith(int index, int scale, RandomDraw& draw);
    void randomizeNotesFromScaleWith(int index, int scale, RandomDraw& draw);
    void randomizeSlidesAccentsRests(int index, bool slides, bool accents, RandomDraw& draw);
    int randomStepCount(int index);

    SynthEngine& e_;
    std::vector<RandomScale> scales_;
    std::mt19937 deferredRandom_;
};

} // namespace r7qx
