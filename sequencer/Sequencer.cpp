// The "Arp" play mode: the step sequencer that plays the current pattern at the host tempo,
// sample by sample, driving the voice, the MIDI output, the step pan and the step lanes; and
// the "MIDI In" keyboard loop, where notes play the voice directly while the step lanes follow
// the host transport. Audio thread only, except start/stop and the pattern commands, which are
// single stores the loop picks up.
//
// The pattern edit commands run on the main thread while the audio thread plays the same
// patterns; every change is a plain store of a step field, and the sequencer holds steps by
// index, so an edit can never leave it with a step that does not exist.

#include "sequencer/Sequencer.h"

#include "dsp/IndexMath.h"
#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7qx {

namespace {

constexpr double kStepBeats = 0.25;
constexpr double kPatternSwitchFadeSeconds = 0.02;
constexpr int kRestMidiNote = 35;   // what a rest reports as its MIDI note
constexpr int kStepNoteOffset = 35; // step note n sounds as MIDI note n + 35
constexpr int kHighestStepMidiNote = 95;
constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;

// Transposing keys: transposeKeys index = note - 35; the transposition is note - 60.
constexpr int kTransposeKeyBase = 35;
constexpr int kTransposeCentre = 60;

// Parameter ids the sequencer reads from the store.
constexpr int kGateId = pid::Gate;

bool usableTempo(double bpm)
{
    return std::isfinite(bpm) && bpm > 0.0;
}

// A host sample position as a counter; out-of-range positions give 0 instead of an undefined conversion.
uint64_t sampleCounterAt(double samples)
{
    return (samples >= 0.0 && samples < 1.8e19) ? static_cast<uint64_t>(samples) : 0;
}

// Equal to the bit (a zero keeps its sign).
bool sameBits(double a, double b)
{
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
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

Sequencer::Sequencer() : bank_(std::make_unique<PatternBank>()) {}

void Sequencer::prepare(int maxBlockSize, double sampleRate, int integerRate)
{
    sampleRate_ = sampleRate;
    // The pan gain buffers follow the block size; the previous ones are released.
    const size_t size = static_cast<size_t>(maxBlockSize);
    if (size != panGainBuffer_[0].size() || size != panGainBuffer_[1].size()) {
        for (auto& buffer : panGainBuffer_) {
            std::vector<double> fresh;
            assignPrefaulted(fresh, size, 0.0);
            fresh.swap(buffer);
        }
        panRunEnd_ = static_cast<int>(size);
        panRunLeft_ = 0.0;
        panRunRight_ = 0.0;
    }
    for (CrossFader& fader : panFaders_)
        fader.setSampleRate(integerRate);
}

int Sequencer::capacity() const
{
    return static_cast<int>(std::min(panGainBuffer_[0].size(), panGainBuffer_[1].size()));
}

// ---------------------------------------------------------------------------
// Commands

void Sequencer::enterPlayMode(int mode)
{
    playMode_ = mode;
    stopRequested_ = false;
    idle_ = true;
    running_ = false;
    transpose_ = 0;
    std::fill(std::begin(transposeKeys_), std::end(transposeKeys_), 0);
    arpKeyCueCount_ = 0;
}

void Sequencer::start(SequencerHost& host, LanePlayer& lanes)
{
    if (playMode_ != kPlayModeArp)
        return;
    running_ = true;
    stopRequested_ = false;
    idle_ = false;
    setPosition(0.0);
    stepIndex_ = 0;
    currentStep_ = -1;
    lanes.setPositionOfAll(0.0);
    host.raiseFlag(SequencerHost::kPlayStarted);
}

void Sequencer::stop(SequencerHost& host)
{
    if (playMode_ != kPlayModeArp)
        return;
    stopRequested_ = true;
    running_ = false;
    host.raiseFlag(SequencerHost::kPlayStopped);
}

bool Sequencer::selectPattern(int index)
{
    if (playMode_ == kPlayModeArp) {
        index = std::clamp(index, 0, 7);
    } else if (index < 0 || index > kNumPatterns - 1) {
        return false;
    }
    if (playMode_ == kPlayModeArp && running_) {
        queuedPattern_ = index;
        switchPending_ = true;
        return false;
    }
    queuedPattern_ = index;
    currentIndex_ = index;
    retimeRequested_ = true;
    forgetStepRequested_ = true;
    position_ = 0.0;
    stepIndex_ = 0;
    switchPending_ = false;
    return true;
}

void Sequencer::setGate(float value)
{
    const int beatQuarter = truncIndex(0.25 * samplesPerBeat_, 0, 1 << 28);
    const int q = (2 * beatQuarter) / 5;
    const float offset = static_cast<float>(q) * (1.0f - 2.0f * value);
    gateOffset_ = truncIndex(offset, -(1 << 29), 1 << 29);
}

void Sequencer::setSpeedFactor(double factor)
{
    if (factor != speedFactor_)
        speedChanged_ = true;
    speedFactor_ = factor;
}

void Sequencer::retimeSteps()
{
    if (Pattern* p = currentPattern())
        p->retime(grooveOffset_);
}

bool Sequencer::applyPendingSwitch(SequencerHost& host)
{
    if (!switchPending_)
        return false;
    if (queuedPattern_ >= 0 && queuedPattern_ < kNumPatterns && queuedPattern_ != currentIndex_) {
        currentIndex_ = queuedPattern_;
        retimeRequested_ = true;
        setPosition(0.0);
        stepIndex_ = 0;
        currentStep_ = -1;
    }
    switchPending_ = false;
    host.raiseFlag(SequencerHost::kPatternData);
    return true;
}

// ---------------------------------------------------------------------------
// Sample clock. position = clockAnchor + clockSamples / samplesPerBeat, so a step on an exact
// sample (0.5 beat = 11025 samples at 120 BPM, 44.1 kHz) starts on that sample however long the
// pattern has played. A position that someone else wrote (pattern selection) is taken over as
// the new anchor.

void Sequencer::setPosition(double beats)
{
    position_ = beats;
    clockAnchor_ = beats;
    clockSamples_ = 0;
    clockWrittenPosition_ = beats;
}

void Sequencer::adoptExternalPosition()
{
    if (position_ != clockWrittenPosition_)
        setPosition(position_);
}

void Sequencer::advanceClock()
{
    ++clockSamples_;
    position_ = clockAnchor_ + static_cast<double>(clockSamples_) / samplesPerBeat_;
    clockWrittenPosition_ = position_;
}

void Sequencer::updateClock(const HostTransport& transport, double hostTempo)
{
    // The block's own host tempo clocks the block from its first sample.
    if (usableTempo(transport.tempo))
        clockTempo_ = transport.tempo;
    else if (usableTempo(hostTempo))
        clockTempo_ = hostTempo;
    const double rate = (std::isfinite(sampleRate_) && sampleRate_ > 0.0) ? sampleRate_ : 44100.0;
    const double spb = rate * speedFactor_ * 60.0 / clockTempo_;
    if (spb != samplesPerBeat_ && std::isfinite(spb) && spb > 0.0) {
        adoptExternalPosition();
        setPosition(position_);
        samplesPerBeat_ = spb;
    }
    samplesPerStep_ = kStepBeats * samplesPerBeat_;
}

void Sequencer::followHostTempo(double projectTimeMusic)
{
    if (playMode_ != kPlayModeArp)
        return;
    const double counter = std::floor(projectTimeMusic * samplesPerBeat_);
    if (counter >= 0.0 && counter < 1.8e19)
        hostSampleCounter_ = static_cast<uint64_t>(counter);
}

// ---------------------------------------------------------------------------
// MIDI out

void Sequencer::sendNoteOn(SequencerHost& host, int note, int velocity, int offset)
{
    // A note still sounding ends right before it starts again.
    if (host.midiOutNoteSounding(note))
        host.queueMidiNote(kNoteOffStatus, note, 0, offset);
    host.queueMidiNote(kNoteOnStatus, note, velocity, offset);
}

void Sequencer::endNote(SequencerHost& host, int offset)
{
    if (lastMidiNote_ >= 0 && lastMidiNote_ < 128 && host.midiOutNoteSounding(lastMidiNote_))
        host.queueMidiNote(kNoteOffStatus, lastMidiNote_, 0, offset);
}

// Every note sounding on the MIDI output ends at this sample, in the block's time order.
void Sequencer::endMidiOutNotes(SequencerHost& host, int offset)
{
    for (int note = 0; note < 128; ++note) {
        if (host.midiOutNoteSounding(note))
            host.queueMidiNote(kNoteOffStatus, note, 0, offset);
    }
}

// ---------------------------------------------------------------------------
// Transposing keys in "Arp". A key inside the block acts at its own sample, so the pattern
// starts on the key and keeps its phase against the host's bars whatever the block size.
// Keys at the block start (and keys replayed outside a block) act at once.

void Sequencer::pressTransposeKey(SequencerHost& host, LanePlayer& lanes, int note, int sampleOffset)
{
    // The key's order counts now; what it does to the sequencer happens at its sample.
    const int latest = *std::max_element(std::begin(transposeKeys_), std::end(transposeKeys_));
    transposeKeys_[note - kTransposeKeyBase] = latest + 1;
    cueArpKey(host, lanes, latest == 0 ? ArpKeyCue::kStart : ArpKeyCue::kTranspose, note - kTransposeCentre,
              sampleOffset);
}

void Sequencer::releaseTransposeKey(SequencerHost& host, LanePlayer& lanes, int note, int sampleOffset)
{
    transposeKeys_[note - kTransposeKeyBase] = 0;
    const int32_t* latest = std::max_element(std::begin(transposeKeys_), std::end(transposeKeys_));
    if (*latest == 0) {
        cueArpKey(host, lanes, ArpKeyCue::kStop, transpose_, sampleOffset);
        return;
    }
    // Back to the most recently pressed key still held.
    const int back = static_cast<int32_t>(latest - std::begin(transposeKeys_)) + kTransposeKeyBase - kTransposeCentre;
    cueArpKey(host, lanes, ArpKeyCue::kTranspose, back, sampleOffset);
}

void Sequencer::cueArpKey(SequencerHost& host, LanePlayer& lanes, int kind, int newTranspose, int sampleOffset)
{
    ArpKeyCue cue;
    cue.sampleOffset = std::max(0, sampleOffset);
    cue.kind = kind;
    cue.transpose = newTranspose;
    if (cue.sampleOffset == 0 && arpKeyCueCount_ == 0) {
        applyArpKeyCue(host, lanes, cue);
        return;
    }
    if (arpKeyCueCount_ >= kArpKeyCueCapacity) {
        // More keys in one block than the queue holds: they act at the block start, in order.
        applyAllArpKeyCues(host, lanes);
        applyArpKeyCue(host, lanes, cue);
        return;
    }
    arpKeyCues_[arpKeyCueCount_++] = cue;
}

// True when the cue (re)started the sequencer.
bool Sequencer::applyArpKeyCue(SequencerHost& host, LanePlayer& lanes, const ArpKeyCue& cue)
{
    switch (cue.kind) {
    case ArpKeyCue::kStart:
        transpose_ = cue.transpose;
        start(host, lanes);
        return true;
    case ArpKeyCue::kStop:
        stop(host);
        return false;
    default:
        transpose_ = cue.transpose;
        return false;
    }
}

void Sequencer::applyAllArpKeyCues(SequencerHost& host, LanePlayer& lanes)
{
    const int count = std::min(arpKeyCueCount_, kArpKeyCueCapacity);
    arpKeyCueCount_ = 0;
    for (int k = 0; k < count; ++k)
        applyArpKeyCue(host, lanes, arpKeyCues_[k]);
}

// ---------------------------------------------------------------------------
// Step pan: gains for every frame; a change crossfades over the pan fader's length.

void Sequencer::writePanFrame(int i)
{
    holdPanFrames(i, i + 1);
}

// Frames from..n-1 at the gains the last step pan set: a new pair starts the fade, the frames
// of a running fade are blended one by one, and the rest take the gains as they stand.
void Sequencer::holdPanFrames(int from, int n)
{
    if (from >= n)
        return;
    CrossFader& fader = panFaders_[0];
    if (panGainLeft_ != panTargetLeft_ || panGainRight_ != panTargetRight_) {
        const float heldLeft = static_cast<float>(panOutLeft_);
        const float heldRight = static_cast<float>(panOutRight_);
        // Gains hold their level through the fade instead of ramping to silence.
        fader.holdLevel(heldLeft, heldRight);
        fader.restart();
        panTargetLeft_ = panGainLeft_;
        panTargetRight_ = panGainRight_;
    }
    double l = panTargetLeft_;
    double r = panTargetRight_;
    int i = from;
    for (; i < n && fader.isFading(); ++i) {
        l = panTargetLeft_;
        r = panTargetRight_;
        fader.processSample(l, r);
        fillPanGains(i, i + 1, l, r);
    }
    if (i < n) {
        l = panTargetLeft_;
        r = panTargetRight_;
        fillPanGains(i, n, l, r);
    }
    panOutLeft_ = l;
    panOutRight_ = r;
}

// Frames begin..end-1 of the gain buffers take (l, r). The buffers' leading run of one pair is
// kept track of, so gains that stand still are not written again block after block.
void Sequencer::fillPanGains(int begin, int end, double l, double r)
{
    if (l != 1.0 || r != 1.0)
        panUnity_ = false;
    const int size = static_cast<int>(std::min(panGainBuffer_[0].size(), panGainBuffer_[1].size()));
    begin = std::max(begin, 0);
    end = std::min(end, size);
    if (begin >= end)
        return;
    const bool samePair = sameBits(l, panRunLeft_) && sameBits(r, panRunRight_);
    if (samePair && begin <= panRunEnd_) {
        begin = std::max(begin, panRunEnd_); // frames up to the run's end hold the pair already
        panRunEnd_ = std::max(panRunEnd_, end);
    } else if (!samePair && begin < panRunEnd_) {
        panRunEnd_ = begin;
    }
    if (panRunEnd_ == 0 && begin == 0) {
        panRunLeft_ = l;
        panRunRight_ = r;
        panRunEnd_ = end;
    }
    double* bufferLeft = panGainBuffer_[0].data();
    double* bufferRight = panGainBuffer_[1].data();
    for (int i = begin; i < end; ++i) {
        bufferLeft[i] = l;
        bufferRight[i] = r;
    }
}

void Sequencer::takeStepPan(const PatternStep& step)
{
    if (step.pan == panTaken_)
        return; // the gains already stand for this pan
    panTaken_ = step.pan;
    double p = step.pan;
    if (!std::isfinite(p))
        p = 0.5;
    p = std::clamp(p, 0.0, 1.0);
    panGainLeft_ = 1.0;
    panGainRight_ = 1.0;
    if (p < 0.5)
        panGainRight_ = 2.0 * p;
    else if (p > 0.5)
        panGainLeft_ = 2.0 * (1.0 - p);
}

// ---------------------------------------------------------------------------
// Step start

void Sequencer::startStep(SequencerHost& host, const float* params, const Pattern& play, int index, int offset)
{
    const PatternStep* step = play.storage(index);
    if (!step)
        return;
    host.raiseFlag(SequencerHost::kPatternData);

    // A slid note that still holds the gate carries into this step.
    const PatternStep* ending = play.storage(currentStep_);
    const bool slideIn = ending && ending->slide && ending->note != 0 && host.voiceGate() && step->note != 0;

    currentStep_ = index;
    stepIndex_ = index + 1;
    samplesIntoStep_ = 0;
    // "Retrig Osc": the wavetable oscillator restarts its cycle on every step.
    if (params[pid::RetrigOsc] >= 0.5f)
        host.restartWavetable();

    const int m = step->note == 0 ? kRestMidiNote
                                  : std::clamp(step->note + kStepNoteOffset + transpose_, 0, kHighestStepMidiNote);
    // A different note still sounding (a slide, or a gate longer than the step's distance)
    // ends at this step, right after the new note starts: the overlap is the same at every
    // block size.
    const int endingNote =
        (lastMidiNote_ >= 0 && lastMidiNote_ < 128 && lastMidiNote_ != m && host.midiOutNoteSounding(lastMidiNote_))
            ? lastMidiNote_
            : -1;

    const int velocity = velocityFor(step->accent ? params[pid::VelocityAccent] : params[pid::VelocityNoAccent]);

    if (step->note == 0) {
        host.releaseVoice();
        lastMidiNote_ = kRestMidiNote;
    } else if (slideIn) {
        // Legato: the pitch glides through the voice's slide input; no retrigger, no crossfade.
        host.slideVoiceToNote(m, velocity);
        if (!(m == lastMidiNote_ && host.midiOutNoteSounding(m))) // an equal note is tied
            sendNoteOn(host, m, velocity, offset);
        lastMidiNote_ = m;
    } else {
        host.startVoiceNote(m, velocity);
        lastMidiNote_ = m;
        sendNoteOn(host, m, velocity, offset);
    }
    if (endingNote >= 0 && host.midiOutNoteSounding(endingNote))
        host.queueMidiNote(kNoteOffStatus, endingNote, 0, offset);

    const float quarter = static_cast<float>(std::trunc(2.0 * samplesPerStep_ / 5.0));
    const float gate = params[kGateId];
    gateOffset_ = static_cast<int>(std::trunc(quarter * (1.0f - 2.0f * gate)));
}

// ---------------------------------------------------------------------------
// The block

void Sequencer::runBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, double hostTempo,
                         const float* params, const float* input, float* left, float* right, int n)
{
    if (!left || n < 0)
        return;
    panUnity_ = true;

    // Pattern display and the pattern to play.
    if (bank_->changed) {
        bank_->changed = false;
        host.raiseFlag(SequencerHost::kPatternData);
    }
    currentIndex_ = std::clamp(currentIndex_, 0, kNumPatterns - 1);
    Pattern* pattern = currentPattern();

    // Work queued for the block start: the deferred randomise, retiming, a forgotten step,
    // an edited pattern, a new length.
    host.runDeferredWork();
    if (retimeRequested_) {
        retimeSteps();
        retimeRequested_ = false;
    }
    if (forgetStepRequested_) {
        currentStep_ = -1;
        forgetStepRequested_ = false;
    }
    if (pattern->changed) {
        pattern->changed = false;
        host.raiseFlag(SequencerHost::kPatternData);
    }
    if (pendingLength_ != 0 && pendingLength_ != pattern->length()) {
        pattern->setLength(pendingLength_);
        retimeRequested_ = true;
        host.raiseFlag(SequencerHost::kPatternData);
    }
    pendingLength_ = 0;

    // Transport. Before the song start (pre-roll, count-in) the clock holds, but the voice
    // renders on and, in "MIDI In" mode, the keys still play.
    const double ppq = transport.projectTimeMusic;
    const bool beforeStart = !(ppq >= 0.0) || !std::isfinite(ppq);

    // The clock, at this block's tempo.
    adoptExternalPosition();
    updateClock(transport, hostTempo);
    double hostSpb = transport.samplesPerBeat;
    if (!(std::isfinite(hostSpb) && hostSpb > 0.0))
        hostSpb = samplesPerBeat_ / speedFactor_;
    if (!beforeStart) {
        // The host's position is a whole sample; its beats carry the rounding of however the
        // host (or the processor, inside a split block) summed them. Taken to the nearest sample,
        // the same song places its steps on the same samples however its blocks were cut.
        const double hostSample = std::round(ppq * hostSpb);
        hostSampleCounter_ = sampleCounterAt(hostSample);
        if (speedChanged_) {
            speedChanged_ = false;
            const double length = pattern->length() * kStepBeats;
            setPosition(std::fmod(hostSample / samplesPerBeat_, length));
            stepIndex_ = static_cast<int>(std::ceil(position_ / kStepBeats));
            currentStep_ = -1;
        }
    }

    // "MIDI In": the keyboard loop plays the block. Keys cued in "Arp" mean nothing here.
    if (playMode_ == kPlayModeMidiIn && idle_) {
        arpKeyCueCount_ = 0;
        host.requestMidiOutNoteOffs();
        runKeyboardBlock(host, lanes, transport, input, left, right, n);
        return;
    }

    std::fill(left, left + n, 0.0f);
    if (right)
        std::fill(right, right + n, 0.0f);

    if (beforeStart) {
        // The clock holds, so keys act at once.
        applyAllArpKeyCues(host, lanes);
        // The sounding step is released, so nothing hangs through the count-in.
        if (lastMidiNote_ >= 0)
            endNote(host, 0);
        holdPanFrames(0, n);
        host.renderVoiceBlock(left, right, n);
        return;
    }

    // The host stopping its transport stops the sequencer.
    if (playMode_ == kPlayModeArp) {
        if (!transport.playing && hostWasPlaying_ && running_) {
            stopRequested_ = true;
            running_ = false;
            host.raiseFlag(SequencerHost::kPlayStopped);
        }
        hostWasPlaying_ = transport.playing;
    }

    // Keys pressed or released inside the block act at their samples.
    if (arpKeyCueCount_ > 0) {
        runCuedBlock(host, lanes, transport, params, input, left, right, n);
        return;
    }

    // Idle: the voice plays on so released notes ring out.
    if (idle_) {
        holdPanFrames(0, n);
        host.renderVoiceBlock(left, right, n);
        host.requestMidiOutNoteOffs();
        return;
    }

    // Lanes over the block, and the reversed copy; then the samples.
    prepareLanes(host, lanes, 0, n);
    runSamples(host, lanes, transport, params, input, left, 0, n);

    if (right)
        std::copy(left, left + n, right);
}

// A block with keys inside it, in parts from one key's sample to the next.
void Sequencer::runCuedBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport,
                             const float* params, const float* input, float* left, float* right, int n)
{
    const int count = std::min(arpKeyCueCount_, kArpKeyCueCapacity);
    int cue = 0;
    bool lanesReady = false;
    for (int from = 0; from < n;) {
        while (cue < count && std::min(arpKeyCues_[cue].sampleOffset, n - 1) <= from) {
            if (applyArpKeyCue(host, lanes, arpKeyCues_[cue++]))
                lanesReady = false; // a (re)start puts the lanes at 0 from this sample
        }
        const int to = cue < count ? std::min(arpKeyCues_[cue].sampleOffset, n - 1) : n;
        if (idle_) {
            // Nothing sounds on the MIDI output while idle; the voice rings out.
            endMidiOutNotes(host, from);
            holdPanFrames(from, to);
            host.renderVoiceBlock(left + from, right ? right + from : nullptr, to - from);
        } else {
            if (!lanesReady) {
                prepareLanes(host, lanes, from, n);
                lanesReady = true;
            }
            runSamples(host, lanes, transport, params, input, left, from, to);
        }
        from = to;
    }
    for (; cue < count; ++cue) // only in a block of no samples
        applyArpKeyCue(host, lanes, arpKeyCues_[cue]);
    arpKeyCueCount_ = 0;

    if (right)
        std::copy(left, left + n, right);
}

// The lanes run from sample `from` to the block end; their events count from `from`.
void Sequencer::prepareLanes(SequencerHost& host, LanePlayer& lanes, int from, int n)
{
    if (lanes.runBlock(n - from, from))
        host.raiseFlag(SequencerHost::kLanePosition);
    reverseStale_ = true;
}

void Sequencer::buildReversedPattern()
{
    if (const Pattern* p = currentPattern())
        reversePattern_.buildReversedFrom(*p);
    reverseStale_ = false;
}

// The pattern to play: the current one, or with "Reverse Pattern" its reversed copy, made from
// the current pattern when first needed in the part (only the audio thread changes either
// inside a part, and only by a switch, which makes it anew).
const Pattern& Sequencer::patternToPlay(const float* params, const Pattern& current)
{
    if (!(params[pid::ReversePattern] >= 0.5f))
        return current;
    if (reverseStale_)
        buildReversedPattern();
    return reversePattern_;
}

// Samples from..to-1 of the block with the sequencer running. A stop renders the rest of the
// part with the voice alone.
void Sequencer::runSamples(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport, const float* params,
                           const float* input, float* left, int from, int to)
{
    Pattern* pattern = currentPattern();
    const double ppq = transport.projectTimeMusic;
    double hostSpb = transport.samplesPerBeat;
    if (!(std::isfinite(hostSpb) && hostSpb > 0.0))
        hostSpb = samplesPerBeat_ / speedFactor_;
    const bool loopActive = transport.cycleActive && transport.cycleStartMusic < transport.cycleEndMusic &&
                            ppq >= transport.cycleStartMusic && ppq < transport.cycleEndMusic;
    const double loopEndSample = std::floor(transport.cycleEndMusic * hostSpb);
    const double loopStartSample = std::floor(transport.cycleStartMusic * hostSpb);
    // No control starts or stops recording inside a part: parameter edits come between parts.
    // Nor does a lane start or stop ramping.
    bool recording = false;
    bool ramps = false;
    lanes.laneWork(recording, ramps);

    // The voice frames are rendered in spans: frames spanStart..i-1 wait, all at spanPitch,
    // until something that changes the voice or its settings comes (a lane event, a ramp, a
    // step, a release, a new step pitch, a switch, a stop), so each frame still renders with
    // what its own sample set up.
    int spanStart = from;
    double spanPitch = 1.0;
    const auto renderSpan = [&](int end) {
        if (end > spanStart)
            host.renderVoiceFrames(input ? input + spanStart : nullptr, left + spanStart, end - spanStart, spanPitch);
        spanStart = end;
    };
    double pitchFine = 0.5; // the fine tune pitchFactor was last computed for
    double pitchFactorOfFine = 1.0;

    for (int i = from; i < to; ++i) {
        // Step lanes.
        if (i >= lanes.nextDueSample()) {
            renderSpan(i);
            lanes.applyDueEvents(i, host);
        }
        if (recording && lanes.recordHeldValues(host))
            host.raiseFlag(SequencerHost::kLaneState);

        // A pattern chosen while running takes over at this sample.
        if (switchPending_) {
            renderSpan(i);
            if (queuedPattern_ != currentIndex_) {
                host.switchVoice(kPatternSwitchFadeSeconds);
                endNote(host, i);
                lastMidiNote_ = -1;
            }
            applyPendingSwitch(host);
            pattern = currentPattern();
            retimeSteps();
            reverseStale_ = true;
        }

        // Stop. Every note still sounding on the MIDI output ends at this sample.
        if (stopRequested_) {
            renderSpan(i);
            host.releaseVoice();
            stopRequested_ = false;
            idle_ = true;
            endNote(host, i);
            endMidiOutNotes(host, i);
            for (int j = i; j < to; ++j) {
                writePanFrame(j);
                left[j] = static_cast<float>(host.renderVoiceTail());
            }
            spanStart = to;
            break;
        }

        // The pattern to play, wrapped fully at its length.
        const Pattern& play = patternToPlay(params, *pattern);
        const int length = play.length();
        const double lengthBeats = length * kStepBeats;
        if (position_ >= lengthBeats) {
            setPosition(std::fmod(position_, lengthBeats));
            stepIndex_ = 0;
        }

        // Step starts. When several steps are due at once (fine-time overlap, a shortened
        // pattern), only the latest sounds.
        int due = -1;
        while (stepIndex_ >= 0 && stepIndex_ < length) {
            const PatternStep* s = play.step(stepIndex_);
            const double fine = (s->fineTime - 0.5) * kStepBeats;
            if (!(position_ >= s->position + fine))
                break;
            due = stepIndex_++;
        }
        if (due >= 0) {
            renderSpan(i);
            startStep(host, params, play, due, i);
        }

        // Step pan.
        if (const PatternStep* current = play.storage(currentStep_))
            takeStepPan(*current);
        writePanFrame(i);

        // Ramps of interpolating lanes, every 32 samples counted across blocks.
        if (ramps) {
            if (lanes.interpolationDue())
                renderSpan(i);
            lanes.runInterpolation(host);
        } else {
            lanes.skipInterpolation(1);
        }

        // Gate. A slid note holds its gate into the next step.
        const PatternStep* current = play.storage(currentStep_);
        const bool holdForSlide = current && current->slide && current->note != 0;
        const int wholeStep = static_cast<int>(samplesPerStep_);
        if (!holdForSlide && static_cast<double>(wholeStep - samplesIntoStep_) < gateOffset_ + wholeStep / 1.9) {
            if (host.voiceGate()) {
                renderSpan(i);
                host.releaseVoice();
            }
            if (lastMidiNote_ >= 0 && lastMidiNote_ < 128 && host.midiOutNoteSounding(lastMidiNote_))
                host.queueMidiNote(kNoteOffStatus, lastMidiNote_, 0, i);
        }

        // The voice: this frame joins the waiting span, which renders first if its pitch differs.
        double pitchFactor = 1.0;
        if (current && std::isfinite(current->fineTune)) {
            if (current->fineTune != pitchFine) {
                pitchFine = current->fineTune;
                pitchFactorOfFine = std::exp2((pitchFine - 0.5) / 6.0);
            }
            pitchFactor = pitchFactorOfFine;
        }
        if (pitchFactor != spanPitch)
            renderSpan(i);
        if (spanStart == i)
            spanPitch = pitchFactor;

        // Clocks.
        if (samplesIntoStep_ < (1 << 30))
            ++samplesIntoStep_;
        advanceClock();
        ++hostSampleCounter_;

        // Follow the host's loop: jump back with it, sample-exactly.
        if (loopActive && static_cast<double>(hostSampleCounter_) >= loopEndSample) {
            hostSampleCounter_ = sampleCounterAt(loopStartSample);
            setPosition(std::fmod(transport.cycleStartMusic / speedFactor_, lengthBeats));
            stepIndex_ = static_cast<int>(std::floor(position_ / kStepBeats));
        }

        // The samples up to the next thing due pass at once: each would only write the pan
        // gains and move the clocks (their frames join the waiting voice span).
        if (!recording) {
            const int quiet = quietSamples(host, lanes, params, play, ramps, loopActive, loopEndSample, i, to - i - 1);
            if (quiet > 0) {
                skipQuietSamples(lanes, i + 1, quiet);
                i += quiet;
            }
        }
    }
    renderSpan(to);
}

namespace {

// The first k in 0..count-1 at which a condition that, once true, stays true holds; count when
// it holds at none.
template <typename Due>
int firstDue(int count, Due due)
{
    if (count <= 0 || !due(count - 1))
        return count;
    int lo = 0;
    int hi = count - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (due(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

// How many of the samples i+1..i+limit in a row would do nothing but write the pan gains and
// move the clocks, sample i just done: no lane event or ramp, no switch or stop, the same
// pattern, no step or wrap reached, no gate to close, no loop end. Each check is the one of the
// sample loop, with the clocks as they will stand at that sample.
int Sequencer::quietSamples(SequencerHost& host, const LanePlayer& lanes, const float* params, const Pattern& play,
                            bool ramps, bool loopActive, double loopEndSample, int i, int limit) const
{
    if (limit <= 0 || switchPending_ || stopRequested_)
        return 0;
    // The next sample plays the same pattern.
    const Pattern* next = params[pid::ReversePattern] >= 0.5f ? &reversePattern_ : currentPattern();
    if (next != &play)
        return 0;

    // Lane events and ramps.
    int quiet = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(lanes.nextDueSample()) - (i + 1), 0, limit));
    if (ramps)
        quiet = std::min(quiet, lanes.samplesToInterpolation());
    if (quiet == 0)
        return 0;

    // The next step start, or the wrap at the pattern length, whichever the position reaches first.
    const int length = play.length();
    double reach = length * kStepBeats;
    if (stepIndex_ >= 0 && stepIndex_ < length) {
        const PatternStep* s = play.step(stepIndex_);
        const double fine = (s->fineTime - 0.5) * kStepBeats;
        const double start = s->position + fine;
        if (start < reach)
            reach = start; // a step that never starts (NaN) leaves the wrap
    }
    const double anchor = clockAnchor_;
    const double spb = samplesPerBeat_;
    const int64_t clock = clockSamples_;
    quiet = firstDue(quiet, [&](int k) { return anchor + static_cast<double>(clock + k) / spb >= reach; });
    if (quiet == 0)
        return 0;

    // The gate: closed already (nothing left to end), or the sample at which it closes.
    const PatternStep* step = play.storage(currentStep_);
    const bool holdForSlide = step && step->slide && step->note != 0;
    if (!holdForSlide) {
        const int wholeStep = static_cast<int>(samplesPerStep_);
        const int into = samplesIntoStep_;
        const auto gateEnds = [&](int k) {
            const int s = into < (1 << 30) ? static_cast<int>(std::min<int64_t>(int64_t{into} + k, 1 << 30)) : into;
            return static_cast<double>(wholeStep - s) < gateOffset_ + wholeStep / 1.9;
        };
        if (gateEnds(0)) {
            if (host.voiceGate() ||
                (lastMidiNote_ >= 0 && lastMidiNote_ < 128 && host.midiOutNoteSounding(lastMidiNote_)))
                return 0;
        } else {
            quiet = firstDue(quiet, gateEnds);
        }
    }

    // The host's loop end.
    if (loopActive) {
        const uint64_t counter = hostSampleCounter_;
        quiet = firstDue(
            quiet, [&](int k) { return static_cast<double>(counter + static_cast<uint64_t>(k) + 1) >= loopEndSample; });
    }
    return quiet;
}

// Samples from..from+count-1 as quietSamples found them: the pan gains as they stand, and the clocks.
void Sequencer::skipQuietSamples(LanePlayer& lanes, int from, int count)
{
    holdPanFrames(from, from + count);
    lanes.skipInterpolation(count);
    if (samplesIntoStep_ < (1 << 30))
        samplesIntoStep_ = static_cast<int>(std::min<int64_t>(int64_t{samplesIntoStep_} + count, 1 << 30));
    clockSamples_ += count;
    position_ = clockAnchor_ + static_cast<double>(clockSamples_) / samplesPerBeat_;
    clockWrittenPosition_ = position_;
    hostSampleCounter_ += static_cast<uint64_t>(count);
}

// ---------------------------------------------------------------------------
// "MIDI In": MIDI notes play the voice directly with last-note priority, while the step lanes
// follow the host transport.

void Sequencer::runKeyboardBlock(SequencerHost& host, LanePlayer& lanes, const HostTransport& transport,
                                 const float* input, float* left, float* right, int n)
{
    // Lanes follow the host transport, but not before the song start: a count-in neither
    // moves them nor counts as the host having started.
    const double ppq = transport.projectTimeMusic;
    const bool lanesFollow = ppq >= 0.0 && std::isfinite(ppq);
    StepLaneSet* set = lanes.activeLanes();
    if (lanesFollow) {
        if (transport.playing != hostWasPlaying_ && set) {
            if (transport.playing)
                set->setPosition(ppq);
            else
                set->clearEvents();
        }
        hostWasPlaying_ = transport.playing;
    }
    const bool lanesRun = lanesFollow && transport.playing && set;
    if (lanesRun)
        set->process(n);
    lanes.rewindEvents();
    host.rewindKeys();

    // From one note or lane event to the next, the voice renders alone.
    for (int i = 0; i < n;) {
        // Note events due at this sample, in arrival order.
        host.playDueKeys(i);

        // Step lanes, only while the host plays.
        if (lanesRun)
            lanes.applyDueEvents(i, host);

        // The voice, up to the next event.
        int end = std::min(n, host.nextKeySample());
        if (lanesRun)
            end = std::min(end, lanes.nextDueSample());
        end = std::max(end, i + 1);
        host.renderVoiceFrames(input ? input + i : nullptr, left + i, end - i, 1.0);
        if (right)
            std::copy(left + i, left + end, right + i);
        i = end;
    }
}

// ---------------------------------------------------------------------------
// Pattern edit commands (main thread)

void Sequencer::copyPattern(int index)
{
    const Pattern* source = patternAt(index);
    if (!source)
        return;
    if (!clipboard_)
        clipboard_ = std::make_unique<Pattern>(Pattern::kMaxSteps);
    clipboard_->copyStepsFrom(*source);
}

void Sequencer::pastePattern(int index)
{
    if (!clipboard_)
        return;
    Pattern* target = patternAt(index);
    if (!target)
        return;
    target->pasteFrom(*clipboard_);
    if (target == currentPattern())
        forgetStepRequested_ = true;
}

bool Sequencer::clearPattern(int index)
{
    if (index != -1) {
        if (Pattern* p = bank_->pattern(index))
            p->reset();
        return false;
    }
    Pattern* p = currentPattern();
    if (!p)
        return false;
    p->reset();
    p->name = PatternBank::defaultName(currentIndex_);
    return true;
}

bool Sequencer::transposeUp()
{
    Pattern* p = currentPattern();
    if (!p)
        return false;
    p->transposeUp();
    return true;
}

bool Sequencer::transposeDown()
{
    Pattern* p = currentPattern();
    if (!p)
        return false;
    p->transposeDown();
    return true;
}

bool Sequencer::shiftLeft(int what)
{
    if (what < Pattern::kShiftWholeStep || what > Pattern::kShiftNote)
        return false;
    Pattern* p = currentPattern();
    if (!p)
        return false;
    p->shiftLeft(what);
    return true;
}

bool Sequencer::shiftRight(int what)
{
    if (what < Pattern::kShiftWholeStep || what > Pattern::kShiftNote)
        return false;
    Pattern* p = currentPattern();
    if (!p)
        return false;
    p->shiftRight(what);
    return true;
}

} // namespace r7qx
