/*
 * Runs a mono fuzz in place. Each sample passes a recursive input filter whose coefficients are
 * recomputed from the smoothed drive and tone positions and rateK. It then passes three transistor
 * stages in series, each a chain of small filters around a lookup of one curve. That curve table
 * is built once at static initialization from measured knots. reset loads the coefficient sets and
 * stage constants and clears every state; after each block, states too small to matter are set to
 * zero.
 */
#include "effects/Fuzz.h"

#include <array>
#include <cstddef>
#include <cmath>

namespace r7qx {

namespace {

// Transistor curve of one stage: 2001 points from -5 to 5 (step 1/200), falling
// monotonically, steepest below 0 and flattening above.
constexpr float kShapeX0 = -5.0f;
constexpr float kShapeScale = 200.0f;
constexpr int kShapeCount = 2001;

// A stage's input offset and the curve's level at that input: at rest the stage sits on
// the steep part of the curve with no output offset, so the curve passes through this point.
constexpr double kStageBias = 3.571981;
constexpr double kStageRestLevel = 117.70440740740739;

// Measured points of the curve; the table is a monotone cubic (Fritsch-Carlson) through them.
struct Knot {
    double x, y;
};
// All twelve y values fall strictly, so every slope below is negative and nonzero, and the
// harmonic mean never divides by zero.
constexpr Knot kKnots[] = {
    {-5.0, 142.154068}, {-4.5, 133.979019}, {-kStageBias, kStageRestLevel},
    {-2.5, 96.824066},  {-0.5, 49.787628},  {-0.05, 42.592},
    {0.0, 42.092152},   {0.05, 41.625587},  {0.5, 38.602253},
    {2.5, 33.161125},   {4.5, 30.753181},   {5.0, 30.311186},
};
constexpr int kKnotCount = int(sizeof(kKnots) / sizeof(kKnots[0]));

std::array<float, kShapeCount> buildShapeTable()
{
    double slope[kKnotCount - 1];
    double tangent[kKnotCount];
    for (int i = 0; i < kKnotCount - 1; ++i)
        slope[i] = (kKnots[i + 1].y - kKnots[i].y) / (kKnots[i + 1].x - kKnots[i].x);
    // Each end tangent takes the slope of its end segment.
    tangent[0] = slope[0];
    tangent[kKnotCount - 1] = slope[kKnotCount - 2];
    for (int i = 1; i < kKnotCount - 1; ++i) {
        // Weighted harmonic mean keeps every piece monotone.
        const double h0 = kKnots[i].x - kKnots[i - 1].x;
        const double h1 = kKnots[i + 1].x - kKnots[i].x;
        const double w0 = 2.0 * h1 + h0;
        const double w1 = h1 + 2.0 * h0;
        // Both slopes share a sign, so the result lies between them and never overshoots.
        tangent[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
    }
    std::array<float, kShapeCount> table{};
    int seg = 0;
    for (int i = 0; i < kShapeCount; ++i) {
        const double x = double(kShapeX0) + double(i) / double(kShapeScale);
        // seg advances while x lies past its right knot and stops at the last segment, so x = 5
        // lands at t = 1 of that segment.
        while (seg < kKnotCount - 2 && x > kKnots[seg + 1].x)
            ++seg;
        const double h = kKnots[seg + 1].x - kKnots[seg].x;
        const double t = (x - kKnots[seg].x) / h;
        const double t2 = t * t, t3 = t2 * t;
        // In the cubic Hermite basis, t = 0 gives the left knot's y and t = 1 the right knot's y.
        // For example, entry 0 (x = -5) is 142.154068 and entry 2000 is 30.311186.
        const double y = (2 * t3 - 3 * t2 + 1) * kKnots[seg].y + (t3 - 2 * t2 + t) * h * tangent[seg] +
                         (-2 * t3 + 3 * t2) * kKnots[seg + 1].y + (t3 - t2) * h * tangent[seg + 1];
        table[std::size_t(i)] = float(y);
    }
    return table;
}

// Built once, during static initialization of this file.
const std::array<float, kShapeCount> fuzzShapeTable = buildShapeTable();

inline double shapeLookup(double u)
{
    // Example: u = -kStageBias gives an idx of about 285.6, between entries 285 and 286, near the
    // rest level.
    const double idx = (u - double(kShapeX0)) * double(kShapeScale);
    // The negated test also sends NaN to the first entry; inputs past either end hold the end
    // values.
    if (!(idx >= 0.0))
        return fuzzShapeTable[0];
    if (idx >= double(kShapeCount - 1))
        return fuzzShapeTable[kShapeCount - 1];
    const int i = int(idx);
    const double a = fuzzShapeTable[std::size_t(i)];
    const double b = fuzzShapeTable[std::size_t(i) + 1];
    return a + (b - a) * (idx - i);
}

constexpr double kInputPA[6] = {-6.250673553311089e-05,  6.227999973871504e-05,  0.00012138357938059679,
                                -0.00012093757772708877, -5.887910288327219e-05, 5.865983702416001e-05};
constexpr double kInputQA[6] = {5.859678684923507e-05,  -5.8311165531848e-05,   -0.00011370056159487569,
                                0.00011313678537064472, 5.5106033781426906e-05, -5.4827878874583016e-05};
constexpr double kInputRA[6] = {3.913371463140153e-06, -3.96540299899099e-06, -7.689652585264858e-06,
                                7.794140641466314e-06, 3.776281122124685e-06, -3.828737642475307e-06};
constexpr double kInputSA[6] = {2.44402781742033e-09, 1.22201390871017e-08, 2.44402781742033e-08,
                                2.44402781742033e-08, 1.22201390871017e-08, 2.44402781742033e-09};
constexpr double kInputAlpha[6] = {-2.2303869580222512e-08, 2.2301546335914067e-08,  4.460773916044485e-08,
                                   -4.460309267182796e-08,  -2.2303869580222512e-08, 2.2301546335914067e-08};
constexpr double kInputBeta[6] = {4.982431811236389e-13, -4.940361159745746e-13, -1.0049004925454043e-12,
                                  9.964863622472758e-13, 5.066573114217674e-13,  -5.024502462727031e-13};
constexpr double kInputGamma[6] = {7.487049654421276e-15,  -1.1694114803485515e-14, -6.5599690107140644e-15,
                                   1.4974099308842536e-14, -9.270806437071966e-16,  -3.2799845053570437e-15};
constexpr double kInputDelta[6] = {-7.487049654421276e-15,  1.1694114803485515e-14, 6.5599690107140644e-15,
                                   -1.4974099308842536e-14, 9.270806437071966e-16,  3.2799845053570437e-15};
constexpr double kInputEpsilon[6] = {-4.982431811236389e-13, 4.940361159745746e-13,  1.0049004925454043e-12,
                                     -9.964863622472758e-13, -5.066573114217674e-13, 5.024502462727031e-13};
constexpr double kInputZeta[6] = {2.2303869580222512e-08, -2.2301546335914067e-08, -4.460773916044485e-08,
                                  4.460309267182796e-08,  2.2303869580222512e-08,  -2.2301546335914067e-08};

constexpr double kPotSmoothing = 0.993;
constexpr double kStageFeedback = -0.8605695850647829;
constexpr double kLaterStageGain = 0.9302847925323914;
constexpr double kStageB1 = 1.8405051250752198;
constexpr double kStageB2 = 0.8612942439318627;
constexpr double kStageSum = 0.9254498422517706;

} // namespace

void Fuzz::reset()
{
    // Restores the coefficient sets and constants, and zeroes the filter state, the pot positions
    // and all three stages.
    rate = 44100;
    rateK = 44100.0;
    for (int j = 0; j < kTaps; ++j) {
        pA[j] = kInputPA[j];
        qA[j] = kInputQA[j];
        rA[j] = kInputRA[j];
        sA[j] = kInputSA[j];
        alpha[j] = kInputAlpha[j];
        beta[j] = kInputBeta[j];
        gamma[j] = kInputGamma[j];
        delta[j] = kInputDelta[j];
        epsilon[j] = kInputEpsilon[j];
        zeta[j] = kInputZeta[j];
        w[j] = 0.0;
    }
    stageInputGain = 1809227167.3649201;
    biasGain = 0.0001644092801061577;
    biasPole = 0.9878215348069512;
    outGain = 452.8207471230518;
    outGainPrev = -452.8207471230518;
    outScale = 5.5087829629836966e-05;
    outPole = 0.9955929736296131;
    p1 = p2 = 0.0;
    v = 0.0;
    for (Stage& st : stages)
        st = Stage{};
}

void Fuzz::setDriveParam(float value)
{
    if (!(value >= 0.0f))
        value = 0.0f; // also catches NaN
    if (value > 1.0f)
        value = 1.0f;
    drive = kMaxDrive * value;
}

double Fuzz::runStage(Stage& st, double s, double inputGain) const
{
    // A first-order section acts on the sum of this input and the previous one, scaled by
    // inputGain.
    st.a = kStageFeedback * st.a + (st.sPrev + s) * inputGain;
    // A two-pole recursion runs on a, with its past outputs held in b1 and b2.
    const double b = st.a - (kStageB2 * st.b2 + kStageB1 * st.b1);
    // c follows the sum of the last two curve outputs through a slow pole and adds into u, so the
    // stage's own output moves its operating point.
    st.c = (st.g2 + st.g1) * biasGain + st.c * biasPole;
    // The (1, 2, 1) weights combine b with its two past values. With zero states, u is
    // -kStageBias, the knot at the rest level.
    const double u = (b + 2.0 * st.b1 + st.b2) * kStageSum + st.c - kStageBias;
    // Subtracting the rest level makes g zero at rest, so a silent input gives no output offset.
    const double g = shapeLookup(u) - kStageRestLevel;
    // outGainPrev is outGain negated, so this first-order section acts on the difference between g
    // and its previous value.
    st.out = (st.g1 * outGainPrev + g * outGain) * outScale + outPole * st.out;
    // The states shift only after u and out have used the old values; shifting earlier would mix
    // this sample into its own past.
    st.b2 = st.b1;
    st.b1 = b;
    st.g2 = st.g1;
    st.g1 = g;
    st.sPrev = s;
    return st.out;
}

void Fuzz::process(float* buffer, int n, bool /*stepControls*/)
{
    if (n < 1)
        return;
    // The smoothed positions move toward 1 - drive and 1 - tone.
    const double driveTarget = 1.0 - double(drive);
    const double toneTarget = 1.0 - double(tone);
    const double K = rateK;
    for (int i = 0; i < n; ++i) {
        // Each sample closes 0.7% of the gap to the target, so a jump settles over a few hundred
        // samples.
        p1 = kPotSmoothing * p1 + (1.0 - kPotSmoothing) * driveTarget;
        p2 = kPotSmoothing * p2 + (1.0 - kPotSmoothing) * toneTarget;

        double A[kTaps], B[kTaps];
        // The coefficients are rebuilt every sample because p1 and p2 change every sample: A is
        // quadratic in p1 times K, and B mixes p1 and p2.
        for (int j = 0; j < kTaps; ++j) {
            A[j] = ((pA[j] * p1 + qA[j]) * p1 + rA[j]) * K + sA[j];
            B[j] = alpha[j] * p2 + (beta[j] * p2 + (gamma[j] * p2 + delta[j]) * p1 + epsilon[j]) * p1 * K + zeta[j];
        }
        const double x = buffer[i];
        // The recursion is normalized by A[0]. v is the new state from the input and the five past
        // states, y is the output from v and the same states, and then the state line shifts one
        // place.
        v = x - (A[1] * w[1] + A[2] * w[2] + A[3] * w[3] + A[4] * w[4] + A[5] * w[5]) / A[0];
        const double y = (B[0] * v + B[1] * w[1] + B[2] * w[2] + B[3] * w[3] + B[4] * w[4] + B[5] * w[5]) / A[0];
        w[5] = w[4];
        w[4] = w[3];
        w[3] = w[2];
        w[2] = w[1];
        w[1] = v;

        // The first stage takes the large stageInputGain; the next two take kLaterStageGain.
        double s = runStage(stages[0], y, stageInputGain);
        s = runStage(stages[1], s, kLaterStageGain);
        s = runStage(stages[2], s, kLaterStageGain);
        buffer[i] = float(s);
    }
    // Flushing once per block keeps these tests out of the per-sample loop.
    flushDenormals();
}

void Fuzz::flushDenormals()
{
    constexpr double kTiny = 1e-20; // -400 dB: far below any signal the states carry
    auto flush = [](double& d) {
        if (std::fabs(d) < kTiny)
            d = 0.0;
    };
    flush(v);
    for (double& d : w)
        flush(d);
    for (Stage& st : stages) {
        flush(st.sPrev);
        flush(st.a);
        flush(st.b1);
        flush(st.b2);
        flush(st.c);
        flush(st.g1);
        flush(st.g2);
        flush(st.out);
    }
}

} // namespace r7qx
