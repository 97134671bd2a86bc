#pragma once

#include <cstddef>
#include <vector>

#include "dsp/HalfbandDesigner.h"

namespace r7qx {

// Turns 4n samples back into n through two cascaded polyphase half-band stages
// (a gentle one at four times the rate, a steep one at twice the rate).
class Downsampler4x {
public:
    Downsampler4x() = default;
    virtual ~Downsampler4x() = default;

    // Sizes the channel records (allocates), designs the new ones and clears every state.
    void prepare(int channels);
    void reset(); // clears every state
    int channelCount() const { return channels; }
    const HalfbandChannelState* channel(int index) const;

    // Reads 4n samples from in, writes n to out. An unknown channel leaves out untouched.
    void process(int channel, float* out, const float* in, int n);

private:
    std::vector<HalfbandChannelState> channelStates;
    int capacity = 0;
    int channels = 0;
};

} // namespace r7qx
