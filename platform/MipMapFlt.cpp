/*
 * Builds the level chain of MipMapFlt in one float buffer: initSample checks the shape, keeps the
 * centre and odd-offset taps, and lays out every level with pad frames on each side; fillSample
 * copies level 0 in pieces and, once it is complete, builds the lower levels a single time, either
 * plainly or as loops. The level accessors return 0 or null until that build sets ready, so a
 * reader sees only finished levels.
 */
#include "platform/MipMapFlt.h"

#include <algorithm>
#include <new>

namespace r7qx {
namespace rspl {

bool MipMapFlt::initSample(long len, long pre, long post, int levelCount, const double* taps, int tapCount,
                           long loopPeriod)
{
    // Clearing first means any refusal below leaves an empty, not-ready store, and a new
    // initSample drops the previous sample.
    ready = false;
    loop = false;
    storage.reset();
    halfTaps.reset();
    length = filled = 0;
    levels = halfTapCount = 0;
    if (len < 1 || pre < 0 || post < 0 || levelCount < 1 || levelCount > kMaxLevels)
        return false;
    if (taps == nullptr || tapCount < 1 || tapCount % 2 == 0)
        return false;
    // For example len 2048 with period 256 and 4 levels passes: 2048 % 256 == 0 and 2048 % 8 == 0,
    // so every halving of the length is exact.
    if (loopPeriod < 0 || (loopPeriod > 0 && (len % loopPeriod != 0 || len % (1L << (levelCount - 1)) != 0)))
        return false;

    const int centre = tapCount / 2;
    // For tapCount 7, centre is 3 and pairs is 2 (offsets 1 and 3); for tapCount 5 only offset 1;
    // for tapCount 1 none.
    const int pairs = (centre + 1) / 2; // odd offsets 1, 3, .. up to centre
    halfTaps.reset(new (std::nothrow) double[static_cast<size_t>(pairs) + 1]);
    if (!halfTaps)
        return false;
    // Only the right half of taps is read; the left half is taken to mirror it.
    halfTaps[0] = taps[centre];
    for (int k = 0; k < pairs; ++k)
        halfTaps[static_cast<size_t>(k) + 1] = taps[centre + 2 * k + 1];
    halfTapCount = pairs + 1;

    // The filter reaches `centre` frames either side of a level-k frame when it
    // makes level k + 1.
    pad = std::max<long>({pre, post, static_cast<long>(centre)});
    // Example without a loop: len 8, pad 2, 3 levels gives sizes 8, 4, 2, offsets 2, 14, 22 and a
    // total of 26 floats.
    long total = 0;
    long n = len;
    long period = loopPeriod;
    for (int k = 0; k < levelCount; ++k) {
        levelSize[k] = n;
        // Halving a loop halves its period while the period is even; an odd
        // period stays (two passes through the loop make one of the half rate).
        levelStored[k] = loopPeriod > 0 ? period : n;
        levelOffset[k] = total + pad;
        total += levelStored[k] + 2 * pad;
        // Rounds up: a 5-frame level makes a 3-frame level.
        n = (n + 1) / 2;
        // For example period 12 gives 6, 3, 3, 3 over four levels.
        if (period % 2 == 0)
            period /= 2;
    }
    // The trailing () zero-fills the buffer, so outside a plain sample's frames the margins read
    // as zeros.
    storage.reset(new (std::nothrow) float[static_cast<size_t>(total)]());
    if (!storage) {
        halfTaps.reset();
        return false;
    }
    // These are set only once both allocations have succeeded.
    length = len;
    marginPre = pre;
    marginPost = post;
    levels = levelCount;
    loop = loopPeriod > 0;
    return true;
}

bool MipMapFlt::fillSample(const float* data, long count)
{
    // Once ready, further calls copy nothing and return true; before a successful initSample they
    // return false.
    if (!storage || ready)
        return ready;
    if (data == nullptr || count < 1)
        return false;
    const long wanted = levelStored[0];
    // Frames beyond the wanted count are dropped; for a loop that count is one period.
    const long take = std::min(count, wanted - filled);
    std::copy(data, data + take, storage.get() + levelOffset[0] + filled);
    filled += take;
    if (filled == wanted) {
        if (loop)
            buildLoopLevels();
        else
            buildLevels();
        ready = true;
    }
    return ready;
}

void MipMapFlt::buildLevels()
{
    const int pairs = halfTapCount - 1;
    for (int k = 1; k < levels; ++k) {
        const float* in = storage.get() + levelOffset[k - 1];
        float* out = storage.get() + levelOffset[k];
        // Output i is centred on input frame 2i; for i = 0 the taps reach up to centre frames
        // before the level, and for the last i up to centre frames after it, which pad covers.
        for (long i = 0; i < levelSize[k]; ++i) {
            const float* c = in + 2 * i;
            double acc = halfTaps[0] * c[0];
            for (int p = 0; p < pairs; ++p) {
                const long d = 2 * p + 1;
                // Symmetric taps let each pair of neighbours share one multiply; the sum is kept
                // in double.
                acc += halfTaps[static_cast<size_t>(p) + 1] * (static_cast<double>(c[-d]) + c[d]);
            }
            out[i] = static_cast<float>(acc);
        }
    }
}

void MipMapFlt::buildLoopLevels()
{
    const int pairs = halfTapCount - 1;
    auto wrap = [](long i, long n) {
        i %= n;
        return i < 0 ? i + n : i;
    };
    // Starts at level 0 so the first level also gets its wrapped margins.
    for (int k = 0; k < levels; ++k) {
        float* level = storage.get() + levelOffset[k];
        const long period = levelStored[k];
        if (k > 0) {
            const float* in = storage.get() + levelOffset[k - 1];
            const long inPeriod = levelStored[k - 1];
            // An even input period halves exactly, so output frames stay inside one pass of the
            // input and pad covers the filter's reach.
            if (inPeriod % 2 == 0) {
                // The previous level's margins already hold its wrapped neighbours,
                // as far as the filter reaches.
                for (long i = 0; i < period; ++i) {
                    const float* c = in + 2 * i;
                    double acc = halfTaps[0] * c[0];
                    for (int p = 0; p < pairs; ++p) {
                        const long d = 2 * p + 1;
                        acc += halfTaps[static_cast<size_t>(p) + 1] * (static_cast<double>(c[-d]) + c[d]);
                    }
                    level[i] = static_cast<float>(acc);
                }
            } else {
                // With an odd period output i is centred on 2i, which runs past the input period
                // and is wrapped: for period 3 the centres are 0, 2 and 4 (frame 1), covering two
                // passes.
                for (long i = 0; i < period; ++i) {
                    const long c = 2 * i;
                    double acc = halfTaps[0] * in[wrap(c, inPeriod)];
                    for (int p = 0; p < pairs; ++p) {
                        const long d = 2 * p + 1;
                        acc += halfTaps[static_cast<size_t>(p) + 1] *
                               (static_cast<double>(in[wrap(c - d, inPeriod)]) + in[wrap(c + d, inPeriod)]);
                    }
                    level[i] = static_cast<float>(acc);
                }
            }
        }
        // Margins hold the loop's own neighbours, so readers near either end need not wrap.
        for (long j = 1; j <= pad; ++j) {
            // For period 4 and pad 2: level[-1] = level[3], level[-2] = level[2], level[4] =
            // level[0], level[5] = level[1].
            level[-j] = level[wrap(-j, period)];
            level[period - 1 + j] = level[wrap(period - 1 + j, period)];
        }
    }
}

long MipMapFlt::levelLength(int level) const
{
    // All three accessors give 0 or null until fillSample has built the levels.
    if (!ready || level < 0 || level >= levels)
        return 0;
    return levelSize[level];
}

long MipMapFlt::levelPeriod(int level) const
{
    if (!ready || level < 0 || level >= levels)
        return 0;
    return levelStored[level];
}

const float* MipMapFlt::levelData(int level) const
{
    if (!ready || level < 0 || level >= levels)
        return nullptr;
    return storage.get() + levelOffset[level];
}

} // namespace rspl
} // namespace r7qx
