// Test programs that can open the editor run with a data folder of their own, empty when the
// program starts and removed when it ends. The editor reads and writes its settings file there
// (interface scale, user preset folder) and copies the factory presets into it, and ctest runs
// tests side by side: with one shared folder, a scale stored by one test would change what
// another sees. The folder is made inside the XDG_DATA_HOME the test was given (so leftovers of
// a crashed run stay in the build tree), or in /tmp.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void removeTree(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    removeTree(path + "/" + name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

class PrivateDataHome {
public:
    PrivateDataHome() : owner_(::getpid())
    {
        const char* given = std::getenv("XDG_DATA_HOME");
        const std::string root = given && given[0] == '/' ? given : "/tmp";
        ::mkdir(root.c_str(), 0700);
        std::string pattern = root + "/run-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "no private data folder under %s\n", root.c_str());
            std::abort();
        }
        dir_ = pattern;
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    ~PrivateDataHome()
    {
        // Only the process that made it (a forked child leaves it alone).
        if (::getpid() == owner_)
            removeTree(dir_);
    }

private:
    pid_t owner_;
    std::string dir_;
};

const PrivateDataHome privateDataHome;

} // namespace
