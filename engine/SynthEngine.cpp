#include "engine/SynthEngine.h"

#include "dsp/IndexMath.h"
#include "dsp/PrefaultMemory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/PitchTables.h"

namespace r7qx {

namespace {

// The pattern a new engine plays until a default pattern file replaces it.
struct BuiltInStep {
    int note;
    bool slide;
    bool accent;
};
constexpr BuiltInStep kBuiltInPattern[16] = {
    {13, false, false}, {15, true, true},   {15, false, false}, {14, false, true},
    {12, true, false},  {16, false, false}, {15, false, false}, {14, false, false},
    {16, false, false}, {13, true, false},  {8, false, true},   {16, false, true},
    {12, false, false}, {16, false, false}, {18, true, false},  {12, false, true},
};

// The voice keeps its own rate inside this range whatever the host passes.
constexpr double kVoiceMinRate = 1000.0;
constexpr double kVoiceMaxRate = 768000.0;

} // namespace

void* SynthEngine::operator new(size_t bytes)
{
    return newPrefaulted(bytes);
}

void SynthEngine::operator delete(void* p) noexcept
{
    deleteBlock(p);
}

SynthEngine::SynthEngine()
{
    // Members take their start values in the header; units construct themselves.
    // The randomiser's scales; the deferred randomise gets its own generator now,
    //    so the audio thread never seeds or shares the process-wide one.
    randomiser_.setUp();

    // The sequencer made the pattern bank; pattern 0 plays and is retimed at the first block.
    sequencer_.requestRetime();

    // The built-in pattern in steps 0 to 15 of pattern 0.
    Pattern* first = sequencer_.patterns().pattern(0);
    for (int i = 0; i < 16; ++i) {
        first->setNote(kBuiltInPattern[i].note, i);
        first->setSlide(kBuiltInPattern[i].slide ? 1 : 0, i);
        first->setAccent(kBuiltInPattern[i].accent ? 1 : 0, i);
    }

    // Shared pitch tables (built once for the process).
    pitchTables();

    // The saw mip-map of the wavetable oscillator.
    buildSawMipMap();

    // Construction values; the effects configured from them (the distortion stage set up
    // its oversamplers for one channel when it was built).
    applyConstructionValues();
    effectsChain.loadParameters(params_.values);

    // Arms the effect-switch fade, so the first block fades in from silence.
    setParameter(pid::DcOffsetSub, 0, 1.0);

    // The factory wavetables are read from the bundle.
    loadFactoryWavetables();

    // The values edits start from and the defaults.
    std::copy(std::begin(params_.values), std::end(params_.values), std::begin(params_.lastEdited));
    std::copy(std::begin(params_.values), std::end(params_.values), std::begin(params_.defaults));

    // Every pattern's parameter snapshot.
    initPatternSnapshots();

    // The default pattern file, when there is one, goes into the current pattern.
    loadDefaultPattern();
}

SynthEngine::~SynthEngine() = default;

void SynthEngine::applyConstructionValues()
{
    const ParamInfo* table = paramTable();
    for (int id = 0; id < kNumParams; ++id)
        params_.values[id] = static_cast<float>(table[id].engineStart);
}

void SynthEngine::initPatternSnapshots()
{
    for (auto& snapshot : params_.snapshots)
        std::copy(std::begin(params_.values), std::end(params_.values), std::begin(snapshot));
    lanes_.resetPatternLanes();
}

void SynthEngine::prepare(int newMaxBlockSize, double newSampleRate)
{
    if (newMaxBlockSize < 1)
        newMaxBlockSize = 1;
    block_.sampleRate = newSampleRate;

    // Voice: it keeps its own clamped copy of the rate; the old voice is left alone.
    voice.reset(voiceRateFor(newSampleRate));
    params_.lastBlockValid = false;

    // Input buffer.
    block_.inputBuffer.assign(static_cast<size_t>(newMaxBlockSize), 0.0f);
    block_.maxBlockSize = newMaxBlockSize;

    // The sequencer's pan gain buffers follow the block size; the previous ones are released.
    // Every unit takes the new rate: the sequencer's pan fades, the step lanes and the effects
    // (their running fades end; the parameter-change declick stops).
    // Rate as the units that take an integer rate see it: negative and non-finite rates give 0
    // (those units then build empty fades), none overflows the conversion.
    const int r = truncIndex(newSampleRate, 0, std::numeric_limits<int>::max());
    sequencer_.prepare(newMaxBlockSize, newSampleRate, r);
    lanes_.setTempo(block_.hostTempo, newSampleRate);
    lanes_.touchPlayingMemory();
    effectsChain.prepare(newSampleRate, newMaxBlockSize, params_.values);
}

void SynthEngine::setMainDelayTempo(double bpm)
{
    effectsChain.setMainDelayTempo(bpm);
}

double voiceRateFor(double hostRate)
{
    if (!(hostRate >= kVoiceMinRate))
        return kVoiceMinRate;
    if (hostRate > kVoiceMaxRate)
        return kVoiceMaxRate;
    return hostRate;
}

void SynthEngine::setSampleRate(double rate)
{
    if (rate != block_.sampleRate)
        prepare(block_.maxBlockSize, rate);
}

void SynthEngine::setMaxBlockSize(int size)
{
    if (size != block_.maxBlockSize)
        prepare(size, block_.sampleRate);
}

float SynthEngine::getParameter(int id) const
{
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kNumParams))
        return 0.0f;
    switch (id) {
    case pid::HostPlaying:
        return sequencer_.hostWasPlaying() ? 1.0f : 0.0f;
    case pid::InternalPlaying:
        return sequencer_.running() ? 1.0f : 0.0f;
    case pid::HostTempo:
        return static_cast<float>(block_.hostTempo / 2000.0);
    default:
        return params_.values[id];
    }
}

void SynthEngine::setRandomFlags(int bits)
{
    edit_.randomFlags = keptRandomFlags(bits);
    params_.values[pid::RandomAssign] = static_cast<float>(edit_.randomFlags) / 2047.0f;
}

void SynthEngine::resetPatternParameters(int pattern)
{
    const int current = sequencer_.currentPatternIndex();
    const int p = pattern == -1 ? current : pattern;
    if (p < 0 || p >= kNumPatterns)
        return;
    const bool isCurrent = p == current;
    const bool savedRecordLanes = edit_.recordLanes;
    if (isCurrent) {
        edit_.recordLanes = false;
        edit_.applyingOwnChanges = true;
    }
    for (int id = 0; id < kNumParams; ++id) {
        if (!isPerPatternParam(id) || id == pid::NbStep)
            continue;
        params_.snapshots[p][id] = params_.defaults[id];
        setParameter(id, 0, params_.defaults[id]);
    }
    edit_.recordLanes = savedRecordLanes;
    edit_.applyingOwnChanges = false;
    raise(kTimerParameters);
}

void SynthEngine::setPlayMode(float value)
{
    const int mode = truncIndex(3.0 * static_cast<double>(value), kPlayModeMidiIn, kPlayModeArp);
    if (mode == sequencer_.playMode())
        return;

    // The voice crossfades from its current sound over 10 ms.
    beginVoiceCrossfade(VoiceCrossfade::kPlayModeFadeSeconds);
    voice.releaseAll();

    sequencer_.enterPlayMode(mode);
    resetNoteEventRing();

    // Held keys are replayed in the order they were pressed.
    int order[128];
    const int held = voice.heldKeysInPressOrder(order);
    for (int k = 0; k < held; ++k) {
        const int note = order[k];
        if (mode == kPlayModeMidiIn)
            voice.pressKey(note, voice.heldVelocity(note), voice.portaMode());
        else
            noteOn(note, voice.heldVelocity(note), 0);
    }
    closeNoteEventRings();
}

void SynthEngine::selectPattern(int index)
{
    if (sequencer_.selectPattern(index))
        raise(kTimerPatternData);
}

void SynthEngine::recallStepLanes(float value)
{
    if (value == 0.0f)
        lanes_.recallLanes();
    raise(kTimerLaneState);
}

void SynthEngine::selectWavetable(float value)
{
    // Safe on the audio thread: every factory mip-map was built at construction,
    // so a selection only publishes a pointer for the next block.
    const int index = nearestIndex(31.0 * static_cast<double>(value), 0, kWavetableCount - 1);
    if (wavetable_.store.selectTable(index))
        raise(kTimerWaveform);
}

void SynthEngine::buildSawMipMap()
{
    // The process's saw, built by the first engine.
    if (wavetable_.sawMipMap.sampleLength() > 0)
        wavetable_.resampler.setSample(wavetable_.sawMipMap);
}

void SynthEngine::loadFactoryWavetables()
{
    // Any failure (no path, no file, wrong size) leaves the tables silent, quietly.
    // Not cleared: the reader writes the buffer only when it read the whole file.
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[kFactoryWavetableFileSize]);
    if (readFactoryWavetableFileAt(factoryWavetableFileLocation(), bytes.get()))
        wavetable_.store.loadFactoryTables(bytes.get());
}

bool SynthEngine::importWavetable(const std::string& path)
{
    if (!wavetable_.store.importWav(path))
        return false;
    raise(kTimerWaveform);
    return true;
}

} // namespace r7qx
