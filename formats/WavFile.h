#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace r7qx {

// Reads a RIFF/WAVE file of integer PCM samples. Parsing happens in the
// constructor; the fields hold the result and `error` says why it failed
// ("no error" on success). Every field is taken from bytes actually read, and
// the sample buffer never holds more than the file provides. Nothing is
// printed: what a caller may want to show is in `error` and `warning`.
//
// Only the first `framesWanted` frames of the data chunk are read (every frame
// with kAllFrames), so a short table costs the same however long the file is. A
// file is opened with the bounded reader: regular files only, never blocking.
class WavFile {
public:
    static constexpr int kAllFrames = -1;

    explicit WavFile(const std::string& path, int framesWanted = kAllFrames);
    // Parses a file image already in memory (fuzzing, tests).
    WavFile(const std::uint8_t* bytes, std::size_t size, int framesWanted = kAllFrames);
    ~WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool ok() const { return parsed; }

    // Converts `frames` samples of one channel to floats in [-1, 1). Fails for
    // anything but 8-, 16- or 24-bit mono or stereo, a channel out of range,
    // fewer frames than asked for, or more frames than the constructor was asked
    // to read. Frames the data chunk declares but the file does not hold read as
    // silence.
    bool readChannel(float* out, int frames, int channel) const;

    int rate = 0;
    int channels = 0;
    int bits = 0;
    int frames = 0;   // as the data chunk declares them
    int dataSize = 0; // as the data chunk declares it
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t dataHeld = 0; // bytes of `data`: the frames read, as far as the file provides them
    std::string error;
    // "data chunk size > byte left" when the data chunk claims more than the file holds.
    std::string warning;
    // Bytes taken from the file (or the memory image) while parsing.
    std::uint64_t bytesRead = 0;

    int blockAlign = 0;

private:
    class Source;
    void parse(Source& src);
    bool fail(const char* text);

    int framesWanted;
    bool parsed = false;
};

} // namespace r7qx
