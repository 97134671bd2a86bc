// Start and stop of the sequencer as the note intake and the "play"/"stop" commands call them.
// The sequencer playback unit owns these; this is the part that the intake relies on.

#include "engine/SynthEngine.h"

namespace r7qx {

void SynthEngine::startSequencer()
{
    if (playMode != kPlayModeArp)
        return;
    sequencerRunning = true;
    stopRequested = false;
    sequencerIdle = false;
    position = 0.0;
    stepIndex = 0;
    sharedLanes.setPosition(0.0);
    for (StepLaneSet& set : patternLaneSets)
        set.setPosition(0.0);
    raise(playStarted);
}

void SynthEngine::stopSequencer()
{
    if (playMode != kPlayModeArp)
        return;
    stopRequested = true;
    sequencerRunning = false;
    raise(playStopped);
}

} // namespace r7qx
