#pragma once

#include <atomic>
#include <cstddef>

#include "dsp/CrossFader.h"
#include "dsp/ParamSmoother.h"
#include "effects/DistortionStage.h"
#include "effects/EnsembleChorus.h"
#include "effects/Flanger.h"
#include "effects/FreeverbModel.h"
#include "effects/FuzzEq.h"
#include "effects/FxRack.h"
#include "effects/FxSlotEffect.h"
#include "effects/PrimeReverbUnit.h"
#include "effects/Reverb2.h"
#include "effects/StereoChorus.h"
#include "effects/TempoDelay.h"

namespace r7qx {

// Everything after the voice: the distortion stage with its on/off and type declicks, the
// three older effect slots with their effect-switch fade, the effects rack with the main tempo
// delay, the output volume and the parameter-change declick. The block render runs the stages
// in this order:
//   processDistortionBlock, startDeclicks, processSlot x3, (step pan), processRack,
//   processSwitchFades, (scope), processOutput.
// The parameter dispatch reaches the stages through the named setters. Setters may run on
// either thread; the stages run on the audio thread and never allocate.
class EffectsChain {
public:
    // One instance of each older slot effect; the TURBOFUZZ model is the distortion stage's.
    struct SlotUnits {
        // The reverbs' memory comes with the first prepare.
        Reverb2 synthReverb{Reverb2::NoMemoryYet{}};
        PrimeReverbUnit primeReverb{PrimeReverb::NoMemoryYet{}};
        FreeverbModel freeverb;
        FuzzEq fuzzEq;
        StereoChorus chorus;
        EnsembleChorus ensemble;
        Flanger flanger;
    };

    // Per slot effect: a reset asked for by the dispatch (either thread), whether the delay
    // memory may still hold sound, and how far a staged clear has got.
    struct SlotEffectMemory {
        std::atomic<bool> clearRequested{false};
        bool holdsSound = false;
        size_t clearCursor = 0;
    };

    EffectsChain() = default;
    EffectsChain(const EffectsChain&) = delete;
    EffectsChain& operator=(const EffectsChain&) = delete;

    // ---- Setup (main thread, not while rendering) ----
    // Every unit takes the controls that params (the whole normalized store) holds.
    void loadParameters(const float* params);
    // Every unit takes the rate (sampleRate as the host gave it); running fades end, the
    // distortion's resamplers and the older slots' memory are cleared as far as the rate
    // asks. maxBlock is the longest block the stages will see.
    void prepare(double sampleRate, int maxBlock, const float* params);

    // ---- Main tempo delay (parameters 15 to 21) ----
    void setMainDelaySync(bool on) { delay.setSync(on); }
    void setMainDelayPingPong(bool on) { delay.setPingPong(on); }
    void setMainDelayTime(float v) { delay.setTime(v); }
    void setMainDelayVolume(float v) { delay.setVolume(v); }
    void setMainDelayFeedback(float v) { delay.setFeedback(v); }
    void setMainDelayTone(float v) { delay.setTone(v); }
    // The synced times follow this tempo in beats per minute.
    void setMainDelayTempo(double bpm);
    double mainDelayTempo() const { return delay.tempo; }

    // ---- Distortion ----
    // A change of either while it sounds asks the next block for a declick.
    void setDistortionOn(bool on);
    void setDistortionType(int type);                                                 // 0..7
    void setDistortionDrive(float v) { distortionStage.setFirstControl(v); }          // "Disto Param1"
    void setDistortionSecondControl(float v) { distortionStage.setSecondControl(v); } // "Disto Param2"

    // ---- Older effect slots ----
    // slot 0..2, effect 0..7 (FxSlotEffect). A change resets the effect and asks for the switch fade.
    void setSlotEffect(int slot, int effect);
    // storedEffect: the effect the store names for the slot, the one a bypass change resets.
    void setSlotBypass(int slot, bool bypassed, int storedEffect);
    // A parameter of the older slots' effects by id, as the parameter table maps it; other ids do nothing.
    void setSlotParameter(int id, float value);
    // "DC Offset Sub": a change asks for the effect-switch fade.
    void setDcOffsetSub(bool on);
    // Asks the next processSwitchFades for the effect-switch fade.
    void requestEffectSwitch() { effectSwitchRequested.store(true, std::memory_order_release); }
    // The frame a switch fade starts from (the last one before the output volume).
    void holdSwitchFrame(double left, double right);

    // ---- Stages (audio thread) ----
    // n samples of one channel in place with the selected type.
    void processDistortion(float* buffer, int n) { distortionStage.process(distortionType, buffer, n); }
    // The left channel on the stage's chunk grid, then copied to the right one when it is a
    // separate array. Passes the block while the distortion is off (the grid moves on).
    void processDistortionBlock(float* left, float* right, int n);
    // Arms the on/off fade, or else the type fade, from the held frame, and consumes the
    // flags that asked for it.
    void startDeclicks();
    // Runs one slot in place on io[0] and io[1] (io[1] may be io[0] or null in mono). True when
    // the slot ran and made the slot effects distinct: the caller then stores slotEffect(k).
    bool processSlot(float** io, int n, int slot);
    // A slot whose effect waits for its memory to be cleared passes its input until the clear
    // is done and then starts the effect for the whole call. The frames the render should pass
    // before a new part starts, so that a waiting effect starts at the same sample whatever the
    // blocks; 0 when none waits or one starts in the next call.
    int framesBeforeASlotStarts() const;
    // The rack, in place; params holds the normalized store, tempo in beats per minute.
    void processRack(float** io, int n, int channels, const float* params, double tempo)
    {
        fxRack.process(io, n, channels, params, delay, tempo);
    }
    // The distortion fades over io[0] and io[1] (the same array in mono).
    void processDistortionFades(float** io, int n);
    // Starts the effect-switch fade from the held frame when one was requested, and passes
    // io[0] and io[1] through it.
    void processEffectSwitchFade(float** io, int n);
    // Both switch fades, then the last frame is held for the next block's switches.
    void processSwitchFades(float** io, int n);
    // The output volume (one gain per frame, gliding over 20 ms) and, when the block's
    // parameters moved, the ramp from the previous block's last frame.
    void processOutput(float* left, float* right, int n, bool stereo, float volume, bool paramsChanged);

    // ---- Views ----
    int slotEffect(int slot) const { return slotIds[slot]; }
    bool slotBypassed(int slot) const { return slotBypass[slot]; }
    bool distortionOn() const { return distortionIsOn; }
    int distortionTypeSelected() const { return distortionType; }
    bool distortionOnChangePending() const { return distortionOnChanged; }
    bool distortionTypeChangePending() const { return distortionTypeChanged; }
    bool effectSwitchPending() const { return effectSwitchRequested.load(std::memory_order_acquire); }
    bool takeEffectSwitchRequest() { return effectSwitchRequested.exchange(false, std::memory_order_acq_rel); }
    bool dcOffsetSub() const { return dcOffsetSubOn; }
    const TempoDelay& mainDelay() const { return delay; }
    const DistortionStage& distortion() const { return distortionStage; }
    const FxRack& rack() const { return fxRack; }
    const SlotUnits& slotUnits() const { return slots; }
    const SlotEffectMemory& slotMemory(int effect) const { return slotEffectMemory[effect]; }
    const CrossFader& distortionOnFade() const { return distortionOnFader; }
    const CrossFader& distortionTypeFade() const { return distortionTypeFader; }
    const CrossFader& effectSwitchFade() const { return effectSwitchFader; }
    const ParamSmoother& outputVolume() const { return outputVolumeSmoother; }
    int blockDeclickFramesLeft() const { return blockDeclickCounter; }
    double lastOutput(int channel) const { return lastOutputFrame[channel]; }

private:
    void resetSlotEffect(int effect);
    void prepareSlots(int rate, bool rateChanged, const float* params);
    bool advanceSlotEffectClear(int effect, size_t budget);
    bool slotEffectRunning(int effect) const;
    size_t slotClearLeft(int effect) const; // floats a pending clear has still to zero

    double sampleRate = 44100.0; // as given to the last prepare, unclamped

    // Main tempo delay: run by the rack's first slot.
    TempoDelay delay;

    // Distortion: the eight models, the 4x resamplers, and the declick of its two switches.
    bool distortionIsOn = false;
    int distortionType = 0;
    DistortionStage distortionStage;
    bool distortionOnChanged = false;
    bool distortionTypeChanged = false;
    CrossFader distortionTypeFader;
    CrossFader distortionOnFader;

    // Effects rack.
    FxRack fxRack;

    // Older effect slots and the effect-switch fade.
    SlotUnits slots;
    int slotIds[kEffectSlotCount] = {0, 0, 0};
    bool slotBypass[kEffectSlotCount] = {false, false, false};
    std::atomic<bool> effectSwitchRequested{false};
    CrossFader effectSwitchFader;
    bool dcOffsetSubOn = false;
    SlotEffectMemory slotEffectMemory[kFxSlotEffectCount];

    // The previous block's last frame where the switch fades blend, before the output volume:
    // the frame every switch fade (distortion type and on/off, effect switch) starts from.
    double switchHoldFrame[2] = {0.0, 0.0};

    // Output volume and the parameter-change declick.
    ParamSmoother outputVolumeSmoother{4.0f, 44100.0f};
    double lastOutputFrame[2] = {0.0, 0.0};
    double blockDeclickOffset[2] = {0.0, 0.0};
    int blockDeclickCounter = 0;
    int blockDeclickLength = 1;
};

} // namespace r7qx
