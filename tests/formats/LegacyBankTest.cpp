#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "formats/LegacyBank.h"
#include "tests/formats/FormatBytes.h"

namespace r7qx {
namespace {

using test::Bytes;

struct LegacyPattern {
    int index;
    std::vector<std::array<int, 3>> steps; // note, slide, accent
    std::string name;
    int nameLength = -1; // -1: the name's own length
};

Bytes legacyBank(int version, const std::vector<float>& values, const std::vector<LegacyPattern>& patterns,
                 int patternCount = -1)
{
    Bytes b;
    b.u8(version);
    if (version >= 2)
        b.u8(0x55);
    b.u8(static_cast<int>(values.size()));
    for (float v : values)
        b.f32(v);
    b.u8(patternCount < 0 ? static_cast<int>(patterns.size()) : patternCount);
    for (const LegacyPattern& p : patterns) {
        b.u8(p.index).u8(static_cast<int>(p.steps.size()));
        for (const auto& s : p.steps)
            b.u8(s[0]).u8(s[1]).u8(s[2]);
        b.u8(p.nameLength < 0 ? static_cast<int>(p.name.size()) : p.nameLength).field(p.name, 127);
    }
    return b;
}

const LegacyPattern kPattern{5, {{30, 1, 0}, {0, 0, 1}, {12, 7, 7}}, "Acid"};

class LegacyBankTest : public ::testing::Test {
protected:
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();

    bool import(const Bytes& b)
    {
        auto bank = std::make_unique<LegacyBank>();
        if (!LegacyBank::parse(b.data(), b.size(), *bank))
            return false;
        applyLegacyBank(*engine, *bank);
        return true;
    }
};

TEST_F(LegacyBankTest, SetsParametersWithTheOlderConversionsAndThePattern)
{
    Pattern& p = *engine->patterns().pattern(5);
    p.setFineTune(1, 0.8f);
    ASSERT_TRUE(import(legacyBank(2, {0.2f, 0.7f, 0.5f}, {kPattern})));
    EXPECT_FLOAT_EQ(engine->getParameter(pid::Volume), 0.2f);
    EXPECT_FLOAT_EQ(engine->getParameter(pid::Waveform2), 0.03125f);
    EXPECT_FLOAT_EQ(engine->getParameter(pid::Tuning), 0.5f);

    EXPECT_EQ(p.length(), 3);
    EXPECT_EQ(p.step(0)->note, 30);
    EXPECT_EQ(p.step(0)->slide, 1);
    EXPECT_EQ(p.step(1)->note, 0);
    EXPECT_EQ(p.step(1)->accent, 1);
    EXPECT_EQ(p.step(2)->slide, 1); // any non-zero byte is a set flag
    EXPECT_EQ(p.name, "Acid");
    EXPECT_DOUBLE_EQ(p.step(1)->fineTune, 0.8f); // fine values are not part of these files
}

TEST_F(LegacyBankTest, WaveformBelowHalfSelectsTheFirstTable)
{
    ASSERT_TRUE(import(legacyBank(0, {0.2f, 0.3f}, {kPattern})));
    EXPECT_FLOAT_EQ(engine->getParameter(pid::Waveform2), 0.0f);
}

TEST_F(LegacyBankTest, PatternTriggerAndDistortionAreRescaled)
{
    std::vector<float> values(24, 0.0f);
    values[pid::PatternTrigger] = 0.5f;
    values[pid::DistoSelect] = 0.4f;
    ASSERT_TRUE(import(legacyBank(1, values, {kPattern})));
    EXPECT_NEAR(engine->getParameter(pid::PatternTrigger), 0.516129f, 1e-6);
    EXPECT_NEAR(engine->getParameter(pid::DistoSelect), 0.5f, 1e-6);

    values[pid::PatternTrigger] = 0.99f;
    values[pid::DistoSelect] = 0.9f;
    ASSERT_TRUE(import(legacyBank(1, values, {kPattern})));
    EXPECT_FLOAT_EQ(engine->getParameter(pid::PatternTrigger), 1.0f);
    EXPECT_FLOAT_EQ(engine->getParameter(pid::DistoSelect), 1.0f);
}

TEST_F(LegacyBankTest, RecordSwitchIsNeverRecalled)
{
    std::vector<float> values(30, 0.0f);
    values[pid::RecordPattern] = 1.0f;
    const float before = engine->getParameter(pid::RecordPattern);
    ASSERT_TRUE(import(legacyBank(1, values, {kPattern})));
    EXPECT_EQ(engine->getParameter(pid::RecordPattern), before);
}

TEST_F(LegacyBankTest, NameStopsAtItsLengthOrAZero)
{
    LegacyPattern cut = kPattern;
    cut.name = "Acid Line";
    cut.nameLength = 4;
    ASSERT_TRUE(import(legacyBank(0, {}, {cut})));
    EXPECT_EQ(engine->patterns().pattern(5)->name, "Acid");
    LegacyPattern zero = kPattern;
    zero.name = std::string("Ac\0id", 5);
    ASSERT_TRUE(import(legacyBank(0, {}, {zero})));
    EXPECT_EQ(engine->patterns().pattern(5)->name, "Ac");
}

// A refused file changes nothing at all: no parameter and no pattern.
TEST_F(LegacyBankTest, RefusedFilesChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto with = [](LegacyPattern p, auto change) {
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes tooManyParams;
    tooManyParams.u8(0).u8(195);
    for (int i = 0; i < 195; ++i)
        tooManyParams.f32(0.1f);
    tooManyParams.u8(1);
    const Case cases[] = {
        {"pattern count 0", legacyBank(2, {0.2f, 0.7f, 0.5f}, {kPattern}, 0)},
        {"pattern count 65", legacyBank(2, {0.2f}, {kPattern}, 65)},
        {"195 parameters", tooManyParams},
        {"NaN value", legacyBank(2, {nan}, {kPattern})},
        {"value above 1", legacyBank(2, {1.5f}, {kPattern})},
        {"bank index 32", legacyBank(2, {0.2f}, {with(kPattern, [](auto& p) { p.index = 32; })})},
        {"length 0", legacyBank(2, {0.2f}, {with(kPattern, [](auto& p) { p.steps.clear(); })})},
        {"length 65", legacyBank(2, {0.2f},
                                 {with(kPattern,
                                       [](auto& p) {
                                           p.steps.resize(65, {1, 0, 0});
                                       })})},
        {"negative note", legacyBank(2, {0.2f}, {with(kPattern, [](auto& p) { p.steps[0][0] = 0xf0; })})},
        {"name length 128", legacyBank(2, {0.2f}, {with(kPattern, [](auto& p) { p.nameLength = 128; })})},
        {"second pattern bad", legacyBank(2, {0.2f}, {kPattern, with(kPattern, [](auto& p) { p.index = 40; })})},
        {"engine bank file", Bytes().u8(3).u8(1).f32(0.2f).u8(1)},
    };
    const float volume = engine->getParameter(pid::Volume);
    const Pattern before = *engine->patterns().pattern(5);
    for (const Case& c : cases) {
        EXPECT_FALSE(import(c.bytes)) << c.what;
        EXPECT_EQ(engine->getParameter(pid::Volume), volume) << c.what;
        EXPECT_EQ(engine->patterns().pattern(5)->length(), before.length()) << c.what;
        EXPECT_EQ(engine->patterns().pattern(5)->name, before.name) << c.what;
    }
    // Every cut of a good file is refused too.
    const Bytes good = legacyBank(2, {0.2f, 0.7f, 0.5f}, {kPattern, with(kPattern, [](auto& p) { p.index = 6; })});
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut;
        cut.v.assign(good.v.begin(), good.v.begin() + static_cast<long>(n));
        EXPECT_FALSE(import(cut)) << n;
    }
    EXPECT_EQ(engine->getParameter(pid::Volume), volume);
}

} // namespace
} // namespace r7qx
