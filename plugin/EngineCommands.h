// Small engine edits that the main thread hands to the audio thread without waiting: step and
// pattern edits, play and stop, lane edits. Each is real-time safe (no allocation, no lock, no
// C library generator) and names the engine it was made for, the main thread's engine when it
// was queued (the processor empties the queue before that engine is replaced).
#pragma once

#include <atomic>
#include <cstdint>

namespace r7qx {

class SynthEngine;

enum class EngineCommandKind : int32_t {
    SetNote,        // a step, b note
    SetSlide,       // a step, b flag
    SetAccent,      // a step, b flag
    SetPatternNote, // a pattern (dropped unless it is still the current one), b step, value note
    SetFineTime,    // a step, value
    SetFineTune,    // a step, value
    SetPan,         // a step, value
    SetLaneStepValue,
    SetLaneInterpolation,
    SetLaneSpeed, // a speed
    ClearLane,    // a lane
    ClearSelectedLane,
    ClearAllLanes,
    BeginParameterEdit, // a id
    EndParameterEdit,   // a id
    Play,
    Stop,
    SetWaveform, // value
    SetPresonusHost,
    SetRandomFlags, // a flags
    Raise,          // a timer flag
    CopyPattern,    // a index (only once the clipboard exists: its first copy allocates it)
    PastePattern,   // a index
    ResetPattern,   // a index 0 to 31
    TransposeUp,
    TransposeDown,
    ShiftLeft,  // a fields
    ShiftRight, // a fields
};

struct EngineCommand {
    SynthEngine* engine;
    EngineCommandKind kind;
    int32_t a;
    int32_t b;
    double value;
};

// Carries out one command on its engine.
void applyEngineCommand(const EngineCommand& command);

// A single-producer, single-consumer ring. The consumer may change threads (the audio thread at
// a block's start, the main thread while it holds the engine) when something else orders the
// two, as the edit gate does. The counts only grow, so `taken` tells how many have been applied.
template <class T, uint32_t Capacity>
class SpscRing {
public:
    // Producer. false when full: nothing was added.
    bool push(const T& item)
    {
        const uint64_t w = written.load(std::memory_order_relaxed);
        if (w - read.load(std::memory_order_acquire) >= Capacity)
            return false;
        slots[w % Capacity] = item;
        written.store(w + 1, std::memory_order_release);
        return true;
    }
    uint64_t pushed() const { return written.load(std::memory_order_relaxed); }

    // Consumer: every item queued so far, oldest first.
    template <class F>
    void drain(F&& f)
    {
        uint64_t r = read.load(std::memory_order_relaxed);
        const uint64_t w = written.load(std::memory_order_acquire);
        if (r == w)
            return;
        for (; r != w; ++r)
            f(slots[r % Capacity]);
        read.store(r, std::memory_order_release);
    }

    // Either side.
    uint64_t taken() const { return read.load(std::memory_order_acquire); }
    bool empty() const { return taken() == written.load(std::memory_order_acquire); }

private:
    T slots[Capacity]{};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
};

// The processor's queue of small edits from the main thread to the audio thread.
using EngineCommandQueue = SpscRing<EngineCommand, 512>;

} // namespace r7qx
