/*
 * Exercises the bounded file reader and the replacing writer in a scratch directory whose fixture
 * also supplies a fifo and a folder. Reads at an offset are clipped to the file and counted. Each
 * refusal reports its reason and leaves the caller's buffer as it was. A replacing write refuses
 * targets that are not regular files, yet still overwrites a regular file whole.
 */
#include "platform/FileIo.h"

#include "tests/support/HangGuard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace r7qx {
namespace {

// Truncates first, so a shorter text never keeps stale tail bytes from an earlier write to the
// same path.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(FileIo, ReaderReadsWhereAskedAndNeverPastTheEnd)
{
    test::UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    const std::string path = paths.root + "/ten";
    writeText(path, "0123456789");

    RegularFileReader file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), 10u);
    char buffer[16] = {};
    // Ten bytes read from offset 7 leave only 3, so the 16-byte request is clipped to 3.
    EXPECT_EQ(file.readAt(7, buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.readAt(2, buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "23");
    EXPECT_EQ(file.readAt(10, buffer, 1), 0u);
    // An all-ones offset lies far past the end, and offset plus length wraps around 64 bits, yet
    // the read still yields 0.
    EXPECT_EQ(file.readAt(~0ull, buffer, 1), 0u);
    // The count covers only bytes actually delivered: 3 + 2 + 0 + 0 = 5.
    EXPECT_EQ(file.bytesRead(), 5u);
}

TEST(FileIo, RefusalsSayWhy)
{
    test::UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    const std::string big = paths.root + "/big";
    // 101 bytes is one over the 100-byte limit used in the cases, which must give kTooLarge. The
    // final read with limit 101 shows that a size equal to the limit is accepted.
    writeText(big, std::string(101, 'x'));

    struct Case {
        std::string path;
        FileReadError why;
    };
    std::vector<Case> cases = {{"", FileReadError::kCannotOpen},
                               {paths.root + "/missing", FileReadError::kCannotOpen},
                               {big, FileReadError::kTooLarge}};
    for (const auto& k : paths.cases())
        cases.push_back({k.path, FileReadError::kNotRegular});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        // Seeded with known bytes, so each failure can be checked to leave the output untouched.
        std::vector<uint8_t> out = {1, 2, 3};
        FileReadError why = FileReadError::kNone;
        bool ok = true;
        // Runs under a ten-second limit with the fifo named to the guard, so a read that blocks on
        // the fifo fails this case instead of hanging the run.
        ASSERT_TRUE(test::returnsWithin(std::chrono::seconds(10), [&] { ok = readFileBounded(k.path, 100, out, &why); },
                                        {paths.fifo}));
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, k.why) << fileReadErrorText(why);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})); // untouched
    }
    std::vector<uint8_t> out;
    FileReadError why = FileReadError::kReadFailed;
    ASSERT_TRUE(readFileBounded(big, 101, out, &why));
    EXPECT_EQ(why, FileReadError::kNone);
    EXPECT_EQ(out.size(), 101u);
}

TEST(FileIo, WritingNeverReplacesAFifoOrAFolder)
{
    test::UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    const std::string text = "pattern";
    for (const std::string& target : {paths.fifo, paths.folder}) {
        SCOPED_TRACE(target);
        bool written = true;
        ASSERT_TRUE(test::returnsWithin(std::chrono::seconds(10), [&] { written = writeFileReplacing(target, text); },
                                        {paths.fifo}));
        EXPECT_FALSE(written);
    }
    struct stat st {};
    EXPECT_TRUE(::stat(paths.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::stat(paths.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    // Only the fifo and the folder remain in the root, so a refused replace left no side file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.root), std::filesystem::directory_iterator()), 2);

    // A regular file is still replaced whole.
    const std::string file = paths.root + "/file";
    writeText(file, "old");
    ASSERT_TRUE(writeFileReplacing(file, text));
    std::vector<uint8_t> back;
    ASSERT_TRUE(readFileBounded(file, 100, back));
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

} // namespace
} // namespace r7qx
