#pragma once

#include "engine/SynthEngine.h"

namespace r7qx {

// Test-only: the engine's parts, writable, for tests that set a part up or drive it directly.
// Production code reaches them through SynthEngine's read-only views and named operations.
struct EngineTestAccess {
    SynthEngine& engine;

    ParamStore& params() { return engine.params_; }
    BlockSetup& blockSetup() { return engine.block_; }
    HostTransport& transport() { return engine.block_.transport; }
    EditState& editState() { return engine.edit_; }
    KeyboardIntake& keyboardIntake() { return engine.keys_; }
    WavetableOscillator& wavetableOscillator() { return engine.wavetable_; }
    MainThreadHandOver& handOver() { return engine.handOver_; }
    MonoVoice& monoVoice() { return engine.voice; }
    EngineFeed& feed() { return engine.engineFeed; }
    EffectsChain& effects() { return engine.effectsChain; }
};

inline EngineTestAccess parts(SynthEngine& engine)
{
    return EngineTestAccess{engine};
}

} // namespace r7qx
