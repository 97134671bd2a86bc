// The older effect slots: selection, bypass, parameters, prepare and the per-slot
// processing of SynthEngine.
//
// Resets asked for by slot selection and bypass may arrive on the audio thread
// (host automation). They only raise a flag: the reverbs' delay memory, hundreds
// of kilobytes at high rates, is zeroed a bounded piece per block by the render,
// while the effect is idle or before it starts to run.

#include <algorithm>

#include "effects/StagedClear.h"
#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

constexpr int kMaxSlotReverbRate = 768000;

// One piece of the synth reverb's clear: the pre-delay, the twelve allpasses and,
// once they are silent, the filter states.
bool clearReverb2Step(Reverb2& reverb, size_t& cursor, size_t budget)
{
    FloatSpan spans[2 + 2 * Reverb2::kAllpassCount];
    size_t count = 0;
    spans[count++] = {reverb.comb.left.data(), reverb.comb.left.size()};
    spans[count++] = {reverb.comb.right.data(), reverb.comb.right.size()};
    for (CAllPass& ap : reverb.allpasses) {
        spans[count++] = {ap.left.data(), ap.left.size()};
        spans[count++] = {ap.right.data(), ap.right.size()};
    }
    if (!clearSpansStep(spans, count, cursor, budget))
        return false;
    for (CAllPass& ap : reverb.allpasses)
        ap.outLeft = ap.outRight = 0.0f;
    reverb.lowpassLeft.state = reverb.lowpassRight.state = 0.0f;
    return true;
}

size_t clearBudgetFor(int frames)
{
    const size_t wanted = kStagedClearFloatsPerFrame * static_cast<size_t>(std::max(frames, 0));
    return std::clamp(wanted, kStagedClearMinFloats, kStagedClearMaxFloats);
}

} // namespace

// The id's unit and its own parameter index come from the parameter table.
void SynthEngine::applySlotParameter(int id, float value)
{
    const ParamInfo* info = paramInfo(id);
    if (!info)
        return;
    const int index = info->slotIndex;
    switch (info->unit) {
    case ParamUnit::PrimeReverb:
        primeReverb.setParam(index, value);
        break;
    case ParamUnit::SlotReverb:
        // "rev2filt" turns the unit's damping the other way.
        slotReverb.setParam(index, id == pid::Rev2Filt ? 1.0f - value : value);
        break;
    case ParamUnit::Freeverb:
        switch (index) {
        case 0: freeverb.setDry(value / 2.0f); break;
        case 1: freeverb.setWet(value / 3.0f); break;
        case 2: freeverb.setRoomSize(value); break;
        default: freeverb.setDamp(value); break;
        }
        break;
    case ParamUnit::SlotChorus:
        slotChorus.setParam(index, value);
        break;
    case ParamUnit::FuzzEq:
        fuzzEq.setParam(index, value);
        break;
    case ParamUnit::SlotFlanger:
        slotFlanger.setParam(index, value);
        break;
    default:
        break;
    }
}

void SynthEngine::applySlotParameters(int firstId, int lastId)
{
    for (int id = firstId; id <= lastId; ++id)
        applySlotParameter(id, paramValues[id]);
}

// Selecting an effect (or un-bypassing its slot) must not let a tail from its
// earlier use be heard. Runs on the thread that delivered the change.
void SynthEngine::resetSlotEffect(int effect)
{
    switch (effect) {
    case kFxSlotPrimeReverb:
    case kFxSlotSynthReverb:
    case kFxSlotFreeverb:
        slotEffectMemory[effect].clearRequested.store(true, std::memory_order_release);
        break;
    case kFxSlotStereoChorus:
        slotChorus.setSampleRate(slotChorus.sampleRateInt); // constant time: forgets the lines and the LFO
        break;
    case kFxSlotEnsemble:
        ensembleChorus.reset();
        break;
    default: // the fuzz EQ and the flanger keep their state
        break;
    }
}

void SynthEngine::prepareEffectSlots(int rate, bool rateChanged)
{
    freeverb.mute();
    slotChorus.setSampleRate(rate);
    slotFlanger.setSampleRate(sampleRate);
    // The flanger's rate setter returns its controls to their defaults; the slot
    // parameters are the truth for both modulated delays.
    applySlotParameters(pid::ChorusLevel, pid::ChorusSpread);
    applySlotParameters(pid::FlangDryWet, pid::FlangFeedback);
    if (rateChanged) {
        // Its buffers grow with the rate; an absurd host rate must not ask for gigabytes.
        slotReverb.setSampleRate(std::clamp(rate, 1, kMaxSlotReverbRate));
        primeReverb.setSampleRate(static_cast<float>(sampleRate));
        ensembleChorus.setSampleRate(sampleRate);
    }

    for (int effect = 0; effect < kFxSlotEffectCount; ++effect) {
        SlotEffectMemory& m = slotEffectMemory[effect];
        const bool rebuilt = effect == kFxSlotFreeverb
                             || (rateChanged && (effect == kFxSlotPrimeReverb || effect == kFxSlotSynthReverb));
        if (rebuilt) {
            m.holdsSound = false;
            m.clearCursor = 0;
            m.clearRequested.store(false, std::memory_order_relaxed);
        } else if (hasStagedClear(effect)
                   && (m.clearRequested.load(std::memory_order_relaxed) || m.clearCursor != 0
                       || (m.holdsSound && !slotEffectRunning(effect)))) {
            // Not rendering now: finish what the audio thread would have spread out.
            while (!advanceSlotEffectClear(effect, kStagedClearMaxFloats)) {
            }
        }
    }
}

bool SynthEngine::slotEffectRunning(int effect) const
{
    for (int slot = 0; slot < kEffectSlotCount; ++slot) {
        if (slotIds[slot] == effect && !slotBypassed[slot])
            return true;
    }
    return false;
}

// One bounded piece of an effect's pending clear. Returns true when the effect's
// memory holds nothing from before its reset (or no reset is pending).
bool SynthEngine::advanceSlotEffectClear(int effect, size_t budget)
{
    SlotEffectMemory& m = slotEffectMemory[effect];
    if (!m.holdsSound && m.clearCursor == 0) {
        m.clearRequested.store(false, std::memory_order_relaxed);
        return true;
    }
    bool done = true;
    switch (effect) {
    case kFxSlotPrimeReverb: done = primeReverb.clearStep(m.clearCursor, budget); break;
    case kFxSlotSynthReverb: done = clearReverb2Step(slotReverb, m.clearCursor, budget); break;
    case kFxSlotFreeverb: done = freeverb.muteStep(m.clearCursor, budget); break;
    default: m.clearCursor = 0; break;
    }
    if (done) {
        m.holdsSound = false;
        m.clearRequested.store(false, std::memory_order_relaxed);
    }
    return done;
}

void SynthEngine::processEffectSlot(float** io, int n, int slot)
{
    if (!io || !io[0] || n <= 0 || slot < 0 || slot >= kEffectSlotCount)
        return;
    float* left = io[0];
    float* right = io[1] ? io[1] : io[0];
    const size_t budget = clearBudgetFor(n);

    // Once per block: a reverb that no slot runs is silenced ahead of its next use.
    if (slot == 0) {
        for (int effect = 0; effect < kFxSlotEffectCount; ++effect) {
            SlotEffectMemory& m = slotEffectMemory[effect];
            if (hasStagedClear(effect) && (m.holdsSound || m.clearCursor != 0) && !slotEffectRunning(effect)) {
                advanceSlotEffectClear(effect, budget);
                break;
            }
        }
    }

    // The slot runs while it is not bypassed (a bypass value below 0.5): the same
    // test that requests the switch fade, so no switch is ever left unfaded.
    if (slotBypassed[slot])
        return;

    deduplicateSlotIds(slotIds);
    for (int k = 0; k < kEffectSlotCount; ++k)
        paramValues[pid::Fx1Id + k] = static_cast<float>(slotIds[k]) / 7.0f;
    const int effect = nearestIndex(7.0 * static_cast<double>(paramValues[pid::Fx1Id + slot]), 0, 7);
    if (effect == kFxSlotEmpty)
        return;

    if (hasStagedClear(effect)) {
        SlotEffectMemory& m = slotEffectMemory[effect];
        if (m.clearRequested.load(std::memory_order_acquire) || m.clearCursor != 0) {
            // The slot passes its input until the old tail is gone, then fades the effect in.
            if (!advanceSlotEffectClear(effect, budget))
                return;
            raise(effectSwitchRequested);
        }
        m.holdsSound = true;
    }

    switch (effect) {
    case kFxSlotPrimeReverb:
        primeReverb.process(left, right, n);
        break;
    case kFxSlotSynthReverb:
        slotReverb.process(left, right, n);
        break;
    case kFxSlotFreeverb:
        freeverb.processReplace(left, right, left, right, n, 1);
        break;
    case kFxSlotStereoChorus: {
        float* pair[2] = {left, right};
        slotChorus.process(pair, pair, n);
        break;
    }
    case kFxSlotEnsemble:
        ensembleChorus.process(left, left, right, n);
        break;
    case kFxSlotFuzzEq:
        fuzzEq.process(left, left, n);
        if (right != left)
            std::copy(left, left + n, right);
        break;
    case kFxSlotFlanger: {
        float* pair[2] = {left, right};
        slotFlanger.process(pair, pair, n);
        break;
    }
    default:
        break;
    }
}

void SynthEngine::processEffectSwitchFade(float** io, int n)
{
    if (!io || !io[0] || n <= 0)
        return;
    float* left = io[0];
    float* right = (outputChannels == 2 && io[1]) ? io[1] : io[0];
    if (takeFlag(effectSwitchRequested)) {
        // The fade blends before the output volume, so it starts from the frame held there.
        effectSwitchFader.holdFrame(static_cast<float>(switchHoldFrame[0]), static_cast<float>(switchHoldFrame[1]));
        effectSwitchFader.restart();
    }
    for (int i = 0; i < n && effectSwitchFader.isFading(); ++i) {
        float l = left[i];
        float r = right[i];
        effectSwitchFader.processSample(l, r);
        left[i] = l;
        right[i] = r;
    }
}

} // namespace r7qx
