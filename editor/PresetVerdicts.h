// Whether the files of a user preset folder are ours, remembered from one listing to the next:
// reading every header each time the editor or the menu opens is what made large folders slow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace r7qx {

// What tells one content of a file from another without reading it: the file (device and
// inode) and the size with the times of its last change (modification and status change, in
// nanoseconds). A copy over the file in place changes the times; a file made anew under the
// same inode changes its status change time.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at path (links followed); false when there is none.
bool fileStampOf(const std::string& path, FileStamp& out);

// The verdicts "is this file one of our presets" by path. A verdict holds only while the file's
// stamp is the one it was taken with; any change reads the header again. A file changed within
// kSettleSeconds of its reading keeps no verdict: its times may come from the same clock tick as
// a rewrite that follows, so an unchanged stamp would prove nothing.
class PresetVerdicts {
public:
    using StampSource = std::function<bool(const std::string& path, FileStamp& out)>;
    using HeaderCheck = std::function<bool(const std::string& path)>;
    // The wall clock in seconds, the clock the file system stamps its times with.
    using WallClock = std::function<int64_t()>;

    static constexpr int64_t kSettleSeconds = 2;
    static constexpr size_t kMaxVerdicts = 65536;

    // The real file system and clock unless a test stands in for them.
    explicit PresetVerdicts(StampSource stamps = {}, HeaderCheck header = {}, WallClock wallClock = {});

    // The verdict for path: the remembered one while its stamp is unchanged, else its header.
    bool isOwn(const std::string& path);
    // How many headers isOwn has read.
    uint64_t headerReads() const { return headerReads_; }
    void clear() { verdicts_.clear(); }

    // The one shared by the editors of the process (UI thread only).
    static PresetVerdicts& shared();

private:
    struct Verdict {
        FileStamp stamp;
        bool own = false;
    };
    StampSource stamps_;
    HeaderCheck header_;
    WallClock wallClock_;
    std::unordered_map<std::string, Verdict> verdicts_;
    uint64_t headerReads_ = 0;
};

} // namespace r7qx
