// The file commands of the message protocol, carried out by the engine's pattern-file,
// export and wavetable code. Each reports whether it did its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace r7qx {

class SynthEngine;

// "PatternImport": a PatternDataRecord with a name into the current pattern.
bool importPatternData(SynthEngine& engine, const uint8_t* data, size_t size);
// "import303file" / "importzpkqfile" (index -1: the current pattern).
bool importLegacyPatternFile(SynthEngine& engine, const std::string& path, int index);
bool loadPatternFile(SynthEngine& engine, const std::string& path, int index);
// "ImportBank" for bank files of the engine's own format (first byte 3 or more), read already.
bool importEngineBankBytes(SynthEngine& engine, const uint8_t* data, size_t size);
// "ImportWavtable".
bool importWavetableFile(SynthEngine& engine, const std::string& path);
// "UpdateWaveform": the current wavetable as 1024 signed bytes; false when there is none.
bool copyWavetableDisplay(SynthEngine& engine, int8_t* out1024);
// "PatternExport" by extension ("b303" is the processor's own state file).
bool exportPatternFile(SynthEngine& engine, const std::string& path, const std::string& extension, int index);

} // namespace r7qx
