#pragma once

// The engine's own small state groups: each is private to SynthEngine, which shows them through
// read-only views.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dsp/IndexMath.h"
#include "engine/NoteEvents.h"
#include "engine/WavetableStore.h"
#include "platform/MipMapFlt.h"
#include "platform/ResamplerFlt.h"
#include "sequencer/HostTransport.h"

namespace r7qx {

// The voice's own rate for a host rate: clamped to [1000, 768000], NaN gives 1000.
double voiceRateFor(double hostRate);
// "Midi Out Transpose" in semitones: ceil(48 x value) - 24, limited to -24..+24.
int midiOutTransposeFor(float value);

// The block layout the processor set up, and the host's time as the last block saw it.
struct BlockSetup {
    double sampleRate = 44100.0; // as given to the last prepare, unclamped
    int maxBlockSize = 256;
    int outputChannels = 2;
    std::vector<float> inputBuffer; // the voice's external input, sized by prepare
    HostTransport transport;
    double internalTempo = 120.0;
    double hostTempo = 120.0;
};

// How edits are taken: lane and note recording, whether the engine is applying its own or a
// stored change (no recording then), the randomiser's switches, the preset name and the host.
struct EditState {
    bool recordNotes = false;
    bool recordLanes = false;
    bool applyingOwnChanges = false;
    bool applyingState = false; // raised while readState applies a state
    int randomFlags = 7;
    bool presonusHostMode = false;
    std::string presetName;
};

// This block's key events for the keyboard loop, ended by an end entry.
struct KeyboardIntake {
    NoteEvent queue[kKeyboardQueueSize] = {};
    int writeIndex = 0;
    bool lateNoteOff[128] = {}; // notes with a note-off beyond the played events
};

// The wavetable oscillator: its resampler (a plain cubic, no tables), the saw it starts with
// (shared by every engine of the process), and the store of factory and imported tables with
// their hand-over to the audio thread.
// Nothing audible reads it: the voice renders its own waveforms; the tables serve the display
// ("UpdateWaveform") and the hand-over only.
struct WavetableOscillator {
    rspl::ResamplerFlt resampler;
    const rspl::MipMapFlt& sawMipMap = sharedSawMipMap();
    WavetableStore store;
};

// Work the audio thread leaves for the main thread, and the thread it runs on.
struct MainThreadHandOver {
    std::atomic<std::thread::id> audioThreadId{};
    std::atomic<uint32_t> pendingWork{0};
    std::atomic<int> pendingRandomiseAction{0};
    std::atomic<bool> randomizeRequested{false};
};

} // namespace r7qx
