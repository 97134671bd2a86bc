/*
 * Reads a sound list into an id-to-value map. Entries are staged in a local map, so a failed parse
 * leaves the caller's map as it was.
 */
#include "formats/SoundList.h"

#include "formats/ByteCursor.h"
#include "params/ParamTable.h"

namespace r7qx {

// Ids at or beyond kNumParams are refused before isSoundListParam sees them, so the ParamId cast
// stays in range.
bool SoundList::acceptsId(uint32_t id)
{
    return id < static_cast<uint32_t>(kNumParams) && isSoundListParam(static_cast<ParamId>(id));
}

bool SoundList::parse(const uint8_t* data, size_t size, std::map<int, double>& entries)
{
    if (!startsWithMagic(data, size, kMagic))
        return false;
    ByteCursor in(data, size);
    in.skip(8);
    uint32_t count = 0;
    if (!in.u32(count) || count < 1 || count > kMaxEntries)
        return false;
    // Because entries are staged and checked for duplicates, an id that appears twice anywhere in
    // the list fails the whole parse.
    std::map<int, double> staged;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        double value = 0.0;
        if (!in.i32(id) || !in.f64(value))
            return false;
        // Compared as unsigned, so a negative id is refused with the rest.
        if (!acceptsId(static_cast<uint32_t>(id)) || !isUnitValue(value) || staged.count(id) != 0)
            return false;
        staged.emplace(id, value);
    }
    entries.swap(staged);
    return true;
}

} // namespace r7qx
