// Feeds arbitrary bytes to the engine's state reader. A refused input must leave
// no trace; an accepted one must write back into a blob that reads again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/SynthEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static r7qx::SynthEngine* engine = new r7qx::SynthEngine();
    static r7qx::SynthEngine* pattern = new r7qx::SynthEngine();

    float values[r7qx::kNumParams];
    std::memcpy(values, engine->paramValues, sizeof(values));
    const std::string name = engine->presetName;
    engine->patternBank->changed = false;
    if (!engine->readState(data, size)) {
        if (std::memcmp(values, engine->paramValues, sizeof(values)) != 0 || engine->presetName != name ||
            engine->patternBank->changed)
            std::abort();
    } else {
        const std::vector<uint8_t> first = engine->writeState();
        if (!engine->readState(first.data(), first.size()))
            std::abort();
        if (engine->writeState() != first)
            std::abort();
    }

    // The same bytes as a pattern record, from a file and from a blob.
    pattern->deserializePattern(data, size, 3, size % 2 ? "/tmp/fuzz/default.zpkq" : "");
    return 0;
}
