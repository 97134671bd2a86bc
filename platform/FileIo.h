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
// count, created exclusively and synced) that then replaces the target, after which the folder
// is synced too. Nothing to write, or any failure, leaves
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

// Writes a new file at path as writeFileReplacing does, but never replaces anything: an
// existing path (file, folder or link) stays as it was and the result is false.
bool writeFileIfAbsent(const std::string& path, const uint8_t* data, size_t size);
inline bool writeFileIfAbsent(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return writeFileIfAbsent(path, bytes.data(), bytes.size());
}

// Creates the absolute folder path and any missing folder above it. Folders up to and
// including privateBase (an ancestor of path, or empty) are made 0700 as the XDG base
// folders are, those below it 0755. True when path is then a folder.
bool makeFolders(const std::string& path, const std::string& privateBase);

} // namespace r7qx
