#pragma once

#include <cstddef>

#include "dsp/PrefaultMemory.h"

namespace r7qx {

// The public-domain Freeverb algorithm: eight parallel damped feedback combs and
// four series allpasses per channel, fed with the sum of both inputs. The
// tunings are fixed sample counts at every rate, so the delay memory, made by the
// constructor, never changes.
class FreeverbModel {
public:
    static constexpr int kCombCount = 8;
    static constexpr int kAllpassCount = 4;
    static constexpr int kStereoSpread = 23;
    static constexpr int kCombTuning[kCombCount] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int kAllpassTuning[kAllpassCount] = {556, 441, 341, 225};
    static constexpr size_t kMemoryFloats =
        2 * (1116 + 1188 + 1277 + 1356 + 1422 + 1491 + 1557 + 1617 + 556 + 441 + 341 + 225) +
        2 * kStereoSpread * (kCombCount + kAllpassCount) / 2;

    FreeverbModel();
    // The records point into the object's memory.
    FreeverbModel(const FreeverbModel&) = delete;
    FreeverbModel& operator=(const FreeverbModel&) = delete;

    // Rate-independent: every prepare and reset zeroes the memory (see mute).
    void prepare(double /*sampleRate*/, int /*maxBlock*/) { mute(); }
    void reset() { mute(); }

    void setWet(float v);      // wet level = 3 v
    void setDry(float v);      // dry level = 2 v
    void setRoomSize(float v); // comb feedback 0.7 .. 0.98
    void setDamp(float v);     // damping 0 .. 0.4
    // Zeroes every comb and allpass buffer; the combs' filter stores keep their values.
    void mute();
    // The same, a bounded piece at a time (see clearSpansStep); true when done.
    bool muteStep(size_t& cursor, size_t budget);

    // n frames; every pointer advances by `skip` per frame. In place is allowed,
    // also with the left and right pointers equal.
    void processReplace(const float* inL, const float* inR, float* outL, float* outR, long n, int skip);
    // In place on io[0] and, with two channels, io[1]; one channel runs as both.
    void process(float* const* io, int channels, int frames)
    {
        if (!io || !io[0] || channels < 1)
            return;
        float* right = channels > 1 && io[1] ? io[1] : io[0];
        processReplace(io[0], right, io[0], right, frames, 1);
    }

    struct Comb {
        float feedback = 0.0f;
        float filterStore = 0.0f;
        float damp1 = 0.0f;
        float damp2 = 0.0f;
        float* buffer = nullptr;
        int size = 0;
        int index = 0;
    };
    struct Allpass {
        float feedback = 0.5f;
        float* buffer = nullptr;
        int size = 0;
        int index = 0;
    };

    float gain = 0.015f;
    float roomSize = 0.0f, roomSize1 = 0.0f;
    float damp = 0.0f, damp1 = 0.0f;
    float wet = 0.0f, wet1 = 0.0f, wet2 = 0.0f;
    float dry = 0.0f;
    float width = 1.0f;
    float mode = 0.0f;
    Comb combLeft[kCombCount], combRight[kCombCount];
    Allpass allpassLeft[kAllpassCount], allpassRight[kAllpassCount];

private:
    void update();

    ZeroedArray<float> memory;  // empty when there was none: the signal passes on as it is
    bool memoryWritten = false; // since it was last zero
};

} // namespace r7qx
