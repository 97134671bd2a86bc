#pragma once

#include "dsp/FloatLines.h"
#include "dsp/ParamSmoother.h"

namespace r7qx {

// Two-tap stereo pre-delay: one write position, the right tap a few samples
// further back than the left one.
class CCombFilter {
public:
    virtual ~CCombFilter() = default;

    // The line length for 0.75 s at the rate.
    static int sizeForRate(int rate);
    // Takes lines of sizeForRate(rate) from the block (contents zero), then sets the taps.
    void setLines(FloatLineBlock& block, int rate, int d1, int d2);
    void setTaps(int d1, int d2);
    void clear();

    FloatLine left, right;
    int readLeft = 0;
    int readRight = 0;
    int write = 0;
    int size = 0;
};

// One long stereo allpass delay of the reverb chain.
class CAllPass {
public:
    virtual ~CAllPass() = default;

    // The line length for a delay of n samples.
    static int sizeFor(int n);
    // Takes lines of sizeFor(n) from the block (contents zero), then sets the delays.
    void setLines(FloatLineBlock& block, int n, int d1, int d2);
    void setDelays(int d1, int d2);
    void clear();
    // The n frames of xL and xR in place through the first count allpasses of chain, each
    // frame y = line[read] - g x, line[write] = y g + x, then on with x = y (gain[i] is g;
    // tests/reference/ReverbAllpassReference.h, one frame at a time).
    static void runChain(CAllPass* chain, int count, float* xL, float* xR, const float* gain, int n);

    float outLeft = 0.0f;
    float outRight = 0.0f;
    FloatLine left, right;
    int readLeft = 0;
    int readRight = 0;
    int write = 0;
    int size = 0;
    // Four samples can run side by side: no read is 1 to 3 places behind the write. The reads
    // move on together with the write, so this holds from one setDelays to the next.
    bool fourAtOnce = true;
};

// One-pole low-pass at the end of the chain; its coefficient glides over 50 ms.
class CLowpass {
public:
    virtual ~CLowpass() = default;

    void setCoefficient(float c);

    float coefficient = 1.0f; // 1 passes the signal unfiltered
    float state = 0.0f;
    ParamSmoother smoother{50.0f, 44100.0f};
};

// The synth reverb: stereo pre-delay, a chain of up to twelve long allpasses and a
// one-pole low-pass, mixed with the dry signal. Lengths are designed at 44100 Hz
// and scaled to the running rate; the right channel reads each delay a few
// samples further back to decorrelate it.
class Reverb2 {
public:
    static constexpr int kAllpassCount = 12;
    static constexpr int kParamCount = 8;

    // Built for 44100 Hz, its memory allocated.
    Reverb2();
    // Built for 44100 Hz with no memory: the first prepare or setSampleRate allocates it, and
    // until then process leaves the signal as it is. For owners that always prepare before use.
    struct NoMemoryYet {};
    explicit Reverb2(NoMemoryYet);
    virtual ~Reverb2() = default;
    Reverb2(const Reverb2&) = delete;
    Reverb2& operator=(const Reverb2&) = delete;

    enum Param { kPreDelay, kSpread, kRoomSize, kDecay, kCutoff, kDry, kWet, kStages };
    // Rates above this are built as this rate: the buffers grow with the rate.
    static constexpr int kMaxRate = 768000;

    // Reallocates every buffer for the rate in whole hertz, 1 to kMaxRate (the tail is
    // lost), and re-applies the stored parameters.
    void prepare(double sampleRate, int maxBlock);
    // Silences the tail, keeps the settings.
    void reset() { clear(); }
    // Reallocates every buffer (the tail is lost) and re-applies the stored parameters.
    void setSampleRate(int rate);

    // Normalized 0..1; non-finite values are ignored.
    void setPreDelay(float v) { setParam(kPreDelay, v); } // the left pre-delay, up to 32768 samples
    void setSpread(float v) { setParam(kSpread, v); }     // the right channel's extra pre-delay
    void setRoomSize(float v) { setParam(kRoomSize, v); }
    void setDecay(float v) { setParam(kDecay, v); }
    void setCutoff(float v) { setParam(kCutoff, v); } // the final low-pass, 1 to 22050 Hz
    void setDry(float v) { setParam(kDry, v); }
    void setWet(float v) { setParam(kWet, v); }
    void setStages(float v) { setParam(kStages, v); } // allpasses in the chain, 0 to 12
    // The same by Param index (tables of settings); other indexes are ignored.
    void setParam(int index, float v);
    void applyParam(int index, int value);
    virtual void setSize(int size);
    // Silences the tail, keeps the settings.
    void clear();
    // False until the memory is allocated (only after the NoMemoryYet constructor).
    bool hasMemory() const { return comb.size > 0; }
    // In place on io[0] and, with two channels, io[1]; one channel runs as both.
    void process(float* const* io, int channels, int frames)
    {
        if (io && io[0] && channels >= 1)
            process(io[0], channels > 1 && io[1] ? io[1] : io[0], frames);
    }

    int param(int index) const { return params[index]; }
    static constexpr int kChunkFrames = 256; // frames per pass through the chain

    CCombFilter comb;
    CAllPass allpasses[kAllpassCount];
    CLowpass lowpassLeft, lowpassRight;
    int lastAllpass = 0;
    int sampleRate = 44100;
    float rateRatio = 1.0f;
    int params[kParamCount];
    ParamSmoother sizeSmoother{4.0f, 44100.0f};
    ParamSmoother drySmoother{4.0f, 44100.0f};
    ParamSmoother gainSmoother{4.0f, 44100.0f};
    ParamSmoother wetSmoother{4.0f, 44100.0f};

private:
    void setRate(int rate, bool allocate);
    int allpassLength(int j) const;   // the j-th allpass's design length at the rate, j = 1 ..
    void takeAllpassCount(int value); // parameter 7 without clearing the allpasses it adds

    FloatLineBlock memory; // every line of the pre-delay and the allpasses
    void process(float* left, float* right, int n);
    void processChunk(float* left, float* right, int n);
};

} // namespace r7qx
