#pragma once
#include <atomic>
#include <cstdint>
#include <random>

namespace r7qx {

// The process-wide generator of the randomiser, created on first use (thread-safe)
// and seeded from the operating system's random device and a monotonic clock.
// Main thread only: its draws are not locked.
std::mt19937& sharedRandomEngine();

// Added to the time when the C library generator is seeded; one for the process, from 1.
std::atomic<int>& randomiseCounter();

// Seeds the C library generator with time(now) + 1 the first time it is asked to.
void seedCLibraryRandomOnce();
// Seeds the C library generator with time(now) + the randomise counter and advances the counter.
void reseedCLibraryRandom();
// The time(now) of the C library seeds above, or the fixed value set by seedRandomSources.
unsigned randomSeedTime();

// Makes every process-wide random source repeatable, for tests and fuzzing: the shared generator
// and the C library generator are seeded from `seed`, the randomise counter starts at 1 again,
// and the time-based seeds use `seed` in place of the clock from now on. An engine's own
// generator (the randomiser's deferred generator) is seeded by its owner.
void seedRandomSources(uint32_t seed);

// The draws of one randomiser operation, from one generator. The C library
// generator (which locks inside) is used for note draws only when asked for;
// an operation on the audio thread draws everything from its own generator.
class RandomDraw {
public:
    RandomDraw(std::mt19937& generator, bool cLibraryNotes) : gen_(generator), cLibraryNotes_(cLibraryNotes) {}

    // One 32-bit draw x 2^-32 in single precision, spread over [min(lo, hi), ...+|hi - lo|].
    float uniform(float lo, float hi);
    // (second draw x 2^32 + first draw) x 2^-64.
    double canonical();
    // lo to hi inclusive, by the standard uniform integer distribution.
    int uniformInt(int lo, int hi);
    // The unit value behind the no-scale note draw: rand() x 2^-31, or from the own generator.
    float noteUnit();
    bool usesCLibrary() const { return cLibraryNotes_; }

private:
    std::mt19937& gen_;
    bool cLibraryNotes_;
};

} // namespace r7qx
