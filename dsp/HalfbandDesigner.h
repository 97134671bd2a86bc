#pragma once

namespace r7qx {

// Coefficients of an elliptic half-band lowpass built as the sum of two chains of
// first-order allpass sections (polyphase IIR). Coefficient k belongs to branch k % 2,
// section k / 2.
class HalfbandDesigner {
public:
    // Designs for the stop-band attenuation (dB) and the transition bandwidth (a fraction
    // of the sample rate). Writes at most `capacity` coefficients and returns how many the
    // design needs; a return value above `capacity` means the caller's array was too small.
    static int computeCoefs(double* coefs, int capacity, double attenuationDb, double transition);
};

// Per-channel record of the 4x up- and downsampler: the steep 2x stage at the lower rate
// (69 dB, transition 0.01, eight sections) and the gentle one at the higher rate
// (69 dB, transition 0.2, three sections).
struct HalfbandChannelState {
    static constexpr int kSteepCount = 8;
    static constexpr int kGentleCount = 3;
    static constexpr double kAttenuationDb = 69.0;
    static constexpr double kSteepTransition = 0.01;
    static constexpr double kGentleTransition = 0.2;

    float coefsA[kSteepCount] = {};
    float stateA[2 * kSteepCount] = {}; // x1 of section k at k, y1 at kSteepCount + k
    float coefsB[kGentleCount] = {};
    float stateB[2 * kGentleCount] = {}; // x1 of section k at k, y1 at kGentleCount + k

    void design();
    void clear();
    // Zeroes state values too small to matter, so that silence never leaves denormals behind.
    void flushDenormals();
};

} // namespace r7qx
