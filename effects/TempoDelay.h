#pragma once

#include "dsp/CrossFader.h"
#include "dsp/PrefaultMemory.h"
#include "dsp/FourPoleFilter.h"
#include "dsp/OnePoleCascade.h"
#include "dsp/ParamSmoother.h"

#include <memory>
#include <vector>

namespace r7qx {

// One channel of the tempo delay. A change of length makes the read position glide
// at half or one and a half times speed to the new position (a tape-like bend),
// then settle with a short crossfade.
class DelayLine {
public:
    static constexpr int kLength = 131072; // a power of two: indexes wrap with a mask

    DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    void setDelay(int d);
    float read();
    void write(float x);
    // Forgets the contents in constant time: anything written before reads as silence.
    void clear();
    // Main thread: writes every page of the line once, so the audio thread never takes the
    // page faults of its first pass through memory the system has not mapped yet.
    void touchMemory();
    // The input fades in from silence.
    void fadeIn();

    bool gliding() const { return readRate != 1.0; }

    // Whether the next `count` reads may all be taken before the `count` writes that go with them:
    // no glide and no fade runs, and none of those reads falls on a place those writes fill.
    bool canReadAhead(int count) const;
    // The same as `count` times read(), and write() for each of `in`, under canReadAhead(count).
    void readAhead(float* out, int count);
    void writeSpan(const float* in, int count);

    // Not zeroed at construction: sampleAt reads only what validSamples covers. Its pages are
    // touched by the prepare that sets the rate (touchMemory), before any block runs.
    BlockArray<float> buffer; // a mapping of its own: handed back to the system when freed
    int length = kLength;
    int currentDelay = 0;
    int targetDelay = 0;
    int writeIndex = 0;
    double readPosition = 0.0; // always inside 0 .. length
    double readRate = 1.0;
    int readIndex = 0;
    CrossFader readFader;
    CrossFader writeFader;
    int validSamples = 0; // samples written since the last clear, at most length

private:
    float sampleAt(int p) const;
};

// Stereo echo: two delay lines with feedback through a tone filter, tempo-synced
// or free times, ping-pong, and fades that keep every switch free of clicks.
// tests/reference/TempoDelayReference.h is its steady echo one frame at a time, for reading.
class TempoDelay {
public:
    static constexpr int kMinDelaySamples = 176;
    static constexpr int kFadeOutLength = 882; // 20 ms at 44100 Hz

    TempoDelay();
    TempoDelay(const TempoDelay&) = delete;
    TempoDelay& operator=(const TempoDelay&) = delete;

    // Takes the rate (ignored unless positive and finite), clears the echo and follows with
    // the delay time for it. Never allocates.
    void prepare(double sampleRate, int maxBlock);
    // Clears the echo and any fade-out; keeps the rate and the settings.
    void reset();
    // Re-rates the smoothers and clears the echo; callers follow with updateTime.
    void setSampleRate(float rate);
    void setEnabled(bool on);
    void setVolume(float v);
    void setFeedback(float v);
    void setSync(bool on);
    // Normalized: eight divisions from 1/8 to 2 beats when synced, else 0 to 2 beats.
    void setTime(float v);
    void updateTime() { setTime(time); }
    // Ignored unless both are positive; the length follows with setTime or updateTime.
    void setTempo(double bpm, double sampleRate);
    // 0.5 no filter, below a low-pass, above a high-pass.
    void setTone(float v);
    void setPingPong(bool on);
    // Adds the echo to io[0], io[1] in place. With one channel the echo of the
    // left input is folded onto it.
    void process(float* const* io, int channels, int frames);

    bool isEnabled() const { return enabled; }
    // For a delay its owner never runs (the first rack slot plays the main delay instead):
    // prepare leaves its lines' pages untouched, so they never cost the memory a running delay
    // needs. process must not be called on it.
    void setNeverRuns() { neverRuns = true; }
    bool isRunning() const { return enabled || fadeOutPending; }

    int delaySamples = 22050;
    float feedback = 0.0f;
    float volume = 0.0f;
    int rateInt = 44100;
    double tempo = 120.0;
    bool enabled = false;
    bool sync = false;
    float tone = 0.5f;
    int toneMode = 0; // 0 none, 1 low-pass, 2 high-pass
    double samplesPerBeat = 22050.0;
    float time = 0.0f;
    bool pingPong = false;
    bool pingPongSide = false;
    double pingPongFade = 0.0;
    float highPassCoefficient = 0.0068027f;
    float lowPassValue = 0.5f;
    FilterState highPassState[2];
    FourPoleFilter lowPassFilter[2];
    DelayLine lines[2];
    ParamSmoother volumeSmoother{4.0f, 44100.0f};
    ParamSmoother feedbackSmoother{4.0f, 44100.0f};
    const double* fadeTable; // kFadeOutLength values, shared by every delay
    bool fadeOutPending = false;
    int fadeIndex = 0;
    int fadeLength = kFadeOutLength;
    double toneSmoothing;
    double smoothedLowPass = 0.5;
    double smoothedHighPass = 0.0068027;
    double lowPassWeight = 0.0;
    double highPassWeight = 0.0;
    CrossFader outputFader;
    double lastLeft = 0.0;
    double lastRight = 0.0;
    int pingPongCounter = 0; // frames since the last side change
    bool neverRuns = false;

private:
    void clearEcho();
    void advanceToneSmoothing();
    bool toneSmoothingSettled() const;
    double toneFilter(int channel, double x);
};

} // namespace r7qx
