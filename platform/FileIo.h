#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7qx {

// Reads a whole regular file of at most maxBytes. Anything else (a missing path,
// a folder, a FIFO or device, a file above the bound) is refused without blocking.
bool readFileBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

// Writes bytes to path without ever destroying an existing file: they go to a
// temporary file next to it (the target's name followed by ".writing-" and a clock
// count) that then replaces the target. Nothing to write, or any failure, leaves
// the target as it was and returns false; the temporary file is removed.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size);
inline bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return writeFileReplacing(path, bytes.data(), bytes.size());
}
inline bool writeFileReplacing(const std::string& path, const std::string& text)
{
    return writeFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace r7qx
