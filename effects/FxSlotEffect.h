#pragma once

#include <cstddef>

namespace r7qx {

// The effect an older effect slot runs ("fx1Id" .. "fx3Id" select it as round(7 v)).
enum FxSlotEffect : int {
    kFxSlotEmpty = 0,
    kFxSlotPrimeReverb = 1,
    kFxSlotSynthReverb = 2, // Reverb2
    kFxSlotFreeverb = 3,
    kFxSlotStereoChorus = 4,
    kFxSlotEnsemble = 5,
    kFxSlotFuzzEq = 6,
    kFxSlotFlanger = 7,
};

constexpr int kEffectSlotCount = 3;
constexpr int kFxSlotEffectCount = 8;

// Each effect runs in one slot at most: a non-empty id empties the same id in
// every later slot.
inline void deduplicateSlotIds(int ids[kEffectSlotCount])
{
    for (int a = 0; a < kEffectSlotCount; ++a) {
        if (ids[a] == kFxSlotEmpty)
            continue;
        for (int b = a + 1; b < kEffectSlotCount; ++b) {
            if (ids[b] == ids[a])
                ids[b] = kFxSlotEmpty;
        }
    }
}

// The reverbs' delay memory is too large to zero inside one audio block; it is
// cleared a bounded piece per block instead (EffectsChain::processSlot).
inline bool hasStagedClear(int effect)
{
    return effect == kFxSlotPrimeReverb || effect == kFxSlotSynthReverb || effect == kFxSlotFreeverb;
}

// Floats zeroed per frame by a staged clear (512 bytes): about 30 ms of audio to clear the
// largest reverb at any rate, and at any block size, so a reselected reverb starts at the same
// sample however the host splits the song into blocks. The piece zeroed at a time where no
// block runs (prepare):
constexpr size_t kStagedClearFloatsPerFrame = 128;
constexpr size_t kStagedClearMaxFloats = 16384;

} // namespace r7qx
