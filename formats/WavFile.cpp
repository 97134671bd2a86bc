/*
 * Decodes a PCM WAV file, from disk or from memory, into raw sample bytes and format fields, and
 * converts one channel to floats on request. Both constructors wrap the input in a Source and call
 * parse. parse walks the RIFF, fmt and data chunks in order and sets rate, channels, frames and
 * the buffer together only at the end. A failure therefore leaves parsed false with an error text,
 * and readChannel treats bytes missing from the file as silence.
 */
#include "formats/WavFile.h"

#include "platform/FileIo.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace r7qx {

namespace {

// Caps how many non-data chunks after fmt are skipped before the search gives up.
constexpr int kMaxSkippedChunks = 256;
constexpr std::uint32_t kMinFmtSize = 16;

std::uint32_t u32le(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16le(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

// The bytes of the file, read strictly in order. Its size is known up front, so
// a skip past the end fails the same way for a file on disk and for memory, and a
// skip costs nothing: only the bytes that are read come from the file.
class WavFile::Source {
public:
    explicit Source(RegularFileReader& f) : file(&f), total(f.size()) {}
    Source(const std::uint8_t* bytes, std::size_t size) : mem(bytes), total(size) {}

    std::uint64_t size() const { return total; }
    std::uint64_t remaining() const { return total - at; }
    std::uint64_t consumed() const { return taken; }

    // Reads up to n bytes; returns how many arrived.
    std::size_t read(void* dst, std::size_t n)
    {
        // Reads are clamped to what remains, so asking past the end returns fewer bytes instead of
        // failing.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
        std::size_t got = 0;
        if (mem != nullptr) {
            if (n > 0)
                std::memcpy(dst, mem + at, n);
            got = n;
        } else if (file != nullptr) {
            got = file->readAt(at, dst, n);
        }
        at += got;
        taken += got;
        return got;
    }

    bool readExact(void* dst, std::size_t n) { return read(dst, n) == n; }

    // A skip only moves the position and is not added to consumed(), so bytesRead counts only
    // bytes actually read.
    bool skip(std::uint64_t n)
    {
        if (n > remaining())
            return false;
        at += n;
        return true;
    }

private:
    RegularFileReader* file = nullptr;
    const std::uint8_t* mem = nullptr;
    std::uint64_t total = 0;
    std::uint64_t at = 0;
    std::uint64_t taken = 0;
};

WavFile::WavFile(const std::string& path, int wanted) : framesWanted(wanted)
{
    // Set first, so an empty path or a failed open returns with this error and parsed unset.
    error = "can't open file";
    RegularFileReader file;
    if (path.empty() || !file.open(path))
        return;
    Source src(file);
    parse(src);
    bytesRead = src.consumed();
}

WavFile::WavFile(const std::uint8_t* bytes, std::size_t size, int wanted) : framesWanted(wanted)
{
    static const std::uint8_t kNone = 0;
    // A null pointer becomes a zero-length memory source, so reads return 0 and parse fails at the
    // RIFF check.
    Source src(bytes != nullptr ? bytes : &kNone, bytes != nullptr ? size : 0);
    parse(src);
    bytesRead = src.consumed();
}

bool WavFile::fail(const char* text)
{
    error = text;
    return false;
}

void WavFile::parse(Source& src)
{
    std::uint8_t head[8];
    if (!src.readExact(head, 4) || std::memcmp(head, "RIFF", 4) != 0) {
        fail("RIFF chunk not found");
        return;
    }
    if (!src.readExact(head, 4)) {
        fail("WAVEID not found");
        return;
    }
    if (!src.readExact(head, 4) || std::memcmp(head, "WAVE", 4) != 0) {
        fail("WAVEID not found");
        return;
    }

    // Chunks before "fmt " are skipped. RIFF pads every odd-sized chunk with
    // one byte that its size does not count.
    std::uint32_t fmtSize = 0;
    for (;;) {
        if (!src.readExact(head, 8)) {
            fail("fmt error");
            return;
        }
        const std::uint32_t size = u32le(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            fmtSize = size;
            break;
        }
        // This loop has no count limit, but each pass consumes at least 8 header bytes, so it
        // stops at the end of the input.
        if (!src.skip(static_cast<std::uint64_t>(size) + (size & 1u))) {
            fail("fmt error");
            return;
        }
    }

    std::uint8_t fmt[kMinFmtSize];
    if (fmtSize < kMinFmtSize || !src.readExact(fmt, kMinFmtSize)) {
        fail("fmt error");
        return;
    }
    const int formatTag = u16le(fmt);
    if (formatTag != 1) {
        fail("not PCM : can't handle compressed format \n");
        return;
    }
    const int nChannels = u16le(fmt + 2);
    const std::uint32_t samplesPerSec = u32le(fmt + 4);
    // Bytes 8-11, the average byte rate, say nothing the other fields do not.
    const int align = u16le(fmt + 12);
    const int bitsPerSample = u16le(fmt + 14);
    // The fmt bytes past the 16 already read are skipped along with any padding byte: an 18-byte
    // fmt skips 2, and a 17-byte one also skips 2.
    const std::uint64_t fmtRest = static_cast<std::uint64_t>(fmtSize - kMinFmtSize) + (fmtSize & 1u);
    if (!src.skip(fmtRest)) {
        fail("fmt error");
        return;
    }
    // One frame is one sample of every channel; anything else would make the
    // frame count and the sample offsets disagree.
    const int bytesPerSample = (bitsPerSample + 7) / 8;
    if (align == 0 || nChannels == 0 || bitsPerSample == 0 || align != nChannels * bytesPerSample) {
        fail("block align error");
        return;
    }

    std::uint32_t declared = 0;
    for (int skipped = 0;; ++skipped) {
        if (!src.readExact(head, 8)) {
            fail("can't find DATA chunk");
            return;
        }
        const std::uint32_t size = u32le(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            declared = size;
            break;
        }
        // skipped counts from 0, so 256 non-data chunks are skipped and the 257th fails.
        if (skipped == kMaxSkippedChunks) {
            fail("too many chunks");
            return;
        }
        if (!src.skip(static_cast<std::uint64_t>(size) + (size & 1u))) {
            fail("can't find DATA chunk");
            return;
        }
    }

    // A size of 2^31 or more turns negative through the signed cast and is refused, as is 0.
    const auto signedSize = static_cast<std::int32_t>(declared);
    if (signedSize <= 0) {
        fail("incorrect data size");
        return;
    }
    const std::uint64_t left = src.remaining();
    if (static_cast<std::uint64_t>(signedSize) > left)
        warning = "data chunk size > byte left";
    // The frames asked for, never more than the file holds, whatever the chunk claims.
    std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(signedSize), left);
    // Example: a declared 1000, 600 bytes left, align 4 and framesWanted 100 give min(1000, 600) =
    // 600, then min(600, 400) = 400 bytes.
    if (framesWanted >= 0)
        want =
            std::min<std::uint64_t>(want, static_cast<std::uint64_t>(framesWanted) * static_cast<std::uint64_t>(align));
    std::unique_ptr<std::uint8_t[]> buffer;
    if (want > 0) {
        // The nothrow new turns a failed allocation into an error text instead of an exception.
        buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(want)]);
        if (!buffer) {
            fail("buffer allocation error");
            return;
        }
    }
    const std::size_t got = want > 0 ? src.read(buffer.get(), static_cast<std::size_t>(want)) : 0;

    rate = static_cast<int>(samplesPerSec);
    channels = nChannels;
    bits = bitsPerSample;
    blockAlign = align;
    dataSize = signedSize;
    // frames follows the declared size, not the bytes held, so it can cover more than dataHeld.
    frames = signedSize / align;
    data = std::move(buffer);
    dataHeld = got;
    error = "no error";
    parsed = true;
}

bool WavFile::readChannel(float* out, int n, int channel) const
{
    if (!parsed || out == nullptr || n < 0)
        return false;
    if (channels <= 0 || channels > 2 || channel < 0 || channel >= channels)
        return false;
    // n may not exceed the declared frames, nor framesWanted when a limit was given.
    if (frames <= 0 || frames < n || (framesWanted >= 0 && n > framesWanted))
        return false;
    if (bits != 8 && bits != 16 && bits != 24)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t stride = static_cast<std::size_t>(blockAlign);
    const std::uint8_t* base = data.get();
    for (int i = 0; i < n; ++i) {
        // For stereo 16-bit, channel 1 of frame 10 starts at 10 * 4 + 1 * 2 = 42.
        const std::size_t at = static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(channel) * bytes;
        if (at + bytes > dataHeld) {
            out[i] = 0.0f; // declared by the chunk, missing from the file
            continue;
        }
        const std::uint8_t* p = base + at;
        switch (bits) {
        case 8:
            // 8-bit samples are unsigned around 128: 0 maps to -1.0 and 255 to 0.9921875.
            out[i] = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
            break;
        case 16:
            out[i] = static_cast<float>(static_cast<std::int16_t>(u16le(p))) / 32768.0f;
            break;
        default: {
            // Builds the three bytes little-endian, then sign-extends from bit 23: 0xFFFFFF
            // becomes -1, which gives -1/8388608.
            std::int32_t v = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            out[i] = static_cast<float>(v) / 8388608.0f;
            break;
        }
        }
    }
    return true;
}

} // namespace r7qx
