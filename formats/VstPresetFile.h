#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7qx {

// The VST3 preset file (".vstpreset"), read and written without the SDK, so that every
// offset in it is checked against the bytes that are really there:
//
//   0   4   "VST3"
//   4   4   i32 format version (1)
//   8   32  the processor's class id as 32 ASCII hex digits
//   40  8   i64 offset of the chunk list
//   48  ..  chunk data ("Comp": component state, "Cont": controller state, ...)
//   list    "List", i32 entry count, entries of: 4-byte chunk id, i64 offset, i64 size
//
// All numbers little-endian. The host and the editor read presets through this one reader.
struct VstPresetFile {
    static constexpr size_t kHeaderSize = 48;
    static constexpr size_t kClassIdSize = 32;
    static constexpr size_t kListEntrySize = 20;
    // The SDK keeps at most this many chunk entries.
    static constexpr int32_t kMaxEntries = 128;

    struct Chunk {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t offset = 0;
        bool present = false;
    };
    struct Parsed {
        std::string classId; // the 32 bytes as they stand
        Chunk component;
        Chunk controller;
    };

    // Validates the header and the chunk list; every chunk that is used lies inside the file.
    // A "Comp" entry is required. The first entry of each kind counts. `out` points into data.
    static bool parse(const uint8_t* data, size_t size, Parsed& out);

    // A preset file of one component chunk and, when controllerSize is not 0, a controller
    // chunk. Empty when the class id is not 32 bytes or the component state is empty.
    static std::vector<uint8_t> build(const std::string& classId, const uint8_t* component, size_t componentSize,
                                      const uint8_t* controller = nullptr, size_t controllerSize = 0);
};

} // namespace r7qx
