/*
 * Builds the 21 named scales the randomiser can draw notes from. Each scale lists ascending
 * semitone offsets above the root, and every call returns a fresh vector.
 */
#include "sequencer/RandomScale.h"

namespace r7qx {

std::vector<RandomScale> buildRandomScales()
{
    // The entry order is the scale numbering: scale s is entry s - 1, so Locrian is 1 and Major is
    // 21. Reordering changes which scale a stored number selects.
    return {
        {"Locrian", {0, 1, 3, 5, 6, 8, 10}},
        {"Aeolian", {0, 2, 3, 5, 7, 8, 10}},
        {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}},
        {"Lydian", {0, 2, 4, 6, 7, 9, 11}},
        {"Phrygian", {0, 1, 3, 5, 7, 8, 10}},
        {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
        {"Hungarian minor", {0, 2, 3, 6, 7, 8, 11}},
        {"Neapolitan minor", {0, 1, 3, 5, 7, 8, 11}},
        {"Neapolitan", {0, 1, 3, 5, 7, 9, 11}},
        {"Enigmatic", {0, 1, 4, 6, 8, 10, 11}},
        {"Arabic", {0, 1, 4, 5, 7, 8, 11}},
        {"Blues", {0, 3, 5, 6, 7, 10}},
        {"Dominant bebop", {0, 2, 4, 5, 7, 9, 10, 11}},
        {"Major bebop", {0, 2, 4, 5, 7, 8, 9, 11}},
        {"Minor pentatonic", {0, 3, 5, 7, 10}},
        {"Major pentatonic", {0, 2, 4, 7, 9}},
        {"Diminished", {0, 2, 3, 5, 6, 8, 9, 11}},
        {"Whole tone", {0, 2, 4, 6, 8, 10}},
        {"Melodic minor", {0, 2, 3, 5, 7, 9, 11}},
        {"Harmonic minor", {0, 2, 3, 5, 7, 8, 11}},
        {"Major", {0, 2, 4, 5, 7, 9, 11}},
    };
}

} // namespace r7qx
