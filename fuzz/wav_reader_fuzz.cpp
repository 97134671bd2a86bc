// libFuzzer target for the WAV reader: any byte string is parsed as a WAV file
// image, whole and cut to one table; a parsed file is read as the wavetable import reads it.

#include "formats/WavFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every frame, and one table's worth as the wavetable import asks for.
    for (int wanted : {r7qx::WavFile::kAllFrames, 1024}) {
        r7qx::WavFile wav(data, size, wanted);
        if (!wav.ok())
            return 0;
        if (wav.dataHeld > size || wav.bytesRead > size || (wanted >= 0 && wav.dataHeld > 1024u * 65535u))
            std::abort();
        static float out[1024];
        for (int channel = 0; channel < 2; ++channel) {
            for (int frames : {1, 1024}) {
                if (!wav.readChannel(out, frames, channel))
                    continue;
                for (int i = 0; i < frames; ++i) {
                    if (!(out[i] >= -1.0f && out[i] < 1.0f))
                        std::abort();
                }
            }
        }
    }
    return 0;
}
