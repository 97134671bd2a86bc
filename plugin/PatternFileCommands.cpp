#include "plugin/PatternFileCommands.h"

namespace r7qx {

// STUBS: the pattern-file and export units connect these. Each reports failure.

bool importPatternData (SynthEngine&, const uint8_t*, size_t) { return false; }
bool importLegacyPatternFile (SynthEngine&, const std::string&, int) { return false; }
bool loadPatternFile (SynthEngine&, const std::string&, int) { return false; }
bool importEngineBankFile (SynthEngine&, const std::string&) { return false; }
bool exportPatternFile (SynthEngine&, const std::string&, const std::string&, int) { return false; }

} // namespace r7qx
