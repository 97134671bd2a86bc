#include "effects/ClipperModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <emmintrin.h>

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

// The recursions' feedback products with their outer factors taken in, so that each state waits
// on one product and one subtraction from its last value (cN is -cI).
constexpr double kEFromE2 = cD * cF;
constexpr double kEFromE1 = cE * cF;
constexpr double kYFromZ = cI * cO;
constexpr double kYFromY2 = cA * cC;
constexpr double kYFromY1 = cB * cC;
static_assert(cN == -cI, "the y recursion takes z's difference");

// The output diode's input is k (2 y[n-1] - y[n-2] - y[n]) with this scale taken into k (the
// network's second difference of y, 9.268e-10 2 y[n-1] - ..., times cP).
constexpr double kDiodeInputScale = 9.26800656732889e-10 * cP;

constexpr double kCapacitance = 3.91923990498812e-05;
constexpr double kConductance = 0.0593824228028504;

// std::clamp(v, lo, hi) (v < lo ? lo : hi < v ? hi : v; NaN passes) without a branch.
inline double clampBetween(double v, double lo, double hi)
{
    // maxsd(a, b) is a > b ? a : b, minsd(a, b) is a < b ? a : b.
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(hi), _mm_max_sd(_mm_set_sd(lo), _mm_set_sd(v))));
}

// Diode curve lookup: value at magnitude s, linear between entries, held at the ends.
struct ShapeTable {
    float x0;
    float unused;
    float scale;
    int count;
    float values[101]; // the last entry repeated once, for the two-at-a-time lookup

    // The line through entry i and the next as its value at position 0 and its slope, so that a
    // value is read as start + slope idx without waiting on the position's fraction.
    double lineStart(int i) const { return double(values[i]) - i * lineSlope(i); }
    double lineSlope(int i) const { return double(values[i + 1]) - double(values[i]); } // exact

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
        return lineStart(i) + lineSlope(i) * idx;
    }
};

constexpr float kTableScale = 101.97f;
constexpr int kTableCount = 100;
constexpr float kOutputStart = 0.006f; // the output diode's first entry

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
    table.values[kTableCount] = table.values[kTableCount - 1];
    return table;
}

// T2: the output diode pair, rising linearly from 0.0060301507 in steps of 0.0120603015
// into a soft knee that lands on 0.801341176 (positive half) or 0.674681723 (negative).
ShapeTable buildOutputTable(double limit)
{
    ShapeTable table{kOutputStart, 0.0f, kTableScale, kTableCount, {}};
    constexpr double kStep = 0.0120603015;
    for (int i = 0; i < kTableCount; ++i)
        table.values[i] = float(softKnee(kStep * (i + 0.5), limit));
    table.values[kTableCount] = table.values[kTableCount - 1];
    return table;
}

const ShapeTable kFeedForwardTable = buildFeedForwardTable();
const ShapeTable kOutputTablePositive = buildOutputTable(0.8470132317564316);
const ShapeTable kOutputTableNegative = buildOutputTable(0.692674464065792);

// The curves as doubles for the two-at-a-time lookup: the feed-forward diode negated (its values
// are never above zero, so the negated line reads |value| bit for bit), then the output diode's
// negative half followed by its positive half (same start and scale); each entry the pair of its
// line (ShapeTable::lineStart and lineSlope; the last line is flat). The feed-forward diode's
// position reaches scale = 101.97 at most, so its flat end runs on past entry kTableCount + 1 and
// its position needs no upper clamp.
struct WideTables {
    static constexpr int kRow = kTableCount + 1;
    static constexpr int kFeedForwardRows = kTableCount + 2;
    alignas(16) double feedForward[2 * kFeedForwardRows];
    alignas(16) double output[4 * kRow];
};
static_assert(double(kTableScale) < double(WideTables::kFeedForwardRows),
              "the feed-forward position stays in its rows");

WideTables buildWideTables()
{
    WideTables w{};
    // sign is 1 or -1 (an exact negation, zeros included).
    auto setLine = [](double* at, const ShapeTable& table, int i, double sign) {
        at[0] = sign * (i < kTableCount ? table.lineStart(i) : double(table.values[kTableCount]));
        at[1] = sign * (i < kTableCount ? table.lineSlope(i) : 0.0);
    };
    for (int i = 0; i < WideTables::kFeedForwardRows; ++i)
        setLine(w.feedForward + 2 * i, kFeedForwardTable, i, -1.0);
    for (int i = 0; i < WideTables::kRow; ++i) {
        setLine(w.output + 2 * i, kOutputTableNegative, i, 1.0);
        setLine(w.output + 2 * (WideTables::kRow + i), kOutputTablePositive, i, 1.0);
    }
    return w;
}

const WideTables kWideTables = buildWideTables();

// ShapeTable::lookup on two magnitudes at once, from the position idx = scale (s - x0) onwards
// (below the first entry is left to the caller); lines holds the pairs of a table's lines, and
// offset0 and offset1, in entries, pick each lane's table. The caller holds idx within the table's
// rows and above -1; a NaN reads the first entry (its integer, 0x80000000, is masked to 0).
inline __m128d interpolatePair(const double* lines, __m128d idx, int offset0, int offset1)
{
    const __m128i rows = _mm_cvttpd_epi32(idx);
    // Both rows (never negative) leave in one move and part in general registers.
    const long long both = _mm_cvtsi128_si64(rows);
    const __m128d p0 = _mm_load_pd(lines + 2 * (int(both & 0x7fffffff) + offset0)); // two doubles an entry
    const __m128d p1 = _mm_load_pd(lines + 2 * (int((both >> 32) & 0x7fffffff) + offset1));
    const __m128d start = _mm_unpacklo_pd(p0, p1);
    const __m128d slope = _mm_unpackhi_pd(p0, p1);
    return _mm_add_pd(start, _mm_mul_pd(slope, idx));
}

inline __m128d select(__m128d mask, __m128d yes, __m128d no)
{
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

inline __m128d feedForwardPair(__m128d u)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d au = _mm_andnot_pd(sign, u);
    const __m128d s = _mm_div_pd(au, _mm_add_pd(au, _mm_set1_pd(3.0)));
    // The table starts at 0 and s is never negative: no part below the first entry, and
    // s - x0 is s (NaN included).
    // s is at most 1, so idx stays within the table's rows, where from entry kTableCount - 1 on the
    // line is flat: the value held at the top as the one-value lookup holds it. The clamp sends NaN
    // to the first entry.
    const __m128d idx = _mm_max_pd(_mm_mul_pd(_mm_set1_pd(double(kTableScale)), s), zero);
    // |v| from the negated curve: v is never above zero, and where it is zero the negated line
    // gives +0 as well.
    const __m128d mag = interpolatePair(kWideTables.feedForward, idx, 0, 0);
    // -signOf(u) |v|: u < 0 gives |v|, u > 0 gives -|v|, zero and NaN give -0 (there |v| is the
    // first entry, 0, so the sign alone is left).
    return _mm_or_pd(mag, _mm_andnot_pd(_mm_cmplt_pd(u, zero), sign));
}

inline __m128d outputPair(__m128d m)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d am = _mm_andnot_pd(sign, m);
    const __m128d x0 = _mm_set1_pd(double(kOutputStart));
    // The half by the sign bit: -0 reads the negative half, but it is taken care of below.
    const int negative = _mm_movemask_pd(m);
    // Held to the table at the top; below the first entry idx lies between -1 and 0, which reads
    // entry 0, and a NaN stays NaN (min gives its second operand).
    const __m128d idx = _mm_min_pd(_mm_set1_pd(double(kTableCount - 1)),
                                   _mm_mul_pd(_mm_set1_pd(double(kTableScale)), _mm_sub_pd(am, x0)));
    const __m128d v = interpolatePair(kWideTables.output, idx, (negative & 1) != 0 ? 0 : WideTables::kRow,
                                      (negative & 2) != 0 ? 0 : WideTables::kRow);
    // A value below the first entry (am - x0 is +0 at the entry), zero or NaN: rare in a sounding
    // signal, so the division and the masks for zero and NaN run only for a pair that has one.
    if (_mm_movemask_pd(_mm_cmpnge_pd(idx, zero)) != 0) {
        // Below the first entry: straight from the origin (at zero the product is zero).
        const __m128d belowFirst = _mm_cmplt_pd(am, x0);
        const __m128d positiveHalf = _mm_cmpge_pd(m, zero);
        const __m128d first = select(positiveHalf, _mm_set1_pd(double(kOutputTablePositive.values[0])),
                                     _mm_set1_pd(double(kOutputTableNegative.values[0])));
        const __m128d mag = select(belowFirst, _mm_div_pd(_mm_mul_pd(first, am), x0), v); // never below +0
        // signOf(m) |v|: zero and NaN give +0 (at zero |v| is 0; a NaN is masked out).
        return _mm_and_pd(_mm_or_pd(mag, _mm_and_pd(_mm_cmplt_pd(m, zero), sign)), _mm_cmpord_pd(m, m));
    }
    // Otherwise v is |v| (the output curves' values are positive) and m is neither zero nor NaN:
    // signOf(m) |v| takes m's sign bit.
    return _mm_or_pd(v, _mm_and_pd(m, sign));
}

} // namespace

void ClipperModel::reset()
{
    clearFilterState(preFilterState);
    a = t = e1 = e2 = fPrev = p = z = y1 = y2 = o = gS = 0.0;
}

void ClipperModel::prepare(double sampleRate)
{
    const int newRate = wholeHertz(sampleRate);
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

double ClipperModel::feedForwardDiode(double u)
{
    const double au = std::fabs(u);
    return -signOf(u) * std::fabs(kFeedForwardTable.lookup(au / (au + 3.0)));
}

double ClipperModel::outputDiode(double m)
{
    const ShapeTable& table = m >= 0.0 ? kOutputTablePositive : kOutputTableNegative;
    return signOf(m) * std::fabs(table.lookup(std::fabs(m)));
}

namespace {

// A diode curve over a span in place: two values at a time, then the last one alone.
template <class Pair, class One>
void applyCurve(double* values, int n, Pair pair, One one)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(values + i, pair(_mm_loadu_pd(values + i)));
    for (; i < n; ++i)
        values[i] = one(values[i]);
}

} // namespace

void ClipperModel::feedForwardDiodes(double* values, int n)
{
    applyCurve(
        values, n, [](__m128d v) { return feedForwardPair(v); }, feedForwardDiode);
}

void ClipperModel::outputDiodes(double* values, int n)
{
    applyCurve(
        values, n, [](__m128d v) { return outputPair(v); }, outputDiode);
}

void ClipperModel::process(float* buffer, int n, bool stepControls)
{
    if (n < 1)
        return;
    const ClipTerms clip = clipTerms(stepControls);
    const double ts = stepControls ? toneSmoother.next(tone) : toneSmoother.z;
    // -5.6 dB at tone 0 down to -12 dB at tone 1, from the unsmoothed control; worked out again
    // when the control moves.
    if (tone != outGainTone) {
        outGain = std::pow(10.0, 0.05 * ((0.45 - 0.2 * tone) * 32.0 - 20.0));
        outGainTone = tone;
    }
    clipAndTone(buffer, n, clip, 0.007 * (0.3 * ts), 0.007 * outGain);
    flushDenormals();
}

ClipperModel::ClipTerms ClipperModel::clipTerms(bool stepControls)
{
    const float d = stepControls ? driveSmoother.next(drive) : driveSmoother.z;
    const float c = 0.025f * preFilter + 0.001700675f;
    const double runRate = oversampled ? 4.0 * rate : double(rate);
    return {std::min(1.0, double(c) * 44100.0 / runRate), std::max(4.0f, 0.32f * (100.0f * d))};
}

namespace {

// The clipper and the tone network as a pipeline over short spans (tests/reference/ClipperReference.h
// has the network one sample at a time). The work splits into three recursions, A (the clipper's
// high-pass, then e and p), C (z and y) and E (o); everything else feeds no recursion of its own and
// runs a whole span at a time, two values at once: after A, g2 and the feed-forward diode; after C,
// m and the output diode; after E, the output sample. Step s runs A on span s, C on span s - 1 and E
// on span s - 2 in one loop, so that the three independent chains overlap, then the passes after A
// and C on the spans just finished, and the output of span s - 2. A's high-pass and clipper go over
// its span before it enters A, the high-pass in the loop of the pass after C of the step before, and
// e and p then take the clipped values. Once the capacitor has charged, E drops out and the output
// comes from the pass after C. At the ends of a call, where a chain would run alone, the first step
// runs A with the high-pass of the second span, and once charged the last C runs with the pass after
// C of the span before. The recursions of e, z and y take their feedback products with the outer
// factors folded in (a rounding apart from the network's written form), so that each waits on one
// product and one subtraction from its last value.
//
// The network's terms (r, k, the feedback of o and its divisor, the output gain) follow from three
// smoothed values, t, a and the gain, that glide after a change of the tone. While they move, a
// span's terms are formed before its step: the three glides, then the terms from them, a whole span
// at a time. The glides reach fixed points where their steps change nothing; from then on the terms
// are the same every sample and are formed once.
struct TonePipeline {
    static constexpr int kSpan = 32;
    static constexpr int kSlots = 3;

    // The terms of one span's samples.
    struct Terms {
        double rMinus[kSpan];    // 1 - r, in p
        double rPlus[kSpan];     // r + 1
        double k[kSpan];         // the output diode's drive times kDiodeInputScale; t while the glides run
        double oFeedback[kSpan]; // kConductance - leak; a while the glides run
        double invDen[kSpan];    // 1 / (leak + kConductance)
        double gain[kSpan];      // the smoothed output gain
        double a[kSpan];         // the capacitor's glide
    };

    // Fixed terms.
    double g, clipGain, level;
    double tInput, gainInput; // what the smoothers of t and the output gain step toward, times 0.007
    // States.
    double t, a, gS;
    double hpIn, hp1, hp2, hp3, e1, e2, fPrev, p, z, y1, y2, o;
    // Per span slot. After A: f and p; after the pass: g2 and w. After C: y, led by the two values
    // before the span; after the pass: the output diode's value. After E: o, led by the one before.
    double clipped[kSlots][kSpan]; // A's input: the high-passed, clipped signal
    double fs[kSlots][kSpan];
    double ps[kSlots][kSpan];
    double g2s[kSlots][kSpan];
    double ws[kSlots][kSpan];
    double ys[kSlots][2 + kSpan];
    double ms[kSlots][kSpan];
    double os[kSlots][1 + kSpan];
    // Each slot's terms: its own while the glides move, the fixed set once they have settled.
    Terms movingTerms[kSlots];
    Terms fixedTerms;
    const Terms* terms[kSlots];

    bool settled() const { return 0.993 * t + tInput == t && charged() && 0.993 * gS + gainInput == gS; }
    // Whether the capacitor's glide a has reached its fixed point, where it stays.
    bool charged() const { return 0.993 * a + 0.007 == a; }
    void fix();

    void step(int lenA, int lenC, int lenE, int slotA, int slotC, int slotE);
    template <bool A, bool C, bool E>
    void run(int from, int to, int slotA, int slotC, int slotE);

    void runFirst(int slotA, int clipSlot, const float* clipIn);
    void runLast(int slotC, int slotM);
    void afterA(int slot, int n);
    void moveTerms(int slot, int n);
    void afterC(int slot, int n, int clipSlot, int clipCount, const float* clipIn);
    void clip(int slot, int n);
    void output(int slot, int n, float* out) const;
    void outputCharged(int slot, int n, float* out) const;
};

// The terms of the settled network, formed once.
void TonePipeline::fix()
{
    const double r = (500000.0 * t + 5700.0) * cK;
    const double leak = kCapacitance * (1.0 - a) * cR;
    const double invDen = 1.0 / (leak + kConductance);
    const double k = (0.75 * t + 0.5) * kDiodeInputScale;
    std::fill(std::begin(fixedTerms.rMinus), std::end(fixedTerms.rMinus), 1.0 - r);
    std::fill(std::begin(fixedTerms.rPlus), std::end(fixedTerms.rPlus), r + 1.0);
    std::fill(std::begin(fixedTerms.k), std::end(fixedTerms.k), k);
    std::fill(std::begin(fixedTerms.oFeedback), std::end(fixedTerms.oFeedback), kConductance - leak);
    std::fill(std::begin(fixedTerms.invDen), std::end(fixedTerms.invDen), invDen);
    std::fill(std::begin(fixedTerms.gain), std::end(fixedTerms.gain), gS);
    std::fill(std::begin(fixedTerms.a), std::end(fixedTerms.a), a);
}

// One sample of A: e, f and p from the clipped input x.
inline __attribute__((always_inline)) void stepA(double x, double rMinus, double rPlus, double& sE1, double& sE2,
                                                 double& sF, double& sP, double& fOut, double& pOut)
{
    const double e = (x - kEFromE2 * sE2) - kEFromE1 * sE1;
    const double f = cH * sE2 + cG * e + 0.000829239653576842 * sE1;
    const double pNew = cM * sP + (rMinus * sF + rPlus * f) * cL;
    fOut = f;
    pOut = pNew;
    sP = pNew;
    sF = f;
    sE2 = sE1;
    sE1 = e;
}

// One sample of the clipper's high-pass (OnePoleCascade::highPassClipped up to the clipper, its
// states flushed after the call): three one-pole high-passes, each r[n] = x[n] - l[n] with the
// low-pass l[n] = (1 - g) l[n-1] + g x[n], run as r[n] = (1 - g) (r[n-1] + x[n] - x[n-1]) (a rounding
// apart), so that each output waits on one sum and one product from its last and a stage takes
// three operations. keep is 1 - g; sIn is the last input and s1 to s3 the stages' last outputs.
inline __attribute__((always_inline)) double highPassStep(double xin, double keep, double& sIn, double& s1, double& s2,
                                                          double& s3)
{
    const double r1 = keep * (s1 + (xin - sIn));
    const double r2 = keep * (s2 + (r1 - s1));
    const double r3 = keep * (s3 + (r2 - s2));
    sIn = xin;
    s1 = r1;
    s2 = r2;
    s3 = r3;
    return r3;
}

// One sample of C: z and y from g2 and w.
inline __attribute__((always_inline)) void stepC(double g2, double w, double& sZ, double& sY1, double& sY2,
                                                 double& yOut)
{
    const double zNew = (g2 - w) - cJ * sZ;
    const double y1New = (kYFromZ * (zNew - sZ) - kYFromY2 * sY2) - kYFromY1 * sY1;
    yOut = y1New;
    sY2 = sY1;
    sY1 = y1New;
    sZ = zNew;
}

// One step of the pipeline: the three chains run together over the shortest of their spans (only
// the last span can be short), then each finishes on its own.
void TonePipeline::step(int lenA, int lenC, int lenE, int slotA, int slotC, int slotE)
{
    int common = kSpan;
    for (int len : {lenA, lenC, lenE})
        if (len > 0)
            common = std::min(common, len);
    const int mask = (lenA > 0 ? 4 : 0) | (lenC > 0 ? 2 : 0) | (lenE > 0 ? 1 : 0);
    switch (mask) {
    case 7:
        run<true, true, true>(0, common, slotA, slotC, slotE);
        break;
    case 6:
        run<true, true, false>(0, common, slotA, slotC, slotE);
        break;
    case 3:
        run<false, true, true>(0, common, slotA, slotC, slotE);
        break;
    default: // a single span: each stage in turn
        common = 0;
        break;
    }
    if (lenA > common)
        run<true, false, false>(common, lenA, slotA, slotC, slotE);
    if (lenC > common)
        run<false, true, false>(common, lenC, slotA, slotC, slotE);
    if (lenE > common)
        run<false, false, true>(common, lenE, slotA, slotC, slotE);
}

template <bool A, bool C, bool E>
void TonePipeline::run(int from, int to, int slotA, int slotC, int slotE)
{
    double sE1 = e1, sE2 = e2, sF = fPrev, sP = p;
    double sZ = z, sY1 = y1, sY2 = y2, sO = o;
    double* fA = fs[slotA];
    double* pA = ps[slotA];
    // A slot's terms are set once its span has entered A.
    const double* rMinusA = A ? terms[slotA]->rMinus : nullptr;
    const double* rPlusA = A ? terms[slotA]->rPlus : nullptr;
    const double* g2C = g2s[slotC];
    const double* wC = ws[slotC];
    double* yC = ys[slotC] + 2;
    const double* mE = ms[slotE];
    const double* oFeedbackE = E ? terms[slotE]->oFeedback : nullptr;
    const double* invDenE = E ? terms[slotE]->invDen : nullptr;
    double* oE = os[slotE] + 1;
    // The clipped input, formed before the span entered A (highPassAndClip).
    const double* xs = clipped[slotA];
    for (int i = from; i < to; ++i) {
        if (A)
            stepA(xs[i], rMinusA[i], rPlusA[i], sE1, sE2, sF, sP, fA[i], pA[i]);
        if (C)
            stepC(g2C[i], wC[i], sZ, sY1, sY2, yC[i]);
        if (E) {
            const double oNew = mE[i] - oFeedbackE[i] * sO * invDenE[i];
            oE[i] = oNew;
            sO = oNew;
        }
    }
    if (A) {
        e1 = sE1;
        e2 = sE2;
        fPrev = sF;
        p = sP;
    }
    if (C) {
        z = sZ;
        y1 = sY1;
        y2 = sY2;
    }
    if (E)
        o = sO;
}

// Step 0 of a call whose first two spans are whole: A on span 0 and the clipper's high-pass on
// span 1 in one loop, so that neither recursion runs alone; then the clipper on span 1.
void TonePipeline::runFirst(int slotA, int clipSlot, const float* clipIn)
{
    double sE1 = e1, sE2 = e2, sF = fPrev, sP = p;
    double* fA = fs[slotA];
    double* pA = ps[slotA];
    const double* rMinusA = terms[slotA]->rMinus;
    const double* rPlusA = terms[slotA]->rPlus;
    const double* xs = clipped[slotA];
    double* h = clipped[clipSlot];
    const double keep = 1.0 - g;
    double sIn = hpIn, sHp1 = hp1, sHp2 = hp2, sHp3 = hp3;
    for (int i = 0; i < kSpan; ++i) {
        h[i] = highPassStep(clipIn[i], keep, sIn, sHp1, sHp2, sHp3);
        stepA(xs[i], rMinusA[i], rPlusA[i], sE1, sE2, sF, sP, fA[i], pA[i]);
    }
    e1 = sE1;
    e2 = sE2;
    fPrev = sF;
    p = sP;
    hpIn = sIn;
    hp1 = sHp1;
    hp2 = sHp2;
    hp3 = sHp3;
    clip(clipSlot, kSpan);
}

// 2 y[1] - y[0] - y[2] for two consecutive places.
inline __m128d secondDifference(const double* y)
{
    const __m128d middle = _mm_loadu_pd(y + 1);
    return _mm_sub_pd(_mm_add_pd(middle, middle), _mm_add_pd(_mm_loadu_pd(y), _mm_loadu_pd(y + 2)));
}

// After the last step of A in a call whose last two spans are whole and whose capacitor has charged:
// C on the last span, slot slotC, and in the same loop the pass after C (without the high-pass) on
// the span before, slot slotM, whose work fills the time C waits on itself.
void TonePipeline::runLast(int slotC, int slotM)
{
    double sZ = z, sY1 = y1, sY2 = y2;
    const double* g2C = g2s[slotC];
    const double* wC = ws[slotC];
    double* yC = ys[slotC] + 2;
    const double* y = ys[slotM];
    const double* k = terms[slotM]->k;
    double* m = ms[slotM];
    for (int i = 0; i < kSpan; i += 2) {
        stepC(g2C[i], wC[i], sZ, sY1, sY2, yC[i]);
        stepC(g2C[i + 1], wC[i + 1], sZ, sY1, sY2, yC[i + 1]);
        _mm_storeu_pd(m + i, outputPair(_mm_mul_pd(_mm_loadu_pd(k + i), secondDifference(y + i))));
    }
    z = sZ;
    y1 = sY1;
    y2 = sY2;
}

// g2 = cF f, then the feed-forward diode on p - g2.
void TonePipeline::afterA(int slot, int n)
{
    const double* f = fs[slot];
    const double* pv = ps[slot];
    double* g2 = g2s[slot];
    double* w = ws[slot];
    int i = 0;
    const __m128d vF = _mm_set1_pd(cF);
    for (; i + 2 <= n; i += 2) {
        const __m128d vG2 = _mm_mul_pd(vF, _mm_loadu_pd(f + i));
        _mm_storeu_pd(g2 + i, vG2);
        _mm_storeu_pd(w + i, feedForwardPair(_mm_sub_pd(_mm_loadu_pd(pv + i), vG2)));
    }
    for (; i < n; ++i) {
        g2[i] = cF * f[i];
        w[i] = ClipperModel::feedForwardDiode(pv[i] - g2[i]);
    }
}

// While moving: the smoothed values step through the span, and the terms that follow from them are
// formed from the steps' results.
void TonePipeline::moveTerms(int slot, int n)
{
    Terms& s = movingTerms[slot];
    double sT = t, sA = a, sG = gS;
    for (int i = 0; i < n; ++i) {
        sT = 0.993 * sT + tInput;
        sA = 0.993 * sA + 0.007; // capacitor charging in after construction
        sG = 0.993 * sG + gainInput;
        s.k[i] = sT;
        s.oFeedback[i] = sA;
        s.gain[i] = sG;
        s.a[i] = sA;
    }
    t = sT;
    a = sA;
    gS = sG;
    int i = 0;
    const __m128d vConductance = _mm_set1_pd(kConductance);
    const __m128d vOne = _mm_set1_pd(1.0);
    for (; i + 2 <= n; i += 2) {
        const __m128d vT = _mm_loadu_pd(s.k + i);
        const __m128d vA = _mm_loadu_pd(s.oFeedback + i);
        const __m128d r =
            _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(500000.0), vT), _mm_set1_pd(5700.0)), _mm_set1_pd(cK));
        _mm_storeu_pd(s.rMinus + i, _mm_sub_pd(vOne, r));
        _mm_storeu_pd(s.rPlus + i, _mm_add_pd(r, vOne));
        const __m128d leak = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(kCapacitance), _mm_sub_pd(vOne, vA)), _mm_set1_pd(cR));
        _mm_storeu_pd(s.invDen + i, _mm_div_pd(vOne, _mm_add_pd(leak, vConductance)));
        _mm_storeu_pd(s.oFeedback + i, _mm_sub_pd(vConductance, leak));
        _mm_storeu_pd(s.k + i, _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.75), vT), _mm_set1_pd(0.5)),
                                          _mm_set1_pd(kDiodeInputScale)));
    }
    for (; i < n; ++i) {
        const double r = (500000.0 * s.k[i] + 5700.0) * cK;
        s.rMinus[i] = 1.0 - r;
        s.rPlus[i] = r + 1.0;
        const double leak = kCapacitance * (1.0 - s.oFeedback[i]) * cR;
        s.invDen[i] = 1.0 / (leak + kConductance);
        s.oFeedback[i] = kConductance - leak;
        s.k[i] = (0.75 * s.k[i] + 0.5) * kDiodeInputScale;
    }
}

// m from three consecutive y, then the output diode; in the same loop the clipper's high-pass on
// the next span to enter A, clipCount values from clipIn into clipped[clipSlot]. The high-pass is
// three recursions one after the other and waits on itself; the diode's work fills that time.
void TonePipeline::afterC(int slot, int n, int clipSlot, int clipCount, const float* clipIn)
{
    const double* y = ys[slot];
    const double* k = n > 0 ? terms[slot]->k : nullptr; // a slot's terms are set once it has entered A
    double* m = ms[slot];
    double* h = clipped[clipSlot];
    double sIn = hpIn, sHp1 = hp1, sHp2 = hp2, sHp3 = hp3;
    const double keep = 1.0 - g; // a local, so that the stores to h do not make the loop read g again
    auto highPass = [&](int i) __attribute__((always_inline))
    {
        h[i] = highPassStep(clipIn[i], keep, sIn, sHp1, sHp2, sHp3);
    };
    int i = 0;
    const int both = std::min(n & ~1, clipCount & ~1);
    for (; i < both; i += 2) {
        highPass(i);
        highPass(i + 1);
        _mm_storeu_pd(m + i, outputPair(_mm_mul_pd(_mm_loadu_pd(k + i), secondDifference(y + i))));
    }
    for (int j = i; j + 2 <= n; j += 2) {
        _mm_storeu_pd(m + j, outputPair(_mm_mul_pd(_mm_loadu_pd(k + j), secondDifference(y + j))));
    }
    const int pairsDone = n & ~1;
    for (int j = i; j < clipCount; ++j)
        highPass(j);
    for (int j = pairsDone; j < n; ++j)
        m[j] = ClipperModel::outputDiode(k[j] * ((y[j + 1] + y[j + 1]) - (y[j] + y[j + 2])));
    hpIn = sIn;
    hp1 = sHp1;
    hp2 = sHp2;
    hp3 = sHp3;
    clip(clipSlot, clipCount);
}

// The clipper on the high-passed values in place, two at a time.
void TonePipeline::clip(int slot, int n)
{
    double* xs = clipped[slot];
    int i = 0;
    const __m128d gain = _mm_set1_pd(clipGain), scale = _mm_set1_pd(level);
    for (; i + 2 <= n; i += 2) {
        const __m128d h = _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_set1_pd(-1.0), _mm_loadu_pd(xs + i)));
        const __m128d c = _mm_min_pd(_mm_set1_pd(0.8), _mm_max_pd(_mm_set1_pd(-0.8), _mm_mul_pd(h, gain)));
        _mm_storeu_pd(xs + i, _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c, scale))));
    }
    for (; i < n; ++i) {
        const double h = clampBetween(xs[i], -1.0, 1.0);
        xs[i] = float(clampBetween(h * clipGain, -0.8, 0.8) * level);
    }
}

// The output samples from consecutive o, while the capacitor charges (the first 25 ms or so after
// a reset). From the sample on which it has charged, the output is formed as outputCharged forms
// it, so that the form a sample takes does not hang on where a call starts.
void TonePipeline::output(int slot, int n, float* out) const
{
    const double* ov = os[slot];
    const double* mv = ms[slot];
    const Terms& s = *terms[slot];
    for (int i = 0; i < n; ++i) {
        const bool chargedHere = 0.993 * s.a[i] + 0.007 == s.a[i];
        const double sum = chargedHere ? mv[i] : ov[i] + ov[i + 1];
        out[i] = float(sum * s.gain[i] * s.invDen[i] * kConductance);
    }
}

// Once the capacitor has charged, o follows o[n] = m[n] - c o[n-1] with c = (G - leak) / (G + leak),
// 1 - c = 2 leak / (G + leak) below 1e-12, so o[n] + o[n-1] = m[n] + (1 - c) o[n-1] is m[n] to
// within far less than the output's rounding: the output is formed from m, and o is no longer run.
void TonePipeline::outputCharged(int slot, int n, float* out) const
{
    const double* mv = ms[slot];
    const double* gain = terms[slot]->gain;
    const double* invDen = terms[slot]->invDen;
    int i = 0;
    const __m128d vConductance = _mm_set1_pd(kConductance);
    for (; i + 2 <= n; i += 2) {
        const __m128d y =
            _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(mv + i), _mm_loadu_pd(gain + i)), _mm_loadu_pd(invDen + i)),
                       vConductance);
        _mm_storel_pi(reinterpret_cast<__m64*>(out + i), _mm_cvtpd_ps(y));
    }
    for (; i < n; ++i)
        out[i] = float(mv[i] * gain[i] * invDen[i] * kConductance);
}

} // namespace

void ClipperModel::clipAndTone(float* buffer, int n, const ClipTerms& clip, double tInput, double gainInput)
{
    constexpr int kSpan = TonePipeline::kSpan;
    TonePipeline pipe;
    pipe.g = clip.g;
    pipe.clipGain = clip.gain;
    pipe.level = level;
    pipe.tInput = tInput;
    pipe.gainInput = gainInput;
    pipe.t = t;
    pipe.a = a;
    pipe.gS = gS;
    // The high-pass keeps its last input and its three stages' last outputs.
    pipe.hpIn = preFilterState.z[0];
    pipe.hp1 = preFilterState.z[1];
    pipe.hp2 = preFilterState.z[2];
    pipe.hp3 = preFilterState.z[3];
    pipe.e1 = e1;
    pipe.e2 = e2;
    pipe.fPrev = fPrev;
    pipe.p = p;
    pipe.z = z;
    pipe.y1 = y1;
    pipe.y2 = y2;
    pipe.o = o;
    bool moving = !pipe.settled();
    if (!moving)
        pipe.fix();

    // A charged capacitor stays charged (only reset empties it): E and its step drop out.
    const bool charged = pipe.charged();
    const int stages = charged ? 2 : 3;
    const int spans = (n + kSpan - 1) / kSpan;
    auto length = [&](int span) { return (span >= 0 && span < spans) ? std::min(kSpan, n - span * kSpan) : 0; };
    for (int s = 0; s < spans + stages - 1; ++s) {
        const int lenA = length(s), lenC = length(s - 1), lenE = charged ? 0 : length(s - 2);
        const int slotA = s % TonePipeline::kSlots;
        const int slotC = (s + 2) % TonePipeline::kSlots;
        const int slotE = (s + 1) % TonePipeline::kSlots;
        const float* inA = lenA > 0 ? buffer + s * kSpan : nullptr;
        // C and E keep the values before their span in front of it.
        pipe.ys[slotC][0] = pipe.y2;
        pipe.ys[slotC][1] = pipe.y1;
        pipe.os[slotE][0] = pipe.o;
        if (lenA > 0) {
            if (moving) {
                pipe.moveTerms(slotA, lenA);
                pipe.terms[slotA] = &pipe.movingTerms[slotA];
                // A step that changes none of the smoothed values changes none from then on.
                if (pipe.settled()) {
                    moving = false;
                    pipe.fix();
                }
            } else {
                pipe.terms[slotA] = &pipe.fixedTerms;
            }
        }
        const int lenNext = length(s + 1);
        const int slotNext = (s + 1) % TonePipeline::kSlots;
        const float* inNext = lenNext > 0 ? buffer + (s + 1) * kSpan : nullptr;
        if (s == 0) {
            // The first span's clipped input; the later ones come with A on the first span or with
            // the pass after C.
            pipe.afterC(slotC, 0, slotA, lenA, inA);
            if (lenNext == kSpan) {
                pipe.runFirst(slotA, slotNext, inNext);
                pipe.afterA(slotA, lenA);
                continue;
            }
        }
        pipe.step(lenA, lenC, lenE, slotA, slotC, slotE);
        if (lenA > 0)
            pipe.afterA(slotA, lenA);
        if (charged && lenNext == 0 && lenA == kSpan && lenC == kSpan) {
            // The last step of A: C on its span joins the pass after C on the span before, then
            // the pass after C on the last span ends the call. The last span's slot is slotA, which
            // the next step would give C.
            pipe.ys[slotA][0] = pipe.y2;
            pipe.ys[slotA][1] = pipe.y1;
            pipe.runLast(slotA, slotC);
            pipe.outputCharged(slotC, lenC, buffer + (s - 1) * kSpan);
            pipe.afterC(slotA, lenA, slotNext, 0, nullptr);
            pipe.outputCharged(slotA, lenA, buffer + s * kSpan);
            break;
        }
        pipe.afterC(slotC, lenC, slotNext, lenNext, inNext);
        if (lenC > 0) {
            if (charged)
                pipe.outputCharged(slotC, lenC, buffer + (s - 1) * kSpan);
        }
        if (lenE > 0)
            pipe.output(slotE, lenE, buffer + (s - 2) * kSpan);
    }

    // The high-pass states are flushed as the one-sample form does, once a call instead of every
    // sample: a state below 1e-300 moves no output sample.
    preFilterState.z[0] = std::fabs(pipe.hpIn) < 1e-300 ? 0.0 : pipe.hpIn;
    preFilterState.z[1] = std::fabs(pipe.hp1) < 1e-300 ? 0.0 : pipe.hp1;
    preFilterState.z[2] = std::fabs(pipe.hp2) < 1e-300 ? 0.0 : pipe.hp2;
    preFilterState.z[3] = std::fabs(pipe.hp3) < 1e-300 ? 0.0 : pipe.hp3;
    t = pipe.t;
    a = pipe.a;
    gS = pipe.gS;
    e1 = pipe.e1;
    e2 = pipe.e2;
    fPrev = pipe.fPrev;
    p = pipe.p;
    z = pipe.z;
    y1 = pipe.y1;
    y2 = pipe.y2;
    o = pipe.o;
}

void ClipperModel::flushDenormals()
{
    constexpr double kTiny = 1e-20; // -400 dB: far below any signal the states carry
    for (double* d : {&t, &e1, &e2, &fPrev, &p, &z, &y1, &y2, &o})
        if (std::fabs(*d) < kTiny)
            *d = 0.0;
}

} // namespace r7qx
