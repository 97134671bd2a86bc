/*
 * Parses a RIFF/WAVE image from a regular file or a memory buffer through one sequential reader,
 * Source, whose known total size makes reads and skips stop at the end the same way for both.
 * parse walks the header, skips chunks up to "fmt ", accepts only format tag 1 whose block align
 * equals channels times bytes per sample, then skips chunks up to "data". It reads no more of the
 * data than the file holds and only then fills the public fields and sets parsed. readChannel
 * later converts one channel of those bytes to floats.
 */
#include "engine/WavFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

namespace r7qx {

namespace {

// Counts only chunks between "fmt " and "data"; once 256 have been skipped, the next non-data
// chunk fails with "too many chunks".
constexpr int kMaxSkippedChunks = 256;
constexpr std::uint32_t kMinFmtSize = 16;

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t u32le(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16le(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A chunk id as text that is safe on any terminal: printable ASCII as is,
// every other byte as \xNN.
std::string printableId(const std::uint8_t* id)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = id[i];
        // A backslash is escaped too, so the printed id cannot be misread: bytes 'd','a','t',0
        // print as dat\x00.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            s += esc;
        }
    }
    return s;
}

// The format attribute lets GCC and Clang check each call's arguments against fmt.
__attribute__((format(printf, 2, 3))) void progressLine(std::FILE* out, const char* fmt, ...)
{
    if (out == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(out, fmt, args);
    va_end(args);
}

} // namespace

// The bytes of the file, read strictly in order. Its size is known up front, so
// a skip past the end fails the same way for a file on disk and for memory.
class WavFile::Source {
public:
    Source(std::FILE* f, std::uint64_t size) : file(f), total(size) {}
    Source(const std::uint8_t* bytes, std::size_t size) : mem(bytes), total(size) {}
    ~Source()
    {
        close();
    }

    void close()
    {
        if (file != nullptr)
            std::fclose(file);
        file = nullptr;
    }

    std::uint64_t size() const { return total; }
    // Never underflows, because at grows only by bytes that arrived or by skips already checked
    // against remaining.
    std::uint64_t remaining() const { return total - at; }

    // Reads up to n bytes; returns how many arrived.
    std::size_t read(void* dst, std::size_t n)
    {
        // Clamping keeps the memory copy inside total; for a file, a short fread advances at only
        // by the bytes that came.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
        std::size_t got = 0;
        if (mem != nullptr) {
            if (n > 0)
                std::memcpy(dst, mem + at, n);
            got = n;
        } else if (file != nullptr && n > 0) {
            got = std::fread(dst, 1, n, file);
        }
        at += got;
        return got;
    }

    bool readExact(void* dst, std::size_t n) { return read(dst, n) == n; }

    bool skip(std::uint64_t n)
    {
        // A skip past the known size fails before any seek, so a chunk size that overruns the
        // image is refused for files and memory alike.
        if (n > remaining())
            return false;
        if (file != nullptr && n > 0) {
            // Seek in steps that fit a long.
            std::uint64_t left = n;
            while (left > 0) {
                // Each step fits a 32-bit long; a skip of 3 GiB seeks three times.
                const long step = static_cast<long>(std::min<std::uint64_t>(left, 0x40000000u));
                if (std::fseek(file, step, SEEK_CUR) != 0)
                    return false;
                left -= static_cast<std::uint64_t>(step);
            }
        }
        // For a memory source, moving at is the whole skip.
        at += n;
        return true;
    }

private:
    std::FILE* file = nullptr;
    const std::uint8_t* mem = nullptr;
    std::uint64_t total = 0;
    std::uint64_t at = 0;
};

WavFile::WavFile(const std::string& path, std::FILE* progressOut) : progress(progressOut)
{
    // Set before any early return, so every failed open reports it while parsed stays false.
    error = "can't open file";
    if (path.empty())
        return;
    if (progress != nullptr)
        std::fprintf(progress, "parsing %s ...\n", path.c_str());
    // Only a regular file: a pipe or device could block or never end.
    struct stat st;
    // stat checks the path before fopen, and only a regular file is opened.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return;
    std::uint64_t size = 0;
    // If the end position can't be read or the file is empty, size stays 0 and parse fails with
    // "RIFF chunk not found".
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end > 0)
            size = static_cast<std::uint64_t>(end);
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return;
    }
    Source src(f, size);
    parse(src);
}

WavFile::WavFile(const std::uint8_t* bytes, std::size_t size, std::FILE* progressOut)
    : progress(progressOut)
{
    static const std::uint8_t kNone = 0;
    // A null buffer is parsed as an empty image whatever size says.
    Source src(bytes != nullptr ? bytes : &kNone, bytes != nullptr ? size : 0);
    parse(src);
}

bool WavFile::fail(const char* text)
{
    error = text;
    return false;
}

void WavFile::parse(Source& src)
{
    // Clamped so the %d argument stays within int.
    progressLine(progress, "nb byte = %d\n", static_cast<int>(std::min<std::uint64_t>(src.size(), 0x7fffffff)));

    std::uint8_t head[8];
    if (!src.readExact(head, 4) || std::memcmp(head, "RIFF", 4) != 0) {
        fail("RIFF chunk not found");
        return;
    }
    progressLine(progress, "ckID = %s \n", printableId(head).c_str());
    if (!src.readExact(head, 4)) {
        fail("WAVEID not found");
        return;
    }
    // The RIFF size is printed only, never checked against the file.
    progressLine(progress, "cksize = %d \n", static_cast<int>(u32le(head)));
    if (!src.readExact(head, 4) || std::memcmp(head, "WAVE", 4) != 0) {
        fail("WAVEID not found");
        return;
    }
    progressLine(progress, "WAVEID = %s \n", printableId(head).c_str());

    // Chunks before "fmt " are skipped. RIFF pads every odd-sized chunk with
    // one byte that its size does not count.
    std::uint32_t fmtSize = 0;
    for (;;) {
        if (!src.readExact(head, 8)) {
            fail("fmt error");
            return;
        }
        const std::uint32_t size = u32le(head + 4);
        progressLine(progress, "ckID = %s \n", printableId(head).c_str());
        progressLine(progress, "cksize = %d \n", static_cast<int>(size));
        if (std::memcmp(head, "fmt ", 4) == 0) {
            fmtSize = size;
            break;
        }
        // Skips the pad byte too: a 5-byte chunk skips 6.
        if (!src.skip(static_cast<std::uint64_t>(size) + (size & 1u))) {
            fail("fmt error");
            return;
        }
    }

    std::uint8_t fmt[kMinFmtSize];
    // Only the 16 bytes common to every PCM fmt chunk are read; a shorter chunk fails.
    if (fmtSize < kMinFmtSize || !src.readExact(fmt, kMinFmtSize)) {
        fail("fmt error");
        return;
    }
    const int formatTag = u16le(fmt);
    progressLine(progress, "wFormatTag %d\n", formatTag);
    if (formatTag != 1) {
        fail("not PCM : can't handle compressed format \n");
        return;
    }
    const int nChannels = u16le(fmt + 2);
    const std::uint32_t samplesPerSec = u32le(fmt + 4);
    const std::uint32_t avgBytesPerSec = u32le(fmt + 8);
    const int align = u16le(fmt + 12);
    const int bitsPerSample = u16le(fmt + 14);
    progressLine(progress, "nChannels=%d\n", nChannels);
    progressLine(progress, "nSamplesPerSec=%d\n", static_cast<int>(samplesPerSec));
    progressLine(progress, "nAvgBytesPerSec=%d\n", static_cast<int>(avgBytesPerSec));
    progressLine(progress, "block align=%d\n", align);
    progressLine(progress, "wBitsPerSample=%d\n", bitsPerSample);
    // The rest of a longer fmt chunk and its pad are skipped: fmtSize 18 skips 2, fmtSize 19 skips
    // 4.
    const std::uint64_t fmtRest = static_cast<std::uint64_t>(fmtSize - kMinFmtSize) + (fmtSize & 1u);
    if (!src.skip(fmtRest)) {
        fail("fmt error");
        return;
    }
    // One frame is one sample of every channel; anything else would make the
    // frame count and the sample offsets disagree.
    const int bytesPerSample = (bitsPerSample + 7) / 8;
    // Bytes per sample round up, so 12-bit stereo needs align 4 and 24-bit stereo align 6.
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
        progressLine(progress, "ckID = %s \n", printableId(head).c_str());
        progressLine(progress, "cksize = %d \n", static_cast<int>(size));
        if (std::memcmp(head, "data", 4) == 0) {
            declared = size;
            break;
        }
        if (skipped == kMaxSkippedChunks) {
            fail("too many chunks");
            return;
        }
        if (!src.skip(static_cast<std::uint64_t>(size) + (size & 1u))) {
            fail("can't find DATA chunk");
            return;
        }
    }

    // A declared size above 0x7fffffff turns negative here and is refused along with zero.
    const auto signedSize = static_cast<std::int32_t>(declared);
    if (signedSize <= 0) {
        fail("incorrect data size");
        return;
    }
    const std::uint64_t left = src.remaining();
    // Only a warning; the read below is shortened instead.
    if (static_cast<std::uint64_t>(signedSize) > left)
        progressLine(progress, "warning ! data chunk size > byte left !!! ");
    // Never more than the file holds, whatever the chunk claims.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(signedSize), left));
    std::unique_ptr<std::uint8_t[]> buffer;
    if (want > 0) {
        // nothrow turns a failed allocation into an error message rather than an exception.
        buffer.reset(new (std::nothrow) std::uint8_t[want]);
        if (!buffer) {
            fail("buffer allocation error");
            return;
        }
    }
    const std::size_t got = want > 0 ? src.read(buffer.get(), want) : 0;
    // The file is closed right after the data; chunks after it are never read.
    src.close();

    rate = static_cast<int>(samplesPerSec);
    channels = nChannels;
    bits = bitsPerSample;
    blockAlign = align;
    dataSize = signedSize;
    // Frames come from the declared size, not the held bytes: 1000 bytes at align 4 give 250
    // frames even if only 600 bytes arrived. A partial last frame is dropped.
    frames = signedSize / align;
    data = std::move(buffer);
    dataHeld = got;
    error = "no error";
    parsed = true;
}

bool WavFile::readChannel(float* out, int n, int channel) const
{
    // A failed parse, a null output or a negative count returns false before anything is written.
    if (!parsed || out == nullptr || n < 0)
        return false;
    if (channels <= 0 || channels > 2 || channel < 0 || channel >= channels)
        return false;
    if (frames <= 0 || frames < n)
        return false;
    if (bits != 8 && bits != 16 && bits != 24)
        return false;
    // Exact division, since only 8, 16 and 24 bits pass the check above.
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t stride = static_cast<std::size_t>(blockAlign);
    const std::uint8_t* base = data.get();
    for (int i = 0; i < n; ++i) {
        // Frame i starts at i x blockAlign and the channel's sample follows channel x bytes:
        // 16-bit stereo, channel 1, frame 3 is at 3x4+2 = 14.
        const std::size_t at = static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(channel) * bytes;
        // A frame counted from the declared size but missing from the file reads as 0.
        if (at + bytes > dataHeld) {
            out[i] = 0.0f; // declared by the chunk, missing from the file
            continue;
        }
        const std::uint8_t* p = base + at;
        switch (bits) {
        case 8:
            // 8-bit samples are unsigned around 128: 0 gives -1, 255 gives 0.9921875.
            out[i] = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
            break;
        case 16:
            out[i] = static_cast<float>(static_cast<std::int16_t>(u16le(p))) / 32768.0f;
            break;
        default: {
            // Sign-extends 24 bits: 0xFFFFFF becomes -1, about -1.19e-7 after scaling.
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
