#pragma once

#include "platform/MipMapFlt.h"

namespace r7qx {
namespace rspl {

// Reads a mip-mapped sample as a looping oscillator at any pitch. At a pitch of
// p octaves the reader steps 2^p level-0 frames per output and reads level
// ceil(p), so the read never aliases; between frames it interpolates with a
// four-point cubic (one frame before, two after: the margins it asks for).
//
// Installing a sample and moving the read position only swap a pointer and set
// numbers, so both are safe on the audio thread. The mip-map must outlive its
// installation.
class ResamplerFlt {
public:
    static constexpr long kMarginPre = 1;
    static constexpr long kMarginPost = 2;

    // Installs a ready mip-map and keeps the read position inside it. A mip-map
    // that is not ready is refused (the previous one stays).
    bool setSample(const MipMapFlt& mipMap);
    void clearSample();
    const MipMapFlt* sample() const { return mip; }

    // Pitch in octaves relative to the stored rate, clamped to -16..+16.
    void setPitch(double octaves);
    double pitch() const { return pitchOctaves; }

    // Read position in level-0 frames, wrapped into the sample.
    void setPosition(double frames);
    double position() const { return pos; }

    // Writes n frames (silence when no sample is installed) and advances.
    void interpolateBlock(float* out, long n);

private:
    float readLevel(const float* data, long period, double at) const;

    const MipMapFlt* mip = nullptr;
    double pitchOctaves = 0.0;
    double step = 1.0;
    int level = 0;
    double pos = 0.0;
};

} // namespace rspl
} // namespace r7qx
