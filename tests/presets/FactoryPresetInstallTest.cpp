#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PresetTestSupport.h"
#include "editor/FactoryPresetInstall.h"

namespace r7qx::testing {
namespace {

uint64_t hashOf(const std::string& text)
{
    return factoryPresetHash(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A bundle of four presets, and the contents an earlier bundle shipped for two of them.
class FactoryInstall : public PresetFolder {
protected:
    void SetUp() override
    {
        PresetFolder::SetUp();
        folder("bundle/Presets/Bass");
        folder("Tarnwell/R7QX/Bass");
        ship("Bass/Old.vstpreset", "new old");
        ship("Bass/Changed.vstpreset", "new changed");
        ship("Missing.vstpreset", "new missing");
        ship("Same.vstpreset", "same");
    }

    void ship(const std::string& relative, const std::string& text)
    {
        writeText(path("bundle/Presets/" + relative), text);
    }
    void have(const std::string& relative, const std::string& text, mode_t mode = 0644)
    {
        writeText(installed(relative), text);
        ::chmod(installed(relative).c_str(), mode);
    }
    std::string installed(const std::string& relative) const { return product() + "/" + relative; }
    std::string content(const std::string& relative) const { return readText(installed(relative)); }
    static mode_t modeOf(const std::string& p)
    {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    FactoryRecord record() const
    {
        FactoryRecord r;
        EXPECT_TRUE(parseFactoryRecord(readText(installed(kFactoryRecordName)), r));
        return r;
    }
    int install() { return installFactoryPresets(path("bundle"), product(), &failure, earlier); }

    const ShippedPreset shipped[2] = {{"Bass/Old.vstpreset", hashOf("old")},
                                      {"Bass/Changed.vstpreset", hashOf("old changed")}};
    ShippedPresets earlier{shipped, 2};
    IoFailure failure;
};

TEST_F(FactoryInstall, AnInstallWithoutARecordIsBroughtUpToDateWhereTheUserLeftItAsShipped)
{
    have("Bass/Old.vstpreset", "old", 0600);      // as the earlier bundle shipped it
    have("Bass/Changed.vstpreset", "the user's"); // changed by the user
    have("Same.vstpreset", "same");               // already what the bundle holds
    EXPECT_EQ(install(), 2);
    EXPECT_EQ(failure.error, 0);
    EXPECT_EQ(content("Bass/Old.vstpreset"), "new old");
    EXPECT_EQ(modeOf(installed("Bass/Old.vstpreset")), 0600u);
    EXPECT_EQ(content("Bass/Changed.vstpreset"), "the user's");
    EXPECT_EQ(content("Missing.vstpreset"), "new missing");
    EXPECT_EQ(content("Same.vstpreset"), "same");
    // The record holds what is ours now; the user's file has no entry.
    EXPECT_EQ(record(), (FactoryRecord{{"Bass/Old.vstpreset", hashOf("new old")},
                                       {"Missing.vstpreset", hashOf("new missing")},
                                       {"Same.vstpreset", hashOf("same")}}));

    // Nothing more to do at the next opening.
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(content("Bass/Changed.vstpreset"), "the user's");
}

TEST_F(FactoryInstall, TheRecordDecidesWhichFilesANewerBundleReplaces)
{
    EXPECT_EQ(install(), 4); // a first install: every preset is new
    EXPECT_EQ(content("Bass/Changed.vstpreset"), "new changed");
    have("Bass/Changed.vstpreset", "the user's", 0640);
    // A newer bundle: the untouched preset follows it, the changed one stays, and one the user
    // deleted comes back.
    ship("Bass/Old.vstpreset", "newer old");
    ship("Bass/Changed.vstpreset", "newer changed");
    ::unlink(installed("Missing.vstpreset").c_str());
    EXPECT_EQ(install(), 2);
    EXPECT_EQ(content("Bass/Old.vstpreset"), "newer old");
    EXPECT_EQ(content("Bass/Changed.vstpreset"), "the user's");
    EXPECT_EQ(modeOf(installed("Bass/Changed.vstpreset")), 0640u);
    EXPECT_EQ(content("Missing.vstpreset"), "new missing");
    EXPECT_EQ(record().at("Bass/Old.vstpreset"), hashOf("newer old"));
    // The record keeps what was installed, so the user's file stays theirs from now on.
    EXPECT_EQ(record().at("Bass/Changed.vstpreset"), hashOf("new changed"));
    EXPECT_EQ(install(), 0);
}

TEST_F(FactoryInstall, ADamagedRecordCountsAsNoneAndIsWrittenAnew)
{
    writeText(installed(kFactoryRecordName), "R7QX factory presets 1\nnot a line\n");
    have("Bass/Old.vstpreset", "old");
    have("Bass/Changed.vstpreset", "new changed"); // ours, but nothing tells any more
    ship("Bass/Changed.vstpreset", "newer changed");
    EXPECT_EQ(install(), 3);
    EXPECT_EQ(content("Bass/Old.vstpreset"), "new old");
    EXPECT_EQ(content("Bass/Changed.vstpreset"), "new changed");
    const FactoryRecord r = record();
    EXPECT_EQ(r.count("Bass/Changed.vstpreset"), 0u);
    EXPECT_EQ(r.at("Bass/Old.vstpreset"), hashOf("new old"));
}

TEST_F(FactoryInstall, ALinkInAPresetsPlaceIsLeftAlone)
{
    writeText(path("elsewhere.vstpreset"), "old");
    ASSERT_EQ(::symlink(path("elsewhere.vstpreset").c_str(), installed("Bass/Old.vstpreset").c_str()), 0);
    install();
    struct stat st {};
    ASSERT_EQ(::lstat(installed("Bass/Old.vstpreset").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readText(path("elsewhere.vstpreset")), "old");
}

TEST(FactoryRecordText, OnlyAWholeRecordIsRead)
{
    const std::string header = "R7QX factory presets 1\n";
    const std::string line = "0123456789abcdef Bass/A.vstpreset\n";
    FactoryRecord r;
    ASSERT_TRUE(parseFactoryRecord(header + line, r));
    EXPECT_EQ(r, (FactoryRecord{{"Bass/A.vstpreset", 0x0123456789abcdefull}}));
    EXPECT_TRUE(parseFactoryRecord(header, r));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(factoryRecordText(FactoryRecord{{"Bass/A.vstpreset", 0x0123456789abcdefull}}), header + line);

    const std::string refused[] = {
        "",
        line,                                                    // no header
        "R7QX factory presets 2\n" + line,                       // another format
        header + line.substr(0, line.size() - 1),                // cut short
        header + "0123456789ABCDEF Bass/A.vstpreset\n",          // not our digits
        header + "0123456789abcde Bass/A.vstpreset\n",           // too few
        header + "0123456789abcdef\n",                           // no path
        header + line + line,                                    // one path twice
        header + "0123456789abcdef Bass/\x01.vstpreset\n",       // a control character
        header + "\n",                                           // an empty line
        header + std::string(kMaxFactoryRecordSize, 'x') + "\n", // too large
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 80));
        r = {{"stale", 1}};
        EXPECT_FALSE(parseFactoryRecord(text, r));
        EXPECT_TRUE(r.empty());
    }
}

// The hashes of the earlier bundles' presets are only of use under the names this bundle ships.
TEST(FactoryRecordText, TheEarlierPresetsAreNamedAsTheBundleNamesThem)
{
    const ShippedPresets earlier = earlierFactoryPresets();
    ASSERT_GT(earlier.count, 0u);
    for (size_t i = 0; i < earlier.count; ++i) {
        const std::string p = std::string(R7QX_FACTORY_PRESET_DIR) + "/" + earlier.list[i].path;
        EXPECT_EQ(::access(p.c_str(), R_OK), 0) << p;
    }
}

} // namespace
} // namespace r7qx::testing
