#pragma once

namespace r7qx {

// Circuit model of a three-transistor fuzz ("TurboFuzz"), sample by sample in double
// precision. An input network whose response follows two smoothed potentiometers feeds
// three identical stages; each filters its input, looks its operating point up in a
// transistor curve and removes the DC from its output. The coefficients are fixed for
// 44100 Hz, so at other rates the circuit's response scales with the rate.
class Fuzz {
public:
    static constexpr float kMaxDrive = 0.92f;

    Fuzz() = default;

    // The coefficients are fixed for 44100 Hz, whatever the rate: the same as reset.
    void prepare(double /*sampleRate*/) { reset(); }
    // Loads every coefficient and clears every state. Must run before process.
    void reset();
    // In place; n < 1 does nothing. The drive has no glide: stepControls is ignored.
    void process(float* buffer, int n, bool stepControls = true);

    // "Disto Param1": drive = 0.92 v, with v limited to 0..1 so that no stored value can
    // push the potentiometer outside its travel.
    void setDriveParam(float v);
    float getDrive() const { return drive; }

private:
    struct Stage {
        double sPrev = 0.0;
        double a = 0.0;
        double b1 = 0.0, b2 = 0.0; // previous two values of the stage's resonator
        double c = 0.0;
        double g1 = 0.0, g2 = 0.0;
        double out = 0.0;
    };
    static constexpr int kTaps = 6;

    double runStage(Stage& st, double s, double inputGain) const;
    void flushDenormals();

    float drive = 0.5f;
    float tone = 0.9f;
    int rate = 44100;
    double rateK = 44100.0;

    // Input network: feedback A_j = ((pA p1 + qA) p1 + rA) K + sA,
    // feed-forward B_j = alpha p2 + (beta p2 + (gamma p2 + delta) p1 + epsilon) p1 K + zeta.
    double pA[kTaps] = {}, qA[kTaps] = {}, rA[kTaps] = {}, sA[kTaps] = {};
    double alpha[kTaps] = {}, beta[kTaps] = {}, gamma[kTaps] = {}, delta[kTaps] = {}, epsilon[kTaps] = {},
           zeta[kTaps] = {};

    double stageInputGain = 0.0;
    double biasGain = 0.0;
    double biasPole = 0.0;
    double outGain = 0.0;
    double outGainPrev = 0.0;
    double outScale = 0.0;
    double outPole = 0.0;

    double p1 = 0.0, p2 = 0.0;
    double v = 0.0;
    double w[kTaps] = {}; // w[1]..w[5]: input network history
    Stage stages[3];
};

} // namespace r7qx
