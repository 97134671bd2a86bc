/*
 * Tests the WAV reader on RIFF images built in memory or written to a temporary folder. A WavFile
 * parses in its constructor, setting ok(), error, warning and the format fields, and keeps the
 * data bytes it read. readChannel then turns one channel of the first frames into floats. It
 * returns false when the channel, the frame count or the sample format is out of reach. The cases
 * cover 8, 16 and 24-bit files, sample scaling, cut and oversized data chunks, frame limits on
 * long files, unopenable paths and each refusal message.
 */
#include "formats/WavFile.h"

#include "tests/engine/WavTestFiles.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HangGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace r7qx {
namespace {

using namespace testwav;

// Parses a file image held in memory, with no frame limit.
WavFile parseQuietly(const Bytes& b)
{
    return WavFile(b.data(), b.size());
}

// ---- Accepted files ----

struct GoodCase {
    const char* name;
    int bits;
    int channels;
    bool extraChunks;
};

class WavFileGood : public ::testing::TestWithParam<GoodCase> {};

// Chunks before and after data make the reader walk the chunk list: LIST has 5 body bytes and so a
// pad byte, fmt has 18 bytes at 48000 Hz, fact has 3 and smpl follows data.
Bytes withExtraChunks(int bits, int channels, int frames)
{
    Bytes c;
    chunk(c, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'}); // odd size: one pad byte follows
    chunk(c, "fmt ", fmtBody(1, static_cast<unsigned>(channels), static_cast<unsigned>(bits), 48000, -1, 18));
    chunk(c, "fact", Bytes(3, 0x11));
    chunk(c, "cue ", Bytes(24, 0x22));
    chunk(c, "data", dataBody(bits, channels, frames));
    chunk(c, "smpl", Bytes(36, 0x33));
    return riff(c);
}

TEST_P(WavFileGood, ReadsEveryChannelExactly)
{
    const GoodCase& k = GetParam();
    const int frames = 1500;
    const Bytes file =
        k.extraChunks ? withExtraChunks(k.bits, k.channels, frames) : simpleWav(k.bits, k.channels, frames);

    TempFolder dir;
    WavFile wav(dir.write("in.wav", file));
    ASSERT_TRUE(wav.ok()) << wav.error;
    // On success error reads "no error", not an empty string.
    EXPECT_EQ(wav.error, "no error");
    EXPECT_EQ(wav.channels, k.channels);
    EXPECT_EQ(wav.bits, k.bits);
    EXPECT_EQ(wav.frames, frames);
    EXPECT_EQ(wav.rate, k.extraChunks ? 48000 : 44100);
    // For 24-bit stereo at 1500 frames this is 1500 × 2 × 3 = 9000 bytes, all held since no limit
    // is given.
    EXPECT_EQ(wav.dataSize, frames * k.channels * k.bits / 8);
    EXPECT_EQ(wav.dataHeld, static_cast<size_t>(wav.dataSize));

    std::vector<float> out(1024);
    for (int c = 0; c < k.channels; ++c) {
        ASSERT_TRUE(wav.readChannel(out.data(), 1024, c));
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], expectedSample(k.bits, i, c)) << "frame " << i << " channel " << c;
    }
    // Channel indices outside 0 to channels − 1 are refused.
    EXPECT_FALSE(wav.readChannel(out.data(), 1024, k.channels));
    EXPECT_FALSE(wav.readChannel(out.data(), 1024, -1));
}

INSTANTIATE_TEST_SUITE_P(Formats, WavFileGood,
                         ::testing::Values(GoodCase{"Mono8", 8, 1, false}, GoodCase{"Stereo8", 8, 2, false},
                                           GoodCase{"Mono16", 16, 1, false}, GoodCase{"Stereo16", 16, 2, false},
                                           GoodCase{"Mono24", 24, 1, false}, GoodCase{"Stereo24", 24, 2, false},
                                           GoodCase{"Mono8Chunks", 8, 1, true}, GoodCase{"Stereo16Chunks", 16, 2, true},
                                           GoodCase{"Mono24Chunks", 24, 1, true},
                                           GoodCase{"Stereo24Chunks", 24, 2, true}),
                         [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

TEST(WavFile, SampleScaling)
{
    // 8 bits are unsigned around 0x80; 16 and 24 bits signed, sign-extended.
    Bytes c;
    // 8-bit is (byte − 128) / 128: 0x80 → 0, 0x00 → −1, 0xFF → 127/128 = 0.9921875, 0x40 → −0.5.
    chunk(c, "fmt ", fmtBody(1, 1, 8));
    chunk(c, "data", Bytes{0x80, 0x00, 0xFF, 0x40});
    WavFile w8 = parseQuietly(riff(c));
    float v[4];
    ASSERT_TRUE(w8.readChannel(v, 4, 0));
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(v[2], 0.9921875f);
    EXPECT_EQ(v[3], -0.5f);

    c.clear();
    chunk(c, "fmt ", fmtBody(1, 1, 16));
    // 16-bit is little-endian signed over 32768: 0x8000 → −1, 0x7FFF → 32767/32768, 0xFFFF →
    // −1/32768.
    chunk(c, "data", Bytes{0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00});
    WavFile w16 = parseQuietly(riff(c));
    ASSERT_TRUE(w16.readChannel(v, 4, 0));
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_NEAR(v[1], 0.999969f, 1e-6f);
    EXPECT_EQ(v[2], -1.0f / 32768.0f);
    EXPECT_EQ(v[3], 0.0f);

    // Stereo 24 bits: the left channel is bytes 0-2 of each 6-byte frame.
    c.clear();
    chunk(c, "fmt ", fmtBody(1, 2, 24));
    // Frame 0: left 0x800000 → −1, right bytes 01 02 03 → 0x030201; frame 1: left 0x7FFFFF →
    // 8388607/8388608, right 0x800000 → −1.
    chunk(c, "data", Bytes{0x00, 0x00, 0x80, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80});
    WavFile w24 = parseQuietly(riff(c));
    ASSERT_TRUE(w24.readChannel(v, 2, 0));
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[1], 8388607.0f / 8388608.0f);
    ASSERT_TRUE(w24.readChannel(v, 2, 1));
    EXPECT_EQ(v[0], static_cast<float>(0x030201) / 8388608.0f);
    EXPECT_EQ(v[1], -1.0f);
}

TEST(WavFile, FrameCountMustCoverTheRequest)
{
    // 1023 frames parse but cannot serve a 1024-frame read; exactly 1024 can, down to the last
    // sample.
    WavFile short16 = parseQuietly(simpleWav(16, 1, 1023));
    ASSERT_TRUE(short16.ok());
    float out[1024];
    EXPECT_FALSE(short16.readChannel(out, 1024, 0));
    WavFile exact = parseQuietly(simpleWav(16, 1, 1024));
    EXPECT_TRUE(exact.readChannel(out, 1024, 0));
    EXPECT_EQ(out[1023], expectedSample(16, 1023, 0));
}

TEST(WavFile, FloatIsRefusedAndThirtyTwoBitIntegerIsNotReadable)
{
    // Format tag 3 is refused while parsing; 32-bit integer PCM parses but readChannel returns
    // false.
    WavFile flt = parseQuietly(simpleWav(32, 1, 1024, 3));
    EXPECT_FALSE(flt.ok());
    EXPECT_EQ(flt.error, "not PCM : can't handle compressed format \n");

    WavFile int32 = parseQuietly(simpleWav(32, 2, 1024));
    ASSERT_TRUE(int32.ok());
    EXPECT_EQ(int32.bits, 32);
    float out[1024];
    EXPECT_FALSE(int32.readChannel(out, 1024, 0));
}

TEST(WavFile, MoreThanTwoChannelsParseButAreNotRead)
{
    Bytes c;
    chunk(c, "fmt ", fmtBody(1, 4, 16));
    // 8 × 1024 bytes are 1024 frames of four 16-bit channels; the header is accepted but no
    // channel is read.
    chunk(c, "data", Bytes(8 * 1024, 0));
    WavFile wav = parseQuietly(riff(c));
    ASSERT_TRUE(wav.ok());
    float out[1024];
    EXPECT_FALSE(wav.readChannel(out, 1024, 0));
}

TEST(WavFile, DataBeyondTheEndIsSilenceAndNeverAllocated)
{
    // The chunk claims almost 2 GB; the file holds 100 frames.
    Bytes c;
    chunk(c, "fmt ", fmtBody(1, 1, 16));
    putId(c, "data");
    // The frame count comes from the declared size, while dataHeld counts only what is present:
    // 200 sample bytes plus the stray one, 201.
    put32(c, 0x7FFFFFFEu);
    const Bytes body = dataBody(16, 1, 100);
    c.insert(c.end(), body.begin(), body.end());
    c.push_back(0x55); // half a frame: never read as a sample
    WavFile wav = parseQuietly(riff(c));
    ASSERT_TRUE(wav.ok()) << wav.error;
    EXPECT_EQ(wav.dataSize, 0x7FFFFFFE);
    EXPECT_EQ(wav.frames, 0x7FFFFFFE / 2);
    EXPECT_EQ(wav.dataHeld, 201u);
    float out[1024];
    // Frames 0 to 99 are real samples and every frame from 100 on reads as zero.
    ASSERT_TRUE(wav.readChannel(out, 1024, 0));
    EXPECT_EQ(out[99], expectedSample(16, 99, 0));
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(out[1023], 0.0f);
}

TEST(WavFile, PrintsNothingAndReportsACutDataChunkAsAWarning)
{
    Bytes c;
    chunk(c, "\x1b[2J", Bytes{1, 2});
    chunk(c, "fmt ", fmtBody(1, 1, 16));
    putId(c, "data");
    put32(c, 4000); // 2000 frames declared, 4 present
    const Bytes body = dataBody(16, 1, 4);
    c.insert(c.end(), body.begin(), body.end());
    const Bytes cut = riff(c);
    const Bytes whole = simpleWav(16, 1, 4);
    const Bytes floats = simpleWav(32, 1, 4, 3);
    TempFolder dir;
    const std::string onDisk = dir.write("cut.wav", cut);

    std::string warnings[3];
    bool parsed[3] = {};
    // Every constructor below, the failing ones too, runs while standard output is captured, and
    // it must stay empty; the cut chunk shows only in warning, from memory and from disk alike.
    test::CapturedOutput output;
    ASSERT_TRUE(output.ok());
    {
        WavFile a(cut.data(), cut.size());
        WavFile b(onDisk, 1024);
        WavFile d(whole.data(), whole.size());
        WavFile missing("/nonexistent/r7qx/none.wav");
        WavFile refused(floats.data(), floats.size());
        parsed[0] = a.ok() && b.ok() && d.ok() && !missing.ok() && !refused.ok();
        warnings[0] = a.warning;
        warnings[1] = b.warning;
        warnings[2] = d.warning;
    }
    EXPECT_EQ(output.finish(), "");
    EXPECT_TRUE(parsed[0]);
    EXPECT_EQ(warnings[0], "data chunk size > byte left");
    EXPECT_EQ(warnings[1], "data chunk size > byte left");
    EXPECT_EQ(warnings[2], "");
}

TEST(WavFile, LongFileReadsOnlyTheFramesAskedFor)
{
    // 1 GiB of 16-bit stereo declared and present (a hole on disk); one table is asked for.
    constexpr std::uint32_t kDataBytes = 1u << 30;
    TempFolder dir;
    // Writes 1500 frames of samples under a declared 1 GiB data chunk; an empty path means the
    // file could not be made.
    const std::string path = dir.writeLong("long.wav", 16, 2, 1500, kDataBytes);
    ASSERT_FALSE(path.empty());

    // With a 1024-frame limit, 1024 × 4 bytes of 16-bit stereo are held, and at most the 44-byte
    // header plus those 4096 bytes are read.
    WavFile wav(path, 1024);
    ASSERT_TRUE(wav.ok()) << wav.error;
    EXPECT_EQ(wav.warning, "");
    EXPECT_EQ(wav.frames, static_cast<int>(kDataBytes / 4));
    EXPECT_EQ(wav.dataHeld, 1024u * 4u);
    EXPECT_LE(wav.bytesRead, 44u + 1024u * 4u); // the header and the table, nothing more
    std::vector<float> out(1025);
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(wav.readChannel(out.data(), 1024, c));
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], expectedSample(16, i, c)) << i;
    }
    // Frames it was not asked to read are not made up.
    EXPECT_FALSE(wav.readChannel(out.data(), 1025, 0));

    // The same limit on a file image in memory.
    const Bytes image = simpleWav(24, 1, 1500);
    // Mono 24-bit under a 1024-frame limit holds 3072 bytes yet reports all 1500 frames from the
    // header; without a limit all 4500 bytes are held, so a 1025-frame read works.
    WavFile part(image.data(), image.size(), 1024);
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(part.frames, 1500);
    EXPECT_EQ(part.dataHeld, 1024u * 3u);
    WavFile all(image.data(), image.size());
    EXPECT_EQ(all.dataHeld, 1500u * 3u);
    EXPECT_TRUE(all.readChannel(out.data(), 1025, 0));
}

TEST(WavFile, MissingFiles)
{
    // An empty path fails like a missing file.
    WavFile empty{std::string()};
    EXPECT_FALSE(empty.ok());
    WavFile missing("/nonexistent/r7qx/none.wav");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error, "can't open file");
}

TEST(WavFile, FifoDeviceAndFolderAreRefusedAtOnce)
{
    test::UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    for (const auto& k : paths.cases()) {
        SCOPED_TRACE(k.name);
        std::string error;
        bool ok = true;
        // Each open runs under a ten-second limit and must fail with the same message as a missing
        // file.
        ASSERT_TRUE(test::returnsWithin(std::chrono::seconds(10),
                                        [&] {
                                            WavFile wav(k.path, 1024);
                                            ok = wav.ok();
                                            error = wav.error;
                                        },
                                        {paths.fifo}));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "can't open file");
    }
}

// ---- Refused files ----

struct BadCase {
    const char* name;
    Bytes file;
    const char* error;
};

// A fmt chunk, then a data chunk holding 1024 mono 16-bit frames unless other data is given.
Bytes fmtThenData(const Bytes& fmt, const Bytes& data = dataBody(16, 1, 1024))
{
    Bytes c;
    chunk(c, "fmt ", fmt);
    chunk(c, "data", data);
    return riff(c);
}

std::vector<BadCase> badCases()
{
    std::vector<BadCase> v;
    v.push_back({"Empty", {}, "RIFF chunk not found"});
    v.push_back({"ShortRiff", {'R', 'I', 'F'}, "RIFF chunk not found"});
    Bytes rifx = simpleWav(16, 1, 1024);
    // Changing byte 3 spoils the RIFF id, which is refused like a missing header.
    rifx[3] = 'X';
    v.push_back({"Rifx", rifx, "RIFF chunk not found"});
    // Only two size bytes follow the RIFF id, too few to reach the WAVE id.
    v.push_back({"NoRiffSize", {'R', 'I', 'F', 'F', 1, 0}, "WAVEID not found"});
    Bytes notWave = simpleWav(16, 1, 1024);
    notWave[8] = 'A';
    v.push_back({"NotWave", notWave, "WAVEID not found"});
    {
        Bytes c;
        chunk(c, "data", dataBody(16, 1, 1024));
        v.push_back({"NoFmt", riff(c), "fmt error"});
    }
    {
        Bytes c;
        putId(c, "JUNK");
        // A chunk claiming almost 4 GB runs past the end before any fmt chunk is found.
        put32(c, 0xFFFFFFF0u);
        v.push_back({"ChunkPastEndBeforeFmt", riff(c), "fmt error"});
    }
    {
        Bytes f = fmtBody(1, 1, 16);
        // A fmt body cut to 14 bytes is refused.
        f.resize(14);
        v.push_back({"FmtOf14Bytes", fmtThenData(f), "fmt error"});
    }
    {
        Bytes c;
        putId(c, "fmt ");
        // The fmt chunk declares 16 bytes but only 3 follow.
        put32(c, 16);
        c.push_back(1);
        c.push_back(0);
        c.push_back(1);
        v.push_back({"FmtCutShort", riff(c), "fmt error"});
    }
    {
        Bytes c;
        putId(c, "fmt ");
        // The fmt chunk declares 40 bytes, more than the file holds.
        put32(c, 40);
        const Bytes f = fmtBody(1, 1, 16);
        c.insert(c.end(), f.begin(), f.end());
        v.push_back({"FmtExtensionPastEnd", riff(c), "fmt error"});
    }
    v.push_back({"Float", simpleWav(32, 1, 1024, 3), "not PCM : can't handle compressed format \n"});
    // Tag 0xFFFE gets the same refusal as float.
    v.push_back({"Extensible", simpleWav(16, 1, 1024, 0xFFFE), "not PCM : can't handle compressed format \n"});
    // These cases show that block align must fit channels × bits / 8: 0 fails, as do 2 for stereo
    // 16-bit (which takes 4), 4 for mono 8-bit (which takes 1), zero channels and zero bits.
    v.push_back({"BlockAlignZero", fmtThenData(fmtBody(1, 1, 16, 44100, 0)), "block align error"});
    v.push_back({"BlockAlignTooSmall", fmtThenData(fmtBody(1, 2, 16, 44100, 2)), "block align error"});
    v.push_back({"BlockAlignTooLarge", fmtThenData(fmtBody(1, 1, 8, 44100, 4)), "block align error"});
    v.push_back({"NoChannels", fmtThenData(fmtBody(1, 0, 16, 44100, 2)), "block align error"});
    v.push_back({"NoBits", fmtThenData(fmtBody(1, 1, 0, 44100, 2)), "block align error"});
    {
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, 1, 16));
        chunk(c, "LIST", Bytes(10, 0));
        v.push_back({"NoData", riff(c), "can't find DATA chunk"});
    }
    {
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, 1, 16));
        putId(c, "LIST");
        put32(c, 1000);
        c.insert(c.end(), 10, 0);
        v.push_back({"ChunkPastEndBeforeData", riff(c), "can't find DATA chunk"});
    }
    {
        // An odd-sized chunk written without its pad byte puts the next id one byte off.
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, 1, 16));
        // The false argument writes the 3-byte LIST body with no pad byte after it.
        chunk(c, "LIST", Bytes(3, 0), false);
        chunk(c, "data", dataBody(16, 1, 1024));
        v.push_back({"MissingPadByte", riff(c), "can't find DATA chunk"});
    }
    {
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, 1, 16));
        // 257 JUNK chunks between fmt and data pass the limit; 256 are accepted in the last test.
        for (int i = 0; i < 257; ++i)
            chunk(c, "JUNK", Bytes(2, 0));
        chunk(c, "data", dataBody(16, 1, 1024));
        v.push_back({"TooManyChunks", riff(c), "too many chunks"});
    }
    v.push_back({"DataSizeZero", fmtThenData(fmtBody(1, 1, 16), {}), "incorrect data size"});
    {
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, 1, 16));
        putId(c, "data");
        // 0x80000000 is negative read as a signed size and is refused like zero.
        put32(c, 0x80000000u);
        c.insert(c.end(), 2048, 0);
        v.push_back({"DataSizeNegative", riff(c), "incorrect data size"});
    }
    return v;
}

TEST(WavFile, MalformedFilesAreRefused)
{
    for (const BadCase& k : badCases()) {
        SCOPED_TRACE(k.name);
        WavFile wav = parseQuietly(k.file);
        EXPECT_FALSE(wav.ok());
        EXPECT_EQ(wav.error, k.error);
        // A refused file keeps no data pointer, and no channel can be read from it.
        EXPECT_EQ(wav.data, nullptr);
        float out[4];
        EXPECT_FALSE(wav.readChannel(out, 4, 0));
    }
}

TEST(WavFile, ChunkLimitAllowsTwoHundredFiftySix)
{
    Bytes c;
    chunk(c, "fmt ", fmtBody(1, 1, 16));
    for (int i = 0; i < 256; ++i)
        chunk(c, "JUNK", Bytes(1, 0)); // odd: padded
    chunk(c, "data", dataBody(16, 1, 1024));
    // 256 chunks between fmt and data stay within the limit, and the data chunk is still found.
    WavFile wav = parseQuietly(riff(c));
    EXPECT_TRUE(wav.ok()) << wav.error;
    EXPECT_EQ(wav.frames, 1024);
}

} // namespace
} // namespace r7qx
