#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "formats/NksfPreset.h"
#include "tests/formats/FormatBytes.h"

namespace r7qx {
namespace {

using test::Bytes;

struct BlobStep {
    int note;
    int slide;
    int accent;
    double fineTune, fineTime, pan;
};

struct BlobPattern {
    int index;
    int length; // written as given; steps as listed
    std::vector<BlobStep> steps;
    std::string name;
};

Bytes presetBlob(const std::vector<float>& values, const std::vector<BlobPattern>& patterns, int32_t flags,
                 const std::vector<double>& extra, int format = 3)
{
    Bytes b;
    b.u8(format).u8(0).u8(static_cast<int>(values.size()));
    for (float v : values)
        b.f32(v);
    b.u8(static_cast<int>(patterns.size()));
    for (const BlobPattern& p : patterns) {
        b.u8(p.index).u8(p.length);
        for (const BlobStep& s : p.steps)
            b.u8(s.note).u8(s.slide).u8(s.accent).f64(s.fineTune).f64(s.fineTime).f64(s.pan);
        b.u8(static_cast<int>(p.name.size())).field(p.name, 127);
    }
    b.i32(flags).u32(static_cast<uint32_t>(extra.size()));
    for (double d : extra)
        b.f64(d);
    return b;
}

Bytes chunk(const std::string& id, const std::vector<uint8_t>& data)
{
    Bytes b;
    b.text(id).u32(static_cast<uint32_t>(data.size()));
    b.v.insert(b.v.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.u8(0);
    return b;
}

Bytes nksf(const std::vector<Bytes>& chunks)
{
    Bytes b;
    b.text("RIFF").u32(0).text("NIKS");
    for (const Bytes& c : chunks)
        b.v.insert(b.v.end(), c.v.begin(), c.v.end());
    return b;
}

Bytes pchk(const Bytes& blob, uint32_t version = 1)
{
    Bytes data;
    data.u32(version);
    data.v.insert(data.v.end(), blob.v.begin(), blob.v.end());
    return chunk("PCHK", data.v);
}

const BlobPattern kPattern{4, 2, {{40, 1, 0, 0.25, 0.75, 0.1}, {0, 0, 1, 0.5, 0.5, 0.9}}, "Sweep"};

TEST(NksfFile, FindsThePresetChunkAmongTheFirstFour)
{
    const Bytes blob = presetBlob({0.3f}, {}, 7, {});
    const Bytes meta = chunk("NISI", {'a', 'b', 'c'}); // odd size: padded
    for (int before = 0; before <= 4; ++before) {
        std::vector<Bytes> chunks(static_cast<size_t>(before), meta);
        chunks.push_back(pchk(blob));
        const Bytes file = nksf(chunks);
        const uint8_t* found = nullptr;
        size_t size = 0;
        const bool ok = NksfFile::findPresetBlob(file.data(), file.size(), found, size);
        EXPECT_EQ(ok, before < 4) << before; // a fifth chunk is not looked at
        if (ok) {
            ASSERT_EQ(size, blob.size());
            EXPECT_EQ(std::memcmp(found, blob.data(), size), 0);
        }
    }
}

TEST(NksfFile, RefusesDamagedFiles)
{
    const Bytes blob = presetBlob({0.3f}, {}, 7, {});
    Bytes badRiff = nksf({pchk(blob)});
    badRiff.v[0] = 'X';
    Bytes badForm = nksf({pchk(blob)});
    badForm.v[8] = 'X';
    Bytes cutChunk = nksf({pchk(blob)});
    cutChunk.v.pop_back();
    Bytes huge = nksf({});
    huge.text("PCHK").u32(NksfFile::kMaxPresetChunk + 1).u32(1);
    huge.zeros(NksfFile::kMaxPresetChunk);
    Bytes skipPastEnd = nksf({});
    skipPastEnd.text("NISI").u32(1000).zeros(10);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"not RIFF", badRiff},
        {"not NIKS", badForm},
        {"chunk of size 0 first", nksf({chunk("NISI", {}), pchk(blob)})},
        {"preset chunk of 4 bytes", nksf({chunk("PCHK", {1, 0, 0, 0})})},
        {"preset chunk of 3 bytes", nksf({chunk("PCHK", {1, 0, 0})})},
        {"version 2", nksf({pchk(blob, 2)})},
        {"preset chunk cut", cutChunk},
        {"preset chunk above the bound", huge},
        {"no chunks", nksf({})},
        {"skip past the end", skipPastEnd},
    };
    for (const Case& c : cases) {
        const uint8_t* found = nullptr;
        size_t size = 0;
        EXPECT_FALSE(NksfFile::findPresetBlob(c.bytes.data(), c.bytes.size(), found, size)) << c.what;
    }
}

class PresetBlobTest : public ::testing::Test {
protected:
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();

    bool import(const Bytes& b)
    {
        auto blob = std::make_unique<PresetBlobV3>();
        if (!PresetBlobV3::parse(b.data(), b.size(), *blob))
            return false;
        applyPresetBlob(*engine, *blob);
        return true;
    }
};

TEST_F(PresetBlobTest, AppliesParametersPatternsAndFlags)
{
    std::vector<float> values(31, 0.0f);
    values[pid::Volume] = 0.3f;
    values[pid::CutOff] = 0.8f;
    values[pid::RandomCustom] = 0.9f;
    const float randomCustom = engine->getParameter(pid::RandomCustom);
    ASSERT_TRUE(import(presetBlob(values, {kPattern}, 0x601, {0.25, 0.5})));
    EXPECT_FLOAT_EQ(engine->getParameter(pid::Volume), 0.3f);
    EXPECT_FLOAT_EQ(engine->getParameter(pid::CutOff), 0.8f);
    EXPECT_EQ(engine->getParameter(pid::RandomCustom), randomCustom); // an action, never recalled
    EXPECT_EQ(engine->editState().randomFlags, 0x601);
    EXPECT_TRUE(engine->sequencer().retimeRequested());

    const Pattern& p = *engine->patterns().pattern(4);
    EXPECT_EQ(p.length(), 2);
    EXPECT_EQ(p.step(0)->note, 40);
    EXPECT_EQ(p.step(0)->slide, 1);
    EXPECT_EQ(p.step(1)->accent, 1);
    EXPECT_DOUBLE_EQ(p.step(0)->fineTune, 0.25);
    EXPECT_DOUBLE_EQ(p.step(0)->fineTime, 0.75);
    EXPECT_DOUBLE_EQ(p.step(0)->pan, static_cast<float>(0.1));
    EXPECT_EQ(p.name, "Sweep");
}

TEST_F(PresetBlobTest, FirstTrailingValueIsKept)
{
    PresetBlobV3 blob;
    const Bytes b = presetBlob({}, {}, 1, {0.125, 0.5});
    ASSERT_TRUE(PresetBlobV3::parse(b.data(), b.size(), blob));
    EXPECT_EQ(blob.extraCount, 2u);
    EXPECT_DOUBLE_EQ(blob.firstExtra, 0.125);
    const Bytes none = presetBlob({}, {}, 1, {});
    ASSERT_TRUE(PresetBlobV3::parse(none.data(), none.size(), blob));
    EXPECT_DOUBLE_EQ(blob.firstExtra, 0.0);
}

TEST_F(PresetBlobTest, RefusedBlobsChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto with = [](BlobPattern p, auto change) {
        change(p);
        return p;
    };
    Bytes manyExtra = presetBlob({0.3f}, {kPattern}, 1, {0.5});
    manyExtra.v[manyExtra.size() - 12] = 2; // the count says 2, one value follows
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"format 2", presetBlob({0.3f}, {kPattern}, 1, {}, 2)},
        {"value above 1", presetBlob({1.25f}, {kPattern}, 1, {})},
        {"NaN fine tune", presetBlob({0.3f}, {with(kPattern, [&](auto& p) { p.steps[0].fineTune = nan; })}, 1, {})},
        {"pan above 1", presetBlob({0.3f}, {with(kPattern, [](auto& p) { p.steps[1].pan = 1.5; })}, 1, {})},
        {"bank index 32", presetBlob({0.3f}, {with(kPattern, [](auto& p) { p.index = 32; })}, 1, {})},
        {"length -1", presetBlob({0.3f},
                                 {with(kPattern,
                                       [](auto& p) {
                                           p.length = 0xff;
                                           p.steps.clear();
                                       })},
                                 1, {})},
        {"negative note", presetBlob({0.3f}, {with(kPattern, [](auto& p) { p.steps[0].note = 0x80; })}, 1, {})},
        {"more values than bytes", manyExtra},
    };
    const float volume = engine->getParameter(pid::Volume);
    for (const Case& c : cases) {
        EXPECT_FALSE(import(c.bytes)) << c.what;
        EXPECT_EQ(engine->getParameter(pid::Volume), volume) << c.what;
        EXPECT_EQ(engine->patterns().pattern(4)->name, PatternBank::defaultName(4)) << c.what;
    }
    const Bytes good = presetBlob({0.3f, 0.4f}, {kPattern}, 1, {0.5});
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut;
        cut.v.assign(good.v.begin(), good.v.begin() + static_cast<long>(n));
        EXPECT_FALSE(import(cut)) << n;
    }
    EXPECT_EQ(engine->getParameter(pid::Volume), volume);
}

TEST_F(PresetBlobTest, NegativeParameterCountMeansNoValues)
{
    Bytes b;
    b.u8(3).u8(0).u8(0xfe).u8(0).i32(0x201).u32(0);
    const float volume = engine->getParameter(pid::Volume);
    ASSERT_TRUE(import(b));
    EXPECT_EQ(engine->getParameter(pid::Volume), volume);
    EXPECT_EQ(engine->editState().randomFlags, 0x201);
}

} // namespace
} // namespace r7qx
