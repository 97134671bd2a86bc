#pragma once

#include "dsp/ParamSmoother.h"
#include "dsp/PrefaultMemory.h"

#include <vector>

namespace r7qx {

// Stereo chorus: one modulated delay per channel, the right LFO a quarter cycle
// behind the left, followed by a mid/side width stage and a level-dependent gain.
class StereoChorus {
public:
    static constexpr int kTableLength = 65536; // the shared sine table
    static constexpr int kMaxRate = 192000;
    // The longest delay, 152 ms swept to twice its length at kMaxRate's half-rate scale, is
    // 29184 frames; the line holds the next power of two. At lower rates the lines hold the
    // power of two the rate's longest delay needs (8192 frames at 44.1 and 48 kHz).
    static constexpr int kLineLength = 32768;
    // The line length for a rate in whole hertz: a power of two past 152 ms at the rate.
    static int lineLengthFor(int rateHz);

    StereoChorus();
    StereoChorus(const StereoChorus&) = delete;
    StereoChorus& operator=(const StereoChorus&) = delete;

    enum Param { kRate, kDelay, kDepth, kLevel, kWidth, kParamCount };

    // Takes the rate (whole hertz) and forgets the lines and the LFO; keeps the parameters.
    // Main thread: sizes the lines for the rate (constructed for 44.1 kHz).
    void prepare(double sampleRate, int maxBlock);
    // Forgets the lines and the LFO, keeps the rate and the parameters. Constant time, so
    // the audio thread may call it.
    void reset() { setSampleRate(sampleRateInt); }

    // Normalized 0..1; non-finite values are ignored.
    void setRate(float v) { setParam(kRate, v); }   // 0..10 Hz
    void setDelay(float v) { setParam(kDelay, v); } // 2 to 152 ms, square law
    void setDepth(float v) { setParam(kDepth, v); }
    void setLevel(float v) { setParam(kLevel, v); }
    void setWidth(float v) { setParam(kWidth, v); }
    // The same by Param index (tables of settings); other indexes are ignored.
    void setParam(int index, float v);

    // In place on io[0] and, with two channels, io[1]; one channel runs as both.
    void process(float* const* io, int channels, int frames);

    double sampleRate = 44100.0;
    int sampleRateInt = 44100;
    unsigned int writeIndex = 0;
    ZeroedArray<float> lineLeft;
    const float* sineTable; // one cycle, shared by every chorus and filled once
    double rate = 3.0;      // Hz
    int rateLimit = 44100;
    float inverseRate = 1.0f / 44100.0f;
    float phase = 0.0f;
    float lastPhase = 0.0f;
    double depth = 0.12;
    double delay = 0.026; // seconds
    float delayNow = 0.0f;
    float lastDelayNow = 0.0f;
    float halfRate = 22050.0f;
    double level = 0.7;
    ZeroedArray<float> lineRight;
    float width = 0.0f;
    ParamSmoother depthSmoother{4.0f, 44100.0f};
    ParamSmoother levelSmoother{4.0f, 44100.0f};
    ParamSmoother widthSmoother{4.0f, 44100.0f};
    // Samples written since the last reset; older line content reads as silence,
    // which makes a reset constant-time.
    unsigned int validSamples = 0;
    unsigned int mask = kLineLength - 1; // the lines' length less one

private:
    void setSampleRate(int rate);
    void sizeLines(int rateHz);
    float lfo(float cyclePhase) const;
    float tap(const ZeroedArray<float>& line, float delaySamples) const;
};

} // namespace r7qx
