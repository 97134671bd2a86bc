#pragma once
#include <cstddef>
#include <cstdint>

namespace r7qx {

// One pattern step as the stored formats carry it: the pattern record, the NKSF preset blob and
// the older pattern and bank files. Each format has its own byte layout; this is what they read
// into and write from.
struct PatternStepRecord {
    // Where a format stores a step whole: note, slide and accent bytes, f64 fine tune, fine time, pan.
    static constexpr size_t kSize = 27;
    int note = 0;
    uint8_t slide = 0;
    uint8_t accent = 0;
    double fineTune = 0.5;
    double fineTime = 0.5;
    double pan = 0.5;
};

} // namespace r7qx
