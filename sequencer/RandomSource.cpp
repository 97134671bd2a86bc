/*
 * Holds the randomiser's process-wide random state. There is a Mersenne Twister created on first
 * use and seeded from /dev/urandom plus the steady clock, and a C library generator seeded from
 * the time plus a shared counter. A switch can pin that time to a fixed seed, and
 * seedRandomSources fixes all of these at once for repeatable runs. RandomDraw turns raw 32-bit
 * draws from a given engine into floats, doubles and integers.
 */
#include "sequencer/RandomSource.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace r7qx {

namespace {

uint32_t osRandomWord()
{
    // Read directly so that a missing device gives a clock-only seed instead of an exception.
    uint32_t word = 0;
    if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
        // A short read leaves the word 0, so the seed then rests on the clock alone.
        if (std::fread(&word, sizeof(word), 1, f) != 1)
            word = 0;
        std::fclose(f);
    }
    return word;
}

std::atomic<bool> fixedSeedTime{false};
std::atomic<unsigned> seedTimeValue{0};
std::atomic<bool> cLibrarySeeded{false};

} // namespace

unsigned randomSeedTime()
{
    // The acquire pairs with the release store in seedRandomSources, so a set flag also makes the
    // seed value stored before it visible.
    if (fixedSeedTime.load(std::memory_order_acquire))
        return seedTimeValue.load(std::memory_order_relaxed);
    return static_cast<unsigned>(std::time(nullptr));
}

void seedRandomSources(uint32_t seed)
{
    seedTimeValue.store(seed, std::memory_order_relaxed);
    fixedSeedTime.store(true, std::memory_order_release);
    std::seed_seq seq{seed};
    sharedRandomEngine().seed(seq);
    std::srand(seed);
    cLibrarySeeded.store(true);
    randomiseCounter().store(1);
}

std::atomic<int>& randomiseCounter()
{
    static std::atomic<int> counter{1};
    return counter;
}

std::mt19937& sharedRandomEngine()
{
    static std::mt19937 engine = [] {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seq{osRandomWord(), static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu)};
        return std::mt19937(seq);
    }();
    return engine;
}

void seedCLibraryRandomOnce()
{
    // The exchange lets only the first caller seed. Because seedRandomSources also sets this flag,
    // later calls keep its seed.
    if (!cLibrarySeeded.exchange(true))
        std::srand(randomSeedTime() + 1u);
}

void reseedCLibraryRandom()
{
    // fetch_add returns the old value, so reseeds within one second use time + 1, time + 2 and so
    // on, and still differ.
    const int c = randomiseCounter().fetch_add(1);
    std::srand(randomSeedTime() + static_cast<unsigned>(c));
}

float RandomDraw::uniform(float lo, float hi)
{
    const float u = static_cast<float>(gen_()) * 0x1p-32f;
    // The fabs and fmin make swapped bounds give the same range: lo 3, hi 1 with u 0.5 gives 2.
    return u * std::fabs(hi - lo) + std::fmin(lo, hi);
}

double RandomDraw::canonical()
{
    const double first = static_cast<double>(gen_());
    const double second = static_cast<double>(gen_());
    // The second draw forms the high 32 bits of the 64-bit value.
    return (second * 4294967296.0 + first) * 0x1p-64;
}

int RandomDraw::uniformInt(int lo, int hi)
{
    std::uniform_int_distribution<int> dist(lo, hi);
    return dist(gen_);
}

float RandomDraw::noteUnit()
{
    if (cLibraryNotes_)
        return static_cast<float>(std::rand()) * 0x1p-31f;
    // The own generator's full 32-bit range mapped like rand()'s 31 bits.
    return static_cast<float>(gen_() >> 1) * 0x1p-31f;
}

} // namespace r7qx
