// The verdicts "is this file one of our presets" kept between listings: a verdict holds only
// while the file's stamp is the one it was taken with. Stamps, headers and the wall clock are
// stand-ins here, so that any change (an inode the file system gave out again included) can be
// made at will.
#include "editor/PresetVerdicts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace r7qx::testing {
namespace {

constexpr int64_t kNow = 1800000000;

struct FakeFiles {
    std::map<std::string, FileStamp> stamps;
    std::map<std::string, bool> ours;
    int reads = 0;

    PresetVerdicts verdicts()
    {
        return PresetVerdicts(
            [this](const std::string& p, FileStamp& s) {
                const auto it = stamps.find(p);
                if (it == stamps.end())
                    return false;
                s = it->second;
                return true;
            },
            [this](const std::string& p) {
                ++reads;
                return ours[p];
            },
            [] { return kNow; });
    }
};

FileStamp settledStamp()
{
    FileStamp s;
    s.device = 2049;
    s.inode = 777;
    s.size = 100;
    s.modifiedSeconds = s.changedSeconds = kNow - 3600;
    s.modifiedNanoseconds = s.changedNanoseconds = 500;
    return s;
}

TEST(PresetVerdicts, AnyChangeOfTheStampReadsTheHeaderAgain)
{
    const struct {
        const char* change;
        void (*apply)(FileStamp&);
    } cases[] = {
        {"another device", [](FileStamp& s) { s.device += 1; }},
        {"another inode", [](FileStamp& s) { s.inode += 1; }},
        {"another size", [](FileStamp& s) { s.size += 1; }},
        {"modified a nanosecond later", [](FileStamp& s) { s.modifiedNanoseconds += 1; }},
        {"modified a second later", [](FileStamp& s) { s.modifiedSeconds += 1; }},
        // Removed and made anew under the same inode, same size and copied times: only the
        // status change time differs.
        {"inode given out again", [](FileStamp& s) { s.changedNanoseconds += 1; }},
        {"status changed a second later", [](FileStamp& s) { s.changedSeconds += 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        FakeFiles files;
        PresetVerdicts verdicts = files.verdicts();
        files.stamps["/u/X.vstpreset"] = settledStamp();
        files.ours["/u/X.vstpreset"] = false;
        EXPECT_FALSE(verdicts.isOwn("/u/X.vstpreset"));
        EXPECT_FALSE(verdicts.isOwn("/u/X.vstpreset"));
        EXPECT_EQ(files.reads, 1) << "the same stamp: the verdict holds";
        c.apply(files.stamps["/u/X.vstpreset"]);
        files.ours["/u/X.vstpreset"] = true;
        EXPECT_TRUE(verdicts.isOwn("/u/X.vstpreset"));
        EXPECT_EQ(files.reads, 2);
        EXPECT_TRUE(verdicts.isOwn("/u/X.vstpreset"));
        EXPECT_EQ(files.reads, 2);
    }
}

TEST(PresetVerdicts, FileChangedJustBeforeItsReadingKeepsNoVerdict)
{
    // Its times may share a clock tick with a rewrite that follows at once.
    for (const bool statusChange : {false, true}) {
        SCOPED_TRACE(statusChange ? "status changed lately" : "modified lately");
        FakeFiles files;
        PresetVerdicts verdicts = files.verdicts();
        FileStamp s = settledStamp();
        (statusChange ? s.changedSeconds : s.modifiedSeconds) = kNow - PresetVerdicts::kSettleSeconds + 1;
        files.stamps["/u/new.vstpreset"] = s;
        files.ours["/u/new.vstpreset"] = true;
        EXPECT_TRUE(verdicts.isOwn("/u/new.vstpreset"));
        EXPECT_TRUE(verdicts.isOwn("/u/new.vstpreset"));
        EXPECT_EQ(files.reads, 2);
    }
}

TEST(PresetVerdicts, FileGoneIsNotOursAndForgotten)
{
    FakeFiles files;
    PresetVerdicts verdicts = files.verdicts();
    files.stamps["/u/a.vstpreset"] = settledStamp();
    files.ours["/u/a.vstpreset"] = true;
    EXPECT_TRUE(verdicts.isOwn("/u/a.vstpreset"));
    files.stamps.clear();
    EXPECT_FALSE(verdicts.isOwn("/u/a.vstpreset"));
    EXPECT_EQ(files.reads, 1);
    // Back with the very same stamp (a restore from a backup): read again all the same.
    files.stamps["/u/a.vstpreset"] = settledStamp();
    files.ours["/u/a.vstpreset"] = false;
    EXPECT_FALSE(verdicts.isOwn("/u/a.vstpreset"));
    EXPECT_EQ(files.reads, 2);
}

} // namespace
} // namespace r7qx::testing
