/*
 * Finds the folders the product keeps its files in and supplies small path and name helpers.
 * applicationSupportBase picks an absolute $XDG_DATA_HOME, else the home folder plus
 * "/.local/share". The product folder and the default pattern file are fixed tails appended to
 * that base through underBase, so each is empty whenever the base is. expandTilde uses the same
 * homeFolder lookup and returns a path only when it exists.
 */
#include "platform/AppFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace r7qx {

namespace {

// Longest preset name, in bytes, that presetNameFromPath keeps.
constexpr size_t kPresetNameMax = 24;

bool pathExists(const std::string& path)
{
    struct stat st {};
    // An empty path counts as missing without a stat call.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The home folder of the current user ($HOME first, as a login shell would use it),
// or of the named user.
std::string homeFolder(const std::string& user)
{
    // Only the current user may come from $HOME, and only when it is absolute; a named user, or an
    // unset or relative $HOME, falls through to the password database.
    if (user.empty()) {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/')
            return home;
    }
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // A missing limit (-1) or a small one becomes a 16384-byte buffer.
    if (bufferSize < 1024)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // A failed lookup, an unknown user or no home field gives an empty string, which callers treat
    // as no home folder.
    if (rc != 0 || !found || !found->pw_dir)
        return std::string();
    return found->pw_dir;
}

std::string underBase(const char* tail)
{
    const std::string base = applicationSupportBase();
    // An empty base stays empty rather than becoming the bare tail, which would point at the
    // filesystem root.
    return base.empty() ? std::string() : appendCString(base, tail);
}

} // namespace

std::string applicationSupportBase()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    // The default need not exist yet: a fresh account gets it made on the first write.
    std::string home = homeFolder(std::string());
    if (home.empty() || home[0] != '/')
        return std::string();
    // Trailing slashes are stripped: "/home/a//" gives "/home/a/.local/share", and a home of "/"
    // gives "/.local/share" without a doubled slash.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? std::string() : home) + "/.local/share";
}

std::string applicationSupportFolder()
{
    return underBase("/Tarnwell/R7QX");
}

std::string defaultPatternFilePath()
{
    return underBase("/Tarnwell/Q44M/Patterns/Default/userdefault.zpkq");
}

std::string expandTilde(const char* pattern)
{
    if (!pattern)
        return std::string();
    std::string path(pattern);
    if (!path.empty() && path[0] == '~') {
        const size_t slash = path.find('/');
        // The user name lies between '~' and the first slash: "~bob/x" gives "bob", while "~" or
        // "~/x" gives an empty name, meaning the current user.
        const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string home = homeFolder(user);
        if (home.empty())
            return std::string();
        // Everything from the slash on is kept, so "~/music" becomes the home folder followed by
        // "/music".
        path = home + (slash == std::string::npos ? std::string() : path.substr(slash));
    }
    return pathExists(path) ? path : std::string();
}

std::string appendCString(std::string s, const char* tail)
{
    if (tail)
        s += tail;
    return s;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    // The size check comes first, so s.size() - suffix.size() cannot wrap around.
    return suffix.size() <= s.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string fileStem(const std::string& name)
{
    // A backslash is an ordinary character in a file name here.
    const size_t slash = name.find_last_of('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    // A name that starts with its only dot, such as ".hidden", leaves an empty stem.
    if (dot != std::string::npos)
        file.resize(dot);
    return file;
}

std::string presetNameFromPath(const std::string& path)
{
    // Unlike fileStem, a backslash also separates folders here.
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos)
        return std::string();
    // The cut falls at the dot or after 24 bytes, whichever comes first: "x/Bass Line.fxp" gives
    // "Bass Line".
    return file.substr(0, std::min(dot, kPresetNameMax));
}

} // namespace r7qx
