#pragma once

#include <atomic>
#include <cstdint>

#include "engine/VoiceState.h"
#include "params/ParamTable.h"

namespace r7qx {

// The engine's one voice: the live voice, the frozen copy a crossfade fades out, the crossfade
// that declicks every discrete change, the keys held (velocity and press order), the pitch-bend
// factor and the flag that says the settings may have changed. Audio thread, except
// markSettingsChanged (either thread).
class MonoVoice {
public:
    // ---- Rate and settings ----
    // The live voice takes the rate (clamped by the caller) and restarts; the old voice is left
    // alone. The next settings refresh writes them in full without a crossfade.
    void reset(double voiceRate);
    void markSettingsChanged() { settingsDirty.store(true, std::memory_order_release); }
    // Rewrites the settings from the parameter store (kNumParams values) when they may have
    // changed since the last refresh; a changed switch crossfades over 4 ms at rate.
    void updateSettings(const float* params, double rate)
    {
        if (!settingsDirty.load(std::memory_order_relaxed) || !settingsDirty.exchange(false, std::memory_order_acq_rel))
            return;
        applySettings(params, rate);
    }
    // Whether settings have been written since the last reset (the next refresh then declicks).
    bool settingsValid() const { return settingsWritten; }

    // ---- Rendering ----
    // One frame, blended with the old voice while a crossfade runs.
    double renderSample(double input, double pitchFactor) { return fade.render(live, old, input, pitchFactor); }
    // The live voice becomes the old voice of a crossfade of `seconds` at rate; the caller then
    // changes the live voice.
    void beginCrossfade(double seconds, double rate) { fade.begin(live, old, seconds, rate); }
    bool crossfadeRunning() const { return fade.running(); }
    // Releases the voice and renders n frames of it alone into left (and right when not null).
    void renderReleased(float* left, float* right, int n);

    // ---- Playing the live voice ----
    void pressKey(int note, int velocity, int portaMode) { live.pressKey(note, velocity, portaMode); }
    void releaseKey(int note, bool retriggerOnChange) { live.releaseKey(note, retriggerOnChange); }
    void startNote(int note, int velocity, bool glide, bool retrigger)
    {
        live.startNote(note, velocity, glide, retrigger);
    }
    void slideToNote(int note, int velocity) { live.slideToNote(note, velocity); }
    void releaseAll() { live.releaseAll(); }
    void releaseOldVoice() { old.releaseAll(); }
    bool gateOpen() const { return live.gate; }
    int portaMode() const { return live.settings().portaMode; }

    // ---- Keys held ----
    // A key pressed (velocity 1..127) or released; the press order counts from 1.
    void holdKey(int note, int velocity)
    {
        noteVelocity[note] = velocity;
        noteAge[note] = ++noteAgeCounter;
    }
    void releaseHeldKey(int note) { noteVelocity[note] = 0; }
    int heldVelocity(int note) const { return note >= 0 && note <= 127 ? noteVelocity[note] : 0; }
    uint64_t keyAge(int note) const { return note >= 0 && note <= 127 ? noteAge[note] : 0; }
    uint64_t keysPressed() const { return noteAgeCounter; }
    // The held keys in the order they were pressed (equal ages by note) into out[128]; returns
    // how many. Allocation-free.
    int heldKeysInPressOrder(int* out) const;

    // ---- Pitch bend ----
    // "PitchBend" (0.5 at rest, not finite: ignored) over +-semitones.
    void setPitchBend(double value, int semitones);
    double pitchBendFactor() const { return bendFactor; }

    // Views for the engine's owner and tests.
    const VoiceState& liveVoice() const { return live; }
    VoiceState& liveVoice() { return live; }
    const VoiceState& oldVoice() const { return old; }
    const VoiceCrossfade& crossfade() const { return fade; }
    VoiceCrossfade& crossfade() { return fade; }

private:
    void applySettings(const float* params, double rate);

    VoiceState live;
    VoiceState old;      // the copy that a crossfade fades out
    VoiceCrossfade fade; // crossfadeCounter, crossfadeLength, lastVoiceOutput, declickOffset

    int32_t noteVelocity[128] = {};
    uint64_t noteAge[128] = {};
    uint64_t noteAgeCounter = 0;

    bool settingsWritten = false;
    // The store as the last written settings were worked out from; the settings follow from it alone.
    float settingsSource[kNumParams] = {};
    // Set by every parameter change (either thread), taken by updateSettings.
    std::atomic<bool> settingsDirty{true};

    double bendFactor = 1.0;
};

} // namespace r7qx
