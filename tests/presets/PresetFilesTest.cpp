// ".vstpreset" files: the shared reader against damaged and hostile files, the bank writer,
// file names for saving, and folder scans that must stay bounded.
#include "editor/PresetFiles.h"
#include "editor/PresetNames.h"
#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "platform/FolderScan.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace r7qx::testing {
namespace {

// Returns n bytes all set to fill, so two chunks built with different fills can be told apart when
// they are read back.
Bytes component(size_t n, uint8_t fill = 0x5A)
{
    return Bytes(n, fill);
}

// Overwrites 8 bytes at offset at with v in the machine's byte order, so a test can patch one
// field of a built file in place; at + 8 must not pass the end of b.
void setI64(Bytes& b, size_t at, int64_t v)
{
    std::memcpy(b.data() + at, &v, 8);
}
// Same as setI64 for a 4-byte field such as an entry count or the format version.
void setI32(Bytes& b, size_t at, int32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

TEST(VstPresetFileFormat, BuildsWhatItReadsBack)
{
    const Bytes comp = component(40, 1), cont = component(7, 2);
    const Bytes file = VstPresetFile::build(kProcessorClassIdText, comp.data(), comp.size(), cont.data(), cont.size());
    // Expected size is the 48-byte header, the 40-byte component and 7-byte controller chunks, 8
    // bytes for "List" and its count, and two entries of 20 bytes each (4-byte id, 8-byte offset,
    // 8-byte size): 48 + 40 + 7 + 8 + 40 = 143.
    ASSERT_EQ(file.size(), 48 + 40 + 7 + 8 + 2 * 20u);
    EXPECT_EQ(std::memcmp(file.data(), "VST3", 4), 0);
    // The class id is stored as 32 characters of text starting at byte 8, right after "VST3" and
    // the 4-byte version at byte 4.
    EXPECT_EQ(std::memcmp(file.data() + 8, kProcessorClassIdText, 32), 0);
    VstPresetFile::Parsed p;
    ASSERT_TRUE(VstPresetFile::parse(file.data(), file.size(), p));
    EXPECT_EQ(p.classId, kProcessorClassIdText);
    EXPECT_EQ(Bytes(p.component.data, p.component.data + p.component.size), comp);
    ASSERT_TRUE(p.controller.present);
    EXPECT_EQ(Bytes(p.controller.data, p.controller.data + p.controller.size), cont);
}

TEST(VstPresetFileFormat, EveryOffsetIsBoundedByTheFile)
{
    const Bytes comp = component(40);
    const Bytes good = VstPresetFile::build(kProcessorClassIdText, comp.data(), comp.size());
    // With one 40-byte component chunk after the header, the list starts at 88; its count sits at
    // 92, the entry id at 96, the entry's offset at 100 and its size at 108.
    const size_t list = 48 + 40; // "List", count, then the entry: id, offset, size
    const size_t entryOffset = list + 8 + 4, entrySize = entryOffset + 8;
    // Each case names one field to overwrite; wide selects an 8-byte patch for offsets and sizes,
    // otherwise a 4-byte patch for counts and the version.
    const struct {
        const char* what;
        size_t at;
        int64_t value;
        bool wide;
    } cases[] = {
        {"chunk offset past the end", entryOffset, static_cast<int64_t>(good.size()) + 1, true},
        {"chunk size past the end", entrySize, 1000, true},
        {"negative offset", entryOffset, -1, true},
        {"negative size", entrySize, -8, true},
        {"offset plus size wraps", entrySize, INT64_MAX, true},
        {"list offset past the end", 40, 1 << 20, true},
        {"list offset inside the header", 40, 8, true},
        {"list offset at the last byte", 40, static_cast<int64_t>(good.size()) - 1, true},
        {"no entries", list + 4, 0, false},
        {"negative entry count", list + 4, -5, false},
        {"format version 0", 4, 0, false},
    };
    // Every case starts again from a copy of the good file, so exactly one field differs and a
    // rejection can only come from that field.
    for (const auto& c : cases) {
        Bytes bad = good;
        if (c.wide)
            setI64(bad, c.at, c.value);
        else
            setI32(bad, c.at, static_cast<int32_t>(c.value));
        VstPresetFile::Parsed p;
        EXPECT_FALSE(VstPresetFile::parse(bad.data(), bad.size(), p)) << c.what;
    }
    // No component chunk; and a list that claims more entries than it holds still gives the
    // whole ones, as the SDK reads it.
    Bytes noComp = good;
    // Writing "Info" over the only entry's id at byte 96 leaves no entry naming the component
    // chunk, and parse must then fail.
    std::memcpy(noComp.data() + list + 8, "Info", 4);
    VstPresetFile::Parsed p;
    EXPECT_FALSE(VstPresetFile::parse(noComp.data(), noComp.size(), p));
    Bytes longCount = good;
    // A count of 100000 where only one entry fits is accepted: parse takes the entries that are
    // whole instead of failing.
    setI32(longCount, list + 4, 100000);
    EXPECT_TRUE(VstPresetFile::parse(longCount.data(), longCount.size(), p));
    // Every strict prefix of a valid file, from zero bytes up to one byte short, must be rejected.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(VstPresetFile::parse(good.data(), n, p)) << "cut at " << n;
}

class PresetFiles : public PresetFolder {};

TEST_F(PresetFiles, ComponentStateOnlyFromOurOwnWellFormedFiles)
{
    // Thirteen bytes are accepted here, while the 11-byte component of tiny.vstpreset below is
    // rejected even though its class id is ours.
    const Bytes state = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const Bytes ours = VstPresetFile::build(kProcessorClassIdText, state.data(), state.size());
    writeBytes(path("ours.vstpreset"), ours);
    Bytes out;
    ASSERT_TRUE(readPresetComponentState(path("ours.vstpreset"), out));
    EXPECT_EQ(out, state);
    EXPECT_TRUE(isOwnPresetFile(path("ours.vstpreset")));

    writeBytes(path("foreign.vstpreset"),
               VstPresetFile::build("0123456789ABCDEF0123456789ABCDEF", state.data(), state.size()));
    writeBytes(path("tiny.vstpreset"), VstPresetFile::build(kProcessorClassIdText, state.data(), 11));
    // 47 bytes is one byte short of the 48-byte header.
    writeBytes(path("short.vstpreset"), Bytes(ours.begin(), ours.begin() + 47));
    // A FIFO named like a preset: opening it for reading with no writer blocks, so this test only
    // finishes if the reader refuses it without waiting.
    ASSERT_EQ(::mkfifo(path("fifo.vstpreset").c_str(), 0644), 0);
    // Larger than any preset can be (sparse, so it costs nothing).
    const int fd = ::open(path("huge.vstpreset").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // One byte over kMaxPresetFileSize, so only the size check can turn this file away.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxPresetFileSize) + 1), 0);
    ::close(fd);
    for (const char* name : {"foreign.vstpreset", "tiny.vstpreset", "short.vstpreset", "fifo.vstpreset",
                             "huge.vstpreset", "missing.vstpreset"}) {
        // Seeding out with a marker value checks that a failed read leaves the caller's buffer
        // untouched.
        out = {9};
        EXPECT_FALSE(readPresetComponentState(path(name), out)) << name;
        EXPECT_EQ(out, Bytes{9}) << name;
    }
    EXPECT_FALSE(isOwnPresetFile(path("foreign.vstpreset")));
    EXPECT_FALSE(isOwnPresetFile(path("fifo.vstpreset")));
}

TEST_F(PresetFiles, BankFileCarriesTheBankContainer)
{
    const Bytes blob(100, 7);
    ASSERT_TRUE(writeBankFile(path("a.vstpreset"), blob));
    Bytes state, payload;
    ASSERT_TRUE(readPresetComponentState(path("a.vstpreset"), state));
    // The stored component state is the bank container built around the blob, not the raw blob.
    EXPECT_EQ(state, BankContainer::build(blob.data(), blob.size()));

    // Replacing keeps the old file until the new one is complete, and leaves no temporary file.
    const Bytes before = readBytes(path("a.vstpreset"));
    // An empty bank and one byte past kMaxBankSize are both refused, and the check after them
    // shows the earlier file survives the refusals.
    EXPECT_FALSE(writeBankFile(path("a.vstpreset"), Bytes()));
    EXPECT_FALSE(writeBankFile(path("a.vstpreset"), Bytes(kMaxBankSize + 1)));
    EXPECT_EQ(readBytes(path("a.vstpreset")), before);
    // A target inside a folder that does not exist fails instead of creating the folder.
    EXPECT_FALSE(writeBankFile(path("no-folder/a.vstpreset"), blob));
    ASSERT_TRUE(writeBankFile(path("a.vstpreset"), Bytes(200, 8)));
    EXPECT_NE(readBytes(path("a.vstpreset")), before);
    // Exactly two entries are left after several failed and successful writes, so no temporary
    // file stays behind.
    EXPECT_EQ(listing().size(), 2u) << "a.vstpreset and bin/ only";
}

TEST_F(PresetFiles, WriteIfAbsentNeverReplaces)
{
    writeText(path("x"), "mine");
    const Bytes other = {1, 2, 3};
    // An existing file makes the write fail and its content stays as it was.
    EXPECT_FALSE(writeFileIfAbsent(path("x"), other));
    EXPECT_EQ(readText(path("x")), "mine");
    EXPECT_TRUE(writeFileIfAbsent(path("y"), other));
    EXPECT_EQ(readBytes(path("y")), other);
    EXPECT_EQ(listing().size(), 3u) << "x, y and bin/: no temporary file";
}

TEST(PresetFileNames, SanitizingKeepsOnlyWhatAFileNameMayHold)
{
    const struct {
        const char* typed;
        const char* sanitized;
    } cases[] = {{"  My: Bass?. . ", "My Bass"}, {":?*", ""},           {"a/b\\c|d", "abcd"}, {"tab\there", "tabhere"},
                 {"..hidden", "..hidden"},       {"Ünïcode", "Ünïcode"}};
    for (const auto& c : cases)
        EXPECT_EQ(editor::sanitizePresetFileName(c.typed), c.sanitized) << c.typed;
}

TEST(PresetFileNames, SaveNameIsOneVisibleFileInTheChosenFolder)
{
    const struct {
        std::string typed;
        std::string file;
    } cases[] = {
        {"Acid", "Acid.vstpreset"},
        {"Acid.vstpreset", "Acid.vstpreset"},
        {"Acid.VSTPRESET", "Acid.VSTPRESET.vstpreset"},
        {".hidden", "hidden.vstpreset"},
        {"...", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"../../etc/passwd", "passwd.vstpreset"},
        {"/abs/path/Name", "Name.vstpreset"},
        {"dir/..", ""},
        {" . .x", "x.vstpreset"},
        {std::string(300, 'a'), std::string(200, 'a') + ".vstpreset"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetFileNameForSave(c.typed), c.file) << c.typed;
    // A long name of two-byte characters is cut between characters.
    std::string umlauts;
    // 150 two-byte characters make 300 bytes; the expected 210 is 100 whole characters plus the
    // extension.
    for (int i = 0; i < 150; ++i)
        umlauts += "\xC3\xBC";
    EXPECT_EQ(presetFileNameForSave(umlauts).size(), 200u + 10u);
    // A trailing slash on the folder gives no doubled separator; a relative folder or a name that
    // reduces to nothing yields "".
    EXPECT_EQ(presetSavePath("/presets/", "../x"), "/presets/x.vstpreset");
    EXPECT_EQ(presetSavePath("/presets", "x"), "/presets/x.vstpreset");
    EXPECT_EQ(presetSavePath("relative", "x"), "");
    EXPECT_EQ(presetSavePath("/presets", ".."), "");
}

// ---- Folder scans ----

class FolderScan : public PresetFolder {
protected:
    // Turns the scanned tree into paths in scan order, folders marked with a trailing "/" and
    // followed at once by their contents, so tests can compare order as well as membership.
    std::vector<std::string> flatten(const std::vector<FolderEntry>& entries, const std::string& prefix = "")
    {
        std::vector<std::string> out;
        for (const FolderEntry& e : entries) {
            out.push_back(prefix + e.name + (e.isFolder ? "/" : ""));
            if (e.isFolder)
                for (const std::string& s : flatten(e.children, prefix + e.name + "/"))
                    out.push_back(s);
        }
        return out;
    }
    // Runs scanFolderTree with a filter that keeps names ending in ".vstpreset" exactly, and fails
    // the test if the scan itself reports failure.
    std::vector<std::string> scan(const std::string& root, bool* truncatedOut = nullptr, FolderScanLimits limits = {})
    {
        std::vector<FolderEntry> entries;
        bool truncated = false;
        EXPECT_TRUE(scanFolderTree(
            root, [](const std::string& n) { return endsWith(n, ".vstpreset"); }, entries, truncated, limits));
        if (truncatedOut)
            *truncatedOut = truncated;
        return flatten(entries);
    }
    void touch(const std::string& relative) { writeText(path(relative), "x"); }
};

TEST_F(FolderScan, NamesInCaseInsensitiveOrderWithoutHiddenOrForeignFiles)
{
    makeFolders("root/aa");
    makeFolders("root/.git");
    for (const char* f : {"root/b.vstpreset", "root/A.vstpreset", "root/aa/z.vstpreset", "root/aa/B.vstpreset",
                          "root/.hidden.vstpreset", "root/.git/x.vstpreset", "root/caps.VSTPRESET", "root/notes.txt",
                          "root/C.vstpreset"})
        touch(f);
    ASSERT_EQ(::mkfifo(path("root/pipe.vstpreset").c_str(), 0644), 0);
    // Sorting ignores case and places folders among files by name; hidden files and folders, the
    // FIFO, other extensions and the upper-case extension are all left out.
    EXPECT_EQ(scan(path("root")), (std::vector<std::string>{"A.vstpreset", "aa/", "aa/B.vstpreset", "aa/z.vstpreset",
                                                            "b.vstpreset", "C.vstpreset"}));
}

TEST_F(FolderScan, LinkedFoldersAreNeverEnteredLinkedFilesAreTaken)
{
    makeFolders("root/sub");
    touch("root/sub/a.vstpreset");
    touch("elsewhere.vstpreset");
    // Links to a parent, to the test folder and to "/" would each loop or leave the tree, and none
    // may be entered; a link to a file is listed and a dangling one is not.
    ASSERT_EQ(::symlink("..", path("root/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink(dir.c_str(), path("root/up").c_str()), 0);
    ASSERT_EQ(::symlink("/", path("root/slash").c_str()), 0);
    ASSERT_EQ(::symlink(path("elsewhere.vstpreset").c_str(), path("root/linked.vstpreset").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("root/dangling.vstpreset").c_str()), 0);
    EXPECT_EQ(scan(path("root")), (std::vector<std::string>{"linked.vstpreset", "sub/", "sub/a.vstpreset"}));
    // The scanned folder itself may be a link.
    ASSERT_EQ(::symlink(path("root").c_str(), path("root-link").c_str()), 0);
    // A root given through a link is followed, giving the same three entries.
    EXPECT_EQ(scan(path("root-link")).size(), 3u);
}

TEST_F(FolderScan, HugeAndDeepFoldersAreCutShort)
{
    makeFolders("many");
    for (int i = 0; i < 10000; ++i)
        touch("many/" + std::to_string(i) + ".vstpreset");
    bool truncated = false;
    FolderScanLimits small;
    small.maxEntries = 4096;
    const auto start = std::chrono::steady_clock::now();
    // With maxEntries at 4096 and 10000 files the scan must stop at the limit and say so.
    const std::vector<std::string> names = scan(path("many"), &truncated, small);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(names.size(), 4096u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "bounded, not hung";
    // The cut comes after sorting: the first names in order, whatever order the folder lists.
    std::vector<std::string> all = scan(path("many"), &truncated);
    EXPECT_FALSE(truncated) << "the default bound holds a real collection";
    ASSERT_EQ(all.size(), 10000u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), compareNamesNoCase));
    // The cut result equals the first 4096 names of the full sorted list, which shows the limit is
    // applied after sorting.
    EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + 4096));
    std::vector<FolderEntry> entries;
    FolderScanReport report;
    ASSERT_TRUE(scanFolderTree(
        path("many"), [](const std::string& n) { return endsWith(n, ".vstpreset"); }, entries, report, small));
    // The report counts the 10000 - 4096 = 5904 files dropped; readCut stays false because the
    // folder was read to its end.
    EXPECT_EQ(report.filesLeftOut, 10000u - 4096u);
    EXPECT_FALSE(report.readCut);
    // A folder too large to read to its end is cut and says its counts are short.
    small.maxReadEntries = 100;
    ASSERT_TRUE(scanFolderTree(
        path("many"), [](const std::string&) { return true; }, entries, report, small));
    EXPECT_TRUE(report.truncated && report.readCut);
    EXPECT_EQ(entries.size(), 100u);

    std::string deep = "deep";
    // Twelve nested levels, each holding p.vstpreset, one folder "d" deeper each time.
    for (int level = 0; level < 12; ++level) {
        makeFolders(deep);
        touch(deep + "/p.vstpreset");
        deep += "/d";
    }
    const std::vector<std::string> deepNames = scan(path("deep"), &truncated);
    EXPECT_TRUE(truncated);
    // The scanned folder and eight levels below it.
    EXPECT_EQ(std::count_if(deepNames.begin(), deepNames.end(),
                            [](const std::string& n) { return endsWith(n, "p.vstpreset"); }),
              9);
    std::vector<FolderEntry> none;
    // A missing path and a regular file given as the root both make the scan return false.
    EXPECT_FALSE(scanFolderTree(
        path("missing"), [](const std::string&) { return true; }, none, truncated));
    EXPECT_FALSE(scanFolderTree(
        path("deep/p.vstpreset"), [](const std::string&) { return true; }, none, truncated));
}

} // namespace
} // namespace r7qx::testing
