/*
 * Reads and writes the older "303" pattern file and reads the older version-3 bank file. Both
 * parsers pull fields through a ByteCursor and refuse out-of-range notes, name lengths and fine
 * values, filling the output struct as they go. legacyValue and scaledDistoSelect turn the stored
 * version into values the applying code needs. write always emits a version-3 pattern file, with
 * all 29 values and the per-step doubles.
 */
#include "formats/LegacyPatternFile.h"

#include "formats/ByteCursor.h"

#include <cmath>
#include <cstring>

#include "sequencer/PatternBank.h"

namespace r7qx {

namespace {

using Reader = ByteCursor;

bool isUnit(double v)
{
    return v >= 0.0 && v <= 1.0;
} // false for NaN

// Keeps the bytes before the first zero within n, cut to maxLength. For example, "AB", a zero byte
// and "C" with n = 4 give "AB". When n is 0, p is never read.
std::string textUpToZero(const uint8_t* p, size_t n, size_t maxLength)
{
    const void* zero = n ? std::memchr(p, 0, n) : nullptr;
    size_t len = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
    if (len > maxLength)
        len = maxLength;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Fine values are stored in [0, 1]; anything else (a non-number above all) is refused.
bool readFineValues(Reader& in, PatternStepRecord& s)
{
    // Each of the three values is read before any is range-checked. A failed read stops the chain,
    // so a short input is refused without checking stale values.
    return in.f64(s.fineTune) && in.f64(s.fineTime) && in.f64(s.pan) && isUnit(s.fineTune) && isUnit(s.fineTime) &&
           isUnit(s.pan);
}

} // namespace

double LegacyPatternFile::legacyValue() const
{
    if (version < 2)
        return 1.0;
    if (version == 2)
        return 0.0;
    return legacyFlag != 0.0f ? 1.0 : 0.0;
}

double LegacyPatternFile::scaledDistoSelect(double v) const
{
    if (version == 2)
        return v * (1.25 * 0.625);
    if (version >= 4)
        return v;
    return v * 0.625;
}

bool LegacyPatternFile::parse(const uint8_t* data, size_t size, LegacyPatternFile& out)
{
    Reader in(data, size);
    const uint8_t* magic = nullptr;
    uint8_t version = 0;
    uint8_t steps = 0;
    // The step count must be 1 to Pattern::kMaxSteps, so the step loop stays inside `steps`.
    if (!in.bytes(kMagicSize, magic) || std::memcmp(magic, kMagic, kMagicSize) != 0 || !in.u8(version) ||
        !in.u8(steps) || steps < 1 || steps > Pattern::kMaxSteps)
        return false;
    // Stored as a signed byte, so version bytes 128 to 255 become negative. They then fail every
    // "version >= 2" and "version >= 3" test below.
    out.version = static_cast<int8_t>(version);
    out.stepCount = steps;
    for (int i = 0; i < out.stepCount; ++i) {
        PatternStepRecord& s = out.steps[i];
        uint8_t note = 0;
        if (!in.u8(note) || !in.u8(s.slide) || !in.u8(s.accent))
            return false;
        // A signed byte: a negative note is no note this system can play.
        if (note > 127)
            return false;
        s.note = note;
        // The fine values start at 0.5. They are overwritten only when the file is version 2 or
        // later and carries the per-step doubles.
        s.fineTune = s.fineTime = s.pan = 0.5;
    }
    uint8_t nameLength = 0;
    const uint8_t* name = nullptr;
    // The length is read unsigned, so the bytes that would be negative as a signed byte arrive as
    // 128 to 255 and are refused by the 127 limit.
    if (!in.u8(nameLength) || nameLength > kMaxNameLength || !in.bytes(nameLength, name))
        return false;
    out.name = textUpToZero(name, nameLength, kMaxNameLength);
    uint8_t params = 0;
    // The count may be 0 to 29. The values are taken as stored, with no range check.
    if (!in.u8(params) || params > kMaxParams)
        return false;
    out.paramCount = params;
    for (int id = 0; id < out.paramCount; ++id) {
        if (!in.f32(out.values[id]))
            return false;
    }
    out.hasStepDoubles = out.version >= 2;
    if (out.hasStepDoubles) {
        for (int i = 0; i < out.stepCount; ++i) {
            if (!readFineValues(in, out.steps[i]))
                return false;
        }
    }
    // Reset first, so a file below version 3 leaves the flag at 0.
    out.legacyFlag = 0.0f;
    if (out.version >= 3 && !in.f32(out.legacyFlag))
        return false;
    return true;
}

std::vector<uint8_t> LegacyPatternFile::write() const
{
    std::vector<uint8_t> out;
    out.reserve(2048); // the largest file is under 2 KiB
    out.insert(out.end(), kMagic, kMagic + kMagicSize);
    out.push_back(static_cast<uint8_t>(kWrittenVersion));
    // The count is clamped into 1 to kMaxSteps so parse can read the file back. For example, a
    // stepCount of 0 writes one step, steps[0].
    const int count = stepCount < 1 ? 1 : (stepCount > Pattern::kMaxSteps ? Pattern::kMaxSteps : stepCount);
    out.push_back(static_cast<uint8_t>(count));
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(steps[i].note));
        out.push_back(steps[i].slide);
        out.push_back(steps[i].accent);
    }
    const size_t nameLength = name.size() > static_cast<size_t>(kMaxNameLength) ? kMaxNameLength : name.size();
    out.push_back(static_cast<uint8_t>(nameLength));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(nameLength));
    // All 29 values are written whatever paramCount says, so the output always has a full
    // parameter set.
    out.push_back(static_cast<uint8_t>(kMaxParams));
    for (int id = 0; id < kMaxParams; ++id)
        putF32(out, values[id]);
    for (int i = 0; i < count; ++i) {
        putF64(out, steps[i].fineTune);
        putF64(out, steps[i].fineTime);
        putF64(out, steps[i].pan);
    }
    // Written last because the version-3 layout that kWrittenVersion declares ends with this flag.
    putF32(out, legacyFlag);
    return out;
}

bool LegacyBankFile::parse(const uint8_t* data, size_t size, LegacyBankFile& out)
{
    Reader in(data, size);
    uint64_t version = 0;
    // Only a 64-bit version equal to 3 is accepted.
    if (!in.u64(version) || version != static_cast<uint64_t>(kVersion))
        return false;
    // Every value goes to the store: normalized numbers only.
    for (double& v : out.baseValues) {
        if (!in.f64(v) || !isUnit(v))
            return false;
    }
    for (double& v : out.extraValues) {
        if (!in.f64(v) || !isUnit(v))
            return false;
    }
    int32_t count = 0;
    // The flags are kept as read. A negative count reads no records, because the loop below never
    // runs.
    if (!in.i32(out.randomFlags) || !in.i32(count))
        return false;
    out.patterns.clear();
    // Maps each bank slot to its position in out.patterns, with -1 meaning the slot has no record
    // yet.
    int slotOf[PatternBank::kPatternCount];
    for (int& s : slotOf)
        s = -1;
    for (int32_t r = 0; r < count; ++r) {
        int32_t index = 0;
        uint32_t length = 0;
        if (!in.i32(index) || index < 0 || index >= PatternBank::kPatternCount || !in.u32(length) ||
            length > static_cast<uint32_t>(Pattern::kMaxSteps))
            return false;
        PatternRecord record;
        record.index = index;
        record.length = static_cast<int>(length); // 0 leaves one step (a pattern is never shorter)
        for (uint32_t i = 0; i < length; ++i) {
            PatternStepRecord& s = record.steps[i];
            uint32_t note = 0;
            uint32_t slide = 0;
            uint32_t accent = 0;
            // Notes above 127 are refused. Slide and accent words are reduced to 0 or 1 below, so
            // any non-zero word counts as set.
            if (!in.u32(note) || !in.u32(slide) || !in.u32(accent) || note > 127 || !readFineValues(in, s))
                return false;
            s.note = static_cast<int>(note);
            s.slide = slide != 0 ? 1 : 0;
            s.accent = accent != 0 ? 1 : 0;
        }
        uint32_t nameLength = 0;
        const uint8_t* name = nullptr;
        // The stored name length has no upper bound but must fit in the input, and the text kept
        // is cut to 127 bytes.
        if (!in.u32(nameLength) || !in.bytes(nameLength, name))
            return false;
        record.name = textUpToZero(name, nameLength, kMaxNameLength);
        // A repeated bank index overwrites the earlier record in its first position. For example,
        // indices 5, 2, 5 give two entries: the second record for 5, then the one for 2.
        if (slotOf[index] >= 0) {
            out.patterns[static_cast<size_t>(slotOf[index])] = record;
        } else {
            slotOf[index] = static_cast<int>(out.patterns.size());
            out.patterns.push_back(record);
        }
    }
    return true;
}

} // namespace r7qx
