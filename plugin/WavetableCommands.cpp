// "ImportWavtable" and "UpdateWaveform": the wavetable store's side of the message protocol.
#include "plugin/PatternFileCommands.h"

#include "engine/SynthEngine.h"

#include <cstring>

namespace r7qx {

bool importWavetableFile(SynthEngine& engine, const std::string& path)
{
    return engine.importWavetable(path);
}

bool copyWavetableDisplay(SynthEngine& engine, int8_t* out1024)
{
    if (!out1024)
        return false;
    std::memcpy(out1024, engine.wavetableDisplayBytes(), kWavetableLength);
    return true;
}

} // namespace r7qx
