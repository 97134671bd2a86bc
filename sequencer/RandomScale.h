#pragma once
#include <string>
#include <vector>

namespace r7qx {

// A musical scale the randomiser draws notes from.
struct RandomScale {
    std::string name;
    std::vector<int> intervals; // semitones above the root, ascending
};

// The 21 built-in scales; scale number s (1 to 21) is entry s - 1, 0 means no scale.
std::vector<RandomScale> buildRandomScales();
constexpr int kRandomScaleCount = 21;

// The randomiser's flag word ("Random Assign" x 2047).
enum RandomFlagBits : int {
    kRandomNotes = 1 << 0,
    kRandomSlides = 1 << 1,  // by probability; cleared by every setter
    kRandomAccents = 1 << 2, // by probability; cleared by every setter
    kRandomScale = 1 << 9,
    kRandomLength = 1 << 10,
};
constexpr int kRandomFlagsReservedMask = 0x1FE; // bits 1 to 8
constexpr int kRandomFlagsMax = 2047;

// Drawn pattern lengths: 16, 8, 4 and 2 with weights 5, 4, 3 and 2.
constexpr int kRandomLengthTable[14] = {16, 16, 16, 16, 16, 8, 8, 8, 8, 4, 4, 4, 2, 2};

} // namespace r7qx
