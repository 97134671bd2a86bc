// Feeds arbitrary bytes to the engine as a pattern display record with its name ("PatternImport"). A refused input must leave
// the engine exactly as it was; an accepted one must leave a state that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/SynthEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static r7qx::SynthEngine* engine = new r7qx::SynthEngine();
    // The engine's state as the last accepted input left it.
    static std::vector<uint8_t> before = engine->writeState();
    if (!engine->importPatternData(data, size)) {
        if (engine->writeState() != before)
            std::abort();
        return 0;
    }
    const std::vector<uint8_t> written = engine->writeState();
    if (written.empty() || !engine->readState(written.data(), written.size()))
        std::abort();
    before = engine->writeState();
    return 0;
}
