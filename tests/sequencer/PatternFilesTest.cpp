// Pattern files: ".zpkq" round trips, the default pattern at construction, the
// older "wrnqpatt" pattern file and the older bank file, safe saving, bounded
// reading, and malformed files refused without any change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/SynthEngine.h"
#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "tests/sequencer/FileTestSupport.h"

using namespace r7qx;
using namespace r7qx::testing;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A pattern with something in every field.
void fillPattern(Pattern& p, int length, int firstNote)
{
    p.setLength(length);
    for (int i = 0; i < length; ++i) {
        // Every fifth step (i % 5 == 4) is a rest with note 0. Slide falls on steps 1, 4, 7, … and
        // accent on 0, 4, 8, …. With length 12 and firstNote 10, steps 4 and 9 are rests and step
        // 11 has note 21. Fine tune rises from 0.25 to 0.36 and fine time falls from 0.75 to 0.64,
        // so no two steps share those values.
        p.setNote((i % 5 == 4) ? 0 : firstNote + i, i);
        p.setSlide(i % 3 == 1 ? 1 : 0, i);
        p.setAccent(i % 4 == 0 ? 1 : 0, i);
        p.setFineTune(i, 0.25f + 0.01f * i);
        p.setFineTime(i, 0.75f - 0.01f * i);
        p.setPan(i, 0.125f);
    }
}

// Compares every step field of two patterns. The fine values are compared at float precision, so
// small rounding in a file round trip still passes.
void expectSameSteps(const Pattern& a, const Pattern& b)
{
    // ASSERT leaves the function on a length mismatch, so the loop below never indexes past the
    // shorter pattern.
    ASSERT_EQ(a.length(), b.length());
    for (int i = 0; i < a.length(); ++i) {
        // Tags any failure below with the step index.
        SCOPED_TRACE(i);
        EXPECT_EQ(a.step(i)->note, b.step(i)->note);
        EXPECT_EQ(a.step(i)->slide, b.step(i)->slide);
        EXPECT_EQ(a.step(i)->accent, b.step(i)->accent);
        EXPECT_FLOAT_EQ(static_cast<float>(a.step(i)->fineTune), static_cast<float>(b.step(i)->fineTune));
        EXPECT_FLOAT_EQ(static_cast<float>(a.step(i)->fineTime), static_cast<float>(b.step(i)->fineTime));
        EXPECT_FLOAT_EQ(static_cast<float>(a.step(i)->pan), static_cast<float>(b.step(i)->pan));
    }
}

// An older pattern file; steps get note 20 + i, slide on odd steps, accent on even ones.
Bytes legacyFile(uint8_t version, int steps, const std::string& name, const std::vector<float>& values,
                 float legacyFlag = 0.0f)
{
    // Layout written here: 8 magic bytes, a version byte and a step-count byte, then 3 bytes per
    // step (note, slide, accent). Next come a name-length byte with the name, a value-count byte
    // with floats, three doubles per step from version 2, and a float flag from version 3.
    Bytes b = {'w', 'r', 'n', 'q', 'p', 'a', 't', 't'};
    put8(b, version);
    // The count is a single byte, so callers keep steps within 255.
    put8(b, static_cast<uint8_t>(steps));
    for (int i = 0; i < steps; ++i) {
        put8(b, static_cast<uint8_t>(20 + i));
        put8(b, i % 2);
        put8(b, (i + 1) % 2);
    }
    put8(b, static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    put8(b, static_cast<uint8_t>(values.size()));
    for (float v : values)
        putF32(b, v);
    // Reading the version as a signed byte makes 200 negative, so such a file gets neither the
    // step doubles nor the flag.
    if (static_cast<int8_t>(version) >= 2) {
        for (int i = 0; i < steps; ++i) {
            // In the order fine tune, fine time, pan, as the malformed cases that patch offsets 8
            // and 16 into this block show.
            putF64(b, 0.25);
            putF64(b, 0.75);
            putF64(b, 0.1);
        }
    }
    if (static_cast<int8_t>(version) >= 3)
        putF32(b, legacyFlag);
    return b;
}

// 29 values of the older set, all 0.5 unless given.
std::vector<float> legacyValues(std::initializer_list<std::pair<int, float>> changes = {})
{
    // Ids in changes index the vector directly and must be below 29.
    std::vector<float> v(29, 0.5f);
    for (auto [id, value] : changes)
        v[static_cast<size_t>(id)] = value;
    return v;
}

// One pattern record of the bank file. Length is written as given even above 64, so a record can
// claim more steps than follow.
struct BankPattern {
    int32_t index;
    uint32_t length;
    uint32_t note;
    std::string name;
};

// A version-3 bank file: values of ids 0..28 and 34..41, flags, pattern records.
Bytes bankFile(const std::vector<double>& base, const std::vector<double>& extra, int32_t flags,
               const std::vector<BankPattern>& patterns)
{
    // Header size: 8 bytes, 29 base doubles (232), 8 extra doubles (64), flags and count (8). That
    // puts the count at byte 308 and the first record at 312, the offsets the malformed table
    // uses.
    Bytes b;
    put32(b, 3);
    put32(b, 0);
    for (double v : base)
        putF64(b, v);
    for (double v : extra)
        putF64(b, v);
    put32(b, static_cast<uint32_t>(flags));
    put32(b, static_cast<uint32_t>(patterns.size()));
    for (const BankPattern& p : patterns) {
        put32(b, static_cast<uint32_t>(p.index));
        put32(b, p.length);
        // Each step takes 36 bytes: three u32 and three doubles. At most 64 are written, so a
        // length of 65 leaves the record one step short.
        for (uint32_t i = 0; i < p.length && i < 64; ++i) {
            put32(b, p.note + i);
            put32(b, i % 2);
            // Accent 7 on step 0 checks that any non-zero value counts as on.
            put32(b, i == 0 ? 7 : 0);
            putF64(b, 0.3);
            putF64(b, 0.6);
            putF64(b, 0.9);
        }
        put32(b, static_cast<uint32_t>(p.name.size()));
        b.insert(b.end(), p.name.begin(), p.name.end());
    }
    return b;
}

// The 29 base values. Every index not set here is 0.5.
std::vector<double> bankBase()
{
    std::vector<double> v(29, 0.5);
    v[0] = 0.6;  // Volume
    v[1] = 0.7;  // Waveform
    v[3] = 0.25; // CutOff
    // 0.9 would mean 58 steps, so a pending length of 58 after an import would show it had been
    // applied.
    v[10] = 0.9; // Nb Step: never applied from a bank
    return v;
}
// The 8 values for ids 34..41.
std::vector<double> bankExtra()
{
    return std::vector<double>(8, 0.5);
}

class PatternFilesTest : public TempDataFolder {
protected:
    // A fresh engine per call, so each construction sees the folders the test has made by then.
    std::unique_ptr<SynthEngine> engine() { return std::make_unique<SynthEngine>(); }
};

// ---- ".zpkq" ----

TEST_F(PatternFilesTest, ZpkqRoundTripCarriesStepsValuesSharedLanesAndName)
{
    auto a = engine();
    // Pattern 3 gets 12 filled steps while the current pattern stays untouched.
    fillPattern(*a->patterns().pattern(3), 12, 10);
    a->setParameter(pid::CutOff, 0, 0.3);
    a->setParameter(pid::Resonance, 0, 0.8);
    a->sharedLanes().lane(2)->setStepValue(5, 0.875);
    const std::string file = path("My Line.zpkq");
    ASSERT_TRUE(a->savePatternFile(file, 3));
    // Pattern 3 is not the current one: the current pattern keeps its name.
    EXPECT_EQ(a->currentPattern()->name, "pattern 1");

    auto b = engine();
    // Current length, "Nb Step" and pending length are taken before the load, to show that loading
    // into slot 5 leaves all three alone.
    const int lengthBefore = b->currentPattern()->length();
    const float nbStepBefore = b->getParameter(pid::NbStep);
    const int pendingBefore = b->sequencer().pendingLength();
    ASSERT_TRUE(b->loadPatternFile(file, 5));
    const Pattern& loaded = *b->patterns().pattern(5);
    expectSameSteps(*a->patterns().pattern(3), loaded);
    EXPECT_EQ(loaded.name, "My Line");
    EXPECT_FLOAT_EQ(b->getParameter(pid::CutOff), 0.3f);
    EXPECT_FLOAT_EQ(b->getParameter(pid::Resonance), 0.8f);
    // The shared lane value travels in the file too.
    EXPECT_DOUBLE_EQ(b->sharedLanes().lane(2)->step(5)->value, 0.875);
    // Another slot's file never changes the current pattern's length.
    EXPECT_EQ(b->currentPattern()->length(), lengthBefore);
    EXPECT_EQ(b->getParameter(pid::NbStep), nbStepBefore);
    EXPECT_EQ(b->sequencer().pendingLength(), pendingBefore);
}

TEST_F(PatternFilesTest, ZpkqIntoCurrentPatternTakesItsLength)
{
    auto a = engine();
    // On the scale these tests use, a value v means floor(64 v) + 1 steps: 11/64 gives 12, 0.5
    // gives 33, 0.9 gives 58.
    a->setParameter(pid::NbStep, 0, (12 - 1) / 64.0);
    fillPattern(*a->currentPattern(), 12, 10);
    ASSERT_TRUE(a->savePatternFile(path("twelve.zpkq"), -1));
    auto b = engine();
    // Index -1 targets the current pattern, so its length also becomes the sequencer's pending
    // length.
    ASSERT_TRUE(b->loadPatternFile(path("twelve.zpkq"), -1));
    EXPECT_EQ(b->currentPattern()->length(), 12);
    EXPECT_EQ(b->sequencer().pendingLength(), 12);
}

TEST_F(PatternFilesTest, SavingNamesTheRecordAfterTheFile)
{
    auto a = engine();
    a->currentPattern()->name = "Own Name";
    // Saving under "userdefault" keeps the record's own name, as loading it back into slot 1
    // shows.
    ASSERT_TRUE(a->savePatternFile(path("userdefault.zpkq"), -1));
    EXPECT_EQ(a->currentPattern()->name, "Own Name");
    // A path with no extension is saved, yet its record loads back named "empty".
    ASSERT_TRUE(a->savePatternFile(path("nodot"), -1));
    ASSERT_TRUE(a->savePatternFile(path("Acid Line.zpkq"), -1));
    EXPECT_EQ(a->currentPattern()->name, "Acid Line");

    auto b = engine();
    ASSERT_TRUE(b->loadPatternFile(path("userdefault.zpkq"), 1));
    EXPECT_EQ(b->patterns().pattern(1)->name, "Own Name");
    ASSERT_TRUE(b->loadPatternFile(path("nodot"), 2));
    EXPECT_EQ(b->patterns().pattern(2)->name, "empty");
}

TEST_F(PatternFilesTest, RecordNamedDefaultTakesTheFileStemCutTo24)
{
    auto a = engine();
    a->currentPattern()->name = "default";
    ASSERT_TRUE(a->savePatternFile(path("userdefault.zpkq"), -1));
    const std::string longName = path("ABCDEFGHIJKLMNOPQRSTUVWXYZ.zpkq");
    // Renaming after saving keeps "default" inside the record. Saving straight to the long name
    // would have renamed the record after its stem.
    ASSERT_EQ(::rename(path("userdefault.zpkq").c_str(), longName.c_str()), 0);
    auto b = engine();
    ASSERT_TRUE(b->loadPatternFile(longName, 4));
    // 26 letters cut to the first 24.
    EXPECT_EQ(b->patterns().pattern(4)->name, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST_F(PatternFilesTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    auto a = engine();
    const std::string file = path("keep.zpkq");
    const Bytes old = {1, 2, 3, 4};
    writeBytes(file, old);
    // Slot 40 does not exist, so nothing is written and the old four bytes must survive every
    // refused save below.
    EXPECT_FALSE(a->savePatternFile(file, 40)); // no such pattern: nothing to write
    EXPECT_FALSE(a->saveLegacyPatternFile(file, 32));
    EXPECT_FALSE(a->savePatternFile("", -1));
    EXPECT_FALSE(a->savePatternFile(path("missing/folder/x.zpkq"), -1));
    ::mkdir(path("adir.zpkq").c_str(), 0755); // a folder cannot be replaced by a file
    EXPECT_FALSE(a->savePatternFile(path("adir.zpkq"), -1));
    EXPECT_EQ(readBytes(file), old);
    // No temporary file, marked by ".writing-", may be left behind after a failed save.
    for (const std::string& n : listing())
        EXPECT_EQ(n.find(".writing-"), std::string::npos) << n;
    // A good save replaces the file whole.
    ASSERT_TRUE(a->savePatternFile(file, -1));
    EXPECT_GT(readBytes(file).size(), 100u);
    // Only keep.zpkq and the adir.zpkq folder remain, so the good save left no temporary file
    // either.
    EXPECT_EQ(listing().size(), 2u);
}

TEST_F(PatternFilesTest, ReadsAreBoundedAndSkipFifosAndFolders)
{
    auto a = engine();
    // Every refused read below must leave this state byte for byte.
    const Bytes before = a->writeState();
    const std::string fifo = path("pipe.zpkq");
    // Opening a fifo for reading with no writer would normally block, so these calls must refuse
    // it without opening it to read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(a->loadPatternFile(fifo, -1)); // returns at once: no writer is waited for
    EXPECT_FALSE(a->importLegacyPatternFile(fifo, -1));
    EXPECT_FALSE(a->importBankFile(fifo, -1));
    const std::string huge = path("huge.zpkq");
    writeBytes(huge, Bytes{});
    // truncate makes a sparse 64 MiB file (64 << 20 = 67,108,864 bytes) that the pattern and bank
    // readers must refuse for its size.
    ASSERT_EQ(::truncate(huge.c_str(), 64 << 20), 0);
    EXPECT_FALSE(a->loadPatternFile(huge, -1));
    EXPECT_FALSE(a->importBankFile(huge, -1));
    // The temporary folder itself, a directory, is refused too.
    EXPECT_FALSE(a->loadPatternFile(dir, -1));
    EXPECT_FALSE(a->loadPatternFile(path("absent.zpkq"), -1));
    EXPECT_EQ(a->writeState(), before);
}

// ---- The default pattern ----

TEST_F(PatternFilesTest, DefaultPatternIsReadAtConstruction)
{
    // Built before the Default folder exists, so it holds the built-in pattern.
    auto plain = engine(); // no default file yet: the built-in pattern
    const Pattern builtIn = *plain->patterns().pattern(0);
    const std::string folder = "Tarnwell/Q44M/Patterns/Default";
    makeFolders(folder);
    EXPECT_EQ(defaultPatternFilePath(), path(folder + "/userdefault.zpkq"));

    auto a = engine();
    fillPattern(*a->currentPattern(), 16, 5);
    a->currentPattern()->name = "My Default";
    a->setParameter(pid::CutOff, 0, 0.125);
    ASSERT_TRUE(a->savePatternFile(defaultPatternFilePath(), -1));

    // Constructed after the file is saved, so it reads the default pattern at construction.
    auto b = engine();
    expectSameSteps(*a->currentPattern(), *b->patterns().pattern(0));
    EXPECT_EQ(b->patterns().pattern(0)->name, "My Default");
    EXPECT_FLOAT_EQ(b->getParameter(pid::CutOff), 0.125f);
    // The construction defaults stay those of the engine, not of the file.
    EXPECT_EQ(std::vector<float>(b->params().defaults, b->params().defaults + kNumParams),
              std::vector<float>(plain->params().defaults, plain->params().defaults + kNumParams));
    // The file's first note is 5. This shows the default was really replaced, so the match above
    // is not between two built-in patterns.
    EXPECT_NE(b->patterns().pattern(0)->step(0)->note, builtIn.step(0)->note);
}

TEST_F(PatternFilesTest, MissingOrDamagedDefaultPatternLeavesTheBuiltInPattern)
{
    auto reference = engine();
    // A reference state taken before the Default folder exists. Neither the missing nor the
    // damaged file below may change it.
    const Bytes referenceState = reference->writeState();
    makeFolders("Tarnwell/Q44M/Patterns/Default");
    auto missing = engine();
    EXPECT_EQ(missing->writeState(), referenceState);
    // Ten bytes: the magic, version 1 and a step count of 70, above the 64-step limit the
    // malformed table also tests, with no step data after.
    writeBytes(defaultPatternFilePath(), Bytes{'z', 'p', 'k', 'q', 'p', 'a', 't', 't', 1, 70});
    auto damaged = engine();
    EXPECT_EQ(damaged->writeState(), referenceState);
}

TEST(AppFolders, PathHelpers)
{
    // Only the last path part counts, and only its last extension is dropped, so the dot in "b.c"
    // and the ".tar" are kept.
    EXPECT_EQ(fileStem("a/b.c/d"), "d");
    EXPECT_EQ(fileStem("x.tar.vstpreset"), "x.tar");
    // Backslash separators are also split on, and the stem is cut to 24 characters.
    EXPECT_EQ(presetNameFromPath("c:\\f\\ABCDEFGHIJKLMNOPQRSTUVWXYZ.txt"), "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(presetNameFromPath("/a/nodot"), "");
    EXPECT_TRUE(endsWith("bank.vstpreset", ".vstpreset"));
    // An empty suffix always matches, and a suffix longer than the text never does.
    EXPECT_TRUE(endsWith("x", ""));
    EXPECT_FALSE(endsWith("x", "xx"));
    EXPECT_EQ(appendCString("a", "/b"), "a/b");
    EXPECT_EQ(expandTilde(nullptr), "");
    // A path that does not exist expands to the empty string.
    EXPECT_EQ(expandTilde("/definitely/not/here/r7qx"), "");
    EXPECT_EQ(expandTilde("/tmp/*"), ""); // no wildcard expansion
    const char* home = std::getenv("HOME");
    // Only checked when HOME names an existing path that expands to itself, so an odd HOME does
    // not fail the test.
    if (home && *home && expandTilde(home) == home) {
        EXPECT_EQ(expandTilde("~"), home);
    }
}

TEST(AppFolders, BaseFollowsXdgDataHomeOnlyWhenAbsolute)
{
    // Copied, since a later setenv may invalidate the pointer getenv returned.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/some/where", 1);
    // The support folder ends in "R7QX", while the default pattern lives under "Q44M".
    EXPECT_EQ(applicationSupportFolder(), "/some/where/Tarnwell/R7QX");
    EXPECT_EQ(defaultPatternFilePath(), "/some/where/Tarnwell/Q44M/Patterns/Default/userdefault.zpkq");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    // A relative XDG_DATA_HOME is ignored for the base folder.
    EXPECT_EQ(applicationSupportBase().find("relative"), std::string::npos);
    // Restores or removes the variable so later tests see the environment as it was.
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// ---- The older pattern file ----

TEST_F(PatternFilesTest, LegacyPatternFileWritesTheOlderLayoutAndMappings)
{
    auto a = engine();
    fillPattern(*a->currentPattern(), 10, 30);
    // Stored as index 5 of 0..7, which the older layout writes as 0.5.
    a->setParameter(pid::DistoSelect, 0, 5.0 / 7.0);
    a->setParameter(pid::DelaySync, 0, 0.7);
    a->setParameter(pid::Legacy, 0, 1.0);
    const std::string file = path("Old Line.303");
    ASSERT_TRUE(a->saveLegacyPatternFile(file, -1));
    EXPECT_EQ(a->currentPattern()->name, "Old Line");
    const Bytes b = readBytes(file);
    // magic, version 3, 10 steps, 30 step bytes, name, 29 values, 240 step doubles, legacy flag
    ASSERT_EQ(b.size(), 8u + 2 + 30 + 1 + 8 + 1 + 4 * 29 + 24 * 10 + 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "wrnqpatt");
    EXPECT_EQ(b[8], 3);
    EXPECT_EQ(b[9], 10);
    EXPECT_EQ(b[10], 30); // step 0 note
    EXPECT_EQ(b[40], 8);  // name length
    EXPECT_EQ(b[49], 29);
    // Reads the float of a parameter id from the value block that begins at byte 50.
    auto value = [&](int id) {
        float v;
        std::memcpy(&v, b.data() + 50 + 4 * id, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(value(pid::DistoSelect), 0.5f);
    EXPECT_FLOAT_EQ(value(pid::DelaySync), 1.0f);
    // The older layout keeps only the low bit of the wavetable index.
    EXPECT_FLOAT_EQ(value(pid::Waveform), static_cast<float>(a->currentWavetableIndex() % 2));
    float legacy;
    // The legacy flag is the last four bytes.
    std::memcpy(&legacy, b.data() + b.size() - 4, 4);
    EXPECT_FLOAT_EQ(legacy, 1.0f);

    // Index 7 is written as 0.75.
    a->setParameter(pid::DistoSelect, 0, 0.95); // k = 7
    ASSERT_TRUE(a->saveLegacyPatternFile(file, -1));
    EXPECT_FLOAT_EQ(
        [&] {
            const Bytes c = readBytes(file);
            float v;
            std::memcpy(&v, c.data() + 50 + 4 * pid::DistoSelect, 4);
            return v;
        }(),
        0.75f);

    // Written and read back: steps and fine values.
    auto b2 = engine();
    ASSERT_TRUE(b2->importLegacyPatternFile(file, 6));
    expectSameSteps(*a->currentPattern(), *b2->patterns().pattern(6));
    EXPECT_EQ(b2->patterns().pattern(6)->name, "Old Line");
}

// Expected results for one older file version, each file storing "Dist Select" 0.8.
struct LegacyVersionCase {
    uint8_t version;
    float storedFlag;
    float legacy;      // "Legacy" after the import
    float distoSelect; // from a stored 0.8
};

TEST_F(PatternFilesTest, LegacyPatternFileVersions)
{
    // Without a flag, versions 1 and 200 import with "Legacy" on and version 2 with it off. For
    // version 3 a stored 0.5 counts as on. Only version 4 keeps the stored 0.8 for "Dist Select".
    const LegacyVersionCase cases[] = {
        {1, 0.0f, 1.0f, 0.5f}, {2, 0.0f, 0.0f, 0.625f}, {3, 0.5f, 1.0f, 0.5f},
        {3, 0.0f, 0.0f, 0.5f}, {4, 0.0f, 0.0f, 0.8f},   {200, 0.0f, 1.0f, 0.5f}, // 200 is below 2 as a signed byte
    };
    for (const LegacyVersionCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        auto e = engine();
        const Bytes file = legacyFile(c.version, 4, "v", legacyValues({{pid::DistoSelect, 0.8f}}), c.storedFlag);
        // The path supplies the pattern's name, and -1 targets the current pattern.
        ASSERT_TRUE(e->importLegacyPatternBytes(file.data(), file.size(), -1, "/x/v.303"));
        EXPECT_FLOAT_EQ(e->getParameter(pid::Legacy), c.legacy);
        EXPECT_FLOAT_EQ(e->getParameter(pid::DistoSelect), c.distoSelect);
        const Pattern& p = *e->currentPattern();
        EXPECT_EQ(p.length(), 4);
        EXPECT_EQ(p.step(1)->note, 21);
        EXPECT_EQ(p.step(1)->slide, 1);
        EXPECT_EQ(p.step(0)->accent, 1);
        EXPECT_DOUBLE_EQ(p.step(3)->position, 0.75);
        const bool doubles = static_cast<int8_t>(c.version) >= 2;
        // Files without step doubles leave fine tune and pan at 0.5.
        EXPECT_DOUBLE_EQ(p.step(2)->fineTune, doubles ? 0.25 : 0.5);
        EXPECT_DOUBLE_EQ(p.step(2)->pan, doubles ? 0.1 : 0.5);
    }
}

TEST_F(PatternFilesTest, LegacyPatternFileValueMappings)
{
    auto e = engine();
    // The record is named "default", so its name comes from the path. CutOff 1.5 lies outside
    // 0..1, and the two sync values are ones the import must ignore.
    const Bytes file = legacyFile(3, 8, "default",
                                  legacyValues({{pid::Waveform, 0.7f},
                                                {pid::CutOff, 1.5f},
                                                {pid::Volume, 0.25f},
                                                {pid::SyncType, 0.9f},
                                                {pid::PatternTrigger, 0.9f}}));
    const float syncBefore = e->getParameter(pid::SyncType);
    const float triggerBefore = e->getParameter(pid::PatternTrigger);
    ::testing::internal::CaptureStdout();
    // A path mixing both separators still yields the stem "Bass Run".
    ASSERT_TRUE(e->importLegacyPatternBytes(file.data(), file.size(), -1, "/a/b\\Bass Run.303"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << "the library prints nothing; a value out of range reads as 0";
    EXPECT_FLOAT_EQ(e->getParameter(pid::CutOff), 0.0f);
    // A stored waveform of 0.7 becomes 1/31 on Waveform2.
    EXPECT_FLOAT_EQ(e->getParameter(pid::Waveform2), 1.0f / 31.0f);
    EXPECT_FLOAT_EQ(e->getParameter(pid::Volume), 0.25f);
    EXPECT_EQ(e->getParameter(pid::SyncType), syncBefore);
    EXPECT_EQ(e->getParameter(pid::PatternTrigger), triggerBefore);
    EXPECT_EQ(e->currentPattern()->name, "Bass Run");
    // "Nb Step" 0.5 means floor(32) + 1 = 33 steps, taken because the import targets the current
    // pattern.
    EXPECT_EQ(e->sequencer().pendingLength(), 33); // "Nb Step" 0.5 applies to the current pattern
}

TEST_F(PatternFilesTest, LegacyPatternFileIntoAnotherSlotKeepsTheCurrentLength)
{
    auto e = engine();
    const int pendingBefore = e->sequencer().pendingLength();
    const float nbStepBefore = e->getParameter(pid::NbStep);
    const Bytes file = legacyFile(3, 8, "x", legacyValues({{pid::NbStep, 0.9f}}));
    // Slot 7 is not the current pattern, so the stored "Nb Step" of 0.9 must change neither the
    // parameter nor the pending length.
    ASSERT_TRUE(e->importLegacyPatternBytes(file.data(), file.size(), 7, "x.303"));
    EXPECT_EQ(e->patterns().pattern(7)->length(), 8);
    EXPECT_EQ(e->sequencer().pendingLength(), pendingBefore);
    EXPECT_EQ(e->getParameter(pid::NbStep), nbStepBefore);
}

// ---- The older bank file ----

TEST_F(PatternFilesTest, BankFileImportsPatternsInPlaceAndValues)
{
    auto e = engine();
    // A value of 1.0 turns on both note and lane recording, which must be restored after the
    // import.
    e->setParameter(pid::RecordPattern, 0, 1.0); // both recording switches on
    ASSERT_TRUE(e->editState().recordNotes && e->editState().recordLanes);
    const Bytes file =
        bankFile(bankBase(), bankExtra(), 0x601, {{2, 5, 30, "Bank Two"}, {0, 3, 40, std::string("Zero\0junk", 9)}});
    const std::string p = path("old.bank");
    writeBytes(p, file);
    ASSERT_TRUE(e->importBankFile(p, -1));

    const Pattern& two = *e->patterns().pattern(2);
    EXPECT_EQ(two.length(), 5);
    // Notes run from 30 upward, so step 4 has 34.
    EXPECT_EQ(two.step(4)->note, 34);
    EXPECT_EQ(two.step(1)->slide, 1);
    EXPECT_EQ(two.step(0)->accent, 1); // any non-zero u32 is on
    EXPECT_FLOAT_EQ(static_cast<float>(two.step(3)->fineTune), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(two.step(3)->fineTime), 0.6f);
    EXPECT_FLOAT_EQ(static_cast<float>(two.step(3)->pan), 0.9f);
    EXPECT_EQ(two.name, "Bank Two");
    EXPECT_EQ(e->patterns().pattern(0)->name, "Zero");
    EXPECT_EQ(e->patterns().pattern(0)->length(), 3);

    EXPECT_FLOAT_EQ(e->getParameter(pid::Volume), 0.6f);
    // The bank's waveform of 0.7 lands at 1/32 on Waveform2.
    EXPECT_FLOAT_EQ(e->getParameter(pid::Waveform2), 0.03125f);
    EXPECT_FLOAT_EQ(e->getParameter(pid::CutOff), 0.25f);
    EXPECT_NE(e->sequencer().pendingLength(), 58); // "Nb Step" 0.9 is not taken from a bank
    EXPECT_EQ(e->editState().randomFlags, 0x601);
    // Recording was paused for the import and is back on.
    EXPECT_TRUE(e->editState().recordNotes && e->editState().recordLanes);
    // The first 32 steps of every shared lane hold 0.5 after the import. Steps the lane does not
    // have are skipped.
    for (int l = 0; l < e->sharedLanes().count(); ++l)
        for (int s = 0; s < 32; ++s)
            if (const LaneStep* step = e->sharedLanes().lane(l)->step(s)) {
                ASSERT_DOUBLE_EQ(step->value, 0.5) << "lane " << l << " step " << s;
            }
}

// ---- Malformed input: refused, engine unchanged ----

enum class Reader { Zpkq, Legacy, Bank, Record };

// One refused input: the reader to call, the bytes, and the target slot, where -1 is the current
// pattern.
struct MalformedCase {
    const char* what;
    Reader reader;
    Bytes bytes;
    int index = -1;
};

Bytes goodZpkq()
{
    // A fresh engine's current pattern serialized under the name "good" gives a valid ".zpkq"
    // image to damage.
    SynthEngine e;
    std::vector<uint8_t> out;
    e.serializePattern(out, -1, "good");
    return out;
}

Bytes goodRecord(uint32_t length)
{
    // 16 header bytes plus 64 steps of 40 bytes make 2576. The index u32 at byte 0 stays 0, and
    // the length goes at byte 4.
    Bytes b(2576, 0);
    std::memcpy(b.data() + 4, &length, 4);
    for (int i = 0; i < 64; ++i) {
        // In each step the note u32 sits at offset 0 and the three doubles at 16, 24 and 32, all
        // 0.5 here.
        uint8_t* s = b.data() + 16 + 40 * i;
        const uint32_t note = 25;
        std::memcpy(s, &note, 4);
        for (int k = 0; k < 3; ++k) {
            const double half = 0.5;
            std::memcpy(s + 16 + 8 * k, &half, 8);
        }
    }
    return b;
}

Bytes patched(Bytes b, size_t at, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values)
        b.at(at++) = v;
    return b;
}

Bytes patchedF64(Bytes b, size_t at, double v)
{
    // No bound check, so callers keep at + 8 within the buffer.
    std::memcpy(b.data() + at, &v, 8);
    return b;
}

Bytes cut(Bytes b, size_t n)
{
    // min leaves a buffer shorter than n unchanged.
    b.resize(std::min(n, b.size()));
    return b;
}

std::vector<MalformedCase> malformedCases()
{
    const Bytes zpkq = goodZpkq();
    const Bytes legacy = legacyFile(3, 4, "ok", legacyValues());
    const Bytes bank = bankFile(bankBase(), bankExtra(), 7, {{1, 4, 20, "one"}, {3, 2, 20, "three"}});
    // 8 magic, version and count, 4 steps × 3 bytes, name length, "ok", value count = 26. So byte
    // 22 is the name length and byte 25 the value count.
    const size_t legacyValuesAt = 8 + 2 + 12 + 1 + 2 + 1;
    // 26 + 116 = 142, where the step doubles start.
    const size_t legacyDoublesAt = legacyValuesAt + 4 * 29;
    const size_t bankFirstRecord = 312;
    // 312 + 8 + 4 × 36 + 4 + 3 = 471: the first record's index and length, four steps, name length
    // and "one".
    const size_t bankSecondRecord = bankFirstRecord + 8 + 4 * 36 + 4 + 3;
    // Each case below changes one thing in one of these sound inputs, so a refusal can only come
    // from that change.
    const Bytes record = goodRecord(16);
    std::vector<double> loud = bankBase();
    loud[0] = 1000.0; // "Volume" 60 dB too loud
    std::vector<double> nanBase = bankBase();
    nanBase[5] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> negExtra = bankExtra();
    negExtra[3] = -0.5;
    return {
        {"zpkq empty", Reader::Zpkq, {}},
        {"zpkq wrong magic", Reader::Zpkq, patched(zpkq, 0, {'x'})},
        {"zpkq version 2", Reader::Zpkq, patched(zpkq, 8, {2})},
        {"zpkq 0 steps", Reader::Zpkq, patched(zpkq, 9, {0})},
        {"zpkq 65 steps", Reader::Zpkq, patched(zpkq, 9, {65})},
        {"zpkq negative note", Reader::Zpkq, patched(zpkq, 10, {0x90})},
        {"zpkq NaN fine tune", Reader::Zpkq, patchedF64(zpkq, 13, std::nan(""))},
        {"zpkq truncated", Reader::Zpkq, cut(zpkq, zpkq.size() - 1)},
        {"zpkq into slot 32", Reader::Zpkq, zpkq, 32},
        {"legacy wrong magic", Reader::Legacy, patched(legacy, 1, {'X'})},
        {"legacy 0 steps", Reader::Legacy, patched(legacy, 9, {0})},
        {"legacy 65 steps", Reader::Legacy, patched(legacy, 9, {65})},
        {"legacy negative note", Reader::Legacy, patched(legacy, 10, {0xF0})},
        {"legacy negative name length", Reader::Legacy, patched(legacy, 22, {0x82})},
        {"legacy 30 parameters", Reader::Legacy, patched(legacy, 25, {30})},
        {"legacy truncated values", Reader::Legacy, cut(legacy, legacyValuesAt + 10)},
        {"legacy version 2 without step doubles", Reader::Legacy, cut(patched(legacy, 8, {2}), legacyDoublesAt + 20)},
        {"legacy version 3 without flag", Reader::Legacy, cut(legacy, legacy.size() - 2)},
        {"legacy infinite pan", Reader::Legacy, patchedF64(legacy, legacyDoublesAt + 16, HUGE_VAL)},
        {"legacy fine time 2", Reader::Legacy, patchedF64(legacy, legacyDoublesAt + 8, 2.0)},
        {"legacy into slot 32", Reader::Legacy, legacy, 32},
        {"bank version 2", Reader::Bank, patched(bank, 0, {2})},
        {"bank volume 1000", Reader::Bank, bankFile(loud, bankExtra(), 7, {})},
        {"bank NaN value", Reader::Bank, bankFile(nanBase, bankExtra(), 7, {})},
        {"bank negative extra value", Reader::Bank, bankFile(bankBase(), negExtra, 7, {})},
        {"bank second pattern index 40", Reader::Bank, patched(bank, bankSecondRecord, {40})},
        {"bank negative index", Reader::Bank, patched(bank, bankFirstRecord + 3, {0x80})},
        {"bank length 65", Reader::Bank, patched(bank, bankFirstRecord + 4, {65})},
        {"bank note 200", Reader::Bank, patched(bank, bankFirstRecord + 8, {200})},
        {"bank NaN fine tune", Reader::Bank, patchedF64(bank, bankFirstRecord + 8 + 12, std::nan(""))},
        {"bank name past the end", Reader::Bank, patched(bank, bankSecondRecord + 8 + 2 * 36, {0xFF, 0xFF})},
        {"bank count past the records", Reader::Bank, patched(bank, 308, {3})},
        {"bank truncated header", Reader::Bank, cut(bank, 300)},
        {"record short", Reader::Record, cut(record, 2575)},
        {"record length 0", Reader::Record, patched(record, 4, {0})},
        {"record length 65", Reader::Record, patched(record, 4, {65})},
        {"record index 32", Reader::Record, patched(record, 0, {32})},
        {"record index -2", Reader::Record, patched(record, 0, {0xFE, 0xFF, 0xFF, 0xFF})},
        {"record note 128", Reader::Record, patched(record, 16 + 40 * 3, {128})},
        {"record NaN pan", Reader::Record, patchedF64(record, 16 + 40 * 2 + 32, std::nan(""))},
    };
}

TEST_F(PatternFilesTest, MalformedFilesAreRefusedWithTheEngineUnchanged)
{
    // One engine serves every case, so a partial change left by any case would also fail the later
    // comparisons.
    auto e = engine();
    // Recording is switched on so each case can check it is restored after a refused import.
    e->setParameter(pid::RecordPattern, 0, 1.0);
    const Bytes before = e->writeState();
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        bool accepted = true;
        switch (c.reader) {
        case Reader::Zpkq:
            accepted = e->loadPatternBytes(c.bytes.data(), c.bytes.size(), c.index, "/x/y.zpkq");
            break;
        case Reader::Legacy:
            accepted = e->importLegacyPatternBytes(c.bytes.data(), c.bytes.size(), c.index, "/x/y.303");
            break;
        case Reader::Bank:
            accepted = e->importBankBytes(c.bytes.data(), c.bytes.size());
            break;
        case Reader::Record:
            accepted = e->importPatternData(c.bytes.data(), c.bytes.size());
            break;
        }
        EXPECT_FALSE(accepted);
        // The whole state must match the state taken before any case ran.
        EXPECT_TRUE(e->writeState() == before);
        EXPECT_TRUE(e->editState().recordNotes && e->editState().recordLanes);
    }
}

TEST_F(PatternFilesTest, GoodInputsOfTheMalformedTableAreAccepted)
{
    // The table's bases are sound, so each refusal above comes from its one fault.
    auto e = engine();
    const Bytes zpkq = goodZpkq();
    EXPECT_TRUE(e->loadPatternBytes(zpkq.data(), zpkq.size(), 2, "a.zpkq"));
    const Bytes legacy = legacyFile(3, 4, "ok", legacyValues());
    EXPECT_TRUE(e->importLegacyPatternBytes(legacy.data(), legacy.size(), 2, "a.303"));
    const Bytes bank = bankFile(bankBase(), bankExtra(), 7, {{1, 4, 20, "one"}, {3, 2, 20, "three"}});
    EXPECT_TRUE(e->importBankBytes(bank.data(), bank.size()));
    Bytes record = goodRecord(16);
    record.push_back('N');
    // The record's name follows its 2576 bytes. Index 0 in the header puts it into pattern 0,
    // which therefore takes the name "N".
    EXPECT_TRUE(e->importPatternData(record.data(), record.size()));
    EXPECT_EQ(e->patterns().pattern(0)->name, "N");
}

} // namespace
