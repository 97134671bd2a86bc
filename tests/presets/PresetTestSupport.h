#pragma once
// A temporary data folder (XDG_DATA_HOME) for preset and settings tests, with stand-ins for
// the desktop's helper programs: small shell scripts put first on PATH.
#include "editor/PresetBrowser.h"
#include "tests/sequencer/FileTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace r7qx::testing {

class PresetFolder : public TempDataFolder {
protected:
    void SetUp() override
    {
        TempDataFolder::SetUp();
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        binDir = dir + "/bin";
        ::mkdir(binDir.c_str(), 0755);
        // Header reads are never cut short by a busy machine: the budget's clock stands still.
        // The tests of the budget give their browser a clock of their own.
        PresetBrowser::setDefaultClock([] { return std::chrono::nanoseconds(0); });
    }
    void TearDown() override
    {
        PresetBrowser::setDefaultClock({});
        ::setenv("PATH", oldPath.c_str(), 1);
        TempDataFolder::TearDown();
    }

    std::string product() const { return dir + "/Tarnwell/R7QX"; }

    static void writeText(const std::string& p, const std::string& text)
    {
        std::ofstream f(p, std::ios::binary);
        f << text;
    }
    static std::string readText(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string folder(const std::string& relative) const
    {
        makeFolders(relative);
        return path(relative);
    }

    // A program named `name` in the stub folder running `body` under /bin/sh; only the stub
    // folder is on PATH (so no real dialog program is found), so a body runs shell builtins
    // and programs named by their absolute paths only.
    void stubProgram(const std::string& name, const std::string& body)
    {
        const std::string p = binDir + "/" + name;
        writeText(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        ::setenv("PATH", binDir.c_str(), 1);
    }
    void noHelperPrograms() { ::setenv("PATH", binDir.c_str(), 1); }

    // Polls until `done` says so, for at most a minute: far longer than anything takes on a
    // loaded machine, yet a hang fails instead of blocking.
    template <class F>
    static bool waitFor(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The id of the user that asUnprivilegedUser runs as when the tests run as root.
    static constexpr uid_t kNobody = 65534;
    // Lets that user reach the data folder and own `folders` (relative), where it may then make
    // and rename files; a no-op unless the tests run as root.
    void handToUnprivilegedUser(std::initializer_list<std::string> folders) const
    {
        if (::geteuid() != 0)
            return;
        ::chmod(dir.c_str(), 0755);
        for (const std::string& f : folders)
            ::chown(path(f).c_str(), kNobody, kNobody);
    }
    // Runs `body` as a user the file modes bind: in a child process as kNobody when the tests run
    // as root (who may write any file), else here. True when body returned true.
    template <class F>
    static bool asUnprivilegedUser(F body)
    {
        if (::geteuid() != 0)
            return body();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            ::_exit(body() ? 0 : 1);
        }
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Makes p read-only for asUnprivilegedUser's user (as root: p stays root's, mode 0644).
    static void makeReadOnlyForUnprivilegedUser(const std::string& p)
    {
        ::chmod(p.c_str(), ::geteuid() == 0 ? 0644 : 0444);
    }

    std::string binDir;
    std::string oldPath;
};

} // namespace r7qx::testing
