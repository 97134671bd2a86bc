#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace r7qx {

namespace {

std::mutex& abandonedMutex()
{
    static std::mutex m;
    return m;
}

// A child let go while running, with its handle (or, without one, its id).
struct Abandoned {
    pid_t pid;
    int pidFd;
};

std::vector<Abandoned>& abandonedChildren()
{
    static std::vector<Abandoned> children;
    return children;
}

// What waiting on a child found, never blocking.
// NoHandles: the kernel takes process handles but cannot wait on them (before Linux 5.4).
enum class Wait { Running, Ended, Gone, Again, NoHandles };

// Reaps the child when it has ended (unless `peek`). Gone: it is no child of ours (any more),
// as when the system reaped it for a host that ignores SIGCHLD.
Wait waitForChild(pid_t pid, int pidFd, bool peek, int* exitCode)
{
    siginfo_t info{};
    const int flags = WEXITED | WNOHANG | (peek ? WNOWAIT : 0);
    const int rc = pidFd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidFd), &info, flags)
                              : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    if (rc != 0)
        return errno == ECHILD ? Wait::Gone : (errno == EINVAL && pidFd >= 0) ? Wait::NoHandles : Wait::Again;
    if (info.si_pid == 0)
        return Wait::Running;
    if (exitCode)
        *exitCode = info.si_code == CLD_EXITED ? info.si_status : -1;
    return Wait::Ended;
}

// Through the system calls themselves: not every C library declares them (usably).
int openProcessHandle(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void signalThroughHandle(int pidFd, int signal)
{
    ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0);
}

void closeHandle(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string findProgram(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Only absolute entries: an empty or relative one would run whatever the host's
        // current folder holds.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        abandon();
    if (outputFd_ >= 0)
        ::close(outputFd_);
    closeHandle(pidFd_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    if (pid_ > 0 || program.empty() || program[0] != '/')
        return false;
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
    output_.clear();
    exitCode_ = -1;
    exited_ = false;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Only our end is non-blocking: the child writes to an ordinary standard output.
    if (::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling and an empty mask, whatever the host set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    outputFd_ = pipeFds[0];
    // The handle is taken at once; it refers to our child only while that is not yet reaped,
    // which the check after it makes sure of (a host ignoring SIGCHLD lets the system reap it).
    // Without a handle (an old kernel, no descriptor left) the child is waited for by its id.
    pidFd_ = openProcessHandle(pid);
    const Wait found = pidFd_ < 0 ? Wait::Again : waitForChild(pid_, pidFd_, true, nullptr);
    systemReaped_ = pidFd_ < 0 ? errno == ESRCH : found == Wait::Gone;
    if (systemReaped_ || found == Wait::NoHandles)
        closeHandle(pidFd_);
    return true;
}

void ChildProcess::drainOutput()
{
    if (outputFd_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(outputFd_, buffer, sizeof(buffer));
        if (n > 0) {
            const size_t room = kMaxOutput - std::min(output_.size(), kMaxOutput);
            output_.append(buffer, std::min(static_cast<size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            ::close(outputFd_);
            outputFd_ = -1;
        }
        return;
    }
}

ChildProcess::State ChildProcess::poll()
{
    reapAbandonedChildren();
    if (pid_ <= 0)
        return exited_ ? State::Exited : State::Idle;
    drainOutput();
    int code = -1;
    switch (systemReaped_ ? Wait::Gone : waitForChild(pid_, pidFd_, false, &code)) {
    case Wait::Running:
    case Wait::Again:
    case Wait::NoHandles:
        return State::Running;
    case Wait::Ended:
        exitCode_ = code;
        break;
    case Wait::Gone:
        // A host that ignores SIGCHLD has its children reaped by the system: the closed output
        // is then the only sign of the end, and an answer the only sign of success.
        if (outputFd_ >= 0)
            return State::Running;
        exitCode_ = output_.empty() ? 1 : 0;
        break;
    }
    closeHandle(pidFd_);
    pid_ = -1;
    exited_ = true;
    // What the child wrote before it ended is all in the pipe now (a grandchild holding the
    // pipe open cannot stall this: the read does not block).
    drainOutput();
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
    return State::Exited;
}

void ChildProcess::abandon()
{
    if (pid_ <= 0)
        return;
    if (pidFd_ >= 0) {
        // Through the handle: a child that has ended (reaped or not) is never mistaken for
        // whatever process has its id now.
        signalThroughHandle(pidFd_, SIGTERM);
    } else if (!systemReaped_ && waitForChild(pid_, -1, true, nullptr) == Wait::Running) {
        // No handle (an old kernel): the id is still our running, unreaped child.
        ::kill(pid_, SIGTERM);
    }
    detach();
    reapAbandonedChildren();
}

void ChildProcess::detach()
{
    if (pid_ <= 0)
        return;
    if (!systemReaped_) {
        std::lock_guard<std::mutex> lock(abandonedMutex());
        abandonedChildren().push_back({pid_, pidFd_});
    } else {
        closeHandle(pidFd_);
    }
    pid_ = -1;
    pidFd_ = -1;
    exited_ = false;
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
}

void reapAbandonedChildren()
{
    std::lock_guard<std::mutex> lock(abandonedMutex());
    auto& children = abandonedChildren();
    for (size_t i = 0; i < children.size();) {
        Abandoned& child = children[i];
        const Wait w = waitForChild(child.pid, child.pidFd, false, nullptr);
        if (w == Wait::Ended || w == Wait::Gone) {
            closeHandle(child.pidFd);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

} // namespace r7qx
