/*
 * Builds little-endian RIFF/WAVE byte images for the tests and writes them to disk. fmtBody and
 * dataBody make the chunk bodies, and chunk and riff wrap them in headers. dataBody stores the
 * per-channel ramp from testSample, and expectedSample predicts how a reader turns that ramp into
 * floats. TempFolder keeps the files in a fresh folder that is removed with it, and writeLong
 * declares more data than it writes.
 */
#pragma once

// Small WAV images written by the tests themselves.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace r7qx {
namespace testwav {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, unsigned v)
{
    // Low byte first, as RIFF stores integers; bits above the low 16 are dropped.
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

inline void put32(Bytes& b, std::uint32_t v)
{
    // The low half goes first, which gives the four bytes in little-endian order.
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

inline void putId(Bytes& b, const char* id)
{
    // Exactly four characters are copied and no terminator is written.
    b.insert(b.end(), id, id + 4);
}

inline void chunk(Bytes& b, const char* id, const Bytes& body, bool pad = true)
{
    putId(b, id);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // An odd body gets a zero pad byte that the size field does not count, so the next chunk
    // starts on an even offset; pad=false leaves it out.
    if (pad && body.size() % 2 == 1)
        b.push_back(0);
}

inline Bytes fmtBody(unsigned tag, unsigned channels, unsigned bits, unsigned rate = 44100, int blockAlign = -1,
                     unsigned extra = 0)
{
    // Default frame size is channels times whole bytes per sample: 2 channels of 24 bits give
    // 2*3=6 bytes, and a byte rate of 44100*6=264600.
    const unsigned align = blockAlign >= 0 ? static_cast<unsigned>(blockAlign) : channels * ((bits + 7) / 8);
    Bytes f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * align);
    put16(f, align);
    put16(f, bits);
    // extra includes the two-byte size field, so extra=6 writes a size of 4 followed by four
    // filler bytes.
    if (extra > 0) {
        put16(f, extra - 2);
        f.insert(f.end(), extra - 2, 0xAA);
    }
    return f;
}

// Value of frame i, channel c, as the integer the file stores: a ramp that
// covers the whole range, different per channel so a wrong channel shows.
inline std::int32_t testSample(int bits, int i, int c)
{
    std::int32_t v = 0;
    // 8 bits repeat every 256 frames and wider sizes every 1024; frame 0 sits at the most negative
    // value, e.g. at 16 bits (0-512)*64 = -32768.
    switch (bits) {
    case 8:
        v = i % 256 - 128;
        break;
    case 16:
        v = (i % 1024 - 512) * 64;
        break;
    case 24:
        v = (i % 1024 - 512) * 16384;
        break;
    default:
        v = (i % 1024 - 512) * 4194304;
        break;
    }
    // The bitwise complement keeps channel 1 in range: at 16 bits, frame 0 becomes 32767 where
    // channel 0 holds -32768.
    if (c == 1)
        v = -v - 1;
    return v;
}

inline Bytes dataBody(int bits, int channels, int frames)
{
    Bytes d;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const std::int32_t v = testSample(bits, i, c);
            switch (bits) {
            case 8:
                // 8-bit WAV samples are unsigned with 128 as zero, so -128 is stored as 0.
                d.push_back(static_cast<std::uint8_t>(v + 128));
                break;
            case 16:
                put16(d, static_cast<std::uint16_t>(v));
                break;
            case 24:
                d.push_back(static_cast<std::uint8_t>(v & 0xff));
                d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
                d.push_back(static_cast<std::uint8_t>((v >> 16) & 0xff));
                break;
            default:
                put32(d, static_cast<std::uint32_t>(v));
                break;
            }
        }
    }
    return d;
}

inline float expectedSample(int bits, int i, int c)
{
    // At 16 bits, -32768 reads as -1.0 and 32767 as 32767/32768.
    const float full = bits == 8 ? 128.0f : (bits == 16 ? 32768.0f : 8388608.0f);
    return static_cast<float>(testSample(bits, i, c)) / full;
}

// RIFF header around chunks; the RIFF size is what the chunks add up to.
inline Bytes riff(const Bytes& chunks)
{
    Bytes b;
    putId(b, "RIFF");
    // The four bytes of the WAVE id count toward the RIFF size along with the chunks.
    put32(b, static_cast<std::uint32_t>(chunks.size() + 4));
    putId(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

inline Bytes simpleWav(int bits, int channels, int frames, unsigned tag = 1)
{
    Bytes c;
    chunk(c, "fmt ", fmtBody(tag, static_cast<unsigned>(channels), static_cast<unsigned>(bits)));
    chunk(c, "data", dataBody(bits, channels, frames));
    return riff(c);
}

// A file in a folder of its own that goes away with the object.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp fills in the X's of the pattern in place and creates the folder.
        char pattern[] = "/tmp/r7qx-wav-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made != nullptr ? made : "/tmp";
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string file = path + "/" + name;
        // name may include subfolders, which are created first.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::FILE* f = std::fopen(file.c_str(), "wb");
        // If the file cannot be opened, the path is still returned with no file behind it.
        if (f != nullptr) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return file;
    }
    // A WAV file whose data chunk declares dataBytes, of which only the first `frames` frames
    // are written: the rest of the file is a hole that takes no disk space.
    std::string writeLong(const std::string& name, int bits, int channels, int frames, std::uint32_t dataBytes) const
    {
        Bytes c;
        chunk(c, "fmt ", fmtBody(1, static_cast<unsigned>(channels), static_cast<unsigned>(bits)));
        putId(c, "data");
        put32(c, dataBytes);
        const Bytes body = dataBody(bits, channels, frames);
        c.insert(c.end(), body.begin(), body.end());
        Bytes head;
        putId(head, "RIFF");
        // The RIFF size covers the WAVE id, the fmt header, the 16-byte fmt body, the data header
        // and all the declared data, not only the bytes written.
        put32(head, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + dataBytes));
        putId(head, "WAVE");
        head.insert(head.end(), c.begin(), c.end());
        const std::string file = write(name, head);
        const std::uint64_t total = 12 + 8 + 16 + 8 + static_cast<std::uint64_t>(dataBytes);
        std::error_code ec;
        // Extending the file to its declared length fills the rest with zeros; if that fails, an
        // empty string is returned instead of the path.
        std::filesystem::resize_file(file, total, ec);
        return ec ? std::string() : file;
    }
    std::string path;
};

} // namespace testwav
} // namespace r7qx
