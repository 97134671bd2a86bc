/*
 * Designs the allpass coefficients of an elliptic half-band filter, and sets up, clears and
 * flushes the per-channel record. computeCoefs turns the transition into the nome q, derives an
 * odd order from the attenuation, and evaluates two series for each section's coefficient. design
 * runs it for both stages and narrows the results to float.
 */
#include "dsp/HalfbandDesigner.h"

#include <cmath>

namespace r7qx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSeriesEnd = 1e-100;

// Theta-function style series of the classic elliptic half-band design.
double numeratorSeries(double q, int order, int c)
{
    double sum = 0.0;
    for (int m = 0;; ++m) {
        const double term = std::pow(q, double(m) * (m + 1)) * std::sin((2 * m + 1) * c * kPi / order);
        sum += (m % 2 == 0) ? term : -term;
        // Stops at a term of at most 1e-100, or after 1002 terms when the terms shrink slowly.
        if (std::fabs(term) <= kSeriesEnd || m > 1000)
            break;
    }
    return sum;
}

double denominatorSeries(double q, int order, int c)
{
    double sum = 0.0;
    for (int m = 1;; ++m) {
        const double term = std::pow(q, double(m) * m) * std::cos(2.0 * m * c * kPi / order);
        sum += (m % 2 == 0) ? term : -term;
        if (std::fabs(term) <= kSeriesEnd || m > 1000)
            break;
    }
    return 0.5 + sum;
}

} // namespace

int HalfbandDesigner::computeCoefs(double* coefs, int capacity, double attenuationDb, double transition)
{
    // Transition parameter.
    double k = std::tan((1.0 - 2.0 * transition) * kPi / 4.0);
    k *= k;
    const double s = std::pow(1.0 - k * k, 0.25);
    const double e = (1.0 - s) / (2.0 * (1.0 + s));
    const double e4 = e * e * e * e;
    // Series for the nome q from e: transition 0.2 gives k squared of about 0.26, and e and q of
    // about 0.00436.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    // Filter order for the attenuation.
    const double p = std::pow(10.0, -attenuationDb / 10.0);
    const double r = p / (1.0 - p);
    // At 69 dB, r squared over 16 is about 9.9e-16, and with q 0.00436 the ratio is 6.36, so the
    // order is 7 with three sections.
    int order = int(std::ceil(std::log(r * r / 16.0) / std::log(q)));
    if (order % 2 == 0)
        ++order;
    // Order 1 would give no sections, so at least one is made.
    if (order == 1)
        order = 3;
    const int count = (order - 1) / 2;

    const double q4 = std::pow(q, 0.25);
    // Only capacity coefficients are written, but count is returned even when it is larger, so a
    // short array is reported rather than overrun.
    for (int i = 0; i < count && i < capacity; ++i) {
        const int c = i + 1;
        const double w = q4 * numeratorSeries(q, order, c) / denominatorSeries(q, order, c);
        const double ww = w * w;
        const double x = std::sqrt((1.0 - ww / k) * (1.0 - ww * k)) / (1.0 + ww);
        coefs[i] = (1.0 - x) / (1.0 + x);
    }
    return count;
}

void HalfbandChannelState::design()
{
    double steep[kSteepCount];
    double gentle[kGentleCount];
    HalfbandDesigner::computeCoefs(steep, kSteepCount, kAttenuationDb, kSteepTransition);
    HalfbandDesigner::computeCoefs(gentle, kGentleCount, kAttenuationDb, kGentleTransition);
    for (int i = 0; i < kSteepCount; ++i)
        coefsA[i] = float(steep[i]);
    for (int i = 0; i < kGentleCount; ++i)
        coefsB[i] = float(gentle[i]);
}

void HalfbandChannelState::clear()
{
    for (float& v : stateA)
        v = 0.0f;
    for (float& v : stateB)
        v = 0.0f;
}

void HalfbandChannelState::flushDenormals()
{
    constexpr float kTiny = 1e-20f;
    for (float& v : stateA)
        if (std::fabs(v) < kTiny)
            v = 0.0f;
    for (float& v : stateB)
        if (std::fabs(v) < kTiny)
            v = 0.0f;
}

} // namespace r7qx
