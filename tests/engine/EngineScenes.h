#pragma once

// Fixed whole-engine scenes driven the way the processor drives the engine: the host transport
// moves with the audio, note events arrive per block, the MIDI output is drained after every
// block. The reference-render test and the benchmarks play the same scenes.
//
// Sounds: the construction defaults, and every stage on (the clipper at 4x, the main delay in the
// rack's first slot, the phaser and the synth reverb in the other two, the fuzz EQ in an older
// effect slot). Play modes: "MIDI In" with a fixed one-bar 16th-note bass line, and "Arp" with
// the built-in pattern started by a held key. Optionally the "CUTOFF" step lane plays.

#include "effects/FxSlotEffect.h"
#include "engine/SynthEngine.h"

#include <cstdint>
#include <memory>

namespace r7qx::scene {

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;

enum class Sound { Default, AllStages };
enum class Mode { MidiIn, Arp };

struct Scene {
    Sound sound = Sound::Default;
    Mode mode = Mode::MidiIn;
    bool lane = false; // the "CUTOFF" lane plays
};

inline const char* soundName(Sound s)
{
    return s == Sound::Default ? "default" : "allstages";
}
inline const char* modeName(Mode m)
{
    return m == Mode::MidiIn ? "midiin" : "arp";
}

// The fixed bass line of "MIDI In": one bar of 16ths, each held for half its step.
constexpr int kBassLine[16] = {36, 36, 48, 36, 39, 36, 43, 41, 36, 36, 48, 51, 36, 46, 43, 39};
constexpr int kBassVelocity[16] = {100, 70, 110, 70, 100, 70, 110, 90, 100, 70, 110, 70, 100, 70, 110, 90};

inline void setAllStages(SynthEngine& e)
{
    auto set = [&](int id, double v) { e.setParameter(id, 0, v); };
    set(pid::Disto, 1.0);
    set(pid::DistoSelect, 1.0 / 7.0); // the clipper, 4x oversampled
    set(pid::DistoParam1, 0.6);
    set(pid::DistoParam2, 0.4);
    set(pid::Delay, 1.0);
    set(pid::Fx1Type, 0.2);     // the main delay
    set(pid::Fx2Type, 0.4);     // phaser
    set(pid::Fx3Type, 0.6);     // synth reverb
    set(pid::Fx2Type + 2, 0.5); // mixes
    set(pid::Fx3Type + 2, 0.4);
    set(pid::Fx1Id, kFxSlotFuzzEq / 7.0);
    set(pid::Fx1Bypass, 0.0);
    const double bands[4] = {0.7, 0.35, 0.6, 0.45};
    for (int b = 0; b < 4; ++b)
        set(pid::FuzzEqFirst + b, bands[b]);
}

// Lane 2 drives "CUTOFF": 32 steps of a rising and falling shape.
inline void playCutoffLane(SynthEngine& e)
{
    e.setParameter(pid::SeqParamSelect, 0, 2.0 / 14.0);
    for (int i = 0; i < StepLane::kMaxSteps; ++i)
        e.setLaneStepValue(i, 0.25 + 0.05 * ((i * 7) % 11));
}

inline std::unique_ptr<SynthEngine> makeEngine(const Scene& s, int maxBlock)
{
    auto e = std::make_unique<SynthEngine>();
    e->prepare(maxBlock, kRate);
    e->markAudioThread();
    if (s.sound == Sound::AllStages)
        setAllStages(*e);
    e->setParameter(pid::SyncType, 0, s.mode == Mode::Arp ? 1.0 : 0.7);
    if (s.lane)
        playCutoffLane(*e);
    HostTransport t = e->transport();
    t.playing = true;
    t.tempo = kTempo;
    t.sampleRate = kRate;
    t.samplesPerBeat = kRate * 60.0 / kTempo;
    e->setTransport(t);
    return e;
}

// Empties the MIDI-out queue as the processor's drain does. Written for either form of the engine
// (the drain on the engine, or on its feed) so that scripts/bench-ab.sh builds older revisions
// with these scenes.
struct DropMidiOut {
    void operator()(const MidiOutEvent&) const {}
};
template <class Engine>
auto dropMidiOut(Engine& e, int) -> decltype(e.drainMidiOut(DropMidiOut{}))
{
    return e.drainMidiOut(DropMidiOut{});
}
template <class Engine>
void dropMidiOut(Engine& e, long)
{
    e.feed().drainMidiOut(DropMidiOut{});
}

// Plays a scene block by block, as the processor would.
class Driver {
public:
    Driver(const Scene& s, int maxBlock) : scene_(s), engine_(makeEngine(s, maxBlock)) {}

    // "MIDI In": whether the bass line goes on (false: the keys stay up from the next block).
    bool notes = true;

    SynthEngine& engine() { return *engine_; }
    int64_t position() const { return position_; }

    void block(float** io, int n)
    {
        SynthEngine& e = *engine_;
        HostTransport t = e.transport();
        t.projectTimeSamples = position_;
        t.projectTimeMusic = static_cast<double>(position_) / t.samplesPerBeat;
        e.setTransport(t);
        e.resetNoteEventRing();
        if (scene_.mode == Mode::Arp) {
            if (position_ == 0)
                e.noteOn(60, 100, 0); // the held key starts the pattern
        } else if (notes) {
            queueBassLine(n);
        }
        e.closeNoteEventRings();
        e.process(nullptr, io, n);
        e.releaseRequestedMidiOutNotes();
        dropMidiOut(e, 0);
        position_ += n;
    }

private:
    // Note-offs at half a step and note-ons at each step start that fall into this block, in time order.
    void queueBassLine(int n)
    {
        const int64_t stepFrames = static_cast<int64_t>(kRate * 60.0 / kTempo / 4.0);
        const int64_t end = position_ + n;
        for (int64_t step = position_ / stepFrames; step * stepFrames < end; ++step) {
            const int k = static_cast<int>(step % 16);
            const int64_t on = step * stepFrames;
            const int64_t off = on + stepFrames / 2;
            if (on >= position_)
                engine_->noteOn(kBassLine[k], kBassVelocity[k], static_cast<int>(on - position_));
            if (off >= position_ && off < end)
                engine_->noteOff(kBassLine[k], 0, static_cast<int>(off - position_));
        }
    }

    Scene scene_;
    std::unique_ptr<SynthEngine> engine_;
    int64_t position_ = 0;
};

} // namespace r7qx::scene
