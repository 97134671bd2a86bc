#pragma once

#include "dsp/Biquad.h"

namespace r7qx {

// Four-band multiband fuzz: the mono input is upsampled by 8, split by four
// biquads (low-pass, two band-passes, high-pass), each band is driven into its
// own soft saturator, and the bands are summed, decimated and mixed with a
// little of the dry signal. The band frequencies are designed for 44100 Hz.
// tests/reference/FuzzEqReference.h is the same one frame at a time, for reading.
class FuzzEq {
public:
    static constexpr int kFactor = 8;
    static constexpr int kBandCount = 4;
    static constexpr int kFirTaps = 64;
    static constexpr int kChunkFrames = 64; // input frames per work chunk
    static constexpr int kParamCount = 9;

    FuzzEq();

    enum Param { kBypass, kInputGain, kWetGain, kDryGain, kBandDrive, kFirstBandSaturation };

    // Normalized 0..1. Gains run from -40 to +10 dB.
    void setBypass(bool on) { setParam(kBypass, on ? 1.0f : 0.0f); }
    void setInputGain(float v) { setParam(kInputGain, v); }
    void setWetGain(float v) { setParam(kWetGain, v); }
    void setDryGain(float v) { setParam(kDryGain, v); }
    void setBandDrive(float v) { setParam(kBandDrive, v); }
    // band 0..3.
    void setBandSaturation(int band, float v)
    {
        if (band >= 0 && band < kBandCount)
            setParam(kFirstBandSaturation + band, v);
    }
    // The same by Param index: 0 bypass (> 0.5), 1..4 the gains, 5..8 the saturation amount of
    // bands 1..4. Other indexes are ignored.
    void setParam(int index, float v);
    // In place is allowed.
    void process(const float* in, float* out, int n);
    // Mono: io[0] in place, copied to io[1] with two channels.
    void process(float* const* io, int channels, int frames)
    {
        if (!io || !io[0] || frames <= 0)
            return;
        process(io[0], io[0], frames);
        if (channels > 1 && io[1] && io[1] != io[0])
            for (int i = 0; i < frames; ++i)
                io[1][i] = io[0][i];
    }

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
        alignas(16) float taps[kFirTaps] = {};
        float history[kFactor] = {}; // the last kFactor scaled input values, oldest first
    } upsampler;

    struct Downsampler {
        float taps[kFirTaps] = {};
        alignas(16) float reversedTaps[kFirTaps] = {}; // taps[63 - j]: the sum runs forward through the values
    } downsampler;

    double sampleRate = 44100.0;

private:
    void designBands();
    void processChunk(const float* in, float* out, int n);

    void filterBands(int up);
    void decimate(const float* in, float* out, int n);

    // The scaled input of one chunk, after the last kFactor values of the chunk before.
    alignas(16) float scaledInput[kFactor + kChunkFrames] = {};
    // Work buffers of one chunk at the oversampled rate.
    float upsampled[kChunkFrames * kFactor] = {};
    // The feed-forward half of each band filter and the filtered values, the four bands side by side
    // (for bands of other shapes than designed; the designed ones run in registers).
    alignas(16) double feedForward[kChunkFrames * kFactor][kBandCount] = {};
    alignas(16) float bandOut[kChunkFrames * kFactor][kBandCount] = {};
    // The decimator's input: the last kFirTaps - 1 values of the chunk before, then this chunk's.
    // Aligned, so that each output's values start on a 16-byte boundary.
    alignas(16) float decimatorInput[kFirTaps - 1 + kChunkFrames * kFactor] = {};
};

} // namespace r7qx
