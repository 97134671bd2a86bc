#pragma once
#include <cstdint>

namespace r7qx {

// One sequencer step. Step note n sounds as MIDI note n + 35 plus the
// transposition, so the default 25 is middle C; 0 is a rest.
struct PatternStep {
    static constexpr int32_t kDefaultNote = 25;

    int32_t note = kDefaultNote;
    uint8_t slide = 0;
    uint8_t accent = 0;
    double position = 0.0;           // beats from the pattern start
    double fineTime = 0.5;           // 0.5 neutral; shifts the start by (fineTime - 0.5) x 0.25 beat
    double fineTune = 0.5;           // 0.5 neutral
    double pan = 0.5;                // 0.5 centre
    int32_t lastNote = kDefaultNote; // last non-zero note, brought back by "RandomStep"

    void setNote(int32_t n)
    {
        note = n;
        if (n != 0)
            lastNote = n;
    }
    void setAccent(uint8_t flag) { accent = flag; }
    void setSlide(uint8_t flag) { slide = flag; }
    bool isRest() const { return note == 0; }
};

} // namespace r7qx
