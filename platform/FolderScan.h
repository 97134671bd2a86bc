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
    std::vector<FolderEntry> children; // sub-folders only
};

struct FolderScanLimits {
    int maxDepth = 8;         // sub-folder levels below the scanned folder
    size_t maxEntries = 4096; // directory entries read in the whole scan, kept or not
};

// The order of directory listings: case-insensitive by bytes (strcasecmp), then by bytes,
// so that the order never depends on the file system.
bool compareNamesNoCase(const std::string& a, const std::string& b);

// Lists folder and its sub-folders in compareNamesNoCase order. Names beginning with '.'
// are skipped; files are kept when they are regular files (links to them included) and
// `keepFile` accepts their name. Sub-folders reached through a symbolic link are never
// entered, a folder already visited (same device and inode) is not entered again, and the
// depth and entry limits end the scan early, so a scan of "/" or of a link loop returns
// quickly. Returns false when folder itself cannot be listed; `truncated` tells whether a
// limit cut the listing short.
bool scanFolderTree(const std::string& folder, const std::function<bool(const std::string&)>& keepFile,
                    std::vector<FolderEntry>& out, bool& truncated, const FolderScanLimits& limits = {});

} // namespace r7qx
