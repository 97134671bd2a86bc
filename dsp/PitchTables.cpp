/*
 * Builds the note-frequency and semitone-ratio tables on the first call to pitchTables and serves
 * clamped lookups from them. C++ runs the static's initialization once, even if several threads
 * make the first call at the same time.
 */
#include "dsp/PitchTables.h"

#include <cmath>

namespace r7qx {

namespace {
PitchTables buildPitchTables()
{
    PitchTables t{};
    for (int n = 0; n < 128; ++n)
        t.noteHz[n] = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    for (int i = 0; i < 97; ++i)
        t.semitoneRatio[i] = std::pow(2.0, (i - PitchTables::kSemitoneOffset) / 12.0);
    return t;
}
} // namespace

const PitchTables& pitchTables()
{
    static const PitchTables tables = buildPitchTables();
    return tables;
}

double midiNoteHz(int note)
{
    if (note < 0)
        note = 0;
    if (note > 127)
        note = 127;
    return pitchTables().noteHz[note];
}

double semitoneRatio(int semitones)
{
    if (semitones < -PitchTables::kSemitoneOffset)
        semitones = -PitchTables::kSemitoneOffset;
    if (semitones > PitchTables::kSemitoneOffset)
        semitones = PitchTables::kSemitoneOffset;
    return pitchTables().semitoneRatio[semitones + PitchTables::kSemitoneOffset];
}

} // namespace r7qx
