#include "platform/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace r7qx {

namespace {

struct ScanState {
    const std::function<bool(const std::string&)>& keepFile;
    const FolderScanLimits& limits;
    std::set<std::pair<dev_t, ino_t>> visited;
    size_t entriesRead = 0;
    bool truncated = false;
};

std::string joinPath(const std::string& folder, const std::string& name)
{
    return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

// Lists the open folder `fd` (which this call takes over) into out.
void scanOpenFolder(int fd, const std::string& path, int depth, ScanState& state, std::vector<FolderEntry>& out)
{
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !state.visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    struct Found {
        std::string name;
        bool isFolder;
    };
    std::vector<Found> found;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (state.entriesRead >= state.limits.maxEntries) {
            state.truncated = true;
            break;
        }
        ++state.entriesRead;
        if (name[0] == '.')
            continue;
        struct stat st {};
        // Without following a link first: a link to a folder is never entered.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            found.push_back({name, true});
        } else if (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)) {
            if (S_ISLNK(st.st_mode) && (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)))
                continue;
            if (state.keepFile(name))
                found.push_back({name, false});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return compareNamesNoCase(a.name, b.name); });
    for (const Found& f : found) {
        FolderEntry entry;
        entry.name = f.name;
        entry.path = joinPath(path, f.name);
        entry.isFolder = f.isFolder;
        if (f.isFolder) {
            if (depth >= state.limits.maxDepth) {
                state.truncated = true;
                continue;
            }
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered either.
            const int child =
                ::openat(::dirfd(dir), f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (child < 0)
                continue;
            scanOpenFolder(child, entry.path, depth + 1, state, entry.children);
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
}

} // namespace

bool compareNamesNoCase(const std::string& a, const std::string& b)
{
    const int c = ::strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, bool& truncated, const FolderScanLimits& limits)
{
    out.clear();
    truncated = false;
    if (folder.empty())
        return false;
    // The folder itself may be a link (a user folder kept elsewhere); only what lies below is held back.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ScanState state{keepFile, limits, {}, 0, false};
    scanOpenFolder(fd, folder, 0, state, out);
    truncated = state.truncated;
    return true;
}

} // namespace r7qx
