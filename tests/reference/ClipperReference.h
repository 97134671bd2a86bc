#pragma once

// "Clip Inferno" one sample at a time, written for reading: the form effects/ClipperModel.cpp
// computes in spans, pipelined and two values at a time. Tests run the two side by side.

#include "dsp/ParamSmoother.h"
#include "effects/ClipperModel.h"
#include "effects/DistortionType.h"

#include <algorithm>
#include <cmath>

namespace r7qx::reference {

class Clipper {
public:
    void prepare(double sampleRate)
    {
        rate = wholeHertz(sampleRate) > 0 ? wholeHertz(sampleRate) : 44100;
        driveSmoother.setup(4.0f, 4.0f * float(rate));
        toneSmoother.setup(4.0f, 4.0f * float(rate));
    }
    void setDrive(float v) { drive = clampUnit(v); }
    void setTone(float v) { tone = clampUnit(v); }

    // n samples at 4x the rate in place; the controls' smoothers step once a call (none when
    // stepControls is false), as the model's do.
    void process(float* buffer, int n, bool stepControls = true)
    {
        if (n < 1)
            return;
        const float d = stepControls ? driveSmoother.next(drive) : driveSmoother.z;
        const double smoothedTone = stepControls ? toneSmoother.next(tone) : toneSmoother.z;
        // The high-pass before the clipper: its coefficient for 44100 Hz scaled to the running rate.
        const double g = std::min(1.0, double(0.025f * kPreFilter + 0.001700675f) * 44100.0 / (4.0 * rate));
        const double clipGain = std::max(4.0f, 0.32f * (100.0f * d));
        // -5.6 dB at tone 0 down to -12 dB at tone 1, from the unsmoothed control.
        const double outGain = std::pow(10.0, 0.05 * ((0.45 - 0.2 * tone) * 32.0 - 20.0));
        for (int i = 0; i < n; ++i)
            buffer[i] = step(buffer[i], g, clipGain, 0.3 * smoothedTone, outGain);
        for (double* s : {&t, &e1, &e2, &fPrev, &p, &z, &y1, &y2, &o})
            if (std::fabs(*s) < 1e-20)
                *s = 0.0;
    }

private:
    // The tone network's coefficients (bilinear-transformed component values at 44100 Hz).
    static constexpr double cA = 0.8433408300428958, cB = -1.6874744750945754, cC = 1.1846463462940695;
    static constexpr double cD = -0.7697603331553252, cE = -0.14108955456562763, cF = 1.095880362452828;
    static constexpr double cG = 0.804528311900251, cH = -0.804528311900251, cI = 0.91874796376781;
    static constexpr double cJ = -0.9999951753867531, cK = 0.0041454, cL = 0.05350095357567101;
    static constexpr double cM = 0.9023598644364358, cN = -0.91874796376781, cO = 1.088435160816422;
    static constexpr double cP = 2303912060.7361693, cR = 44100.0;
    static constexpr double kCapacitance = 3.91923990498812e-05;
    static constexpr double kConductance = 0.0593824228028504;
    static constexpr float kPreFilter = 0.25f;
    static constexpr float kLevel = 0.25f;

    float step(float x, double g, double clipGain, double toneTarget, double outGain)
    {
        // Three one-pole high-passes, then the hard clipper.
        double r = x;
        for (double& l : lowPass) {
            l += (r - l) * g;
            r -= l;
        }
        const double h = std::clamp(r, -1.0, 1.0);
        const double clipped = float(std::clamp(h * clipGain, -0.8, 0.8) * kLevel);

        // The tone, the capacitor's charge and the output gain glide to their targets.
        t = 0.993 * t + 0.007 * toneTarget;
        a = 0.993 * a + 0.007;
        gS = 0.993 * gS + 0.007 * outGain;

        // The network's input stage: e, f, and the tone control's divider p.
        const double e = clipped - cF * (cD * e2 + cE * e1);
        const double f = cH * e2 + cG * e + 0.000829239653576842 * e1;
        const double resistance = (500000.0 * t + 5700.0) * cK;
        p = cM * p + ((1.0 - resistance) * fPrev + (resistance + 1.0) * f) * cL;
        fPrev = f;
        e2 = e1;
        e1 = e;

        // The feed-forward diode, then the second stage z and y.
        const double g2 = cF * f;
        const double w = ClipperModel::feedForwardDiode(p - g2);
        const double zNew = (g2 - w) - cJ * z;
        const double y = cO * (cI * zNew + cN * z) - cC * (cA * y2 + cB * y1);
        z = zNew;

        // The output diode on the second difference of y, driven by the tone.
        const double drive = (0.75 * t + 0.5) * cP;
        const double m = ClipperModel::outputDiode(drive * (9.26800656732889e-10 * ((y1 + y1) - (y2 + y))));
        y2 = y1;
        y1 = y;

        // The output capacitor's leak, then the output.
        const double leak = kCapacitance * (1.0 - a) * cR;
        const double oNew = m - (kConductance - leak) * o / (leak + kConductance);
        const double out = (oNew + o) * gS * kConductance / (leak + kConductance);
        o = oNew;
        return float(out);
    }

    int rate = 44100;
    float drive = 0.0f, tone = 0.0f;
    ParamSmoother driveSmoother{4.0f, 44100.0f};
    ParamSmoother toneSmoother{4.0f, 44100.0f};
    double lowPass[3] = {};
    double t = 0.0, a = 0.0, gS = 0.0, e1 = 0.0, e2 = 0.0, fPrev = 0.0, p = 0.0, z = 0.0, y1 = 0.0, y2 = 0.0, o = 0.0;
};

} // namespace r7qx::reference
