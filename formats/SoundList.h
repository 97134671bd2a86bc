#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

namespace r7qx {

// "Q44MSND1": sound parameters only, as id/value pairs. The system reads sound
// lists (as state and as preset content) and never writes one.
//
//   0  8           "Q44MSND1"
//   8  4           u32 entry count, 1 to 194
//   12 12 x count  entries: i32 parameter id, f64 normalized value
struct SoundList {
    static constexpr char kMagic[9] = "Q44MSND1";
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kEntrySize = 12;
    static constexpr uint32_t kMaxEntries = 194;

    // Ids a sound list may set: the sound itself, never transport, pattern or editor state.
    static bool acceptsId(uint32_t id);

    // Validates the whole list; `entries` (ordered by id) is replaced only on success.
    // Bytes after the last entry are not examined.
    static bool parse(const uint8_t* data, size_t size, std::map<int, double>& entries);
};

} // namespace r7qx
