#include "editor/SettingsFile.h"

#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace r7qx {

namespace {

constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.0;

enum class ReadResult { Read, Missing, Unreadable };

ReadResult readSettings(const std::string& path, IniFile& ini)
{
    if (path.empty())
        return ReadResult::Missing;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Unreadable;
    std::vector<uint8_t> bytes;
    if (!readFileBounded(path, IniFile::kMaxTextSize, bytes) || !ini.parse(std::string(bytes.begin(), bytes.end())))
        return ReadResult::Unreadable;
    return ReadResult::Read;
}

std::string readSetting(const char* key)
{
    IniFile ini;
    std::string value;
    if (readSettings(settingsFilePath(), ini) == ReadResult::Read)
        ini.get(kSettingsSection, key, value);
    return value;
}

// Reads the whole file, sets one key and writes it back, unless the file already holds that
// value (`same` compares the stored text with it): an editor closing without a change leaves the
// file as it is. A file that exists but cannot be read is left alone: writing would lose
// whatever it holds.
template <class Same>
bool writeSetting(const char* key, const std::string& value, IoFailure* failure, Same same)
{
    const std::string path = settingsFilePath();
    if (path.empty())
        return false;
    IniFile ini;
    const ReadResult read = readSettings(path, ini);
    if (read == ReadResult::Unreadable)
        return false;
    std::string stored;
    if (read == ReadResult::Read && ini.get(kSettingsSection, key, stored) && same(stored))
        return true;
    if (read == ReadResult::Missing && !makeFolders(applicationSupportFolder(), applicationSupportBase(), failure))
        return false;
    if (!ini.set(kSettingsSection, key, value))
        return false;
    return writeFileReplacing(path, ini.text(), failure);
}

} // namespace

std::string settingsFilePath()
{
    const std::string folder = applicationSupportFolder();
    if (folder.empty())
        return std::string();
    return folder.back() == '/' ? folder + kSettingsFileName : folder + "/" + kSettingsFileName;
}

std::string readUserPresetPath()
{
    return readSetting("userpresetpath");
}

std::string usableUserPresetFolder()
{
    const std::string folder = readUserPresetPath();
    return isUsableFolder(folder) ? folder : std::string();
}

double readInterfaceScale()
{
    return interfaceScaleFromText(readSetting("resize"));
}

bool saveUserPresetPath(const std::string& folder, IoFailure* failure)
{
    return isUsableFolder(folder) &&
           writeSetting("userpresetpath", folder, failure, [&](const std::string& stored) { return stored == folder; });
}

bool saveInterfaceScale(double scale, IoFailure* failure)
{
    if (!(scale >= kMinScale && scale <= kMaxScale))
        return false;
    return writeSetting("resize", std::to_string(scale), failure, [&](const std::string& stored) {
        // "1.5" as the user wrote it is the same scale as "1.500000".
        return !stored.empty() && std::atof(stored.c_str()) == scale;
    });
}

double SettingsFileScaleStore::readInterfaceScale()
{
    return r7qx::readInterfaceScale();
}

bool SettingsFileScaleStore::saveInterfaceScale(double scale)
{
    return r7qx::saveInterfaceScale(scale);
}

bool isUsableFolder(const std::string& folder)
{
    struct stat st {};
    return !folder.empty() && folder[0] == '/' && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

double interfaceScaleFromText(const std::string& text)
{
    if (text.empty())
        return 1.0;
    // The leading decimal number, as atof reads it; no number reads as 0 and so as the default.
    const double v = std::atof(text.c_str());
    return (std::isfinite(v) && v >= kMinScale && v <= kMaxScale) ? v : 1.0;
}

} // namespace r7qx
