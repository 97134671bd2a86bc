#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace r7qx {

// The absolute path of an executable program found on $PATH (or the name itself when it
// holds a '/' and is executable); empty when there is none.
std::string findProgram(const std::string& name);

// A helper program run without a shell: an argument vector, standard input from /dev/null,
// standard output kept (bounded) for the caller, standard error discarded. Nothing here
// blocks: poll() collects output and the exit status as they come. The child is signalled
// and waited for through a process handle (pidfd) taken when it starts, never by its process
// id alone: once the child has been reaped (by us, or by a host that ignores SIGCHLD), its id
// may belong to another process.
class ChildProcess {
public:
    static constexpr size_t kMaxOutput = 65536;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (an absolute path) with argv[0] = program and the given arguments.
    // False when one is already running or the start fails.
    bool start(const std::string& program, const std::vector<std::string>& arguments);

    enum class State { Idle, Running, Exited };
    // Reads what output is there and reaps the child once it has exited.
    State poll();

    bool running() const { return pid_ > 0; }
    // The running child's process id (for messages and tests; never signalled by it).
    pid_t pid() const { return pid_; }
    // After Exited: the exit code (-1 when a signal ended it) and its whole standard output.
    int exitCode() const { return exitCode_; }
    const std::string& output() const { return output_; }
    // Forgets the last result: poll() reports Idle until the next start.
    void clearResult()
    {
        exited_ = false;
        output_.clear();
        exitCode_ = -1;
    }

    // Ends a running child (SIGTERM through its handle) without waiting for it; it is reaped
    // later. A child that has already ended is not signalled.
    void abandon();
    // Lets a running child go on by itself; it is reaped once it has ended.
    void detach();

private:
    void drainOutput();
    pid_t pid_ = -1;
    int pidFd_ = -1;            // -1 on kernels without process handles
    bool systemReaped_ = false; // gone before its handle was taken: nothing to wait for
    int outputFd_ = -1;
    int exitCode_ = -1;
    std::string output_;
    bool exited_ = false;
};

// Children abandoned or detached while running are reaped here (called by every poll).
void reapAbandonedChildren();

} // namespace r7qx
