// Pattern exports: the Standard MIDI File event by event and against checked-in
// golden files, the text and XML exports, locale independence, and the
// import of a display record.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/SynthEngine.h"
#include "formats/MidiFileWriter.h"
#include "tests/sequencer/FileTestSupport.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;
using namespace r7qx::testing;

namespace {

// Set R7QX_REGENERATE_GOLDEN=1 to rewrite the golden files on purpose.
bool regenerate()
{
    // Only the variable's presence is checked, not its value.
    return std::getenv("R7QX_REGENERATE_GOLDEN") != nullptr;
}

std::string goldenPath(const std::string& name)
{
    // The data folder comes from the build as a macro.
    return std::string(R7QX_TEST_DATA_DIR) + "/" + name;
}

Bytes readGolden(const std::string& name)
{
    // A missing file yields an empty byte vector, so the comparison fails instead of throwing.
    std::ifstream f(goldenPath(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void checkGolden(const std::string& name, const Bytes& actual)
{
    // In regeneration mode the actual bytes are written and nothing is compared, so these checks
    // cannot fail in that mode.
    if (regenerate()) {
        std::ofstream f(goldenPath(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size()));
        return;
    }
    EXPECT_EQ(actual, readGolden(name)) << name;
}

struct MidiEvent {
    uint32_t ticks; // absolute
    int status, note, velocity;
};

// Decodes the track of one of our files: meta events are checked by the tests
// directly, channel events are listed with absolute ticks.
std::vector<MidiEvent> decodeEvents(const Bytes& b)
{
    // Bytes 0 to 21 are the 14-byte header chunk and the 8-byte track chunk header, so the first
    // event delta is at byte 22. Each delta is a variable-length number: 7 bits per byte, with the
    // high bit set on every byte but the last, so 0x81 0x00 reads as 128. A meta event (0xFF) is
    // skipped by its own length, and end of track (0x2F) stops the loop. Every other event is read
    // as three bytes with no running status. b.at throws on a truncated file.
    std::vector<MidiEvent> events;
    size_t at = 22;
    uint32_t now = 0;
    while (at < b.size()) {
        uint32_t delta = 0;
        uint8_t byte = 0;
        do {
            byte = b.at(at++);
            delta = (delta << 7) | (byte & 0x7F);
        } while (byte & 0x80);
        now += delta;
        const uint8_t status = b.at(at++);
        if (status == 0xFF) {
            const uint8_t type = b.at(at++);
            uint32_t length = 0;
            do {
                byte = b.at(at++);
                length = (length << 7) | (byte & 0x7F);
            } while (byte & 0x80);
            at += length;
            if (type == 0x2F)
                break;
            continue;
        }
        // Status, note and velocity are kept as ints, so a value above 127 would show up in the
        // checks.
        events.push_back({now, status, b.at(at), b.at(at + 1)});
        at += 2;
    }
    return events;
}

// 15360 ticks per beat, the 0x3C 0x00 division written in the header.
constexpr double kTicks = 15360.0;
constexpr double kPlainGate = 0.118421052; // "Gate" 0.5

class PatternExportsTest : public TempDataFolder {
protected:
    // Gate 0.5, no groove, full velocity for accents, half for other notes, and 16 steps of note
    // 25 with no slide or accent. retime(0.0) then places the steps with no groove.
    void SetUp() override
    {
        TempDataFolder::SetUp();
        engine = std::make_unique<SynthEngine>();
        engine->setParameter(pid::Gate, 0, 0.5);
        engine->setParameter(pid::Groove, 0, 0.0);
        engine->setParameter(pid::VelocityAccent, 0, 1.0);
        engine->setParameter(pid::VelocityNoAccent, 0, 0.5);
        Pattern& p = *engine->currentPattern();
        p.setLength(16);
        for (int i = 0; i < 16; ++i) {
            p.setNote(25, i);
            p.setSlide(0, i);
            p.setAccent(0, i);
        }
        p.retime(0.0);
    }
    Pattern& pattern() { return *engine->currentPattern(); }
    std::vector<MidiEvent> events()
    {
        Bytes b;
        EXPECT_TRUE(engine->buildMidiFile(-1, b));
        return decodeEvents(b);
    }
    std::unique_ptr<SynthEngine> engine;
};

TEST_F(PatternExportsTest, SixteenPlainStepsMakeTheKnown206ByteFile)
{
    Bytes b;
    ASSERT_TRUE(engine->buildMidiFile(-1, b));
    // 206 bytes = 22 of headers + 14 for the name + 7 for the tempo + 4 for end of track + 159 for
    // 32 note events. The first note-on has a one-byte zero delta; each other delta (1818 or 1819
    // ticks to an off, about 2022 to the next on) takes two bytes.
    ASSERT_EQ(b.size(), 206u);
    const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x3C, 0x00, 'M', 'T', 'r', 'k'};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), b.begin()));
    // The big-endian track length counts everything after the 22 header bytes: 206 - 22 = 184.
    EXPECT_EQ((b[18] << 24) | (b[19] << 16) | (b[20] << 8) | b[21], 206 - 22);
    const Bytes name = {0x00, 0xFF, 0x03, 10, 'p', 'a', 't', 't', 'e', 'r', 'n', ' ', '1', 0x00};
    EXPECT_TRUE(std::equal(name.begin(), name.end(), b.begin() + 22));
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}; // 500000 us at 120 BPM
    EXPECT_TRUE(std::equal(tempo.begin(), tempo.end(), b.begin() + 36));
    const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    EXPECT_TRUE(std::equal(end.begin(), end.end(), b.end() - 4));

    const std::vector<MidiEvent> ev = decodeEvents(b);
    ASSERT_EQ(ev.size(), 32u);
    for (int i = 0; i < 16; ++i) {
        const MidiEvent& on = ev[2 * i];
        const MidiEvent& off = ev[2 * i + 1];
        EXPECT_EQ(on.status, 0x90);
        EXPECT_EQ(on.note, 60);
        EXPECT_EQ(on.velocity, 64); // ceil(63.5)
        EXPECT_NEAR(on.ticks, i * 0.25 * kTicks, 1.0);
        EXPECT_EQ(off.status, 0x80);
        EXPECT_EQ(off.velocity, 0);
        const uint32_t length = off.ticks - on.ticks;
        // kPlainGate * 15360 is about 1818.95 ticks; fractions carried between events make each
        // length land on 1818 or 1819.
        EXPECT_TRUE(length == 1818 || length == 1819) << length;
    }
    checkGolden("export_16_plain.mid", b);
}

TEST_F(PatternExportsTest, AccentVelocityAndGateLimits)
{
    pattern().setAccent(1, 0);
    engine->setParameter(pid::Gate, 0, 1.0);
    std::vector<MidiEvent> ev = events();
    EXPECT_EQ(ev[0].velocity, 127);
    // 0.208421052 * 15360 is about 3201 ticks.
    EXPECT_NEAR(ev[3].ticks - ev[2].ticks, 0.208421052 * kTicks, 1.0); // a plain step at "Gate" 1
    engine->setParameter(pid::Groove, 0, 0.5);
    // The pattern is retimed with the sequencer's groove before the export reads its positions.
    pattern().retime(engine->sequencer().groove());
    ev = events();
    EXPECT_NEAR(ev[1].ticks - ev[0].ticks, 0.203125 * kTicks, 1.0); // 0.25 - 0.046875
}

TEST_F(PatternExportsTest, TieSlideAndLastStep)
{
    // Steps 0 and 1 both note 25, step 0 with slide: one note.
    pattern().setSlide(1, 0);
    std::vector<MidiEvent> ev = events();
    EXPECT_EQ(ev[0].status, 0x90);
    EXPECT_EQ(ev[1].status, 0x80);
    EXPECT_NEAR(ev[1].ticks, (0.25 + kPlainGate) * kTicks, 1.0);
    EXPECT_NEAR(ev[2].ticks, 0.5 * kTicks, 1.0); // the next step is on time
    // The tie removes one on/off pair, so 30 events instead of 32.
    EXPECT_EQ(ev.size(), 30u);

    // A slide to another note: new note first, the old one ends 0.025 beats later.
    pattern().setNote(30, 1);
    ev = events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[1].status, 0x90);
    // Exported notes are the step note + 35: 25 becomes 60 and 30 becomes 65.
    EXPECT_EQ(ev[1].note, 65);
    EXPECT_NEAR(ev[1].ticks, 0.25 * kTicks, 1.0);
    EXPECT_EQ(ev[2].status, 0x80);
    EXPECT_EQ(ev[2].note, 60);
    EXPECT_NEAR(ev[2].ticks, 0.275 * kTicks, 1.0);
    EXPECT_EQ(ev[3].note, 65);
    EXPECT_NEAR(ev[3].ticks, (0.25 + kPlainGate) * kTicks, 1.0);

    // A slide on the last step still ends its note.
    pattern().setSlide(1, 15);
    ev = events();
    EXPECT_EQ(ev.back().status, 0x80);
    // 0.2485 beats is about 3817 ticks.
    EXPECT_NEAR(ev.back().ticks - ev[ev.size() - 2].ticks, 0.2485 * kTicks, 1.0);
    // The lambda is called on the spot, so the golden check sees the bytes built after the
    // last-step slide.
    checkGolden("export_slides.mid", [&] {
        Bytes b;
        engine->buildMidiFile(-1, b);
        return b;
    }());
}

TEST_F(PatternExportsTest, TieIntoRestKeepsItsLengthAndLaterTiming)
{
    // 0 slide, 1 same note slide, 2 rest, 3 note: the held note spans two steps.
    pattern().setSlide(1, 0);
    pattern().setSlide(1, 1);
    pattern().setNote(0, 2);
    const std::vector<MidiEvent> ev = events();
    EXPECT_EQ(ev[0].status, 0x90);
    EXPECT_EQ(ev[1].status, 0x80);
    EXPECT_NEAR(ev[1].ticks, (0.25 + kPlainGate) * kTicks, 1.0);
    EXPECT_EQ(ev[2].status, 0x90);
    EXPECT_NEAR(ev[2].ticks, 0.75 * kTicks, 1.0); // step 3 on time, not a quarter step early
    // The last note-off is given a 2-tick margin instead of 1.
    EXPECT_NEAR(ev.back().ticks, (15 * 0.25 + kPlainGate) * kTicks, 2.0);
}

TEST_F(PatternExportsTest, OddInputsStillMakeAValidFile)
{
    pattern().setNote(127, 0); // 127 + 35 is no MIDI note
    engine->setParameter(pid::Gate, 0, -3.0);
    engine->setParameter(pid::VelocityAccent, 0, std::nan(""));
    pattern().setAccent(1, 0);
    for (double bpm : {0.0, 1.0, -5.0, std::nan(""), 1.0e9}) {
        SCOPED_TRACE(bpm);
        parts(*engine).blockSetup().hostTempo = bpm;
        Bytes b;
        ASSERT_TRUE(engine->buildMidiFile(-1, b));
        // The tempo event starts at byte 36 (00 FF 51 03), so its 24-bit microseconds per beat sit
        // in bytes 40 to 42.
        const uint32_t tempo = (b[40] << 16) | (b[41] << 8) | b[42];
        EXPECT_GE(tempo, 1u);
        // A zero, negative or NaN tempo gives 500000 us, the 120 BPM value; 1 BPM would need
        // 60000000 us, more than 24 bits hold, so it is capped at 0xFFFFFF. 1e9 BPM must still
        // give at least 1.
        if (!(bpm > 0.0)) {
            EXPECT_EQ(tempo, 500000u);
        }
        if (bpm == 1.0) {
            EXPECT_EQ(tempo, 0xFFFFFFu);
        }
        const std::vector<MidiEvent> ev = decodeEvents(b);
        // The step note 127 plus 35 is above the MIDI range, and the export writes 127.
        EXPECT_EQ(ev[0].note, 127);
        for (size_t i = 1; i < ev.size(); ++i)
            EXPECT_GE(ev[i].ticks, ev[i - 1].ticks);
        for (const MidiEvent& e : ev)
            EXPECT_LE(e.velocity, 127);
    }
}

TEST(MidiFileWriter, TrackNameLongerThan127IsCut)
{
    MidiFileWriter w;
    w.addTrackName(std::string(200, 'n'));
    const Bytes& b = w.bytes();
    // 127 name bytes plus a closing 0 make a length of 128, written as 0x81 0x00.
    EXPECT_EQ(b[25], 0x81); // VLQ 128
    EXPECT_EQ(b[26], 0x00);
    // 22 header bytes, then delta, 0xFF and 0x03 (3 bytes), the 2-byte length, 127 name bytes and
    // the closing 0.
    EXPECT_EQ(b.size(), 22u + 3 + 2 + 127 + 1);
    EXPECT_EQ(b.back(), 0x00);
}

TEST(MidiFileWriter, VarLenAndCarry)
{
    MidiFileWriter w;
    const size_t start = w.bytes().size();
    w.writeVarLen(0x0FFFFFFF);
    w.writeVarLen(0x80);
    const Bytes tail(w.bytes().begin() + static_cast<std::ptrdiff_t>(start), w.bytes().end());
    // 0x0FFFFFFF, the largest 28-bit value, needs four bytes ending in 0x7F; 0x80 needs two.
    EXPECT_EQ(tail, (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x00}));
    // Fractions of 0.4 tick carry into a whole tick at the third event.
    MidiFileWriter c;
    for (int i = 0; i < 4; ++i)
        c.addEvent(0x90, 60, 100, 1.4 / kTicks);
    c.addEvent(0x90, 60, 100, -1.0);
    const Bytes& b = c.bytes();
    EXPECT_EQ(b[22], 1);
    EXPECT_EQ(b[26], 1);
    EXPECT_EQ(b[30], 2); // the carry passed 1.0
    EXPECT_EQ(b[34], 1);
    EXPECT_EQ(b[38], 0); // never negative
}

TEST_F(PatternExportsTest, TextAndXmlExportsMatchTheirGoldenFilesInAnyLocale)
{
    pattern().setLength(4);
    pattern().setNote(0, 1);
    pattern().setAccent(1, 1);
    pattern().setSlide(1, 2);
    pattern().setNote(37, 3);
    pattern().name = "Line <1> & \"2\"";
    engine->setParameter(pid::CutOff, 0, 0.25);
    // The normalized tempo maps 40 to 300 BPM, so (133.7 - 40) / 260 sets 133.7 BPM. The XML
    // writes it as 133.
    engine->setParameter(pid::InternalTempo, 0, (133.7 - 40.0) / 260.0);

    std::string text;
    std::string xml;
    ASSERT_TRUE(engine->buildAblText(text));
    ASSERT_TRUE(engine->buildPhoscyonXml(xml));
    EXPECT_EQ(text.substr(0, 21), "; ABL3 Meta tag: 4\r\n;");
    EXPECT_NE(text.find(" Cutoff: 0.250000"), std::string::npos);
    // Step 1 is a rest with an accent; the matching XML step shows note -25.
    EXPECT_NE(text.find("\r\n0 0 0 1 0 0 \r\n"), std::string::npos); // the rest
    EXPECT_NE(text.find("\r\n12 0 0 0 0 1 \r\n"), std::string::npos);
    EXPECT_NE(xml.find("<Pattern application=\"Phoscyon\" name=\"Line &lt;1&gt; &amp; &quot;2&quot;\" length=\"4\" "
                       "shuffle=\"0\" tempo=\"133\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Step note=\"-25\" octaveUp=\"0\" octaveDown=\"0\" gate=\"0\" accent=\"1\" slide=\"0\" "
                       "gateLevel=\"0\" accentLevel=\"0\" slideLevel=\"0\"/>"),
              std::string::npos);
    checkGolden("export.txt", Bytes(text.begin(), text.end()));
    checkGolden("export.xml", Bytes(xml.begin(), xml.end()));

    // A decimal comma locale changes nothing.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
        std::string commaText;
        std::string commaXml;
        engine->buildAblText(commaText);
        engine->buildPhoscyonXml(commaXml);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(commaText, text);
        EXPECT_EQ(commaXml, xml);
    }

    // The files on disk hold the same bytes.
    ASSERT_TRUE(engine->exportAblText(path("p.pat")));
    ASSERT_TRUE(engine->exportPhoscyonXml(path("p.phptr")));
    ASSERT_TRUE(engine->exportMidiFile(path("p.mid"), -1));
    EXPECT_EQ(readBytes(path("p.pat")), Bytes(text.begin(), text.end()));
    EXPECT_EQ(readBytes(path("p.phptr")), Bytes(xml.begin(), xml.end()));
    EXPECT_FALSE(engine->exportMidiFile(path("p.mid"), 40));
    EXPECT_FALSE(engine->exportAblText(""));
    // The two failed exports leave no files, so only the three written ones remain.
    EXPECT_EQ(listing().size(), 3u);
}

TEST_F(PatternExportsTest, ImportPatternDataBuildsAPatternFromARecord)
{
    // The record is a zeroed 2576-byte buffer with the pattern index at byte 0 and the length at
    // byte 4. Steps start at byte 16, 40 bytes each: a 32-bit note, slide at byte 4, accent at
    // byte 5, and four doubles at 8, 16, 24 and 32. Values are copied in host byte order.
    Bytes record(2576, 0);
    const int32_t index = 9;
    const uint32_t length = 3;
    std::memcpy(record.data(), &index, 4);
    std::memcpy(record.data() + 4, &length, 4);
    for (int i = 0; i < 3; ++i) {
        uint8_t* s = record.data() + 16 + 40 * i;
        const uint32_t note = 30 + i;
        std::memcpy(s, &note, 4);
        s[4] = static_cast<uint8_t>(i == 1);
        s[5] = static_cast<uint8_t>(i == 2);
        const double position = 99.0, fineTime = 0.1, fineTune = 0.2, pan = 0.3;
        std::memcpy(s + 8, &position, 8);
        std::memcpy(s + 16, &fineTime, 8);
        std::memcpy(s + 24, &fineTune, 8);
        std::memcpy(s + 32, &pan, 8);
    }
    ASSERT_TRUE(engine->importPatternData(record.data(), record.size()));
    const Pattern& p = *engine->patterns().pattern(9);
    EXPECT_EQ(p.length(), 3);
    EXPECT_EQ(p.name, "Default");
    EXPECT_EQ(p.step(2)->note, 32);
    EXPECT_EQ(p.step(1)->slide, 1);
    EXPECT_EQ(p.step(2)->accent, 1);
    // 0.5 is step 2 * 0.25 beats, so the position is set from the step index, not read from the
    // record's 99.0.
    EXPECT_DOUBLE_EQ(p.step(2)->position, 0.5); // the record's position is not used
    EXPECT_FLOAT_EQ(static_cast<float>(p.step(0)->fineTime), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(p.step(0)->fineTune), 0.2f);
    EXPECT_FLOAT_EQ(static_cast<float>(p.step(0)->pan), 0.3f);
}

} // namespace
