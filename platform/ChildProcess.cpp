#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

std::vector<pid_t>& abandonedChildren()
{
    static std::vector<pid_t> pids;
    return pids;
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
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0)
        return State::Running;
    if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (done < 0 && errno == ECHILD) {
        // A host that ignores SIGCHLD has its children reaped by the system: the closed output
        // is then the only sign of the end, and an answer the only sign of success.
        if (outputFd_ >= 0)
            return State::Running;
        exitCode_ = output_.empty() ? 1 : 0;
    } else if (done < 0 && errno == EINTR) {
        return State::Running;
    } else {
        exitCode_ = -1;
    }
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
    ::kill(pid_, SIGTERM);
    {
        std::lock_guard<std::mutex> lock(abandonedMutex());
        abandonedChildren().push_back(pid_);
    }
    pid_ = -1;
    exited_ = false;
    reapAbandonedChildren();
}

void ChildProcess::detach()
{
    if (pid_ <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(abandonedMutex());
        abandonedChildren().push_back(pid_);
    }
    pid_ = -1;
    exited_ = false;
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
}

void reapAbandonedChildren()
{
    std::lock_guard<std::mutex> lock(abandonedMutex());
    auto& pids = abandonedChildren();
    for (size_t i = 0; i < pids.size();) {
        int status = 0;
        const pid_t r = ::waitpid(pids[i], &status, WNOHANG);
        if (r == pids[i] || (r < 0 && errno == ECHILD))
            pids.erase(pids.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

} // namespace r7qx
