#pragma once

namespace r7qx {

// Pitch tables shared by the voice, the sequencer and the effects. Built once,
// before any audio thread can read them (the engine's constructor asks for them).
struct PitchTables {
    double noteHz[128];       // equal temperament, A4 (note 69) = 440 Hz
    double semitoneRatio[97]; // 2^((i - 48) / 12): -48 .. +48 semitones
    static constexpr int kSemitoneOffset = 48;
};

// VCO range switch: "LOW", "64", "32", "16", "8", "4", "2" in octaves from "8".
constexpr int kVcoRangeCount = 7;
constexpr double vcoRangeOctaves[kVcoRangeCount] = {-8.0, -3.0, -2.0, -1.0, 0.0, 1.0, 2.0};

const PitchTables& pitchTables();

// Frequency of a MIDI note, the index clamped into 0..127.
double midiNoteHz(int note);
// Ratio of a whole number of semitones, clamped into -48..+48.
double semitoneRatio(int semitones);

} // namespace r7qx
