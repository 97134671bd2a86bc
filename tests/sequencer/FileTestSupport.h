/*
 * Gives file tests a fresh folder under /tmp as XDG_DATA_HOME for the length of each test, then
 * restores the variable and deletes the folder. SetUp and TearDown bracket each test, and the
 * helpers read, write, list and create paths inside that folder. The free functions build byte
 * vectors by hand, little-endian, for files the tests feed to the code they check.
 */
#pragma once
// A temporary application-support folder for file tests: XDG_DATA_HOME points at
// it while a test runs, so engines read their default pattern from there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace r7qx::testing {

using Bytes = std::vector<uint8_t>;

class TempDataFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in this array in place, so after the call it holds the new
        // folder's path.
        char pattern[] = "/tmp/r7qx-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // The previous value is saved so TearDown can put it back, or unset the variable if there
        // was none.
        const char* old = std::getenv("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (old)
            oldValue = old;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld)
            ::setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        removeTree(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    static void writeBytes(const std::string& p, const Bytes& b)
    {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes readBytes(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& p)
    {
        // Any successful stat counts, so a folder exists as much as a file does.
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
    }
    // Names in the folder (no "." and "..").
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            ::closedir(d);
        }
        return names;
    }
    // Creates each level of a relative path in turn; mkdir's result is ignored, so folders that
    // already exist are passed over.
    void makeFolders(const std::string& relative) const
    {
        std::string p = dir;
        size_t start = 0;
        while (start < relative.size()) {
            size_t slash = relative.find('/', start);
            if (slash == std::string::npos)
                slash = relative.size();
            p += "/" + relative.substr(start, slash - start);
            ::mkdir(p.c_str(), 0755);
            start = slash + 1;
        }
    }

    std::string dir;

private:
    // lstat does not follow links, so a link is unlinked rather than having its target's contents
    // removed.
    static void removeTree(const std::string& p)
    {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            if (DIR* d = ::opendir(p.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    const std::string n = e->d_name;
                    if (n != "." && n != "..")
                        removeTree(p + "/" + n);
                }
                ::closedir(d);
            }
            ::rmdir(p.c_str());
        } else {
            ::unlink(p.c_str());
        }
    }

    bool hadOld = false;
    std::string oldValue;
};

// Little-endian builders for hand-made files.
inline void put8(Bytes& b, uint8_t v)
{
    b.push_back(v);
}
// Lowest byte first: 0x11223344 goes out as 44 33 22 11.
inline void put32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void putF32(Bytes& b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put32(b, u);
}
// The eight bytes of the double go out as its low 32-bit half, then its high half, each
// little-endian.
inline void putF64(Bytes& b, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    put32(b, static_cast<uint32_t>(u));
    put32(b, static_cast<uint32_t>(u >> 32));
}
inline void putText(Bytes& b, const char* s)
{
    // Only the characters are written, without the terminating zero.
    b.insert(b.end(), s, s + std::strlen(s));
}

} // namespace r7qx::testing
