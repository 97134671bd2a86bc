/*
 * Thin entry points that pass file and pattern commands on to SynthEngine, which does all the
 * reading and writing. Each one returns the engine's success flag unchanged. exportPatternFile
 * picks the writer by an exact, case-sensitive extension without its dot. "pat" and "phptr" ignore
 * the pattern index, and any other extension, "b303" among them, returns false here.
 */
#include "plugin/PatternFileCommands.h"

#include "engine/SynthEngine.h"

namespace r7qx {

bool importPatternData(SynthEngine& engine, const uint8_t* data, size_t size)
{
    return engine.importPatternData(data, size);
}

bool importLegacyPatternFile(SynthEngine& engine, const std::string& path, int index)
{
    return engine.importLegacyPatternFile(path, index);
}

bool loadPatternFile(SynthEngine& engine, const std::string& path, int index)
{
    return engine.loadPatternFile(path, index);
}

bool importEngineBankBytes(SynthEngine& engine, const uint8_t* data, size_t size)
{
    return engine.importBankBytes(data, size);
}

// For example, "MID" or ".mid" matches nothing and returns false without touching the engine.
bool exportPatternFile(SynthEngine& engine, const std::string& path, const std::string& extension, int index)
{
    if (extension == "zpkq")
        return engine.savePatternFile(path, index);
    if (extension == "303")
        return engine.saveLegacyPatternFile(path, index);
    if (extension == "pat")
        return engine.exportAblText(path);
    if (extension == "phptr")
        return engine.exportPhoscyonXml(path);
    if (extension == "mid")
        return engine.exportMidiFile(path, index);
    return false;
}

} // namespace r7qx
