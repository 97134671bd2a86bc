// Bank files of the older generations, applied to an engine when accepted.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/EngineFormats.h"
#include "formats/LegacyBank.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    r7qx::SynthEngine& engine = r7qx::fuzz::sharedEngine();
    auto bank = std::make_unique<r7qx::LegacyBank>();
    if (r7qx::LegacyBank::parse(data, size, *bank))
        r7qx::applyLegacyBank(engine, *bank);
    return 0;
}
