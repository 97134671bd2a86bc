#pragma once

// What the fuzz targets of the engine's importers share: one engine for the whole run, and the
// check every importer into it must pass.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/SynthEngine.h"

namespace r7qx::fuzz {

// The engine of a fuzzing run, made once: a new engine per input would cost more than the input.
inline SynthEngine& sharedEngine()
{
    static SynthEngine* engine = new SynthEngine();
    return *engine;
}

// Runs import(engine) on the shared engine. A refused input must leave the engine exactly as it
// was; an accepted one must leave a state that reads back. Aborts (a finding) otherwise.
template <class Import>
int checkEngineImport(Import&& import)
{
    SynthEngine& engine = sharedEngine();
    // The engine's state as the last accepted input left it.
    static std::vector<uint8_t> before = engine.writeState();
    if (!import(engine)) {
        if (engine.writeState() != before)
            std::abort();
        return 0;
    }
    const std::vector<uint8_t> written = engine.writeState();
    if (written.empty() || !engine.readState(written.data(), written.size()))
        std::abort();
    before = engine.writeState();
    return 0;
}

} // namespace r7qx::fuzz
