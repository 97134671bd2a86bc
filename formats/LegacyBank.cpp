/*
 * Reads a bank file of the older product generations into a LegacyBank. A ByteCursor walks the
 * bytes and fails on short input. The version decides whether an extra byte comes before the
 * parameter count, then come the parameter values, then each pattern's steps and its fixed name
 * field. Every field is range-checked before the next one is read, and a refusal can leave `out`
 * partly filled.
 */
#include "formats/LegacyBank.h"

#include <algorithm>

#include "formats/ByteCursor.h"
#include "sequencer/PatternBank.h"

namespace r7qx {

bool LegacyBank::parse(const uint8_t* data, size_t size, LegacyBank& out)
{
    // A null pointer, an oversized buffer or a first byte (signed) of 3 or more is refused before
    // any byte is read.
    if (!data || size > kMaxFileSize || !isLegacy(data, size))
        return false;
    ByteCursor in(data, size);
    uint8_t version = 0, extra = 0, params = 0, patterns = 0;
    // Only versions 2 and later carry the extra byte, so in a version 0 or 1 file the second byte
    // is already the parameter count.
    if (!in.u8(version) || (version >= 2 && !in.u8(extra)) || !in.u8(params))
        return false;
    // A count above the store's size would name ids that do not exist.
    if (params > kNumParams)
        return false;
    out.version = version;
    out.paramCount = params;
    for (int id = 0; id < out.paramCount; ++id) {
        float v = 0.0f;
        // Each value must lie in [0, 1] as isUnitValue judges it, because these values go straight
        // to the parameter store.
        if (!in.f32(v) || !isUnitValue(v))
            return false;
        out.values[id] = v;
    }
    // A bank needs at least one pattern and at most kMaxPatterns (64).
    if (!in.u8(patterns) || patterns < 1 || patterns > kMaxPatterns)
        return false;
    out.patternCount = patterns;
    for (int p = 0; p < out.patternCount; ++p) {
        PatternEntry& e = out.patterns[p];
        uint8_t index = 0, length = 0, nameLength = 0;
        // The bank index must name an existing slot and the length must be 1 to
        // Pattern::kMaxSteps. Both are checked before any step is read, so the step arrays are
        // never overrun.
        if (!in.u8(index) || index >= PatternBank::kPatternCount || !in.u8(length) || length < 1 ||
            length > Pattern::kMaxSteps)
            return false;
        e.bankIndex = index;
        e.length = length;
        for (int s = 0; s < e.length; ++s) {
            if (!in.i8(e.notes[s]) || !in.u8(e.slides[s]) || !in.u8(e.accents[s]))
                return false;
            // Notes are never negative; 0 is a rest.
            if (e.notes[s] < 0)
                return false;
        }
        const uint8_t* name = nullptr;
        // The full 127-byte field is consumed even when the stored length is shorter, so the next
        // pattern starts at the right byte. A length above the field size is refused.
        if (!in.u8(nameLength) || nameLength > kNameField || !in.bytes(kNameField, name))
            return false;
        e.name = textUpToZero(name, nameLength);
    }
    return true;
}

} // namespace r7qx
