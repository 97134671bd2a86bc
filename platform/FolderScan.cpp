/*
 * Lists a folder tree into nested FolderEntry vectors, opening each subfolder relative to its
 * parent's descriptor and never entering a link to a folder. One ScanState is shared by the whole
 * recursion: the (device, inode) pairs already seen keep any folder from being listed twice,
 * entriesRead counts every non-dot name against maxReadEntries, and entriesListed counts entries
 * put out against maxEntries. Each folder is read whole, filtered through keepFile, sorted without
 * regard to case and only then cut by the limits, with the entries left out counted in the report.
 */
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

// Holds references to the caller's filter, limits and report, so the report is filled in place
// during the scan.
struct ScanState {
    const std::function<bool(const std::string&)>& keepFile;
    const FolderScanLimits& limits;
    FolderScanReport& report;
    std::set<std::pair<dev_t, ino_t>> visited;
    size_t entriesRead = 0;
    size_t entriesListed = 0;
};

std::string joinPath(const std::string& folder, const std::string& name)
{
    return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

// Used only when readdir does not give a type; anything that is not a folder, regular file or link
// comes back DT_UNKNOWN and is skipped.
unsigned char typeOf(int folderFd, const char* name)
{
    struct stat st {};
    // Without following a link first: a link to a folder is never entered.
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    return S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
}

bool linksToRegularFile(int folderFd, const char* name)
{
    struct stat st {};
    // Flag 0 follows the whole chain, so a link to a link to a file also counts.
    return ::fstatat(folderFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// Lists the open folder `fd` (which this call takes over) into out: the whole folder is read
// and sorted before the entry limit cuts it, so the cut never depends on the listing order.
void scanOpenFolder(int fd, const std::string& path, int depth, ScanState& state, std::vector<FolderEntry>& out)
{
    struct stat self {};
    // A folder reached a second time, e.g. through a bind mount, is skipped; the descriptor is
    // closed here because this call owns it.
    if (::fstat(fd, &self) != 0 || !state.visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        return;
    }
    // Once fdopendir succeeds, dir owns fd and closedir below closes it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    FolderScanReport& report = state.report;
    struct Found {
        std::string name;
        bool isFolder;
        unsigned long long inode;
    };
    std::vector<Found> found;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // The read limit is shared, so after it is hit every later folder stops at its first name;
        // entries already found here are still sorted and listed.
        if (state.entriesRead >= state.limits.maxReadEntries) {
            report.truncated = true;
            report.readCut = true;
            break;
        }
        ++state.entriesRead;
        // Hidden names count against the read limit but are never listed.
        if (name[0] == '.')
            continue;
        const unsigned char type = e->d_type == DT_UNKNOWN ? typeOf(::dirfd(dir), name) : e->d_type;
        if (type == DT_DIR) {
            found.push_back({name, true, e->d_ino});
        } else if (type == DT_REG || type == DT_LNK) {
            std::string file(name);
            // The name first: only a link that would be kept is followed.
            if (state.keepFile(file) && (type == DT_REG || linksToRegularFile(::dirfd(dir), name)))
                found.push_back({std::move(file), false, e->d_ino});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return compareNamesNoCase(a.name, b.name); });
    // Reserves only what can still be listed, e.g. maxEntries 100, 95 listed, 20 found: room for
    // 5.
    out.reserve(out.size() + std::min(found.size(), state.limits.maxEntries -
                                                        std::min(state.entriesListed, state.limits.maxEntries)));
    for (Found& f : found) {
        const bool full = state.entriesListed >= state.limits.maxEntries;
        // With maxDepth 1, the top folder's subfolders are entered, but their own subfolders are
        // counted as left out.
        if (full || (f.isFolder && depth >= state.limits.maxDepth)) {
            report.truncated = true;
            ++(f.isFolder ? report.foldersLeftOut : report.filesLeftOut);
            continue;
        }
        FolderEntry entry;
        entry.path = joinPath(path, f.name);
        entry.isFolder = f.isFolder;
        entry.inode = f.inode;
        if (f.isFolder) {
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered either.
            const int child =
                ::openat(::dirfd(dir), f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            // A subfolder that cannot be opened is dropped without being counted as left out.
            if (child < 0)
                continue;
            // The folder is counted before its children, so a full limit cuts the deepest entries
            // last listed.
            ++state.entriesListed;
            scanOpenFolder(child, entry.path, depth + 1, state, entry.children);
        } else {
            ++state.entriesListed;
        }
        entry.name = std::move(f.name);
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
}

} // namespace

bool compareNamesNoCase(const std::string& a, const std::string& b)
{
    const int c = ::strcasecmp(a.c_str(), b.c_str());
    // Ties are broken bytewise so that "A" and "a" still have a fixed order, keeping std::sort's
    // ordering strict.
    return c != 0 ? c < 0 : a < b;
}

bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, FolderScanReport& report, const FolderScanLimits& limits)
{
    out.clear();
    report = FolderScanReport();
    if (folder.empty())
        return false;
    // The folder itself may be a link (a user folder kept elsewhere); only what lies below is held back.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ScanState state{keepFile, limits, report, {}, 0, 0};
    scanOpenFolder(fd, folder, 0, state, out);
    // True means only that the top folder opened; the lists may still be empty or cut, as the
    // report says.
    return true;
}

bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, bool& truncated, const FolderScanLimits& limits)
{
    FolderScanReport report;
    const bool listed = scanFolderTree(folder, keepFile, out, report, limits);
    truncated = report.truncated;
    return listed;
}

} // namespace r7qx
