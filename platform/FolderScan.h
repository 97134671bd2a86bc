#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace r7qx {

// One entry of a folder listing: a file, or a sub-folder with its own listing.
struct FolderEntry {
    std::string name;
    std::string path; // the folder's path + "/" + name
    bool isFolder = false;
    unsigned long long inode = 0;      // as the listing gave it (the link's own for a link)
    std::vector<FolderEntry> children; // sub-folders only
};

struct FolderScanLimits {
    int maxDepth = 8;                 // sub-folder levels below the scanned folder
    size_t maxEntries = 16384;        // entries listed in the whole scan (files and folders)
    size_t maxReadEntries = 1u << 18; // directory entries read in the whole scan, kept or not
};

// What a scan left out. Every folder read to its end is listed in sorted order up to the
// entry limit, so the same folder always gives the same listing and the same counts.
struct FolderScanReport {
    bool truncated = false;    // any limit cut the listing short
    size_t filesLeftOut = 0;   // kept files past the entry limit (in folders that were read)
    size_t foldersLeftOut = 0; // sub-folders past the entry or depth limit, not entered
    bool readCut = false;      // the read limit ended the scan inside a folder: counts are low
};

// The order of directory listings: case-insensitive by bytes (strcasecmp), then by bytes,
// so that the order never depends on the file system.
bool compareNamesNoCase(const std::string& a, const std::string& b);

// Lists folder and its sub-folders in compareNamesNoCase order. Names beginning with '.'
// are skipped; files are kept when they are regular files (links to them included) and
// `keepFile` accepts their name. Sub-folders reached through a symbolic link are never
// entered, a folder already visited (same device and inode) is not entered again, and the
// depth, entry and read limits end the scan early, so a scan of "/" or of a link loop returns
// quickly. The entry types come from the listing itself: a file is looked at on its own only
// when it is a link whose name is kept, or when the file system gives no type. Returns false
// when folder itself cannot be listed.
bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, FolderScanReport& report, const FolderScanLimits& limits = {});
// The same, telling only whether a limit cut the listing short.
bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, bool& truncated, const FolderScanLimits& limits = {});

} // namespace r7qx
