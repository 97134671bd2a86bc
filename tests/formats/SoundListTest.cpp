/*
 * Checks the sound list parser on lists made of an 8-byte magic text, a u32 entry count, then
 * entries of an i32 id and an f64 value. A valid list fills a map ordered by id. A flaw makes
 * parse return false and leave the caller's map as it was.
 */
#include <gtest/gtest.h>

#include <limits>

#include "formats/SoundList.h"
#include "tests/formats/FormatBytes.h"

namespace r7qx {
namespace {

using test::Bytes;

// A count of -1 writes the real number of entries; any other value is written as given, so counts
// that disagree with the entries can be built.
Bytes soundList(std::initializer_list<std::pair<int32_t, double>> entries, int count = -1)
{
    Bytes b;
    b.text("Q44MSND1").u32(count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
    for (const auto& e : entries)
        b.i32(e.first).f64(e.second);
    return b;
}

TEST(SoundList, EntriesComeOutOrderedById)
{
    const Bytes b = soundList({{150, 1.0}, {3, 0.25}, {42, 0.0}, {0, 0.5}});
    std::map<int, double> out;
    ASSERT_TRUE(SoundList::parse(b.data(), b.size(), out));
    const std::map<int, double> expected = {{0, 0.5}, {3, 0.25}, {42, 0.0}, {150, 1.0}};
    EXPECT_EQ(out, expected);
}

TEST(SoundList, AcceptedIdsAreTheSoundOnly)
{
    // Accepted ids are 0–9, 15–25, 42, 101–133 and 136–193, which is 113 ids in all.
    for (uint32_t id = 0; id < 200; ++id) {
        const bool expected =
            id <= 9 || (id >= 15 && id <= 25) || id == 42 || (id >= 101 && id <= 133) || (id >= 136 && id <= 193);
        EXPECT_EQ(SoundList::acceptsId(id), expected) << id;
    }
    // The unsigned form of a negative id is refused too.
    EXPECT_FALSE(SoundList::acceptsId(0xfffffffbu)); // -5
}

TEST(SoundList, RefusesEveryBadListAndKeepsTheOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Bytes badMagic = soundList({{3, 0.5}});
    badMagic.v[0] = 'X';
    Bytes truncated = soundList({{3, 0.5}, {4, 0.5}});
    truncated.v.pop_back();
    Bytes overCount = soundList({{3, 0.5}});
    // Byte 8 is the first byte of the count, raising it from 1 to 195.
    overCount.v[8] = 195;

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"repeated id", soundList({{3, 0.5}, {3, 0.6}})},
        {"id 13", soundList({{13, 0.5}})},
        {"id -5", soundList({{-5, 0.5}})},
        {"id 194", soundList({{194, 0.5}})},
        {"value above 1", soundList({{3, 1.0000001}})},
        {"value below 0", soundList({{3, -0.1}})},
        {"NaN", soundList({{3, nan}})},
        {"infinity", soundList({{3, inf}})},
        {"count 0", soundList({}, 0)},
        {"count 195", overCount},
        {"count beyond the entries", soundList({{3, 0.5}}, 2)},
        {"last entry cut", truncated},
        {"wrong magic", badMagic},
        {"magic only", Bytes().text("Q44MSND1")},
    };
    for (const Case& c : cases) {
        // The map starts with one entry, so a refused list can be seen to leave it untouched
        // rather than cleared.
        std::map<int, double> out = {{7, 0.7}};
        EXPECT_FALSE(SoundList::parse(c.bytes.data(), c.bytes.size(), out)) << c.what;
        EXPECT_EQ(out.size(), 1u) << c.what;
    }
    std::map<int, double> out;
    // Both ends hold: id 193 and the values 0.0 and 1.0 are accepted.
    const Bytes edge = soundList({{150, 1.0}, {193, 0.0}});
    EXPECT_TRUE(SoundList::parse(edge.data(), edge.size(), out));
}

} // namespace
} // namespace r7qx
