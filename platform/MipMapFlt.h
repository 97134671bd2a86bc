#pragma once

#include <cstddef>
#include <memory>

namespace r7qx {
namespace rspl {

// A sample stored at its own rate and at successive half rates. Level 0 is the
// sample itself; level k + 1 is level k low-passed by a half-band filter and
// decimated by two, so a reader stepping 2^k frames per output stays below
// Nyquist when it reads level k.
//
// A looping sample (a wavetable tiled many times) is declared with its loop
// period: every level then keeps one period of itself and is built as a loop,
// which costs a fraction of the memory and time and has no seam at the loop
// point. Readers wrap indexes by levelPeriod(); every level is also readable
// marginBefore() frames before its start and marginAfter() frames after its
// period (wrapped samples for a loop, zeros otherwise).
//
// Building allocates (main thread); reading is plain array access.
class MipMapFlt {
public:
    static constexpr int kMaxLevels = 24;

    MipMapFlt() = default;
    MipMapFlt(const MipMapFlt&) = delete;
    MipMapFlt& operator=(const MipMapFlt&) = delete;

    // Prepares for a sample of `length` frames. `taps` is an odd-length,
    // symmetric half-band low-pass; only its centre and odd-offset taps are used
    // (the others of a half-band filter are zero). `loopPeriod` > 0 declares a
    // loop: the length must then be a multiple of the period and of
    // 2^(levels - 1). Returns false, leaving the store empty, for any other shape.
    bool initSample(long length, long marginPre, long marginPost, int levels, const double* taps, int tapCount,
                    long loopPeriod = 0);

    // Appends `count` frames. When the whole length has arrived (for a loop: its
    // first period; the rest repeats it and is not read) the levels are built and
    // the store becomes ready. Returns true once ready.
    bool fillSample(const float* data, long count);

    bool isReady() const { return ready; }
    long sampleLength() const { return length; }
    int levelCount() const { return levels; }
    bool isLoop() const { return loop; }
    // Frames of a level as a reader sees it, and the period after which it repeats
    // (its whole length when it is not a loop).
    long levelLength(int level) const;
    long levelPeriod(int level) const;
    long marginBefore() const { return marginPre; }
    long marginAfter() const { return marginPost; }
    // Frame 0 of a level. Null when not ready or out of range.
    const float* levelData(int level) const;

private:
    void buildLevels();
    void buildLoopLevels();

    long length = 0;
    long filled = 0;
    long marginPre = 0;
    long marginPost = 0;
    long pad = 0; // frames kept each side of every level: margins and filter reach
    int levels = 0;
    bool loop = false;
    bool ready = false;
    std::unique_ptr<double[]> halfTaps; // centre tap, then the odd-offset taps 1, 3, 5 ...
    int halfTapCount = 0;
    std::unique_ptr<float[]> storage;
    long levelOffset[kMaxLevels] = {};
    long levelSize[kMaxLevels] = {};   // logical frames
    long levelStored[kMaxLevels] = {}; // frames kept: the period for a loop
};

} // namespace rspl
} // namespace r7qx
