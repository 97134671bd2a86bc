#include "engine/WavetableStore.h"

#include "platform/ResamplerFlt.h"
#include "tests/engine/WavTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace r7qx {
namespace {

using namespace testwav;

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes generatedFile()
{
    return readAll(R7QX_FACTORY_WAVETABLE_FILE);
}

float fileSample(const Bytes& file, int table, int i)
{
    const size_t at = 2 * (static_cast<size_t>(table) * kWavetableLength + static_cast<size_t>(i));
    return static_cast<float>(static_cast<std::int16_t>(file[at] | file[at + 1] << 8)) / 32768.0f;
}

// ---- The generated factory file ----

TEST(FactoryWavetableFile, SizeAndLayout)
{
    const Bytes file = generatedFile();
    ASSERT_EQ(file.size(), kFactoryWavetableFileSize);
    for (int t = 0; t < kWavetableCount; ++t) {
        SCOPED_TRACE(t);
        double mean = 0.0, peak = 0.0;
        for (int i = 0; i < kWavetableLength; ++i) {
            const float v = fileSample(file, t, i);
            mean += v;
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
        }
        mean /= kWavetableLength;
        // Every table is a full-scale single cycle without DC, and no two are alike.
        EXPECT_NEAR(peak, 0.95, 0.001);
        EXPECT_NEAR(mean, 0.0, 0.001);
        for (int u = 0; u < t; ++u)
            EXPECT_NE(std::memcmp(&file[static_cast<size_t>(t) * 2048], &file[static_cast<size_t>(u) * 2048], 2048), 0)
                << "table " << u;
    }
    // Table 7 is the sine: one cycle, starting at zero, peak at a quarter.
    EXPECT_NEAR(fileSample(file, 7, 0), 0.0f, 1e-4f);
    EXPECT_NEAR(fileSample(file, 7, 256), 0.95f, 1e-3f);
    EXPECT_NEAR(fileSample(file, 7, 768), -0.95f, 1e-3f);
    // Table 1 is the square: high for the first half, low for the second.
    EXPECT_GT(fileSample(file, 1, 256), 0.9f);
    EXPECT_LT(fileSample(file, 1, 768), -0.9f);
}

TEST(FactoryWavetableFile, EngineReadsItBackFromTheBundleLayout)
{
    TempFolder dir;
    const Bytes file = generatedFile();
    dir.write("R7QX.vst3/Contents/Resources/wavetable", file);
    const std::string exe = dir.path + "/R7QX.vst3/Contents/x86_64-linux/R7QX.so";
    EXPECT_EQ(factoryWavetablePath(exe), dir.path + "/R7QX.vst3/Contents/Resources/wavetable");

    std::vector<std::uint8_t> buffer(kFactoryWavetableFileSize, 0);
    ASSERT_TRUE(readFactoryWavetableFile(exe, buffer.data()));
    EXPECT_EQ(buffer, file);

    WavetableStore store;
    ASSERT_TRUE(store.loadFactoryTables(buffer.data()));
    for (int t = 0; t < kWavetableCount; ++t) {
        EXPECT_EQ(store.entry(t).index, t);
        for (int i = 0; i < kWavetableLength; i += 97)
            ASSERT_EQ(store.entry(t).samples[i], fileSample(file, t, i)) << t << " " << i;
    }
}

TEST(FactoryWavetableFile, WrongSizeOrMissingIsNotLoaded)
{
    TempFolder dir;
    std::vector<std::uint8_t> buffer(kFactoryWavetableFileSize, 0x5A);
    const std::vector<std::uint8_t> untouched = buffer;
    for (size_t size : {kFactoryWavetableFileSize - 1, kFactoryWavetableFileSize + 1, size_t{0}}) {
        SCOPED_TRACE(size);
        const std::string path = dir.write("Contents/Resources/wavetable", Bytes(size, 0x11));
        EXPECT_FALSE(readFactoryWavetableFileAt(path, buffer.data()));
        EXPECT_FALSE(readFactoryWavetableFile(dir.path + "/Contents/bin/plugin.so", buffer.data()));
        EXPECT_EQ(buffer, untouched);
    }
    EXPECT_FALSE(readFactoryWavetableFile("", buffer.data()));
    EXPECT_FALSE(readFactoryWavetableFile(dir.path + "/nothing/here/x.so", buffer.data()));
    EXPECT_EQ(buffer, untouched);
}

TEST(FactoryWavetableFile, ResourceFolderOverride)
{
    setFactoryResourceFolder("/opt/r7qx/res");
    EXPECT_EQ(factoryWavetableFileLocation(), "/opt/r7qx/res/wavetable");
    setFactoryResourceFolder("");
    // Without an override: beside this test program, two levels up.
    const std::string located = factoryWavetableFileLocation();
    EXPECT_NE(located.find("/Resources/wavetable"), std::string::npos) << located;
}

// ---- Selection ----

class LoadedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = generatedFile();
        ASSERT_EQ(file.size(), kFactoryWavetableFileSize);
        ASSERT_TRUE(store.loadFactoryTables(file.data()));
    }
    Bytes file;
    WavetableStore store;
    rspl::ResamplerFlt resampler;
};

TEST_F(LoadedStore, EverySelectionHandsOverItsPrebuiltMipMap)
{
    EXPECT_EQ(store.selectedIndex(), -1);
    std::vector<const rspl::MipMapFlt*> seen;
    for (int t = 0; t < kWavetableCount; ++t) {
        SCOPED_TRACE(t);
        const rspl::MipMapFlt* prebuilt = store.factoryMipMap(t);
        ASSERT_NE(prebuilt, nullptr);
        EXPECT_TRUE(prebuilt->isReady());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), prebuilt), 0);
        seen.push_back(prebuilt);

        ASSERT_TRUE(store.selectTable(t));
        EXPECT_EQ(store.selectedIndex(), t);
        EXPECT_EQ(store.pendingMipMap(), prebuilt);
        EXPECT_EQ(std::memcmp(store.displayTable(), store.entry(t).samples, sizeof(float) * kWavetableLength), 0);
        EXPECT_FALSE(store.selectTable(t)); // the same index again changes nothing

        store.installPending(resampler);
        EXPECT_EQ(resampler.sample(), prebuilt);
        EXPECT_EQ(store.installedMipMap(), prebuilt);
        EXPECT_EQ(store.pendingMipMap(), nullptr);
    }
    // Indexes outside the table clamp.
    EXPECT_TRUE(store.selectTable(-5));
    EXPECT_EQ(store.selectedIndex(), 0);
    EXPECT_TRUE(store.selectTable(99));
    EXPECT_EQ(store.selectedIndex(), 31);
}

TEST_F(LoadedStore, MipMapIsTheTableTiledAtGain)
{
    const rspl::MipMapFlt* mip = store.factoryMipMap(5);
    ASSERT_EQ(mip->sampleLength(), kMipMapSourceLength);
    ASSERT_EQ(mip->levelCount(), kMipMapLevels);
    ASSERT_EQ(mip->levelPeriod(0), kWavetableLength);
    const float* level0 = mip->levelData(0);
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(level0[i], store.entry(5).samples[i] * kMipMapSourceGain) << i;
}

TEST(WavetableStore, SilentUntilLoadedAndSharesOneMipMap)
{
    WavetableStore store;
    for (int t = 0; t < kWavetableCount; ++t) {
        EXPECT_EQ(store.factoryMipMap(t), store.factoryMipMap(0));
        for (float s : store.entry(t).samples)
            ASSERT_EQ(s, 0.0f);
    }
    ASSERT_NE(store.factoryMipMap(0), nullptr);
    EXPECT_TRUE(store.selectTable(3));
    EXPECT_EQ(store.pendingMipMap(), store.factoryMipMap(3));
    const std::int8_t* bytes = store.displayBytes();
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(bytes[i], 0);
}

TEST_F(LoadedStore, StoresOfOneFileShareTheirMipMapsAndAnotherFileGetsItsOwn)
{
    // Every engine of a process loads the same factory file: the mip-maps are built once.
    WavetableStore same;
    ASSERT_TRUE(same.loadFactoryTables(file.data()));
    Bytes changed = file;
    changed[2 * (7 * kWavetableLength + 100)] ^= 0x40; // one sample of table 7
    WavetableStore other;
    ASSERT_TRUE(other.loadFactoryTables(changed.data()));
    for (int t = 0; t < kWavetableCount; ++t) {
        EXPECT_EQ(same.factoryMipMap(t), store.factoryMipMap(t)) << t;
        EXPECT_NE(other.factoryMipMap(t), store.factoryMipMap(t)) << t;
        EXPECT_EQ(std::memcmp(same.entry(t).samples, store.entry(t).samples, sizeof(float) * kWavetableLength), 0);
        for (int i = 0; i < kWavetableLength; i += 97)
            ASSERT_EQ(other.entry(t).samples[i], fileSample(changed, t, i)) << t << " " << i;
    }
    EXPECT_NE(other.entry(7).samples[100], store.entry(7).samples[100]);
    EXPECT_EQ(other.factoryMipMap(7)->levelData(0)[100], other.entry(7).samples[100] * kMipMapSourceGain);
    // The maps outlive the store that built them while another uses them.
    const rspl::MipMapFlt* kept = same.factoryMipMap(3);
    store.loadFactoryTables(changed.data());
    EXPECT_EQ(same.factoryMipMap(3), kept);
    EXPECT_TRUE(kept->isReady());
}

// ---- WAV import ----

struct ImportCase {
    const char* name;
    int bits;
    int channels;
    bool extraChunks;
};

class WavImport : public LoadedStore, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(WavImport, FirstCycleOfTheLeftChannelBecomesTheTable)
{
    const ImportCase& k = GetParam();
    TempFolder dir;
    Bytes c;
    if (k.extraChunks)
        chunk(c, "bext", Bytes(11, 0x44));
    chunk(c, "fmt ", fmtBody(1, static_cast<unsigned>(k.channels), static_cast<unsigned>(k.bits)));
    if (k.extraChunks)
        chunk(c, "LIST", Bytes(7, 0x45));
    chunk(c, "data", dataBody(k.bits, k.channels, 2000));
    const std::string path = dir.write("cycle.wav", riff(c));

    ASSERT_TRUE(store.selectTable(4));
    store.installPending(resampler);
    std::string error;
    ASSERT_TRUE(store.importWav(path, &error)) << error;
    EXPECT_EQ(error, "no error");
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(store.displayTable()[i], expectedSample(k.bits, i, 0)) << i;
    const rspl::MipMapFlt* imported = store.pendingMipMap();
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->levelData(0)[6], expectedSample(k.bits, 6, 0) * kMipMapSourceGain);
    // Imports leave the factory entries and the selection alone.
    EXPECT_EQ(store.selectedIndex(), 4);
    EXPECT_EQ(store.entry(4).samples[100], fileSample(file, 4, 100));
    store.installPending(resampler);
    EXPECT_EQ(resampler.sample(), imported);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavImport,
                         ::testing::Values(ImportCase{"Mono8", 8, 1, false}, ImportCase{"Stereo8", 8, 2, true},
                                           ImportCase{"Mono16", 16, 1, true}, ImportCase{"Stereo16", 16, 2, false},
                                           ImportCase{"Mono24", 24, 1, false}, ImportCase{"Stereo24", 24, 2, true}),
                         [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

TEST_F(LoadedStore, RefusedImportsChangeNothing)
{
    TempFolder dir;
    ASSERT_TRUE(store.selectTable(9));
    std::vector<float> display(store.displayTable(), store.displayTable() + kWavetableLength);
    const rspl::MipMapFlt* pendingBefore = store.pendingMipMap();

    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"float.wav", simpleWav(32, 1, 2048, 3)});
    files.push_back({"int32.wav", simpleWav(32, 1, 2048)});
    files.push_back({"short.wav", simpleWav(16, 1, 1023)});
    files.push_back({"quad.wav", [] {
                         Bytes c;
                         chunk(c, "fmt ", fmtBody(1, 4, 16));
                         chunk(c, "data", Bytes(8 * 1024, 1));
                         return riff(c);
                     }()});
    files.push_back({"align0.wav", [] {
                         Bytes c;
                         chunk(c, "fmt ", fmtBody(1, 1, 16, 44100, 0));
                         chunk(c, "data", dataBody(16, 1, 1024));
                         return riff(c);
                     }()});
    files.push_back({"text.wav", Bytes{'h', 'e', 'l', 'l', 'o'}});
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        std::string error;
        EXPECT_FALSE(store.importWav(dir.write(f.first, f.second), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error, "no error");
        EXPECT_EQ(std::memcmp(store.displayTable(), display.data(), sizeof(float) * kWavetableLength), 0);
        EXPECT_EQ(store.pendingMipMap(), pendingBefore);
        EXPECT_EQ(store.importedMipMapCount(), 0u);
    }
    EXPECT_FALSE(store.importWav(dir.path + "/missing.wav"));
    EXPECT_EQ(store.pendingMipMap(), pendingBefore);
    EXPECT_EQ(store.selectedIndex(), 9);
}

TEST_F(LoadedStore, ReplacedImportsAreFreedOnlyWhenNoBlockCanSeeThem)
{
    TempFolder dir;
    const std::string a = dir.write("a.wav", simpleWav(16, 1, 1024));
    const std::string b = dir.write("b.wav", simpleWav(24, 1, 1024));

    ASSERT_TRUE(store.importWav(a));
    store.installPending(resampler);
    const rspl::MipMapFlt* first = resampler.sample();
    ASSERT_TRUE(store.importWav(b));
    // The first import is still what the audio thread reads: kept.
    EXPECT_EQ(store.importedMipMapCount(), 2u);
    store.releaseRetired();
    EXPECT_EQ(store.importedMipMapCount(), 2u);

    store.installPending(resampler);
    EXPECT_NE(resampler.sample(), first);
    // Now unused, but only gone once the audio thread has finished a later hand-over.
    store.releaseRetired();
    EXPECT_EQ(store.importedMipMapCount(), 2u);
    store.installPending(resampler);
    store.releaseRetired();
    EXPECT_EQ(store.importedMipMapCount(), 2u);
    store.installPending(resampler);
    store.releaseRetired();
    EXPECT_EQ(store.importedMipMapCount(), 1u);

    // An import replaced before any block installed it is dropped at once.
    ASSERT_TRUE(store.importWav(a));
    ASSERT_TRUE(store.importWav(b));
    EXPECT_EQ(store.importedMipMapCount(), 2u); // the installed one and the pending one
    store.installPending(resampler);
    for (int block = 0; block < 3; ++block) {
        store.installPending(resampler);
        store.releaseRetired();
    }
    EXPECT_EQ(store.importedMipMapCount(), 1u);
    EXPECT_EQ(resampler.sample(), store.installedMipMap());

    // A factory selection on the audio thread replaces the import; it is then collected.
    ASSERT_TRUE(store.selectTable(2));
    store.installPending(resampler);
    for (int block = 0; block < 3; ++block) {
        store.releaseRetired();
        store.installPending(resampler);
    }
    store.releaseRetired();
    EXPECT_EQ(store.importedMipMapCount(), 0u);
    EXPECT_EQ(resampler.sample(), store.factoryMipMap(2));
}

// ---- Display bytes ----

TEST(WavetableDisplay, BytesAreTruncatedAndSaturated)
{
    EXPECT_EQ(wavetableDisplayByte(1.2f), 127);
    EXPECT_EQ(wavetableDisplayByte(-1.0f), -127);
    EXPECT_EQ(wavetableDisplayByte(-1.5f), -128);
    EXPECT_EQ(wavetableDisplayByte(0.999969f), 126);
    EXPECT_EQ(wavetableDisplayByte(0.5f), 63);
    EXPECT_EQ(wavetableDisplayByte(-0.5f), -63);
    EXPECT_EQ(wavetableDisplayByte(0.0f), 0);
}

TEST_F(LoadedStore, DisplayBytesFollowSelectionAndImport)
{
    ASSERT_TRUE(store.selectTable(7));
    const std::int8_t* bytes = store.displayBytes();
    for (int i = 0; i < kWavetableLength; ++i)
        ASSERT_EQ(bytes[i], static_cast<std::int8_t>(std::trunc(fileSample(file, 7, i) * 127.0f))) << i;
    EXPECT_EQ(bytes[256], static_cast<std::int8_t>(std::trunc(0.95f * 127.0f)));

    TempFolder dir;
    Bytes c;
    chunk(c, "fmt ", fmtBody(1, 1, 8));
    Bytes d(1024, 0x80);
    d[0] = 0x00; // -1.0
    d[1] = 0xFF; // 0.9921875
    d[2] = 0xC0; // 0.5
    chunk(c, "data", d);
    ASSERT_TRUE(store.importWav(dir.write("bytes.wav", riff(c))));
    bytes = store.displayBytes();
    EXPECT_EQ(bytes[0], -127);
    EXPECT_EQ(bytes[1], 126);
    EXPECT_EQ(bytes[2], 63);
    EXPECT_EQ(bytes[3], 0);
}

} // namespace
} // namespace r7qx
