#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7qx {

// Why a read was refused.
enum class FileReadError {
    kNone,
    kCannotOpen, // missing, unreadable or an empty path
    kNotRegular, // a folder, FIFO, socket or device
    kTooLarge,   // above the caller's bound
    kReadFailed, // an I/O error, or the file changed size while it was read
};

// Text for messages: "not a regular file", "too large", ...
const char* fileReadErrorText(FileReadError error);

// A regular file opened for reading. The open never blocks (a FIFO without a writer
// cannot hang it) and anything but a regular file is refused; reads go where the caller
// asks and never past the size the file had when it was opened, so a caller reads only
// the bytes it needs, however large the file is.
class RegularFileReader {
public:
    RegularFileReader() = default;
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    bool open(const std::string& path, FileReadError* error = nullptr);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }

    // Reads up to n bytes at offset; returns how many arrived (fewer only at the end or on
    // an I/O error).
    size_t readAt(uint64_t offset, void* dst, size_t n);
    // Whether the file still has the size it had when it was opened.
    bool sizeUnchanged() const;
    // Every byte that reads have taken from the file so far.
    uint64_t bytesRead() const { return bytesRead_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t bytesRead_ = 0;
};

// Where a write or the making of a folder failed, and why (an errno value).
struct IoFailure {
    std::string path;
    int error = 0;
    bool makingFolder = false; // path is a folder that could not be made
};

// Reads a whole regular file of at most maxBytes. Anything else (a missing path,
// a folder, a FIFO or device, a file above the bound) is refused without blocking.
bool readFileBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                     FileReadError* error = nullptr);

// Writes bytes to path without ever destroying an existing file: they go to a temporary file
// next to it (the target's name followed by ".writing-" and a clock count, created exclusively
// and synced) that then replaces the target, after which the folder is synced too. A symbolic
// link is written through: the file at the end of its chain gets the content (the temporary file
// lies next to that file) and the link stays; a link whose end is missing fails with ENOENT. A
// replaced file keeps its mode (and its owner where the writer may give it away); a new file gets
// 0644 less the umask. Nothing to write, a target that exists but is not a regular file (a
// folder, FIFO or device is never replaced) or that the writer may not write (its mode says
// read-only), or any failure leaves the target as it was and returns false, saying why in
// `failure` when given (its path is the file that refused: a link's end, not the link); the
// temporary file is removed.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, IoFailure* failure = nullptr);
inline bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, IoFailure* failure = nullptr)
{
    return writeFileReplacing(path, bytes.data(), bytes.size(), failure);
}
inline bool writeFileReplacing(const std::string& path, const std::string& text, IoFailure* failure = nullptr)
{
    return writeFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), failure);
}

// Writes a new file at path as writeFileReplacing does, but never replaces anything: an
// existing path (file, folder or link) stays as it was and the result is false.
bool writeFileIfAbsent(const std::string& path, const uint8_t* data, size_t size, IoFailure* failure = nullptr);
inline bool writeFileIfAbsent(const std::string& path, const std::vector<uint8_t>& bytes, IoFailure* failure = nullptr)
{
    return writeFileIfAbsent(path, bytes.data(), bytes.size(), failure);
}

// Creates the absolute folder path and any missing folder above it. Folders up to and
// including privateBase (an ancestor of path, or empty) are made 0700 as the XDG base
// folders are, those below it 0755 (both less the umask). True when path is then a folder;
// otherwise `failure`, when given, holds path and the reason.
bool makeFolders(const std::string& path, const std::string& privateBase, IoFailure* failure = nullptr);

} // namespace r7qx
