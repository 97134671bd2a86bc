// Where the running binary and its bundle's resources are, however the binary was started.
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace r7qx {
namespace {

std::string programFile()
{
    char resolved[PATH_MAX];
    return ::realpath("/proc/self/exe", resolved) ? std::string(resolved) : std::string();
}

TEST(ModulePath, BundleResourcesSitBesideTheArchitectureFolder)
{
    struct Case {
        const char* binary;
        const char* resources;
    } const cases[] = {
        {"/home/u/.vst3/R7QX.vst3/Contents/x86_64-linux/R7QX.so", "/home/u/.vst3/R7QX.vst3/Contents/Resources"},
        {"/R7QX.vst3/Contents/x86_64-linux/R7QX.so", "/R7QX.vst3/Contents/Resources"},
        {"/usr/bin/r7qx_render", ""},      // a program outside any bundle
        {"/x/Contentsx/arch/R7QX.so", ""}, // only a folder named exactly "Contents"
        {"R7QX.so", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bundleResourcesFolderOf(c.binary), c.resources) << c.binary;
}

// Run by the test below in a program started as "./<name>" from its own folder: prints the path.
TEST(ModulePath, ProbePrintsThePath)
{
    if (!std::getenv("R7QX_MODULE_PATH_PROBE"))
        GTEST_SKIP() << "run by ModulePath.IsAbsoluteHoweverTheProgramWasStarted";
    std::printf("module path: [%s]\n", moduleExecutablePath().c_str());
}

// A host may load the module through a relative path ("./R7QX.so") and change its working folder
// later: the path is the binary's full one all the same, so the bundle's resources are found.
TEST(ModulePath, IsAbsoluteHoweverTheProgramWasStarted)
{
    const std::string program = programFile();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(moduleExecutablePath(), program);

    const std::string folder = program.substr(0, program.find_last_of('/'));
    const std::string relative = "./" + program.substr(program.find_last_of('/') + 1);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(2);
        ::setenv("R7QX_MODULE_PATH_PROBE", "1", 1);
        ::execl(relative.c_str(), relative.c_str(), "--gtest_filter=ModulePath.ProbePrintsThePath", nullptr);
        ::_exit(3);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(got));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("module path: [" + program + "]"), std::string::npos) << output;
}

} // namespace
} // namespace r7qx
