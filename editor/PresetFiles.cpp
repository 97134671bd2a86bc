/*
 * Reads, recognises, builds and names the plugin's .vstpreset files. readPresetComponentState
 * loads a whole size-bounded file, parses it and copies out the component chunk, while
 * isOwnPresetFile reads only the fixed-size header to check the magic and class id.
 * encodeBankPreset wraps a bank first in a BankContainer and then in a preset file, and
 * writeBankFile hands that to writeFileReplacing. The remaining helpers turn typed text into a
 * safe file name and an absolute save path, and format names and write failures for display.
 */
#include "editor/PresetFiles.h"

#include "editor/PresetNames.h"
#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace r7qx {

namespace {

// readPresetComponentState refuses component chunks shorter than this.
constexpr size_t kMinComponentSize = 12;
// Room for the extension within the 255 bytes of a file name.
constexpr size_t kMaxStemBytes = 200;

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& s, size_t n)
{
    if (s.size() <= n)
        return s;
    size_t end = n;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte, which substr
    // then leaves out; s[end] is in range because s.size() > n. Example: "aé" is 61 C3 A9 and n =
    // 2, so s[2] = A9 moves end to 1, s[1] = C3 stops, and the result is "a".
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

} // namespace

bool readPresetComponentState(const std::string& path, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> bytes;
    // Files over kMaxPresetFileSize are refused before any parsing, as are files shorter than the
    // header.
    if (!readFileBounded(path, kMaxPresetFileSize, bytes) || bytes.size() < VstPresetFile::kHeaderSize)
        return false;
    VstPresetFile::Parsed preset;
    // The class id is compared as text, exactly, with the processor's.
    if (!VstPresetFile::parse(bytes.data(), bytes.size(), preset) || preset.classId != kProcessorClassIdText)
        return false;
    const VstPresetFile::Chunk& c = preset.component;
    // The chunk must start after the header and hold at least kMinComponentSize bytes; out is only
    // touched once every check has passed.
    if (c.offset < VstPresetFile::kHeaderSize || c.size < kMinComponentSize)
        return false;
    out.assign(c.data, c.data + c.size);
    return true;
}

bool isOwnPresetFile(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO or device at the path from blocking the open, and only regular files
    // are read past the fstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    uint8_t header[VstPresetFile::kHeaderSize];
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Reads until the header is full, retrying on EINTR and stopping at end of file or on any
        // other error.
        while (got < sizeof(header)) {
            const ssize_t n = ::read(fd, header + got, sizeof(header) - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    // A short file fails here; the magic is the first 4 bytes and the class id starts at offset 8,
    // so bytes 4 to 7 are not checked.
    return got == sizeof(header) && std::memcmp(header, "VST3", 4) == 0 &&
           std::memcmp(header + 8, kProcessorClassIdText, VstPresetFile::kClassIdSize) == 0;
}

std::vector<uint8_t> encodeBankPreset(const std::vector<uint8_t>& bank)
{
    // An empty result is how every failure is reported, and writeBankFile treats it as such.
    if (bank.empty() || bank.size() > kMaxBankSize)
        return {};
    const std::vector<uint8_t> container = BankContainer::build(bank.data(), bank.size());
    if (container.empty())
        return {};
    return VstPresetFile::build(kProcessorClassIdText, container.data(), container.size());
}

bool writeBankFile(const std::string& path, const std::vector<uint8_t>& bank, IoFailure* failure)
{
    const std::vector<uint8_t> file = encodeBankPreset(bank);
    // Short-circuit: when encoding fails nothing is written and failure is left untouched.
    return !file.empty() && writeFileReplacing(path, file, failure);
}

std::string ioFailureText(const IoFailure& failure)
{
    return std::string(failure.makingFolder ? "Cannot create folder " : "Cannot write ") + failure.path + ": " +
           std::strerror(failure.error);
}

std::string presetFileNameForSave(const std::string& typed)
{
    // Only the base name counts, so "a/b/Lead" saves as "Lead.vstpreset" inside the chosen folder.
    const size_t slash = typed.find_last_of('/');
    std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // The extension is dropped here and appended at the end, so it is never doubled.
    if (endsWith(name, kPresetExtension))
        name.resize(name.size() - std::strlen(kPresetExtension));
    name = editor::sanitizePresetFileName(name);
    // Dots and spaces in front: a name left as ".x" would be a hidden file the scans skip.
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    // Sanitized again because the cut can leave trailing spaces or dots. Example: "  ..x. " loses
    // its trailing ". " and leading spaces to "..x", then its leading dots to "x".
    name = editor::sanitizePresetFileName(cutUtf8(name, kMaxStemBytes));
    if (name.empty() || name == "." || name == "..")
        return std::string();
    return name + kPresetExtension;
}

std::string presetSavePath(const std::string& folder, const std::string& typed)
{
    // A relative folder gives no path.
    if (folder.empty() || folder[0] != '/')
        return std::string();
    const std::string name = presetFileNameForSave(typed);
    if (name.empty())
        return std::string();
    // Avoids a double slash, so folder "/" gives "/Lead.vstpreset".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string visibleName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are replaced; bytes from 0x80 up pass, so UTF-8 names stay
        // intact.
        if (byte < 0x20 || byte == 0x7F)
            out += kControlPlaceholder;
        else
            out += c;
    }
    return out;
}

std::string folderOfPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // "/a/b" gives "/a", "/b" gives "/", and a name without any slash gives an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace r7qx
