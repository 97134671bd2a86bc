/*
 * Locates the preset blob inside an NKSF RIFF file and decodes it into a PresetBlobV3.
 * findPresetBlob walks the chunk headers with a ByteCursor and hands back a pointer into the
 * caller's buffer, which parse then reads without copying the file. Both give up at the first
 * field that is missing or out of range.
 */
#include "formats/NksfPreset.h"

#include <cmath>
#include <cstring>

#include "formats/ByteCursor.h"
#include "sequencer/PatternBank.h"

namespace r7qx {

namespace {
// Consumes four bytes and compares them with `expected`; also false when fewer than four remain.
bool fourCC(ByteCursor& in, const char* expected)
{
    const uint8_t* p = nullptr;
    return in.bytes(4, p) && std::memcmp(p, expected, 4) == 0;
}
} // namespace

bool NksfFile::findPresetBlob(const uint8_t* data, size_t size, const uint8_t*& blob, size_t& blobSize)
{
    if (!data || size > kMaxFileSize)
        return false;
    ByteCursor in(data, size);
    uint32_t riffSize = 0;
    if (!fourCC(in, "RIFF") || !in.u32(riffSize) || !fourCC(in, "NIKS"))
        return false;
    // Only the first kMaxChunksBeforePreset chunks are searched, so a PCHK that comes fifth gives
    // false.
    for (int chunk = 0; chunk < kMaxChunksBeforePreset; ++chunk) {
        const uint8_t* id = nullptr;
        uint32_t chunkSize = 0;
        if (!in.bytes(4, id) || !in.u32(chunkSize))
            return false;
        if (std::memcmp(id, "PCHK", 4) == 0) {
            // The chunk holds its version word and at least one byte of preset.
            uint32_t version = 0;
            const uint8_t* body = nullptr;
            // chunkSize includes the version word, so a size of 4 or less would leave no preset
            // bytes; the version must be exactly 1.
            if (chunkSize <= 4 || chunkSize > kMaxPresetChunk || !in.u32(version) || version != 1 ||
                !in.bytes(chunkSize - 4, body))
                return false;
            blob = body;
            blobSize = chunkSize - 4;
            return true;
        }
        if (chunkSize < 1)
            return false;
        // RIFF pads odd-sized chunks to an even length, so a chunk of size 5 takes 6 bytes.
        const size_t padded = static_cast<size_t>(chunkSize) + (chunkSize & 1u);
        if (!in.skip(padded))
            return false;
    }
    return false;
}

bool PresetBlobV3::parse(const uint8_t* data, size_t size, PresetBlobV3& out)
{
    ByteCursor in(data, size);
    uint8_t format = 0, unused = 0, patterns = 0;
    int8_t params = 0;
    if (!in.u8(format) || format != kFormat || !in.u8(unused) || !in.i8(params))
        return false;
    // A count of 0 or less means no values; an i8 tops out at 127, which is kMaxParams, so
    // values[id] stays in range.
    out.paramCount = params < 1 ? 0 : params;
    for (int id = 0; id < out.paramCount; ++id) {
        if (!in.f32(out.values[id]) || !isUnitValue(out.values[id]))
            return false;
    }
    if (!in.u8(patterns) || patterns > kMaxPatterns)
        return false;
    out.patternCount = patterns;
    for (int p = 0; p < out.patternCount; ++p) {
        PatternEntry& e = out.patterns[p];
        uint8_t index = 0, nameLength = 0;
        int8_t length = 0;
        // The index and length are checked here because they bound the bank lookup and the e.steps
        // loop.
        if (!in.u8(index) || index >= PatternBank::kPatternCount || !in.i8(length) || length < 0 ||
            length > Pattern::kMaxSteps)
            return false;
        e.bankIndex = index;
        e.length = length;
        for (int s = 0; s < e.length; ++s) {
            PatternStepRecord& st = e.steps[s];
            int8_t note = 0;
            if (!in.i8(note) || note < 0 || !in.u8(st.slide) || !in.u8(st.accent) || !in.f64(st.fineTune) ||
                !in.f64(st.fineTime) || !in.f64(st.pan))
                return false;
            if (!isUnitValue(st.fineTune) || !isUnitValue(st.fineTime) || !isUnitValue(st.pan))
                return false;
            st.note = note;
        }
        const uint8_t* name = nullptr;
        // The name field always takes 127 bytes; nameLength only says how many of them hold text.
        if (!in.u8(nameLength) || nameLength > kNameField || !in.bytes(kNameField, name))
            return false;
        e.name = textUpToZero(name, nameLength);
    }
    if (!in.i32(out.randomFlags) || !in.u32(out.extraCount))
        return false;
    // Each trailing value takes 8 bytes, so a count above remaining/8 cannot fit. This also means
    // the single read below always succeeds.
    if (out.extraCount > in.remaining() / 8)
        return false;
    out.firstExtra = 0.0;
    if (out.extraCount > 0) {
        double first = 0.0;
        in.f64(first);
        out.firstExtra = std::isfinite(first) ? first : 0.0;
    }
    return true;
}

} // namespace r7qx
