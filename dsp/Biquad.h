#pragma once

#include <cstddef>

namespace r7qx {

// Second-order IIR section in double precision (Audio EQ Cookbook forms as the
// Web Audio biquad uses them). Frequencies are fractions of the Nyquist
// frequency (0..1); the low- and high-pass take their resonance in dB.
class Biquad {
public:
    Biquad() = default;

    void setLowpassParams(double cutoff, double resonanceDb);
    void setHighpassParams(double cutoff, double resonanceDb);
    void setBandpassParams(double frequency, double q);
    void reset();

    // In place is allowed (in == out).
    void process(const float* in, float* out, int n);

    // Coefficients, normalized so that a0 = 1.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    // Direct-form I state.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

private:
    void setCoefficients(double nb0, double nb1, double nb2, double na1, double na2);
};

} // namespace r7qx
