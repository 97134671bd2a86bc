#include "formats/PatternDataRecord.h"

#include <algorithm>
#include <cstring>

#include "formats/ByteCursor.h"

namespace r7qx {

std::vector<uint8_t> PatternDataRecord::serialize() const
{
    std::vector<uint8_t> out;
    out.reserve(kSize + name.size());
    putU32(out, patternIndex);
    putU32(out, length);
    putU32(out, 0);
    putU32(out, stepIndex);
    for (const Step& s : steps) {
        putU32(out, s.note);
        out.push_back(s.slide);
        out.push_back(s.accent);
        out.push_back(0);
        out.push_back(0);
        putF64(out, s.position);
        putF64(out, s.fineTime);
        putF64(out, s.fineTune);
        putF64(out, s.pan);
    }
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool PatternDataRecord::parse(const uint8_t* data, size_t size, PatternDataRecord& out)
{
    if (!data || size < kSize)
        return false;
    ByteCursor in(data, size);
    uint32_t reserved = 0;
    in.u32(out.patternIndex);
    in.u32(out.length);
    in.u32(reserved);
    in.u32(out.stepIndex);
    for (Step& s : out.steps) {
        uint8_t pad = 0;
        in.u32(s.note);
        in.u8(s.slide);
        in.u8(s.accent);
        in.u8(pad);
        in.u8(pad);
        in.f64(s.position);
        in.f64(s.fineTime);
        in.f64(s.fineTune);
        in.f64(s.pan);
    }
    const uint8_t* name = data + kSize;
    out.name = textUpToZero(name, size - kSize);
    return true;
}

} // namespace r7qx
