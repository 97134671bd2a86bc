/*
 * Runs up to three chorus voices from one mono ring. Each sample is written at writeIndex, and
 * each voice reads it back through a delay taken from a shared sine LFO table. The read is
 * interpolated by a 5-tap windowed-sinc kernel, indexed by the delay's 1/128 fraction. The kernel
 * is built once per process and copied into every ensemble, while LFO tables are cached by period
 * and sweep and handed out as shared pointers. setSampleRate, run by the constructor and prepare,
 * sizes the ring, derives period and sweep and sets the voice phases; reset only clears the ring
 * and restarts the input fade.
 */
#include "effects/EnsembleChorus.h"

#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace r7qx {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kInputFadeMs = 50.0f;
constexpr float kInputGain = 0.85f;
// 3 x ring x phases: keeps the read position positive without changing it
// modulo the ring.
constexpr int32_t kPositionBias = 3 * EnsembleChorus::kRingSize * EnsembleChorus::kPhases;

using Kernel = float[EnsembleChorus::kTaps][EnsembleChorus::kPhases];

// The fractional-delay kernel: the same at every rate, built once.
const Kernel& sharedKernel()
{
    // This is a function-local static, so it is built on the first call, and C++ runs its
    // construction once even with concurrent callers.
    static const struct Table {
        Kernel k;
        Table()
        {
            for (int j = 0; j < EnsembleChorus::kTaps; ++j) {
                for (int p = 0; p < EnsembleChorus::kPhases; ++p) {
                    // x runs from -2.5 (j 0, p 0) to about 2.49, the tap's distance from the
                    // fractional read point. The cosine term falls to zero at |x| = 2.5, so the
                    // window spans the five taps.
                    const double x = static_cast<double>(p) / EnsembleChorus::kPhases + j - 2.5;
                    double w = 1.0;
                    // At x = 0, sin(πx)/(πx) is 0/0, so its limit of 1 is used.
                    if (std::fabs(x) >= 1e-6) {
                        const double s = static_cast<float>(std::sin(kPi * x));
                        w = s / (kPi * x) * (std::cos(2.0 * kPi * x / EnsembleChorus::kTaps) + 1.0) * 0.5;
                    }
                    k[j][p] = static_cast<float>(w);
                }
            }
        }
    } table;
    return table.k;
}

using LfoTable = std::shared_ptr<const std::vector<int32_t>>;

LfoTable buildLfoTable(int64_t period, int sweep)
{
    auto t = std::make_shared<std::vector<int32_t>>();
    assignPrefaulted(*t, static_cast<size_t>(period), int32_t{0});
    for (int64_t i = 0; i < period; ++i) {
        // Example at 44.1 kHz with the default 0.3 Hz and 8 ms: period is 147000 and sweep is 352.
        // Entries then run from -kPositionBias up to 352*128 - kPositionBias, a delay in 1/128
        // samples minus the bias.
        const double s = std::sin(2.0 * kPi * static_cast<double>(i) / static_cast<double>(period));
        (*t)[static_cast<size_t>(i)] =
            static_cast<int32_t>((s + 1.0) * sweep * 0.5 * EnsembleChorus::kPhases) - kPositionBias;
    }
    return t;
}

// The LFO table of one period and sweep. The few asked for last are kept for the process (a
// new ensemble is built at 44.1 kHz, then prepared at the host's rate); older ones live on
// while an ensemble holds them. Main thread only (construction and prepare).
LfoTable sharedLfoTable(int64_t period, int sweep)
{
    struct Entry {
        int64_t period;
        int sweep;
        LfoTable table;
    };
    constexpr size_t kKept = 2;
    static std::mutex mutex;
    static std::vector<Entry> recent; // most recent first
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t k = 0; k < recent.size(); ++k) {
        if (recent[k].period == period && recent[k].sweep == sweep) {
            // rotate moves entry k to the front and shifts the newer entries back one place,
            // keeping the list most recent first.
            std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(k),
                        recent.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            return recent.front().table;
        }
    }
    // The table is built while the lock is held, so two concurrent callers never build the same
    // table twice.
    LfoTable table = buildLfoTable(period, sweep);
    if (recent.size() >= kKept)
        recent.pop_back();
    recent.insert(recent.begin(), Entry{period, sweep, table});
    return table;
}

} // namespace

EnsembleChorus::EnsembleChorus()
{
    // Each ensemble copies the shared kernel, so process reads its own array.
    std::memcpy(kernel, sharedKernel(), sizeof(kernel));
    setSampleRate(44100.0);
}

void EnsembleChorus::setSampleRate(double rate)
{
    sampleRate = rate;
    double buildRate = rate;
    // The negated test also sends NaN to 1.
    if (!(buildRate >= 1.0))
        buildRate = 1.0;
    if (buildRate > kMaxRate)
        buildRate = kMaxRate;
    inputSmoother.setup(kInputFadeMs, static_cast<float>(rate));
    // period is the LFO cycle in samples. It is at least 1, so the table is never empty and the
    // phase wrap never compares against zero.
    period = std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(buildRate) / rateHz));
    // The ring is refilled with zeros at every rate change, and writeIndex restarts with it.
    assignPrefaulted(ring, static_cast<size_t>(kRingSize), 0.0f);
    writeIndex = 0;
    sweep = static_cast<int>(std::min<double>(std::trunc(buildRate * delayMs / 1000.0), kMaxSweep));
    // A table is fetched only when period or sweep changed, so preparing again at the same rate
    // keeps the current table.
    if (!lfoTable || static_cast<int64_t>(lfoTable->size()) != period || lfoSweep != sweep) {
        lfoTable = sharedLfoTable(period, sweep);
        lfoSweep = sweep;
    }
    startVoices();
}

void EnsembleChorus::startVoices()
{
    // Voices start evenly spaced over one LFO cycle. With period 147000 and three voices, the
    // phases are 0, 49000 and 98000; max(1, voices) keeps zero voices from dividing by zero.
    for (int k = 0; k < kMaxVoices; ++k)
        voicePhase[k] = static_cast<int64_t>(k) * period / std::max(1, voices);
}

void EnsembleChorus::reset()
{
    // Only the fade and the ring are reset; writeIndex, the voice phases and the LFO table carry
    // on.
    inputSmoother.setup(kInputFadeMs, static_cast<float>(sampleRate));
    std::fill(ring.begin(), ring.end(), 0.0f);
}

void EnsembleChorus::process(const float* in, float* outLeft, float* outRight, int n)
{
    // The clamp keeps a voices field outside 0..3 from indexing past voicePhase.
    const int voiceCount = std::clamp(voices, 0, kMaxVoices);
    float* r = ring.data();
    const int32_t* lfo = lfoTable->data();
    for (int i = 0; i < n; ++i) {
        const float g = inputSmoother.next(kInputGain);
        // The new sample is stored before any voice reads, so the shortest delay includes it.
        // Reading in[i] before either output is written is what lets in alias the outputs.
        r[writeIndex] = g * in[i];
        float sum = 0.0f;
        for (int v = 0; v < voiceCount; ++v) {
            // pos is the read point in 1/128 samples. The bias keeps it positive, so the division
            // truncates like a floor and idx is the whole-sample part.
            const int32_t pos = writeIndex * kPhases - lfo[voicePhase[v]];
            const int idx = pos / kPhases;
            // kPhases is a power of two, so the mask gives pos modulo 128, the fraction that picks
            // the kernel column.
            const int f = pos & (kPhases - 1);
            sum += r[idx & kRingMask] * kernel[0][f] + r[(idx - 1) & kRingMask] * kernel[1][f] +
                   r[(idx - 2) & kRingMask] * kernel[2][f] + r[(idx - 3) & kRingMask] * kernel[3][f] +
                   r[(idx - 4) & kRingMask] * kernel[4][f];
            // Each voice steps and wraps its own phase, so the voices keep their spacing.
            if (++voicePhase[v] >= period)
                voicePhase[v] = 0;
        }
        const float out = sum * level;
        outLeft[i] = out;
        outRight[i] = out;
        // kRingSize is a power of two, so the mask wraps writeIndex.
        writeIndex = (writeIndex + 1) & kRingMask;
    }
}

} // namespace r7qx
