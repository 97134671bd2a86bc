#include "effects/ClipperModel.h"

#include <algorithm>
#include <cmath>

#include "effects/DistortionType.h"

namespace r7qx {

namespace {

// Tone network coefficients (bilinear-transformed component values; cR stands for the
// 44100 Hz the network was discretised at, not for the running rate).
constexpr double cA = 0.8433408300428958;
constexpr double cB = -1.6874744750945754;
constexpr double cC = 1.1846463462940695;
constexpr double cD = -0.7697603331553252;
constexpr double cE = -0.14108955456562763;
constexpr double cF = 1.095880362452828;
constexpr double cG = 0.804528311900251;
constexpr double cH = -0.804528311900251;
constexpr double cI = 0.91874796376781;
constexpr double cJ = -0.9999951753867531;
constexpr double cK = 0.0041454;
constexpr double cL = 0.05350095357567101;
constexpr double cM = 0.9023598644364358;
constexpr double cN = -0.91874796376781;
constexpr double cO = 1.088435160816422;
constexpr double cP = 2303912060.7361693;
constexpr double cR = 44100.0;

constexpr double kCapacitance = 3.91923990498812e-05;
constexpr double kConductance = 0.0593824228028504;

// Diode curve lookup: value at magnitude s, linear between entries, held at the ends.
struct ShapeTable {
    float x0;
    float unused;
    float scale;
    int count;
    float values[100];

    double lookup(double s) const
    {
        // Below the first entry the curve runs straight from the origin, so that a signal
        // dying away dies away here too instead of sticking at the first entry's level.
        if (s < double(x0))
            return s > 0.0 ? double(values[0]) * s / double(x0) : 0.0;
        const double idx = double(scale) * (s - double(x0));
        if (!(idx >= 0.0))
            return values[0];
        if (idx >= double(count - 1))
            return values[count - 1];
        const int i = int(idx);
        return values[i] + (double(values[i + 1]) - values[i]) * (idx - i);
    }
};

constexpr float kTableScale = 101.97f;
constexpr int kTableCount = 100;

// Soft knee with a nearly linear start: g / (1 + (g / L)^4)^(1/4).
double softKnee(double g, double limit)
{
    const double r = g / limit;
    return g / std::pow(1.0 + r * r * r * r, 0.25);
}

// T1: the feed-forward diode, falling from 0 to -0.552155793 over 0..0.9709. Measured
// start, then an expanding drive into a soft knee that lands on the measured end.
ShapeTable buildFeedForwardTable()
{
    ShapeTable table{0.0f, 0.0f, kTableScale, kTableCount, {}};
    constexpr double kMeasured[5] = {0.0, -0.029709451, -0.060010675, -0.090915784, -0.122426704};
    constexpr double kLinear = 0.0294135645;
    constexpr double kQuadratic = 0.0002958865;
    constexpr double kLimit = 0.5521670387866813;
    for (int i = 0; i < kTableCount; ++i) {
        const double g = kLinear * i + kQuadratic * i * i;
        table.values[i] = float(i < 5 ? kMeasured[i] : -softKnee(g, kLimit));
    }
    return table;
}

// T2: the output diode pair, rising linearly from 0.0060301507 in steps of 0.0120603015
// into a soft knee that lands on 0.801341176 (positive half) or 0.674681723 (negative).
ShapeTable buildOutputTable(double limit)
{
    ShapeTable table{0.006f, 0.0f, kTableScale, kTableCount, {}};
    constexpr double kStep = 0.0120603015;
    for (int i = 0; i < kTableCount; ++i)
        table.values[i] = float(softKnee(kStep * (i + 0.5), limit));
    return table;
}

const ShapeTable kFeedForwardTable = buildFeedForwardTable();
const ShapeTable kOutputTablePositive = buildOutputTable(0.8470132317564316);
const ShapeTable kOutputTableNegative = buildOutputTable(0.692674464065792);

} // namespace

void ClipperModel::reset()
{
    clearFilterState(preFilterState);
    a = t = e1 = e2 = fPrev = p = z = y1 = y2 = o = gS = 0.0;
}

void ClipperModel::setSampleRate(int newRate)
{
    rate = newRate > 0 ? newRate : 44100;
    driveSmoother.setup(4.0f, 4.0f * float(rate));
    toneSmoother.setup(4.0f, 4.0f * float(rate));
}

void ClipperModel::setDrive(float v)
{
    drive = clampUnit(v);
}

void ClipperModel::setTone(float v)
{
    tone = clampUnit(v);
}

void ClipperModel::process(float* buffer, int n)
{
    if (n < 1)
        return;
    clipStage(buffer, n);
    toneStage(buffer, n);
    flushDenormals();
}

void ClipperModel::clipStage(float* buffer, int n)
{
    const float d = driveSmoother.next(drive);
    const float gain = std::max(4.0f, 0.32f * (100.0f * d));
    const float c = 0.025f * preFilter + 0.001700675f;
    const double runRate = oversampled ? 4.0 * rate : double(rate);
    const double g = std::min(1.0, double(c) * 44100.0 / runRate);
    for (int i = 0; i < n; ++i) {
        const double h = OnePoleCascade::highPassClipped(preFilterState, g, buffer[i]);
        const double y = std::clamp(h * gain, -0.8, 0.8) * level;
        buffer[i] = float(y);
    }
}

void ClipperModel::toneStage(float* buffer, int n)
{
    const double ts = toneSmoother.next(tone);
    // -5.6 dB at tone 0 down to -12 dB at tone 1, from the unsmoothed control.
    const double outGain = std::pow(10.0, 0.05 * ((0.45 - 0.2 * tone) * 32.0 - 20.0));
    // The three smoothed values below reach fixed points where their steps change nothing; from
    // then on the terms that follow from them are the same every sample and are formed once.
    const bool settled =
        0.993 * t + 0.007 * (0.3 * ts) == t && 0.993 * a + 0.007 == a && 0.993 * gS + 0.007 * outGain == gS;
    double r = 0.0, leak = 0.0, invDen = 0.0, k = 0.0;
    auto smoothedTerms = [&] {
        r = (500000.0 * t + 5700.0) * cK;
        leak = kCapacitance * (1.0 - a) * cR;
        const double den = leak + kConductance;
        invDen = 1.0 / den; // keeps the division off the chain from o to the next o
        k = 0.75 * t + 0.5;
    };
    if (settled) {
        smoothedTerms();
        toneStageSettled(buffer, n, r, leak, invDen, k, gS);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double x = buffer[i];
        t = 0.993 * t + 0.007 * (0.3 * ts);
        a = 0.993 * a + 0.007; // capacitor charging in after construction
        smoothedTerms();
        gS = 0.993 * gS + 0.007 * outGain;

        const double e = x - (cD * e2 + cE * e1) * cF;
        const double f = cH * e2 + cG * e + 0.000829239653576842 * e1;
        const double g2 = cF * f;

        const double pNew = cM * p + ((1.0 - r) * fPrev + (r + 1.0) * f) * cL;
        const double u = pNew - g2;
        const double au = std::fabs(u);
        const double w = -signOf(u) * std::fabs(kFeedForwardTable.lookup(au / (au + 3.0)));

        const double zNew = g2 - (cJ * z + w);
        const double y1New = (cI * zNew + cN * z) * cO - (cA * y2 + cB * y1) * cC;
        const double m =
            k * (-9.26800656732889e-10 * y2 + 1.85360131346578e-09 * y1 - 9.26800656732889e-10 * y1New) * cP;

        const ShapeTable& outTable = m >= 0.0 ? kOutputTablePositive : kOutputTableNegative;
        const double oNew = signOf(m) * std::fabs(outTable.lookup(std::fabs(m))) - (kConductance - leak) * o * invDen;

        buffer[i] = float((o + oNew) * gS * invDen * kConductance);

        y2 = y1;
        y1 = y1New;
        o = oNew;
        z = zNew;
        p = pNew;
        fPrev = f;
        e2 = e1;
        e1 = e;
    }
}

// The same network with its smoothed terms fixed, run in passes over short spans: each recursion
// (e and p, then z and y, then o) loops on its own, and the two diode curves, which feed no
// recursion of their own, are looked up between them for a whole span at once. Every value is
// formed exactly as in the sample-by-sample loop; only the order of independent work differs.
void ClipperModel::toneStageSettled(float* buffer, int n, double r, double leak, double invDen, double k, double gain)
{
    constexpr int kSpan = 64;
    double g2s[kSpan], us[kSpan], ms[kSpan];
    const double oFeedback = kConductance - leak;
    for (int start = 0; start < n; start += kSpan) {
        const int count = std::min(kSpan, n - start);
        float* buf = buffer + start;

        double e1s = e1, e2s = e2, fs = fPrev, ps = p;
        for (int i = 0; i < count; ++i) {
            const double x = buf[i];
            const double e = x - (cD * e2s + cE * e1s) * cF;
            const double f = cH * e2s + cG * e + 0.000829239653576842 * e1s;
            const double g2 = cF * f;
            const double pNew = cM * ps + ((1.0 - r) * fs + (r + 1.0) * f) * cL;
            g2s[i] = g2;
            us[i] = pNew - g2;
            ps = pNew;
            fs = f;
            e2s = e1s;
            e1s = e;
        }
        e1 = e1s;
        e2 = e2s;
        fPrev = fs;
        p = ps;

        for (int i = 0; i < count; ++i) {
            const double u = us[i];
            const double au = std::fabs(u);
            us[i] = -signOf(u) * std::fabs(kFeedForwardTable.lookup(au / (au + 3.0)));
        }

        double zs = z, y1s = y1, y2s = y2;
        for (int i = 0; i < count; ++i) {
            const double zNew = g2s[i] - (cJ * zs + us[i]);
            const double y1New = (cI * zNew + cN * zs) * cO - (cA * y2s + cB * y1s) * cC;
            ms[i] = k * (-9.26800656732889e-10 * y2s + 1.85360131346578e-09 * y1s - 9.26800656732889e-10 * y1New) * cP;
            y2s = y1s;
            y1s = y1New;
            zs = zNew;
        }
        z = zs;
        y1 = y1s;
        y2 = y2s;

        for (int i = 0; i < count; ++i) {
            const double m = ms[i];
            const ShapeTable& outTable = m >= 0.0 ? kOutputTablePositive : kOutputTableNegative;
            ms[i] = signOf(m) * std::fabs(outTable.lookup(std::fabs(m)));
        }

        double os = o;
        for (int i = 0; i < count; ++i) {
            const double oNew = ms[i] - oFeedback * os * invDen;
            buf[i] = float((os + oNew) * gain * invDen * kConductance);
            os = oNew;
        }
        o = os;
    }
}

void ClipperModel::flushDenormals()
{
    constexpr double kTiny = 1e-20; // -400 dB: far below any signal the states carry
    for (double* d : {&t, &e1, &e2, &fPrev, &p, &z, &y1, &y2, &o})
        if (std::fabs(*d) < kTiny)
            *d = 0.0;
}

} // namespace r7qx
