#pragma once

#include "dsp/Biquad.h"

namespace r7qx {

// Four-band multiband fuzz: the mono input is upsampled by 8, split by four
// biquads (low-pass, two band-passes, high-pass), each band is driven into its
// own soft saturator, and the bands are summed, decimated and mixed with a
// little of the dry signal. The band frequencies are designed for 44100 Hz.
class FuzzEq {
public:
    static constexpr int kFactor = 8;
    static constexpr int kBandCount = 4;
    static constexpr int kFirTaps = 64;
    static constexpr int kChunkFrames = 64; // input frames per work chunk
    static constexpr int kParamCount = 9;

    FuzzEq();

    // 0 bypass (> 0.5), 1..4 input, wet, dry and band-drive gains (-40..+10 dB),
    // 5..8 the saturation amount of bands 1..4. Other indexes are ignored.
    void setParam(int index, float v);
    // In place is allowed.
    void process(const float* in, float* out, int n);

    bool bypass = false;
    int factor = kFactor;
    float inputGain = 1.0f, inputGainValue = 0.8f;
    float wetGain = 1.0f, wetGainValue = 0.8f;
    float dryGain = 0.01f, dryGainValue = 0.0f;
    float bandDrive = 1.0f, bandDriveValue = 0.8f;
    float shape[kBandCount] = {0.6f, 0.6f, 0.4f, 0.6f};
    int designedFactor = 0;
    Biquad bands[kBandCount];

    struct Upsampler {
        int mask = kFactor - 1;
        int index = 0;
        float taps[kFirTaps] = {};
        float history[kFactor] = {};
    } upsampler;

    struct Downsampler {
        int mask = kFirTaps - 1;
        float taps[kFirTaps] = {};
        float history[kFirTaps] = {};
        int index = 0;
    } downsampler;

    double sampleRate = 44100.0;

private:
    void designBands();
    void processChunk(const float* in, float* out, int n);

    void filterBands(int up);
    void decimate(const float* in, float* out, int n);

    // Work buffers of one chunk at the oversampled rate.
    float upsampled[kChunkFrames * kFactor] = {};
    float band[kBandCount][kChunkFrames * kFactor] = {};
    float bandSum[kChunkFrames * kFactor] = {};
    // The decimator's input split into its eight phases: phase r, entry j + kPhaseLead holds the
    // value written 8 j - r places after the chunk's first one (the history before it included).
    static constexpr int kPhaseLead = kFirTaps / kFactor - 1;
    static constexpr int kOutputGroup = 8; // outputs summed side by side
    float phases[kFactor][kPhaseLead + kChunkFrames + kOutputGroup] = {};
};

} // namespace r7qx
