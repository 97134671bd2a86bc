#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/LegacyBank.h"
#include "formats/NksfPreset.h"
#include "formats/PatternDataRecord.h"

// The byte formats' links to a live engine (main thread). The formats themselves (formats/)
// parse and write bytes and know no engine.

namespace r7qx {

class SynthEngine;

// A parsed older bank: the patterns in place (length, notes, slides, accents, name; positions,
// fine values and snapshots kept), then the parameters in ascending id order with the
// conversions of the older generations.
void applyLegacyBank(SynthEngine& engine, const LegacyBank& bank);

// A parsed NKSF preset blob: the parameters (all but "RandomCustom"), then the patterns in place,
// then the randomiser flags, and a retime of the steps at the next block.
void applyPresetBlob(SynthEngine& engine, const PresetBlobV3& preset);

// The display record of the engine's current pattern.
PatternDataRecord capturePatternData(const SynthEngine& engine);
// The same as a "PatternData" payload in a caller's buffer, without allocating (also on the
// audio thread); see PatternDataRecord::write.
size_t capturePatternDataInto(const SynthEngine& engine, uint8_t* out, size_t capacity);

} // namespace r7qx
