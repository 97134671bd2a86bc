#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace r7qx {

namespace {

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    bool closeChecked()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A rename or link is durable only once the folder that holds the new name is on disk.
bool syncFolderOf(const std::string& path)
{
    FileHandle folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

std::string temporaryNameFor(const std::string& path)
{
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + ".writing-" + std::to_string(static_cast<long long>(ticks));
}

// Where a write to path lands: the end of its chain of symbolic links (path itself when it is
// none), so that a link the user keeps (a dotfile manager's, say) stays a link and the file it
// names gets the content. False (errno set, `target` naming the missing end) for a link whose end
// does not exist or a chain too long to be anything but a loop.
bool followLinks(const std::string& path, std::string& target)
{
    constexpr int kMaxLinks = 40; // as the kernel allows in one lookup
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // Nothing under the name itself is a new file; nothing at a link's end is a fault.
            if (hops > 0 || errno != ENOENT)
                return false;
            return true;
        }
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= text.size()) {
            errno = ENAMETOOLONG; // the link changed while it was read
            return false;
        }
        text.resize(static_cast<size_t>(n));
        target = text.empty() || text[0] == '/' ? text : folderOf(target) + "/" + text;
        // "a/../b" as the user would name it, where its folder exists to say so.
        const size_t slash = target.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            if (char* folder = ::realpath(target.substr(0, slash).c_str(), nullptr)) {
                target = std::string(folder) + target.substr(slash);
                std::free(folder);
            }
        }
    }
}

bool fail(IoFailure* failure, const std::string& path, int error, bool makingFolder = false)
{
    if (failure != nullptr) {
        failure->path = path;
        failure->error = error;
        failure->makingFolder = makingFolder;
    }
    return false;
}

// Creates the temporary file exclusively and puts all bytes on disk; the temporary file is
// gone again on failure (errno then says why). A file it will replace lends it its mode and
// owner: the temporary file is made 0600 and widened only to that mode, so the bytes are
// never readable by more than the old file was.
bool writeTemporary(const std::string& temp, const uint8_t* data, size_t size, const struct stat* replaced)
{
    FileHandle file(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, replaced != nullptr ? 0600 : 0644));
    if (file.get() < 0)
        return false;
    bool written = true;
    if (replaced != nullptr) {
        // Only a privileged writer may give a file away; anyone else keeps it as their own.
        if ((replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid()) &&
            ::fchown(file.get(), replaced->st_uid, replaced->st_gid) != 0 && errno != EPERM)
            written = false;
        written = written && ::fchmod(file.get(), replaced->st_mode & 07777) == 0;
    }
    written = written && writeAll(file.get(), data, size) && ::fsync(file.get()) == 0;
    int error = errno;
    const bool closed = file.closeChecked();
    if (written && !closed)
        error = errno;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool makeOneFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
}

} // namespace

const char* fileReadErrorText(FileReadError error)
{
    switch (error) {
    case FileReadError::kNone:
        return "no error";
    case FileReadError::kCannotOpen:
        return "cannot be opened";
    case FileReadError::kNotRegular:
        return "not a regular file";
    case FileReadError::kTooLarge:
        return "too large";
    case FileReadError::kReadFailed:
        return "read error";
    }
    return "read error";
}

RegularFileReader::~RegularFileReader()
{
    close();
}

void RegularFileReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool RegularFileReader::open(const std::string& path, FileReadError* error)
{
    close();
    bytesRead_ = 0;
    FileReadError why = FileReadError::kNone;
    // Non-blocking, so that opening a FIFO without a writer cannot hang.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0)
        why = FileReadError::kCannotOpen;
    else if (::fstat(fd, &st) != 0)
        why = FileReadError::kReadFailed;
    else if (!S_ISREG(st.st_mode) || st.st_size < 0)
        why = FileReadError::kNotRegular;
    if (error != nullptr)
        *error = why;
    if (why != FileReadError::kNone) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool RegularFileReader::sizeUnchanged() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) == size_;
}

size_t RegularFileReader::readAt(uint64_t offset, void* dst, size_t n)
{
    if (fd_ < 0 || offset >= size_ || n == 0)
        return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    auto* out = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    bytesRead_ += got;
    return got;
}

bool readFileBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, FileReadError* error)
{
    FileReadError why = FileReadError::kNone;
    auto refuse = [&](FileReadError reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
    RegularFileReader file;
    if (!file.open(path, &why))
        return refuse(why);
    if (file.size() > maxBytes)
        return refuse(FileReadError::kTooLarge);
    const size_t size = static_cast<size_t>(file.size());
    std::vector<uint8_t> bytes(size);
    // A file that changed size while it was read is refused rather than read in part.
    if (file.readAt(0, bytes.data(), size) != size || !file.sizeUnchanged())
        return refuse(FileReadError::kReadFailed);
    out.swap(bytes);
    if (error != nullptr)
        *error = FileReadError::kNone;
    return true;
}

bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, IoFailure* failure)
{
    if (path.empty() || !data || size == 0)
        return fail(failure, path, EINVAL);
    std::string target;
    if (!followLinks(path, target))
        return fail(failure, target, errno);
    // A folder, FIFO or device under that name is never replaced by a file.
    struct stat st {};
    const bool replacing = ::lstat(target.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode))
        return fail(failure, target, S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    // The rename needs only the folder's permission: a file its owner made read-only keeps its
    // content.
    if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(failure, target, errno);
    const std::string temp = temporaryNameFor(target);
    if (!writeTemporary(temp, data, size, replacing ? &st : nullptr))
        return fail(failure, target, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(failure, target, error);
    }
    // The new content is in place; a failed folder sync is still reported, as the replacement
    // may not survive a crash.
    return syncFolderOf(target) || fail(failure, target, errno);
}

bool writeFileIfAbsent(const std::string& path, const uint8_t* data, size_t size, IoFailure* failure)
{
    if (path.empty() || !data || size == 0)
        return fail(failure, path, EINVAL);
    const std::string temp = temporaryNameFor(path);
    if (!writeTemporary(temp, data, size, nullptr))
        return fail(failure, path, errno);
    // link() never replaces an existing name, unlike rename().
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int error = errno;
    ::unlink(temp.c_str());
    if (!linked)
        return fail(failure, path, error);
    return syncFolderOf(path) || fail(failure, path, errno);
}

bool makeFolders(const std::string& path, const std::string& privateBase, IoFailure* failure)
{
    if (path.empty() || path[0] != '/')
        return fail(failure, path, EINVAL, true);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || fail(failure, path, ENOTDIR, true);
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && part.back() != '/') {
            // The base and the folders leading to it are private; what lies below it is the user's.
            const bool inBase = privateBase.compare(0, part.size(), part) == 0 &&
                                (privateBase.size() == part.size() || privateBase[part.size()] == '/');
            if (!makeOneFolder(part, inBase ? 0700 : 0755))
                return fail(failure, path, errno, true);
        }
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace r7qx
