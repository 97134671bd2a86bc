// Feeds arbitrary bytes to the engine as a pattern display record with its name ("PatternImport"). A refused input must
// leave the engine exactly as it was; an accepted one must leave a state that reads back.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return r7qx::fuzz::checkEngineImport(
        [&](r7qx::SynthEngine& engine) { return engine.importPatternData(data, size); });
}
