#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace r7qx {

// Reads a RIFF/WAVE file of integer PCM samples. Parsing happens in the
// constructor; the fields hold the result and `error` says why it failed
// ("no error" on success). Every field is taken from bytes actually read, and
// the sample buffer never holds more than the file provides.
//
// Progress lines go to `progress` (standard output by default; null for none).
class WavFile {
public:
    explicit WavFile(const std::string& path, std::FILE* progress = stdout);
    // Parses a file image already in memory (fuzzing, tests).
    WavFile(const std::uint8_t* bytes, std::size_t size, std::FILE* progress = stdout);
    ~WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool ok() const { return parsed; }

    // Converts `frames` samples of one channel to floats in [-1, 1). Fails for
    // anything but 8-, 16- or 24-bit mono or stereo, a channel out of range or
    // fewer frames than asked for. Frames the data chunk declares but the file
    // does not hold read as silence.
    bool readChannel(float* out, int frames, int channel) const;

    int rate = 0;
    int channels = 0;
    int bits = 0;
    int frames = 0;
    int dataSize = 0; // as the data chunk declares it
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t dataHeld = 0; // bytes of `data`: what the file really provides
    std::string error;

    int blockAlign = 0;

private:
    class Source;
    void parse(Source& src);
    bool fail(const char* text);

    std::FILE* progress;
    bool parsed = false;
};

} // namespace r7qx
