// The settings file: defaults and limits, round trips, what a write keeps, and files that
// must not be touched.
#include "editor/SettingsFile.h"
#include "platform/FileIo.h"
#include "platform/IniFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace r7qx::testing {
namespace {

// Fixture for the settings file R7QX.conf inside the product folder of the temporary data folder:
// it writes that file, lists the product folder and looks for names a write left behind.
class SettingsFile : public PresetFolder {
protected:
    std::string settings() const { return product() + "/R7QX.conf"; }
    void writeSettings(const std::string& text)
    {
        makeFolders("Tarnwell/R7QX");
        writeText(settings(), text);
    }
    // True when any entry of the product folder has ".writing-" in its name; a missing product
    // folder lists nothing, so this is then false.
    bool leftoverTemporaryFiles() const
    {
        for (const std::string& n : PresetFolderListing(product()))
            if (n.find(".writing-") != std::string::npos)
                return true;
        return false;
    }
    // Every name readdir gives, "." and ".." included; a folder that cannot be opened gives an
    // empty list.
    static std::vector<std::string> PresetFolderListing(const std::string& p)
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(p.c_str())) {
            while (dirent* e = ::readdir(d))
                names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

TEST_F(SettingsFile, PathLiesInTheProductFolder)
{
    EXPECT_EQ(settingsFilePath(), product() + "/R7QX.conf");
}

// Values from 0.5 to 2 inclusive are kept (2 and 0.5 pass, 2.0001 and 0.49 fall back);
// non-numbers, the empty text, nan and inf give 1.0; "1.25xyz" reads its leading number, 1.25.
TEST_F(SettingsFile, ScaleTextsGiveTheirValueOrTheDefault)
{
    const struct {
        const char* text;
        double scale;
    } cases[] = {{"1.5", 1.5}, {"0.5", 0.5}, {"2", 2.0},   {"2.0001", 1.0}, {"0.49", 1.0},
                 {"abc", 1.0}, {"", 1.0},    {"nan", 1.0}, {"inf", 1.0},    {"1.25xyz", 1.25}};
    for (const auto& c : cases) {
        writeSettings(std::string("[PluginUI]\nresize=") + c.text + "\n");
        EXPECT_EQ(readInterfaceScale(), c.scale) << c.text;
    }
    ::unlink(settings().c_str());
    // With no file, both readers give their defaults: scale 1.0 and an empty preset path.
    EXPECT_EQ(readInterfaceScale(), 1.0) << "missing file";
    EXPECT_EQ(readUserPresetPath(), "");
}

// The first save makes the missing folders (the product folder is expected at mode 0755) and
// writes the scale with six decimals: 1.25 becomes resize=1.250000 under [PluginUI].
TEST_F(SettingsFile, FirstWriteCreatesTheFoldersAndTheFile)
{
    ASSERT_FALSE(exists(product()));
    EXPECT_TRUE(saveInterfaceScale(1.25));
    struct stat st {};
    ASSERT_EQ(::stat(product().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(readText(settings()), "[PluginUI]\nresize=1.250000\n");

    // Saving the second key keeps the first key's value; an existing absolute folder reads back
    // unchanged and counts as usable.
    const std::string user = folder("My Presets");
    EXPECT_TRUE(saveUserPresetPath(user));
    EXPECT_EQ(readInterfaceScale(), 1.25);
    EXPECT_EQ(readUserPresetPath(), user);
    EXPECT_EQ(usableUserPresetFolder(), user);
    EXPECT_FALSE(leftoverTemporaryFiles());
}

// Section and key names compare without case, so [pluginui] and RESIZE match; the write rewrites
// just that line as RESIZE=0.750000, keeping the key's spelling but not the spaces around "=", and
// leaves every other line, comment and blank line as it was.
TEST_F(SettingsFile, WriteKeepsOtherSectionsKeysAndComments)
{
    writeSettings(
        "; written by hand\n[Other]\nkey = value\n\n[pluginui]\nRESIZE = 1.5\n# note\nextra=1\n\n[Last]\nx=y\n");
    EXPECT_EQ(readInterfaceScale(), 1.5) << "names compare without case";
    ASSERT_TRUE(saveInterfaceScale(0.75));
    EXPECT_EQ(
        readText(settings()),
        "; written by hand\n[Other]\nkey = value\n\n[pluginui]\nRESIZE=0.750000\n# note\nextra=1\n\n[Last]\nx=y\n");
    // A new key goes after the section's last key line and before the blank line that ends the
    // section: userpresetpath follows extra=1.
    const std::string user = folder("u");
    ASSERT_TRUE(saveUserPresetPath(user));
    EXPECT_EQ(readText(settings()), "; written by hand\n[Other]\nkey = value\n\n[pluginui]\nRESIZE=0.750000\n# "
                                    "note\nextra=1\nuserpresetpath=" +
                                        user + "\n\n[Last]\nx=y\n");
}

TEST_F(SettingsFile, FileThatCannotBeReadIsNeverReplaced)
{
    // A folder where the file should be, and a FIFO: both exist, neither can be read as text.
    makeFolders("Tarnwell/R7QX/R7QX.conf");
    // The save fails on a folder, the folder stays, and reading it gives the default scale.
    EXPECT_FALSE(saveInterfaceScale(1.5));
    struct stat st {};
    ASSERT_EQ(::stat(settings().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readInterfaceScale(), 1.0);
    ::rmdir(settings().c_str());

    // lstat, so the FIFO itself is checked and not what it might lead to.
    ASSERT_EQ(::mkfifo(settings().c_str(), 0644), 0);
    EXPECT_FALSE(saveInterfaceScale(1.5)) << "and it does not block";
    ASSERT_EQ(::lstat(settings().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(leftoverTemporaryFiles());
}

// Skipped as root, since root writes through mode 0444.
TEST_F(SettingsFile, ReadOnlyFileKeepsItsContent)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    writeSettings("[PluginUI]\nresize=1.5\n");
    ASSERT_EQ(::chmod(settings().c_str(), 0444), 0);
    EXPECT_EQ(readInterfaceScale(), 1.5);
    EXPECT_FALSE(saveInterfaceScale(0.75));
    EXPECT_EQ(readText(settings()), "[PluginUI]\nresize=1.5\n");
}

// Saving values the file already holds succeeds without writing: text and inode both stay, so a
// rewrite through a new file would show as a new inode even with the same text.
TEST_F(SettingsFile, WrittenOnlyWhenAValueInItChanges)
{
    const std::string user = folder("user");
    const std::string text = "[PluginUI]\nresize=1.5\nuserpresetpath=" + user + "\n";
    writeSettings(text);
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(settings().c_str(), &before), 0);
    EXPECT_TRUE(saveInterfaceScale(1.5)) << "an editor closing without a change";
    EXPECT_TRUE(saveUserPresetPath(user));
    ASSERT_EQ(::stat(settings().c_str(), &after), 0);
    EXPECT_EQ(readText(settings()), text);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced either";
    // A changed value rewrites only its own line.
    EXPECT_TRUE(saveInterfaceScale(1.25));
    EXPECT_EQ(readText(settings()), "[PluginUI]\nresize=1.250000\nuserpresetpath=" + user + "\n");
}

// A settings file kept elsewhere through a link (as dotfile managers keep them): a write goes
// into the file at the link's end, the link stays. A link whose file is gone, or a file the user
// may not write, is named with the reason and kept.
TEST_F(SettingsFile, LinkedFileIsWrittenThroughItsLink)
{
    makeFolders("Tarnwell/R7QX");
    makeFolders("dotfiles");
    const std::string end = path("dotfiles/R7QX.conf");
    writeText(end, "[PluginUI]\nresize=1.5\n[Other]\nkey=value\n");
    ASSERT_EQ(::chmod(end.c_str(), 0600), 0);
    // The link's target is relative to the link's folder: up from Tarnwell/R7QX to the data
    // folder, then into dotfiles.
    ASSERT_EQ(::symlink("../../dotfiles/R7QX.conf", settings().c_str()), 0);
    EXPECT_EQ(readInterfaceScale(), 1.5);
    ASSERT_TRUE(saveInterfaceScale(0.75));
    struct stat st {};
    ASSERT_EQ(::lstat(settings().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readText(end), "[PluginUI]\nresize=0.750000\n[Other]\nkey=value\n");
    ASSERT_EQ(::stat(end.c_str(), &st), 0);
    // The file at the link's end keeps its 0600 mode after the write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readInterfaceScale(), 0.75);
    EXPECT_FALSE(leftoverTemporaryFiles());

    // Locked: the folders are the user's, the file is not theirs to write.
    makeReadOnlyForUnprivilegedUser(end);
    // As root the folders go to the unprivileged user while the file stays root's and read-only,
    // so the save must fail naming the link's end with EACCES and leave the content as it was.
    handToUnprivilegedUser({"Tarnwell", "Tarnwell/R7QX", "dotfiles"});
    EXPECT_TRUE(asUnprivilegedUser([&] {
        IoFailure failure;
        return !saveInterfaceScale(1.25, &failure) && failure.path == end && failure.error == EACCES;
    }));
    EXPECT_EQ(readText(end), "[PluginUI]\nresize=0.750000\n[Other]\nkey=value\n");

    // Gone: nothing is made in its place.
    ASSERT_EQ(::unlink(end.c_str()), 0);
    // With the end removed the save fails naming the end with ENOENT; the link stays and no file
    // is made at its end.
    IoFailure failure;
    EXPECT_FALSE(saveInterfaceScale(1.25, &failure));
    EXPECT_EQ(failure.path, end);
    EXPECT_EQ(failure.error, ENOENT);
    ASSERT_EQ(::lstat(settings().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(exists(end));
}

// A relative path, a missing folder, a plain file and the empty path are all refused, and none of
// these saves creates the settings file.
TEST_F(SettingsFile, UserFolderIsCheckedBeforeUse)
{
    writeText(path("plain-file"), "x");
    for (const std::string& bad : {std::string("relative/folder"), path("missing"), path("plain-file"), std::string()})
        EXPECT_FALSE(saveUserPresetPath(bad)) << bad;
    EXPECT_FALSE(exists(settings()));
    // A stored value that is no usable folder reads as none.
    for (const std::string& stored : {std::string("relative"), path("missing"), path("plain-file")}) {
        writeSettings("[PluginUI]\nuserpresetpath=" + stored + "\n");
        EXPECT_EQ(readUserPresetPath(), stored);
        EXPECT_EQ(usableUserPresetFolder(), "") << stored;
    }
    // A folder name with a line break cannot add lines to the file.
    const std::string hostile = folder("x\n[PluginUI]\nresize=2");
    writeSettings("[PluginUI]\nresize=1.5\n");
    EXPECT_FALSE(saveUserPresetPath(hostile));
    EXPECT_EQ(readText(settings()), "[PluginUI]\nresize=1.5\n");
}

// The store is used through the editor's interface; a new store reads 1.5, so the value comes from
// the file.
TEST_F(SettingsFile, EditorScaleStoreKeepsTheScaleInTheFile)
{
    SettingsFileScaleStore store;
    editor::InterfaceScaleStore& asEditorSeesIt = store;
    EXPECT_EQ(asEditorSeesIt.readInterfaceScale(), 1.0);
    ASSERT_TRUE(asEditorSeesIt.saveInterfaceScale(1.5));
    EXPECT_EQ(readText(settings()), "[PluginUI]\nresize=1.500000\n");
    EXPECT_EQ(SettingsFileScaleStore().readInterfaceScale(), 1.5);
}

// 2.5 lies above the range and 0.0 / 0.0 is NaN; neither save creates the file.
TEST_F(SettingsFile, ScaleOutsideTheRangeIsNotStored)
{
    EXPECT_FALSE(saveInterfaceScale(2.5));
    EXPECT_FALSE(saveInterfaceScale(0.0 / 0.0));
    EXPECT_FALSE(exists(settings()));
}

// IniFile on its own: CRLF lines parse, names compare without case, and keys before any section
// belong to section "".
TEST(IniFileText, AddsSectionsAndKeysWhereAReaderExpectsThem)
{
    IniFile ini;
    ASSERT_TRUE(ini.parse("top=1\r\n[A]\r\nk=v\r\n"));
    std::string v;
    EXPECT_TRUE(ini.get("", "TOP", v));
    EXPECT_EQ(v, "1");
    EXPECT_TRUE(ini.get("a", "K", v));
    EXPECT_EQ(v, "v") << "a carriage return is no part of the value";
    ASSERT_TRUE(ini.set("B", "n", "2"));
    ASSERT_TRUE(ini.set("", "second", "3"));
    // The top-section key goes after top=1 with a plain "\n", existing "\r\n" endings stay, and
    // the new section [B] is added at the end after a blank line.
    EXPECT_EQ(ini.text(), "top=1\r\nsecond=3\n[A]\r\nk=v\r\n\n[B]\nn=2\n");
    // Refused names: empty, holding "=", a bracketed section, a line break, or leading space; a
    // value with a line break is refused too.
    for (const char* badName : {"", "a=b", "[x]", "a\nb", " padded"})
        EXPECT_FALSE(ini.set("B", badName, "1")) << badName;
    EXPECT_FALSE(ini.set("B", "n", "line\nbreak"));
    // A NUL byte or text over kMaxTextSize fails the parse, and the content from before, [B] n=2
    // included, survives.
    EXPECT_FALSE(ini.parse(std::string("a=1\0b", 5)));
    EXPECT_FALSE(ini.parse(std::string(IniFile::kMaxTextSize + 1, 'x')));
    EXPECT_TRUE(ini.get("b", "n", v)) << "a refused parse keeps the content";
}

} // namespace
} // namespace r7qx::testing
