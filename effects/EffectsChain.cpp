// The effect stages after the voice, their parameter setters and their prepare.
//
// Resets asked for by slot selection and bypass may arrive on the audio thread
// (host automation). They only raise a flag: the reverbs' delay memory, hundreds
// of kilobytes at high rates, is zeroed a bounded piece per block by the render,
// while the effect is idle or before it starts to run.

#include "effects/EffectsChain.h"

#include "dsp/IndexMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/StagedClear.h"
#include "params/ParamTable.h"

namespace r7qx {

namespace {

// A change of a delay, distortion or rack control between two blocks would step the output
// (a delay line jumping to another tap, a model switching its law); the step is ramped out
// over this time.
constexpr double kParamDeclickSeconds = 0.01;

double smoothstep(double x)
{
    return x * x * (3.0 - 2.0 * x);
}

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

size_t reverb2ClearSize(const Reverb2& reverb)
{
    size_t size = reverb.comb.left.size() + reverb.comb.right.size();
    for (const CAllPass& ap : reverb.allpasses)
        size += ap.left.size() + ap.right.size();
    return size;
}

size_t clearBudgetFor(int frames)
{
    return kStagedClearFloatsPerFrame * static_cast<size_t>(std::max(frames, 0));
}

} // namespace

// ---------------------------------------------------------------------------
// Setup

void EffectsChain::loadParameters(const float* params)
{
    delay.setEnabled(false);
    delay.setVolume(params[pid::DelayVolume]);
    delay.setFeedback(params[pid::DelayFeedback]);
    delay.setTime(params[pid::DelayTime]);
    delay.setPingPong(params[pid::DelayPingPong] != 0.0f);
    delay.setSync(params[pid::DelaySync] != 0.0f);
    delay.setTone(params[pid::DelayTune]);
    // Every distortion model starts from the controls the store holds, the drive included.
    distortionStage.setFirstControl(params[pid::DistoParam1]);
    distortionStage.setSecondControl(params[pid::DistoParam2]);
    for (int id = pid::Rev3Dry; id <= pid::FlangFeedback; ++id)
        setSlotParameter(id, params[id]);
}

void EffectsChain::prepare(double newSampleRate, int maxBlock, const float* params)
{
    const bool rateChanged = newSampleRate != sampleRate;
    sampleRate = newSampleRate;
    blockDeclickCounter = 0;

    // Rate as the units that take an integer rate see it: negative and non-finite rates give 0
    // (those units then build empty fades), none overflows the conversion.
    const int r = truncIndex(newSampleRate, 0, std::numeric_limits<int>::max());
    const float rateF = static_cast<float>(newSampleRate);
    // The oversamplers are cleared, the clipper and valve get r, the fuzz is initialised,
    // RageClip and SinRemap are re-initialised for the rate (keeping "Disto Param2").
    distortionStage.prepare(newSampleRate);
    delay.prepare(newSampleRate, maxBlock);
    distortionTypeFader.setSampleRate(r);
    distortionOnFader.setSampleRate(r);
    outputVolumeSmoother.setup(20.0f, rateF);
    prepareSlots(maxBlock, rateChanged, params);
    effectSwitchFader.setSampleRate(r);
    fxRack.setSampleRate(newSampleRate);
}

void EffectsChain::setMainDelayTempo(double bpm)
{
    delay.setTempo(bpm, sampleRate);
    delay.updateTime();
}

// ---------------------------------------------------------------------------
// Distortion

void EffectsChain::setDistortionOn(bool on)
{
    if (on != distortionIsOn)
        distortionOnChanged = true;
    distortionIsOn = on;
}

void EffectsChain::setDistortionType(int type)
{
    if (type != distortionType && distortionIsOn)
        distortionTypeChanged = true;
    distortionType = type;
}

void EffectsChain::processDistortionBlock(float* left, float* right, int n)
{
    if (n < 1)
        return;
    if (!distortionIsOn) {
        distortionStage.skip(n);
        return;
    }
    processDistortion(left, n);
    if (right && right != left)
        for (int i = 0; i < n; ++i)
            right[i] = left[i];
}

void EffectsChain::startDeclicks()
{
    // The fades blend before the output volume, so they start from the frame held there.
    const float l = static_cast<float>(switchHoldFrame[0]);
    const float r = static_cast<float>(switchHoldFrame[1]);
    if (distortionOnChanged) {
        // Switching on or off also covers a type change made at the same time.
        distortionOnFader.holdFrame(l, r);
        distortionOnFader.restart();
        distortionOnChanged = false;
        distortionTypeChanged = false;
    } else if (distortionTypeChanged) {
        distortionTypeFader.holdFrame(l, r);
        distortionTypeFader.restart();
        distortionTypeChanged = false;
    }
}

// ---------------------------------------------------------------------------
// Older effect slots

void EffectsChain::setSlotEffect(int slot, int effect)
{
    if (effect == slotIds[slot])
        return;
    slotIds[slot] = effect;
    resetSlotEffect(effect);
    requestEffectSwitch();
}

void EffectsChain::setSlotBypass(int slot, bool bypassed, int storedEffect)
{
    if (bypassed == slotBypass[slot])
        return;
    slotBypass[slot] = bypassed;
    resetSlotEffect(storedEffect);
    requestEffectSwitch();
}

void EffectsChain::setDcOffsetSub(bool on)
{
    if (on != dcOffsetSubOn)
        requestEffectSwitch();
    dcOffsetSubOn = on;
}

void EffectsChain::holdSwitchFrame(double left, double right)
{
    switchHoldFrame[0] = left;
    switchHoldFrame[1] = right;
}

// The id's unit and its own parameter index come from the parameter table.
void EffectsChain::setSlotParameter(int id, float value)
{
    const ParamInfo* info = paramInfo(id);
    if (!info)
        return;
    const int index = info->slotIndex;
    switch (info->unit) {
    case ParamUnit::PrimeReverb:
        slots.primeReverb.setParam(index, value);
        break;
    case ParamUnit::SlotReverb:
        // "rev2filt" turns the unit's damping the other way.
        slots.synthReverb.setParam(index, id == pid::Rev2Filt ? 1.0f - value : value);
        break;
    case ParamUnit::Freeverb:
        switch (index) {
        case 0:
            slots.freeverb.setDry(value / 2.0f);
            break;
        case 1:
            slots.freeverb.setWet(value / 3.0f);
            break;
        case 2:
            slots.freeverb.setRoomSize(value);
            break;
        default:
            slots.freeverb.setDamp(value);
            break;
        }
        break;
    case ParamUnit::SlotChorus:
        slots.chorus.setParam(index, value);
        break;
    case ParamUnit::FuzzEq:
        slots.fuzzEq.setParam(index, value);
        break;
    case ParamUnit::SlotFlanger:
        slots.flanger.setParam(index, value);
        break;
    default:
        break;
    }
}

// Selecting an effect (or un-bypassing its slot) must not let a tail from its
// earlier use be heard. Runs on the thread that delivered the change.
void EffectsChain::resetSlotEffect(int effect)
{
    switch (effect) {
    case kFxSlotPrimeReverb:
    case kFxSlotSynthReverb:
    case kFxSlotFreeverb:
        slotEffectMemory[effect].clearRequested.store(true, std::memory_order_release);
        break;
    case kFxSlotStereoChorus:
        slots.chorus.reset(); // constant time: forgets the lines and the LFO
        break;
    case kFxSlotEnsemble:
        slots.ensemble.reset();
        break;
    default: // the fuzz EQ and the flanger keep their state
        break;
    }
}

void EffectsChain::prepareSlots(int maxBlock, bool rateChanged, const float* params)
{
    slots.freeverb.prepare(sampleRate, maxBlock);
    slots.chorus.prepare(sampleRate, maxBlock);
    slots.flanger.prepare(sampleRate, maxBlock);
    // The flanger's rate setter returns its controls to their defaults; the slot
    // parameters are the truth for both modulated delays.
    for (int id = pid::ChorusLevel; id <= pid::ChorusSpread; ++id)
        setSlotParameter(id, params[id]);
    for (int id = pid::FlangDryWet; id <= pid::FlangFeedback; ++id)
        setSlotParameter(id, params[id]);
    // The synth reverb's memory is allocated by its first prepare, at the rate it will run.
    const bool synthReverbBuilt = rateChanged || !slots.synthReverb.hasMemory();
    if (synthReverbBuilt)
        slots.synthReverb.prepare(sampleRate, maxBlock);
    // So is the prime reverb's, and both reverbs rebuild theirs for a new rate.
    const bool primeReverbBuilt = rateChanged || !slots.primeReverb.hasMemory();
    if (primeReverbBuilt)
        slots.primeReverb.prepare(sampleRate, maxBlock);
    if (rateChanged)
        slots.ensemble.prepare(sampleRate, maxBlock);

    for (int effect = 0; effect < kFxSlotEffectCount; ++effect) {
        SlotEffectMemory& m = slotEffectMemory[effect];
        const bool rebuilt = effect == kFxSlotFreeverb || (primeReverbBuilt && effect == kFxSlotPrimeReverb) ||
                             (synthReverbBuilt && effect == kFxSlotSynthReverb);
        if (rebuilt) {
            m.holdsSound = false;
            m.clearCursor = 0;
            m.clearRequested.store(false, std::memory_order_relaxed);
        } else if (hasStagedClear(effect) && (m.clearRequested.load(std::memory_order_relaxed) || m.clearCursor != 0 ||
                                              (m.holdsSound && !slotEffectRunning(effect)))) {
            // Not rendering now: finish what the audio thread would have spread out.
            while (!advanceSlotEffectClear(effect, kStagedClearMaxFloats)) {
            }
        }
    }
}

size_t EffectsChain::slotClearLeft(int effect) const
{
    const SlotEffectMemory& m = slotEffectMemory[effect];
    if (!m.holdsSound && m.clearCursor == 0)
        return 0; // nothing to clear: the next advance finds it done
    size_t size = 0;
    switch (effect) {
    case kFxSlotPrimeReverb:
        size = slots.primeReverb.clearSize();
        break;
    case kFxSlotSynthReverb:
        size = reverb2ClearSize(slots.synthReverb);
        break;
    case kFxSlotFreeverb:
        size = FreeverbModel::kMemoryFloats;
        break;
    default:
        return 0;
    }
    return size > m.clearCursor ? size - m.clearCursor : 0;
}

int EffectsChain::framesBeforeASlotStarts() const
{
    int ids[kEffectSlotCount] = {slotIds[0], slotIds[1], slotIds[2]};
    deduplicateSlotIds(ids);
    size_t frames = 0;
    for (int slot = 0; slot < kEffectSlotCount; ++slot) {
        const int effect = ids[slot];
        if (slotBypass[slot] || !hasStagedClear(effect))
            continue;
        const SlotEffectMemory& m = slotEffectMemory[effect];
        if (!m.clearRequested.load(std::memory_order_acquire) && m.clearCursor == 0)
            continue;
        // The clear ends in the part whose budget reaches what is left: that part starts here
        // after this many whole frames' budgets.
        const size_t left = slotClearLeft(effect);
        const size_t whole = left == 0 ? 0 : (left - 1) / kStagedClearFloatsPerFrame;
        if (whole > 0 && (frames == 0 || whole < frames))
            frames = whole;
    }
    return static_cast<int>(std::min<size_t>(frames, static_cast<size_t>(std::numeric_limits<int>::max())));
}

bool EffectsChain::slotEffectRunning(int effect) const
{
    for (int slot = 0; slot < kEffectSlotCount; ++slot) {
        if (slotIds[slot] == effect && !slotBypass[slot])
            return true;
    }
    return false;
}

// One bounded piece of an effect's pending clear. Returns true when the effect's
// memory holds nothing from before its reset (or no reset is pending).
bool EffectsChain::advanceSlotEffectClear(int effect, size_t budget)
{
    SlotEffectMemory& m = slotEffectMemory[effect];
    if (!m.holdsSound && m.clearCursor == 0) {
        m.clearRequested.store(false, std::memory_order_relaxed);
        return true;
    }
    bool done = true;
    switch (effect) {
    case kFxSlotPrimeReverb:
        done = slots.primeReverb.clearStep(m.clearCursor, budget);
        break;
    case kFxSlotSynthReverb:
        done = clearReverb2Step(slots.synthReverb, m.clearCursor, budget);
        break;
    case kFxSlotFreeverb:
        done = slots.freeverb.muteStep(m.clearCursor, budget);
        break;
    default:
        m.clearCursor = 0;
        break;
    }
    if (done) {
        m.holdsSound = false;
        m.clearRequested.store(false, std::memory_order_relaxed);
    }
    return done;
}

bool EffectsChain::processSlot(float** io, int n, int slot)
{
    if (!io || !io[0] || n <= 0 || slot < 0 || slot >= kEffectSlotCount)
        return false;
    float* pair[2] = {io[0], io[1] ? io[1] : io[0]};
    const int channels = pair[1] != pair[0] ? 2 : 1;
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
    if (slotBypass[slot])
        return false;

    // The ids are always 0..7, so the one stored for the slot (k / 7) selects effect k.
    deduplicateSlotIds(slotIds);
    const int effect = slotIds[slot];
    if (effect == kFxSlotEmpty)
        return true;

    if (hasStagedClear(effect)) {
        SlotEffectMemory& m = slotEffectMemory[effect];
        if (m.clearRequested.load(std::memory_order_acquire) || m.clearCursor != 0) {
            // The slot passes its input until the old tail is gone, then fades the effect in.
            if (!advanceSlotEffectClear(effect, budget))
                return true;
            requestEffectSwitch();
        }
        m.holdsSound = true;
    }

    switch (effect) {
    case kFxSlotPrimeReverb:
        slots.primeReverb.process(pair, channels, n);
        break;
    case kFxSlotSynthReverb:
        slots.synthReverb.process(pair, channels, n);
        break;
    case kFxSlotFreeverb:
        slots.freeverb.process(pair, channels, n);
        break;
    case kFxSlotStereoChorus:
        slots.chorus.process(pair, channels, n);
        break;
    case kFxSlotEnsemble:
        slots.ensemble.process(pair, channels, n);
        break;
    case kFxSlotFuzzEq:
        slots.fuzzEq.process(pair, channels, n);
        break;
    case kFxSlotFlanger:
        slots.flanger.process(pair, channels, n);
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Switch fades and output

void EffectsChain::processDistortionFades(float** io, int n)
{
    if (!distortionTypeFader.isFading() && !distortionOnFader.isFading())
        return;
    float* left = io[0];
    float* right = io[1];
    for (int i = 0; i < n; ++i) {
        float l = left[i];
        float r = right[i];
        distortionTypeFader.processSample(l, r);
        distortionOnFader.processSample(l, r);
        left[i] = l;
        right[i] = r;
    }
}

void EffectsChain::processEffectSwitchFade(float** io, int n)
{
    if (!io || !io[0] || n <= 0)
        return;
    float* left = io[0];
    float* right = io[1] ? io[1] : io[0];
    if (takeEffectSwitchRequest()) {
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

void EffectsChain::processSwitchFades(float** io, int n)
{
    // The distortion fades cover the whole post-rack output.
    processDistortionFades(io, n);
    processEffectSwitchFade(io, n);
    // The switch fades blend before the output volume, so they hold this frame: a switch in
    // the next block then starts exactly where this one left off, whatever the volume.
    if (n > 0)
        holdSwitchFrame(io[0][n - 1], io[1][n - 1]);
}

namespace {

// The output volume while its glide moves: one gain per frame for both channels.
[[gnu::noinline]] void applyGlidingVolume(ParamSmoother& smoother, float volume, float* left, float* right, int n,
                                          bool stereo)
{
    constexpr int kSpan = 64;
    float gains[kSpan];
    for (int start = 0; start < n; start += kSpan) {
        const int count = std::min(kSpan, n - start);
        smoother.fill(volume, gains, count);
        float* l = left + start;
        for (int i = 0; i < count; ++i)
            l[i] *= gains[i];
        if (stereo) {
            float* r = right + start;
            for (int i = 0; i < count; ++i)
                r[i] *= gains[i];
        }
    }
}

} // namespace

void EffectsChain::processOutput(float* left, float* right, int n, bool stereo, float volume, bool paramsChanged)
{
    // Output volume: one gain per frame for both channels; a settled glide gives every frame
    // its current value.
    if (outputVolumeSmoother.settledAt(volume)) {
        const float gain = outputVolumeSmoother.z;
        for (int i = 0; i < n; ++i)
            left[i] *= gain;
        if (stereo)
            for (int i = 0; i < n; ++i)
                right[i] *= gain;
    } else {
        applyGlidingVolume(outputVolumeSmoother, volume, left, right, n, stereo);
    }

    // Parameter-change declick: ramp out the step between the previous block's last frame
    // and this block's first.
    if (n > 0 && paramsChanged) {
        blockDeclickOffset[0] = lastOutputFrame[0] - static_cast<double>(left[0]);
        blockDeclickOffset[1] = lastOutputFrame[1] - static_cast<double>(right[0]);
        const double frames = std::trunc(kParamDeclickSeconds * sampleRate);
        blockDeclickLength = frames >= 1.0 ? static_cast<int>(std::min(frames, 1.0e8)) : 1;
        blockDeclickCounter = blockDeclickLength;
    }
    for (int i = 0; i < n && blockDeclickCounter > 0; ++i) {
        const double w = smoothstep(static_cast<double>(blockDeclickCounter) / blockDeclickLength);
        left[i] = static_cast<float>(left[i] + blockDeclickOffset[0] * w);
        if (stereo)
            right[i] = static_cast<float>(right[i] + blockDeclickOffset[1] * w);
        --blockDeclickCounter;
    }

    if (n > 0) {
        lastOutputFrame[0] = left[n - 1];
        lastOutputFrame[1] = right[n - 1];
    }
}

} // namespace r7qx
