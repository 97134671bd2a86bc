#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/ParamSmoother.h"

namespace r7qx {

// Mono three-voice chorus: the voices read one ring through sine-swept delays a
// third of a cycle apart, with a 5-tap windowed-sinc fractional delay at
// 1/128-sample resolution. The output holds only the chorused voices.
class EnsembleChorus {
public:
    static constexpr int kRingSize = 2048;
    static constexpr int kRingMask = kRingSize - 1;
    static constexpr int kTaps = 5;
    static constexpr int kPhases = 128;
    static constexpr int kMaxVoices = 3;
    // The deepest tap reads sweep + kTaps - 1 samples back; it must stay inside
    // the ring, or it would wrap onto the newest samples.
    static constexpr int kMaxSweep = kRingSize - kTaps;
    // Tables are built for at most this rate.
    static constexpr double kMaxRate = 768000.0;

    EnsembleChorus();

    // Takes the LFO table for the rate and clears the ring; restarts the voices. Main thread:
    // the tables are shared by every ensemble of the process, built once per rate.
    void prepare(double sampleRate, int /*maxBlock*/) { setSampleRate(sampleRate); }
    void setSampleRate(double rate);
    // Clears the ring and fades the input in again.
    void reset();
    // No parameters are exposed; kept for the shape every effect unit shares.
    void setParam(int, float) {}
    // Mono in, the same chorus on both outputs. `in` may alias either output.
    void process(const float* in, float* outLeft, float* outRight, int n);
    // In place: io[0] in, the chorus on io[0] and, with two channels, io[1].
    void process(float* const* io, int channels, int frames)
    {
        if (io && io[0] && channels >= 1)
            process(io[0], io[0], channels > 1 && io[1] ? io[1] : io[0], frames);
    }

    int sweepSamples() const { return sweep; }
    // One LFO cycle of `period` read positions, shared with every ensemble at this rate.
    const int32_t* lfo() const { return lfoTable->data(); }

    int voices = kMaxVoices;
    float level = 0.7f;
    float rateHz = 0.3f;
    float delayMs = 8.0f;
    std::vector<float> ring;
    int writeIndex = 0;
    int64_t voicePhase[kMaxVoices] = {};
    int64_t period = 1;
    std::shared_ptr<const std::vector<int32_t>> lfoTable;
    double sampleRate = 44100.0;
    float kernel[kTaps][kPhases] = {};
    ParamSmoother inputSmoother{50.0f, 44100.0f};

private:
    void startVoices();

    int sweep = 0;
    int lfoSweep = -1; // the sweep lfoTable was built for
};

} // namespace r7qx
