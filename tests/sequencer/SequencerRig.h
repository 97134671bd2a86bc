#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"

namespace r7qx::test {

// A MIDI-out event with its absolute sample position in the render.
struct MidiOut {
    int status;
    int note;
    int velocity;
    long sample;
};

// Runs the engine's sequencer (or keyboard loop) and voice block by block, as
// the block render does, with a host whose transport advances with the audio.
class SequencerRig {
public:
    SequencerRig(double rate, int maxBlock) : rate(rate), maxBlock(maxBlock)
    {
        engine->prepare(maxBlock, rate);
        left.assign(static_cast<size_t>(maxBlock), 0.0f);
        right.assign(static_cast<size_t>(maxBlock), 0.0f);
        setTempo(120.0);
        parts(*engine).transport().received = true;
        parts(*engine).transport().sampleRate = rate;
    }

    void setTempo(double bpm)
    {
        parts(*engine).transport().tempo = bpm;
        parts(*engine).transport().samplesPerBeat = rate * 60.0 / bpm;
        parts(*engine).blockSetup().hostTempo = bpm;
    }

    // "Arp" mode with a pattern of the given notes in pattern 0, no slides or accents.
    void arpWithNotes(const std::vector<int>& notes)
    {
        engine->setParameter(pid::SyncType, 0, 1.0);
        Pattern& p = *engine->patterns().pattern(0);
        p.setLength(static_cast<int>(notes.size()));
        engine->setParameter(pid::NbStep, 0, (notes.size() - 1) / 64.0);
        for (int i = 0; i < p.length(); ++i) {
            p.setNote(notes[static_cast<size_t>(i)], i);
            p.setSlide(0, i);
            p.setAccent(0, i);
        }
    }

    void hostPlay(bool playing, double ppq)
    {
        parts(*engine).transport().playing = playing;
        parts(*engine).transport().projectTimeMusic = ppq;
    }

    void loop(double startBeats, double endBeats)
    {
        parts(*engine).transport().cycleActive = true;
        parts(*engine).transport().cycleStartMusic = startBeats;
        parts(*engine).transport().cycleEndMusic = endBeats;
    }

    // Renders `frames` frames in blocks of `block`; audio and MIDI-out are appended.
    void render(long frames, int block)
    {
        for (long done = 0; done < frames;) {
            const int n = static_cast<int>(std::min<long>(block, frames - done));
            runBlock(n);
            done += n;
        }
    }

    void runBlock(int n)
    {
        engine->closeNoteEventRings();
        float* outs[2] = {left.data(), right.data()};
        if (throughProcess) {
            engine->process(nullptr, outs, n);
        } else {
            engine->updateVoiceSettings();
            std::fill(left.begin(), left.begin() + n, 0.0f);
            std::fill(right.begin(), right.begin() + n, 0.0f);
            engine->runSequencerBlock(nullptr, outs, n);
        }
        for (int i = 0; i < n; ++i) {
            audioLeft.push_back(left[static_cast<size_t>(i)]);
            audioRight.push_back(right[static_cast<size_t>(i)]);
            panLeft.push_back(engine->sequencer().panGainBuffer(0)[static_cast<size_t>(i)]);
            panRight.push_back(engine->sequencer().panGainBuffer(1)[static_cast<size_t>(i)]);
        }
        drainMidiOut();
        engine->resetNoteEventRing();
        // The host's clock moves on with the audio, wrapping at its loop.
        HostTransport& t = parts(*engine).transport();
        if (t.playing) {
            t.projectTimeMusic += n / t.samplesPerBeat;
            if (t.cycleActive && t.projectTimeMusic >= t.cycleEndMusic)
                t.projectTimeMusic -= t.cycleEndMusic - t.cycleStartMusic;
        }
        rendered += n;
    }

    std::vector<MidiOut> noteOns() const { return filter(0x90); }
    std::vector<MidiOut> noteOffs() const { return filter(0x80); }

    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    bool throughProcess = false; // the whole block render instead of the sequencer alone
    double rate;
    int maxBlock;
    long rendered = 0;
    std::vector<float> left, right;
    std::vector<float> audioLeft, audioRight;
    std::vector<double> panLeft, panRight;
    std::vector<MidiOut> midi;

private:
    void drainMidiOut()
    {
        // As the processor does after every block (it also sorts the queue; the engine's own
        // order is what these tests look at).
        engine->releaseRequestedMidiOutNotes();
        for (int k = 0; k < engine->feed().midiOutCount(); ++k) {
            const MidiOutEvent& e = engine->feed().midiOutEvent(k);
            midi.push_back({static_cast<int>(e.message & 0xF0), static_cast<int>((e.message >> 8) & 0x7F),
                            static_cast<int>((e.message >> 16) & 0x7F), rendered + static_cast<long>(e.sampleOffset)});
        }
        parts(*engine).feed().clearMidiOut();
    }

    std::vector<MidiOut> filter(int status) const
    {
        std::vector<MidiOut> out;
        for (const MidiOut& m : midi)
            if (m.status == status)
                out.push_back(m);
        return out;
    }
};

} // namespace r7qx::test
