/*
 * Caches per path whether a file is one of our presets, keyed by a stamp built from stat. isOwn
 * compares the file's current stamp with the remembered one and reads the header only on a
 * mismatch, storing the new verdict only once the file has settled. The stamp source, header check
 * and clock are injected functions that default to fileStampOf, isOwnPresetFile and std::time.
 * shared() hands out one instance per process.
 */
#include "editor/PresetVerdicts.h"

#include "editor/PresetFiles.h"

#include <sys/stat.h>

#include <ctime>

namespace r7qx {

bool FileStamp::operator==(const FileStamp& o) const
{
    // Any field differing, including the nanosecond parts, makes the remembered verdict stale.
    return device == o.device && inode == o.inode && size == o.size && modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds && changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds;
}

bool fileStampOf(const std::string& path, FileStamp& out)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<int64_t>(st.st_size);
    out.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    out.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    out.changedSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    out.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return true;
}

// An empty std::function is replaced by the real file system or clock, so default construction
// needs no arguments.
PresetVerdicts::PresetVerdicts(StampSource stamps, HeaderCheck header, WallClock wallClock)
    : stamps_(stamps ? std::move(stamps) : StampSource(fileStampOf)),
      header_(header ? std::move(header) : HeaderCheck(isOwnPresetFile)),
      wallClock_(wallClock ? std::move(wallClock) : WallClock([] { return static_cast<int64_t>(std::time(nullptr)); }))
{}

bool PresetVerdicts::isOwn(const std::string& path)
{
    FileStamp stamp;
    // A file that cannot be stat'ed loses its verdict and counts as not ours.
    if (!stamps_(path, stamp)) {
        verdicts_.erase(path);
        return false;
    }
    const auto it = verdicts_.find(path);
    if (it != verdicts_.end() && it->second.stamp == stamp)
        return it->second.own;
    const int64_t now = wallClock_();
    ++headerReads_;
    const bool own = header_(path);
    // The stamp again: a file that changed while it was read, or so lately that a rewrite could
    // still share its times, is read anew next time.
    FileStamp after;
    // Example: modified at 100 and read at now = 101 gives 102 <= 101, false, so the verdict is
    // returned but not kept and the header is read again next time.
    const bool settled = stamps_(path, after) && after == stamp && stamp.modifiedSeconds + kSettleSeconds <= now &&
                         stamp.changedSeconds + kSettleSeconds <= now;
    if (!settled) {
        // An older verdict for this path is dropped so it cannot outlive the changed file.
        if (it != verdicts_.end())
            verdicts_.erase(it);
        return own;
    }
    // Bounded: a process that has listed many folders starts over.
    if (it == verdicts_.end() && verdicts_.size() >= kMaxVerdicts)
        verdicts_.clear();
    verdicts_[path] = Verdict{stamp, own};
    return own;
}

PresetVerdicts& PresetVerdicts::shared()
{
    // Function-local static, built on first use with the default sources.
    static PresetVerdicts verdicts;
    return verdicts;
}

} // namespace r7qx
