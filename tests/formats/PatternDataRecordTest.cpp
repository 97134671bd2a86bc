/*
 * Checks the byte layout of the pattern record captured from a running engine: a 16-byte header,
 * then 64 steps of 40 bytes each (16 + 64 × 40 = 2576), then the pattern name with no terminator.
 * The first test moves the sequencer to a known step and edits the pattern. It then compares the
 * serialized bytes, the capture into a caller's buffer and a parse-and-reserialize round trip.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "formats/ByteCursor.h"
#include "formats/PatternDataRecord.h"
#include "tests/support/EngineTestAccess.h"

namespace r7qx {
namespace {

// Reads eight bytes at offset at as a double in host byte order; memcpy avoids an unaligned read
// from the byte buffer.
double f64At(const std::vector<uint8_t>& b, size_t at)
{
    double v = 0.0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

TEST(PatternDataRecord, LayoutOfTheCurrentPattern)
{
    auto engine = std::make_unique<SynthEngine>();
    // Pattern 3 playing in "Arp" with its fifth step (index 4) sounding: the next step is 5.
    engine->prepare(256, 44100.0);
    parts(*engine).transport().tempo = 120.0;
    parts(*engine).transport().samplesPerBeat = 22050.0;
    parts(*engine).transport().playing = true;
    engine->setPlayMode(1.0f);
    engine->selectPattern(3);
    engine->startSequencer();
    float left[256];
    float right[256];
    float* out[2] = {left, right};
    // 88 blocks of 256 give 22528 samples, past step 4 at 22050 and short of step 5 at 27563,
    // since steps are 5512.5 samples apart.
    for (int done = 0; done < 22528; done += 256) // step 4 starts at 22050, step 5 at 27563
        engine->process(nullptr, out, 256);
    ASSERT_EQ(engine->currentPatternIndex(), 3);
    ASSERT_EQ(engine->sequencer().stepIndex(), 5);
    Pattern& p = *engine->currentPattern();
    // Length 4 leaves steps 0 to 3 active; the setters take the value first and the step index
    // second.
    p.setLength(4);
    p.setNote(37, 2);
    p.setSlide(1, 2);
    p.setAccent(1, 3);
    p.setFineTime(2, 0.25f);
    p.setFineTune(2, 0.75f);
    p.setPan(2, 0.125f);
    p.storage(10)->note = 50; // beyond the length: sent as the neutral step
    p.name = "Bassline";

    const std::vector<uint8_t> b = capturePatternData(*engine).serialize();
    ASSERT_EQ(PatternDataRecord::kSize, 2576u);
    ASSERT_EQ(b.size(), 2576u + 8);
    EXPECT_EQ(readU32At(&b[0]), 3u);
    EXPECT_EQ(readU32At(&b[4]), 4u);
    EXPECT_EQ(readU32At(&b[8]), 0u);
    EXPECT_EQ(readU32At(&b[12]), 5u);
    // Steps follow the 16-byte header at 40 bytes each: note as u32, slide and accent bytes, two
    // zero bytes, then position, fine time, fine tune and pan as doubles.
    const size_t s2 = 16 + 2 * 40;
    EXPECT_EQ(readU32At(&b[s2]), 37u);
    EXPECT_EQ(b[s2 + 4], 1);
    EXPECT_EQ(b[s2 + 5], 0);
    EXPECT_EQ(b[s2 + 6] | b[s2 + 7], 0);
    EXPECT_DOUBLE_EQ(f64At(b, s2 + 8), p.step(2)->position);
    EXPECT_DOUBLE_EQ(f64At(b, s2 + 16), 0.25);
    EXPECT_DOUBLE_EQ(f64At(b, s2 + 24), 0.75);
    EXPECT_DOUBLE_EQ(f64At(b, s2 + 32), 0.125);
    EXPECT_EQ(b[16 + 3 * 40 + 5], 1);
    const size_t s10 = 16 + 10 * 40;
    // Step 10 lies past the length, so its stored note 50 is not sent: note 25, position 0 and the
    // other three fields 0.5.
    EXPECT_EQ(readU32At(&b[s10]), 25u);
    EXPECT_DOUBLE_EQ(f64At(b, s10 + 8), 0.0);
    EXPECT_DOUBLE_EQ(f64At(b, s10 + 16), 0.5);
    EXPECT_DOUBLE_EQ(f64At(b, s10 + 24), 0.5);
    EXPECT_DOUBLE_EQ(f64At(b, s10 + 32), 0.5);
    EXPECT_EQ(std::string(b.begin() + 2576, b.end()), "Bassline");

    std::vector<uint8_t> direct(2576 + 64);
    direct.resize(capturePatternDataInto(*engine, direct.data(), direct.size()));
    EXPECT_EQ(direct, b);
    std::vector<uint8_t> cut(2576 + 3);
    // With room for only three name bytes, the capture fills the buffer and reports 2579 rather
    // than the full 2584.
    EXPECT_EQ(capturePatternDataInto(*engine, cut.data(), cut.size()), 2576u + 3);

    PatternDataRecord back;
    ASSERT_TRUE(PatternDataRecord::parse(b.data(), b.size(), back));
    EXPECT_EQ(back.serialize(), b);
}

TEST(PatternDataRecord, ShortPayloadIsRefusedAndNameStopsAtZero)
{
    // One byte short of the fixed part is refused; exactly 2576 bytes parse with an empty name.
    std::vector<uint8_t> b(2575, 0);
    PatternDataRecord r;
    EXPECT_FALSE(PatternDataRecord::parse(b.data(), b.size(), r));
    b.resize(2576);
    ASSERT_TRUE(PatternDataRecord::parse(b.data(), b.size(), r));
    EXPECT_EQ(r.name, "");
    // The name ends at the first zero byte, so the trailing 'c' is dropped.
    const char tail[] = {'A', 'b', 0, 'c'};
    b.insert(b.end(), tail, tail + 4);
    ASSERT_TRUE(PatternDataRecord::parse(b.data(), b.size(), r));
    EXPECT_EQ(r.name, "Ab");
}

} // namespace
} // namespace r7qx
