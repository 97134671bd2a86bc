// The "Arp" play mode: the step sequencer that plays the current pattern at the
// host tempo, sample by sample, driving the voice, the MIDI output, the step pan
// and the step lanes. Audio thread only, except start/stop and pattern commands,
// which are single stores the loop picks up.

#include <algorithm>
#include <cmath>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

constexpr double kStepBeats = 0.25;
constexpr double kNoteFadeSeconds = 0.004;
constexpr double kPatternSwitchFadeSeconds = 0.02;
constexpr int kRestMidiNote = 35;   // what a rest reports as its MIDI note
constexpr int kStepNoteOffset = 35; // step note n sounds as MIDI note n + 35
constexpr int kHighestStepMidiNote = 95;
constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;

bool usableTempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

// A host sample position as a counter; out-of-range positions give 0 instead of an undefined conversion.
uint64_t sampleCounterAt(double samples)
{
    return (samples >= 0.0 && samples < 1.8e19) ? static_cast<uint64_t>(samples) : 0;
}

int velocityFor(float amount)
{
    // ceil(127 x amount) in single precision; never 0, so no note-on reads as a note-off.
    const float scaled = 127.0f * amount;
    if (!(scaled > 1.0f))
        return 1;
    if (scaled >= 127.0f)
        return 127;
    return static_cast<int>(std::ceil(scaled));
}

} // namespace

// ---------------------------------------------------------------------------
// Commands

void SynthEngine::startSequencer()
{
    if (playMode != kPlayModeArp)
        return;
    sequencerRunning = true;
    stopRequested = false;
    sequencerIdle = false;
    setSequencerPosition(0.0);
    stepIndex = 0;
    currentStep = nextStep = previousStep = -1;
    sharedLanes.setPosition(0.0);
    for (StepLaneSet& set : patternLaneSets)
        set.setPosition(0.0);
    raise(kTimerPlayStarted);
}

void SynthEngine::stopSequencer()
{
    if (playMode != kPlayModeArp)
        return;
    stopRequested = true;
    sequencerRunning = false;
    raise(kTimerPlayStopped);
}

void SynthEngine::retimeSteps()
{
    if (Pattern* p = currentPattern())
        p->retime(grooveOffset);
    stepLength = kStepBeats;
}

void SynthEngine::applyPendingPatternSwitch()
{
    if (!switchPending)
        return;
    if (queuedPattern == currentPatternIndex) {
        switchPending = false;
    } else if (queuedPattern >= 0 && queuedPattern < kNumPatterns) {
        currentPatternIndex = queuedPattern;
        retimeRequested = true;
        setSequencerPosition(0.0);
        stepIndex = 0;
        currentStep = -1;
        switchPending = false;
    } else {
        switchPending = false;
    }
    raise(kTimerPatternData);
}

// ---------------------------------------------------------------------------
// Sample clock. position = clockAnchor + clockSamples / samplesPerBeat, so a
// step on an exact sample (0.5 beat = 11025 samples at 120 BPM, 44.1 kHz)
// starts on that sample however long the pattern has played. A position that
// someone else wrote (pattern selection) is taken over as the new anchor.

void SynthEngine::setSequencerPosition(double beats)
{
    position = beats;
    clockAnchor = beats;
    clockSamples = 0;
    clockWrittenPosition = beats;
}

void SynthEngine::adoptExternalPosition()
{
    if (position != clockWrittenPosition)
        setSequencerPosition(position);
}

void SynthEngine::advanceClock()
{
    ++clockSamples;
    position = clockAnchor + static_cast<double>(clockSamples) / samplesPerBeat;
    clockWrittenPosition = position;
}

void SynthEngine::updateSequencerClock()
{
    // The block's own host tempo clocks the block from its first sample.
    if (usableTempo(transport.tempo))
        clockTempo = transport.tempo;
    else if (usableTempo(hostTempo))
        clockTempo = hostTempo;
    const double rate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? sampleRate : 44100.0;
    const double spb = rate * speedFactor * 60.0 / clockTempo;
    if (spb != samplesPerBeat && std::isfinite(spb) && spb > 0.0) {
        adoptExternalPosition();
        setSequencerPosition(position);
        samplesPerBeat = spb;
    }
    samplesPerStep = kStepBeats * samplesPerBeat;
}

// ---------------------------------------------------------------------------
// MIDI out

void SynthEngine::sendSequencerNoteOn(int note, int velocity, int offset)
{
    // A note still sounding ends right before it starts again.
    if (engineFeed.midiNoteSounding(note))
        queueMidiNote(kNoteOffStatus, note, 0, offset);
    queueMidiNote(kNoteOnStatus, note, velocity, offset);
}

void SynthEngine::endSequencerNote(int offset)
{
    if (lastMidiNote >= 0 && lastMidiNote < 128 && engineFeed.midiNoteSounding(lastMidiNote))
        queueMidiNote(kNoteOffStatus, lastMidiNote, 0, offset);
}

// Every note sounding on the MIDI output ends at this sample, in the block's time order.
void SynthEngine::endMidiOutNotes(int offset)
{
    for (int note = 0; note < 128; ++note) {
        if (engineFeed.midiNoteSounding(note))
            queueMidiNote(kNoteOffStatus, note, 0, offset);
    }
}

// ---------------------------------------------------------------------------
// Transposing keys in "Arp". A key inside the block acts at its own sample, so the pattern
// starts on the key and keeps its phase against the host's bars whatever the block size.
// Keys at the block start (and keys replayed outside a block) act at once.

void SynthEngine::cueArpKey(int kind, int newTranspose, int sampleOffset)
{
    ArpKeyCue cue;
    cue.sampleOffset = std::max(0, sampleOffset);
    cue.kind = kind;
    cue.transpose = newTranspose;
    if (cue.sampleOffset == 0 && arpKeyCueCount == 0) {
        applyArpKeyCue(cue);
        return;
    }
    if (arpKeyCueCount >= kArpKeyCueCapacity) {
        // More keys in one block than the queue holds: they act at the block start, in order.
        applyAllArpKeyCues();
        applyArpKeyCue(cue);
        return;
    }
    arpKeyCues[arpKeyCueCount++] = cue;
}

// True when the cue (re)started the sequencer.
bool SynthEngine::applyArpKeyCue(const ArpKeyCue& cue)
{
    switch (cue.kind) {
    case ArpKeyCue::kStart:
        transpose = cue.transpose;
        startSequencer();
        return true;
    case ArpKeyCue::kStop:
        stopSequencer();
        return false;
    default:
        transpose = cue.transpose;
        return false;
    }
}

void SynthEngine::applyAllArpKeyCues()
{
    const int count = std::min(arpKeyCueCount, kArpKeyCueCapacity);
    arpKeyCueCount = 0;
    for (int k = 0; k < count; ++k)
        applyArpKeyCue(arpKeyCues[k]);
}

// ---------------------------------------------------------------------------
// Step pan: gains for every frame; a change crossfades over the pan fader's length.

void SynthEngine::writePanFrame(int i)
{
    if (panGainLeft != panTargetLeft || panGainRight != panTargetRight) {
        const float heldLeft = static_cast<float>(panOutLeft);
        const float heldRight = static_cast<float>(panOutRight);
        CrossFader& fader = panFaders[0];
        fader.holdFrame(heldLeft, heldRight);
        // Gains hold their level through the fade instead of ramping to silence.
        std::fill(fader.oldBuffers[0].begin(), fader.oldBuffers[0].end(), heldLeft);
        std::fill(fader.oldBuffers[1].begin(), fader.oldBuffers[1].end(), heldRight);
        fader.restart();
        panTargetLeft = panGainLeft;
        panTargetRight = panGainRight;
    }
    double l = panTargetLeft;
    double r = panTargetRight;
    panFaders[0].processSample(l, r);
    panOutLeft = l;
    panOutRight = r;
    if (static_cast<size_t>(i) < panGainBuffer[0].size() && static_cast<size_t>(i) < panGainBuffer[1].size()) {
        panGainBuffer[0][static_cast<size_t>(i)] = l;
        panGainBuffer[1][static_cast<size_t>(i)] = r;
    }
}

void SynthEngine::holdPanFrames(int from, int n)
{
    for (int i = from; i < n; ++i)
        writePanFrame(i);
}

void SynthEngine::takeStepPan(const PatternStep& step)
{
    double p = step.pan;
    if (!std::isfinite(p))
        p = 0.5;
    p = std::clamp(p, 0.0, 1.0);
    panGainLeft = 1.0;
    panGainRight = 1.0;
    if (p < 0.5)
        panGainRight = 2.0 * p;
    else if (p > 0.5)
        panGainLeft = 2.0 * (1.0 - p);
}

// ---------------------------------------------------------------------------
// Step start

void SynthEngine::startStep(const Pattern& play, int index, int offset)
{
    const PatternStep* step = play.storage(index);
    if (!step)
        return;
    raise(kTimerPatternData);

    // A slid note that still holds the gate carries into this step.
    const PatternStep* ending = play.storage(currentStep);
    const bool slideIn = ending && ending->slide && ending->note != 0 && voice.gateOpen() && step->note != 0;

    previousStep = currentStep;
    currentStep = index;
    stepIndex = index + 1;
    samplesIntoStep = 0;
    // "Retrig Osc": the wavetable oscillator restarts its cycle on every step.
    if (paramValues[pid::RetrigOsc] >= 0.5f)
        resetWavetablePosition();

    const int m = step->note == 0 ? kRestMidiNote
                                  : std::clamp(step->note + kStepNoteOffset + transpose, 0, kHighestStepMidiNote);
    // A different note still sounding (a slide, or a gate longer than the step's distance)
    // ends at this step, right after the new note starts: the overlap is the same at every
    // block size.
    const int endingNote =
        (lastMidiNote >= 0 && lastMidiNote < 128 && lastMidiNote != m && engineFeed.midiNoteSounding(lastMidiNote)) ? lastMidiNote
                                                                                                       : -1;

    const int velocity =
        velocityFor(step->accent ? paramValues[pid::VelocityAccent] : paramValues[pid::VelocityNoAccent]);

    if (step->note == 0) {
        voice.releaseAll();
        lastMidiNote = kRestMidiNote;
    } else if (slideIn) {
        // Legato: the pitch glides through the voice's slide input; no retrigger, no crossfade.
        voice.releaseAll();
        voice.slideToNote(m, velocity);
        if (!(m == lastMidiNote && engineFeed.midiNoteSounding(m))) // an equal note is tied
            sendSequencerNoteOn(m, velocity, offset);
        lastMidiNote = m;
    } else {
        if (!voiceCrossfadeRunning())
            beginVoiceCrossfade(kNoteFadeSeconds);
        voice.releaseAll();
        voice.startNote(m, velocity, voice.portaMode() == 0, true);
        lastMidiNote = m;
        sendSequencerNoteOn(m, velocity, offset);
    }
    if (endingNote >= 0 && engineFeed.midiNoteSounding(endingNote))
        queueMidiNote(kNoteOffStatus, endingNote, 0, offset);

    nextStep = (index + 1 < play.length()) ? index + 1 : 0;
    const float quarter = static_cast<float>(std::trunc(2.0 * samplesPerStep / 5.0));
    const float gate = paramValues[pid::Gate];
    gateOffset = static_cast<int>(std::trunc(quarter * (1.0f - 2.0f * gate)));
}

// ---------------------------------------------------------------------------
// The block

void SynthEngine::runSequencerBlock(float** inputs, float** outputs, int n)
{
    if (!outputs || !outputs[0] || n < 0)
        return;
    float* left = outputs[0];
    float* right = (outputChannels >= 2 && outputs[1]) ? outputs[1] : nullptr;
    const float* input = (inputs && inputs[0]) ? inputs[0] : nullptr;
    laneEventBase = 0;

    // 1. Pattern display and the pattern to play.
    if (patternBank->changed) {
        patternBank->changed = false;
        raise(kTimerPatternData);
    }
    currentPatternIndex = std::clamp(currentPatternIndex, 0, kNumPatterns - 1);
    Pattern* pattern = currentPattern();

    // 2 to 5. Work queued for the block start.
    if (randomizeRequested.exchange(false, std::memory_order_acq_rel)) {
        runDeferredRandomize();
    }
    if (retimeRequested) {
        retimeSteps();
        retimeRequested = false;
    }
    if (forgetStepRequested) {
        currentStep = -1;
        forgetStepRequested = false;
    }
    if (pattern->changed) {
        pattern->changed = false;
        raise(kTimerPatternData);
    }
    if (pendingLength != 0 && pendingLength != pattern->length()) {
        pattern->setLength(pendingLength);
        retimeRequested = true;
        raise(kTimerPatternData);
    }
    pendingLength = 0;

    // 6. Transport. Before the song start (pre-roll, count-in) the clock holds,
    // but the voice renders on and, in "MIDI In" mode, the keys still play.
    const double ppq = transport.projectTimeMusic;
    const bool beforeStart = !(ppq >= 0.0) || !std::isfinite(ppq);

    // 7, 8. The clock, at this block's tempo.
    adoptExternalPosition();
    updateSequencerClock();
    double hostSpb = transport.samplesPerBeat;
    if (!(std::isfinite(hostSpb) && hostSpb > 0.0))
        hostSpb = samplesPerBeat / speedFactor;
    if (!beforeStart) {
        hostSampleCounter = sampleCounterAt(std::floor(ppq * hostSpb));
        if (speedChanged) {
            speedChanged = false;
            const double length = pattern->length() * kStepBeats;
            setSequencerPosition(std::fmod(ppq / speedFactor, length));
            stepIndex = static_cast<int>(std::ceil(position / kStepBeats));
            currentStep = nextStep = previousStep = -1;
        }
    }

    // 9. (Note-offs of notes that a step replaced went out at that step.)

    // 10. "MIDI In": the keyboard loop plays the block. Keys cued in "Arp" mean nothing here.
    if (playMode == kPlayModeMidiIn && sequencerIdle) {
        arpKeyCueCount = 0;
        requestMidiOutNoteOffs();
        runKeyboardBlock(inputs, outputs, n);
        return;
    }

    // 11.
    std::fill(left, left + n, 0.0f);
    if (right)
        std::fill(right, right + n, 0.0f);

    if (beforeStart) {
        // The clock holds, so keys act at once.
        applyAllArpKeyCues();
        // The sounding step is released, so nothing hangs through the count-in.
        if (lastMidiNote >= 0)
            endSequencerNote(0);
        holdPanFrames(0, n);
        renderVoiceBlock(outputs, n);
        return;
    }

    // 12. The host stopping its transport stops the sequencer.
    if (playMode == kPlayModeArp) {
        if (!transport.playing && hostWasPlaying && sequencerRunning) {
            stopRequested = true;
            sequencerRunning = false;
            raise(kTimerPlayStopped);
        }
        hostWasPlaying = transport.playing;
    }

    // Keys pressed or released inside the block act at their samples.
    if (arpKeyCueCount > 0) {
        runCuedSequencerBlock(input, left, right, n);
        return;
    }

    // 14. Idle: the voice plays on so released notes ring out.
    if (sequencerIdle) {
        holdPanFrames(0, n);
        renderVoiceBlock(outputs, n);
        requestMidiOutNoteOffs();
        return;
    }

    // 15. Lanes over the block, and the reversed copy; then the samples.
    prepareSequencerLanes(0, n);
    runSequencerSamples(input, left, 0, n);

    if (right)
        std::copy(left, left + n, right);
}

// A block with keys inside it, in parts from one key's sample to the next.
void SynthEngine::runCuedSequencerBlock(const float* input, float* left, float* right, int n)
{
    const int count = std::min(arpKeyCueCount, kArpKeyCueCapacity);
    int cue = 0;
    bool lanesReady = false;
    for (int from = 0; from < n;) {
        while (cue < count && std::min(arpKeyCues[cue].sampleOffset, n - 1) <= from) {
            if (applyArpKeyCue(arpKeyCues[cue++]))
                lanesReady = false; // a (re)start puts the lanes at 0 from this sample
        }
        const int to = cue < count ? std::min(arpKeyCues[cue].sampleOffset, n - 1) : n;
        if (sequencerIdle) {
            // Nothing sounds on the MIDI output while idle; the voice rings out.
            endMidiOutNotes(from);
            holdPanFrames(from, to);
            float* part[2] = {left + from, right ? right + from : nullptr};
            renderVoiceBlock(part, to - from);
        } else {
            if (!lanesReady) {
                prepareSequencerLanes(from, n);
                lanesReady = true;
            }
            runSequencerSamples(input, left, from, to);
        }
        from = to;
    }
    for (; cue < count; ++cue) // only in a block of no samples
        applyArpKeyCue(arpKeyCues[cue]);
    arpKeyCueCount = 0;

    if (right)
        std::copy(left, left + n, right);
}

// The lanes run from sample `from` to the block end; their events count from `from`.
void SynthEngine::prepareSequencerLanes(int from, int n)
{
    StepLaneSet* lanes = activeLanes;
    if (lanes) {
        lanes->process(n - from);
        const StepLane* first = lanes->lane(0);
        if (first && first->tickPassed)
            raise(kTimerLanePosition);
    }
    laneEventBase = from;
    std::fill(std::begin(laneReadPosition), std::end(laneReadPosition), 0);
    buildReversedPattern();
}

// Samples from..to-1 of the block with the sequencer running. A stop renders the rest of the
// part with the voice alone.
void SynthEngine::runSequencerSamples(const float* input, float* left, int from, int to)
{
    Pattern* pattern = currentPattern();
    const double ppq = transport.projectTimeMusic;
    double hostSpb = transport.samplesPerBeat;
    if (!(std::isfinite(hostSpb) && hostSpb > 0.0))
        hostSpb = samplesPerBeat / speedFactor;
    const bool loopActive = transport.cycleActive && transport.cycleStartMusic < transport.cycleEndMusic &&
                            ppq >= transport.cycleStartMusic && ppq < transport.cycleEndMusic;
    const double loopEndSample = std::floor(transport.cycleEndMusic * hostSpb);
    const double loopStartSample = std::floor(transport.cycleStartMusic * hostSpb);

    for (int i = from; i < to; ++i) {
        // 1. Step lanes.
        applyDueLaneEvents(i);
        recordLaneValues();

        // 2. A pattern chosen while running takes over at this sample.
        if (switchPending) {
            if (queuedPattern != currentPatternIndex) {
                beginVoiceCrossfade(kPatternSwitchFadeSeconds);
                voice.releaseOldVoice();
                voice.releaseAll();
                endSequencerNote(i);
                lastMidiNote = -1;
                previousStep = -1;
            }
            applyPendingPatternSwitch();
            pattern = currentPattern();
            retimeSteps();
            buildReversedPattern();
        }

        // 3. Stop. Every note still sounding on the MIDI output ends at this sample.
        if (stopRequested) {
            voice.releaseAll();
            stopRequested = false;
            sequencerIdle = true;
            endSequencerNote(i);
            endMidiOutNotes(i);
            for (int j = i; j < to; ++j) {
                writePanFrame(j);
                left[j] = static_cast<float>(renderCrossfadedVoiceSample(0.0, 1.0));
            }
            break;
        }

        // 4. The pattern to play, wrapped fully at its length.
        const Pattern& play = paramValues[pid::ReversePattern] >= 0.5f ? reversePattern : *pattern;
        const int length = play.length();
        const double lengthBeats = length * kStepBeats;
        if (position >= lengthBeats) {
            setSequencerPosition(std::fmod(position, lengthBeats));
            stepIndex = 0;
        }

        // 5. Step starts. When several steps are due at once (fine-time overlap,
        // a shortened pattern), only the latest sounds.
        int due = -1;
        while (stepIndex >= 0 && stepIndex < length) {
            const PatternStep* s = play.step(stepIndex);
            const double fine = (s->fineTime - 0.5) * kStepBeats;
            if (!(position >= s->position + fine))
                break;
            due = stepIndex++;
        }
        if (due >= 0)
            startStep(play, due, i);

        // 6. Step pan.
        if (const PatternStep* current = play.storage(currentStep))
            takeStepPan(*current);
        writePanFrame(i);

        // 7. Ramps of interpolating lanes, every 32 samples counted across blocks.
        if (laneInterpolationCounter == 0)
            interpolateLanes();
        if (++laneInterpolationCounter >= std::max(1, laneInterpolationStep))
            laneInterpolationCounter = 0;

        // 8. Gate. A slid note holds its gate into the next step.
        const PatternStep* current = play.storage(currentStep);
        const bool holdForSlide = current && current->slide && current->note != 0;
        const int wholeStep = static_cast<int>(samplesPerStep);
        if (!holdForSlide &&
            static_cast<double>(wholeStep - samplesIntoStep) < gateOffset + wholeStep / 1.9) {
            if (voice.gateOpen())
                voice.releaseAll();
            if (lastMidiNote >= 0 && lastMidiNote < 128 && engineFeed.midiNoteSounding(lastMidiNote))
                queueMidiNote(kNoteOffStatus, lastMidiNote, 0, i);
        }

        // 9. The voice.
        updateVoiceSettings();
        double pitchFactor = 1.0;
        if (current && std::isfinite(current->fineTune))
            pitchFactor = std::exp2((current->fineTune - 0.5) / 6.0);
        pitchFactor *= voice.pitchBendFactor();
        left[i] = static_cast<float>(renderCrossfadedVoiceSample(input ? input[i] : 0.0, pitchFactor));

        // 10. Clocks.
        if (samplesIntoStep < (1 << 30))
            ++samplesIntoStep;
        advanceClock();
        ++hostSampleCounter;

        // 11. Follow the host's loop: jump back with it, sample-exactly.
        if (loopActive && static_cast<double>(hostSampleCounter) >= loopEndSample) {
            hostSampleCounter = sampleCounterAt(loopStartSample);
            setSequencerPosition(std::fmod(transport.cycleStartMusic / speedFactor, lengthBeats));
            stepIndex = static_cast<int>(std::floor(position / kStepBeats));
        }
    }
}

} // namespace r7qx
