#pragma once

#include <cstdint>

namespace r7qx {

// The engine's copy of the host transport. The processor overwrites it at the
// start of every block that carries a process context; the sequencer and the
// keyboard loop read it.
struct HostTransport {
    bool playing = false;
    bool received = false;
    bool cycleActive = false;
    bool projectTimeMusicValid = false;
    bool barPositionValid = false;
    bool tempoValid = false;
    double tempo = 120.0;
    double timeSigNumerator = 4.0;
    double timeSigDenominator = 4.0;
    int64_t projectTimeSamples = 0;
    int64_t continuousTimeSamples = 0;
    int64_t systemTime = 0;
    double barPositionMusic = 0.0;
    double projectTimeMusic = 0.0; // beats (quarter notes); negative during a pre-roll or count-in
    double sampleRate = 44100.0;
    double samplesPerBeat = 22050.0;
    double cycleStartMusic = 0.0;
    double cycleEndMusic = 0.0;
};

} // namespace r7qx
