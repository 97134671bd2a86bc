/*
 * Runs the Freeverb reverb on fixed delay memory. The constructor lays every comb and allpass
 * buffer end to end in one zeroed block. processReplace feeds the scaled sum of both inputs into
 * eight parallel combs per channel, then passes each channel's sum through four series allpasses
 * and mixes wet, cross-fed wet and dry. The setters scale their 0..1 values, and update pushes
 * feedback and damping into every comb. mute and muteStep zero the block; mute skips this when
 * nothing was written since the last clear.
 */
#include "effects/FreeverbModel.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "effects/StagedClear.h"

namespace r7qx {

namespace {
constexpr float kFixedGain = 0.015f;
constexpr float kScaleWet = 3.0f;
constexpr float kScaleDry = 2.0f;
constexpr float kScaleDamp = 0.4f;
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;

// Zero and subnormal values become exact zeros.
inline float flushed(float x)
{
    // FLT_MIN is the smallest normal float, so subnormals and zeros both become exactly 0, and the
    // feedback loops never carry subnormals.
    return std::fabs(x) < FLT_MIN ? 0.0f : x;
}
inline float combStep(FreeverbModel::Comb& c, float input)
{
    // The comb reads its delayed sample and lowpasses it in filterStore, where damp1 weights the
    // old value and damp2 the new. It then writes the input plus the filtered value times feedback
    // back into the same slot.
    const float y = flushed(c.buffer[c.index]);
    c.filterStore = flushed(y * c.damp2 + c.filterStore * c.damp1);
    c.buffer[c.index] = input + c.filterStore * c.feedback;
    if (++c.index >= c.size)
        c.index = 0;
    return y;
}

inline float allpassStep(FreeverbModel::Allpass& a, float x)
{
    const float b = flushed(a.buffer[a.index]);
    a.buffer[a.index] = x + b * a.feedback;
    if (++a.index >= a.size)
        a.index = 0;
    // The output is the stored value minus the input. With the constructor's feedback of 0.5, the
    // write above adds half the stored value to the input.
    return b - x;
}
} // namespace

FreeverbModel::FreeverbModel()
{
    // Zero as it comes; the records point at nothing without it.
    float* next = memory.reset(kMemoryFloats) ? memory.data() : nullptr;
    // Each right filter is kStereoSpread samples longer than its left twin. The pointer walks the
    // block as left comb, right comb for each comb, then the allpasses the same way, so the sizes
    // add up to kMemoryFloats.
    for (int i = 0; i < kCombCount; ++i) {
        combLeft[i].buffer = next;
        combLeft[i].size = kCombTuning[i];
        // When there is no block, every buffer stays null, and processReplace returns before
        // reading any of them.
        next = next ? next + combLeft[i].size : nullptr;
        combRight[i].buffer = next;
        combRight[i].size = kCombTuning[i] + kStereoSpread;
        next = next ? next + combRight[i].size : nullptr;
    }
    for (int i = 0; i < kAllpassCount; ++i) {
        allpassLeft[i].buffer = next;
        allpassLeft[i].size = kAllpassTuning[i];
        next = next ? next + allpassLeft[i].size : nullptr;
        allpassRight[i].buffer = next;
        allpassRight[i].size = kAllpassTuning[i] + kStereoSpread;
        next = next ? next + allpassRight[i].size : nullptr;
        allpassLeft[i].feedback = allpassRight[i].feedback = 0.5f;
    }
    // These defaults are stored raw, without the setters' scaling; roomSize 0.84 is already a
    // feedback value.
    wet = 0.6f;
    roomSize = 0.84f;
    dry = 1.0f;
    damp = 0.2f;
    width = 1.0f;
    mode = 0.0f;
    update();
    mute();
}

void FreeverbModel::update()
{
    // Width 1 gives wet1 = wet and wet2 = 0, so there is no cross-feed; width 0 gives half the wet
    // to each.
    wet1 = wet * (width / 2.0f + 0.5f);
    wet2 = wet * ((1.0f - width) / 2.0f);
    roomSize1 = roomSize;
    damp1 = damp;
    gain = kFixedGain;
    for (int i = 0; i < kCombCount; ++i) {
        for (Comb* c : {&combLeft[i], &combRight[i]}) {
            c->feedback = roomSize1;
            c->damp1 = damp1;
            c->damp2 = 1.0f - damp1;
        }
    }
}

void FreeverbModel::setWet(float v)
{
    wet = v * kScaleWet;
    update();
}

void FreeverbModel::setDry(float v)
{
    // There is no update here because processReplace reads dry directly.
    dry = v * kScaleDry;
}

void FreeverbModel::setRoomSize(float v)
{
    // v from 0 to 1 maps to 0.7..0.98; for example, 0.5 gives 0.84.
    roomSize = v * kScaleRoom + kOffsetRoom;
    update();
}

void FreeverbModel::setDamp(float v)
{
    damp = v * kScaleDamp;
    update();
}

void FreeverbModel::mute()
{
    if (memoryWritten) { // memory never written is still zero
        std::memset(memory.data(), 0, sizeof(float) * memory.size());
        memoryWritten = false;
    }
}

bool FreeverbModel::muteStep(size_t& cursor, size_t budget)
{
    const FloatSpan all{memory.data(), memory.size()};
    // memoryWritten is left as it is, so a later mute still clears the block.
    return clearSpansStep(&all, 1, cursor, budget);
}

void FreeverbModel::processReplace(const float* inL, const float* inR, float* outL, float* outR, long n, int skip)
{
    if (memory.empty())
        return;
    memoryWritten = true;
    for (long frame = 0; frame < n; ++frame) {
        // Both inputs are read before either output is written: a mono caller
        // passes one array for both channels.
        const float left = *inL;
        const float right = *inR;
        // Both channels' filters take one mono input, the input sum scaled by gain (0.015).
        const float input = (left + right) * gain;

        float sumL = 0.0f;
        float sumR = 0.0f;
        for (int i = 0; i < kCombCount; ++i) {
            sumL += combStep(combLeft[i], input);
            sumR += combStep(combRight[i], input);
        }
        for (int i = 0; i < kAllpassCount; ++i) {
            sumL = allpassStep(allpassLeft[i], sumL);
            sumR = allpassStep(allpassRight[i], sumR);
        }

        *outL = sumL * wet1 + sumR * wet2 + left * dry;
        *outR = sumR * wet1 + sumL * wet2 + right * dry;
        // With a skip of 2, the pointers step through interleaved stereo frames.
        inL += skip;
        inR += skip;
        outL += skip;
        outR += skip;
    }
}

} // namespace r7qx
