#pragma once

#include <cstddef>
#include <vector>

#include "dsp/HalfbandDesigner.h"

namespace r7qx {

// Turns n samples into 4n through two cascaded polyphase half-band stages
// (a steep one at the base rate, a gentle one at twice the rate).
class Upsampler4x {
public:
    Upsampler4x() = default;
    virtual ~Upsampler4x() = default;

    // Sizes the channel records (allocates), designs the new ones and clears every state.
    void prepare(int channels);
    void reset(); // clears every state
    int channelCount() const { return channels; }
    const HalfbandChannelState* channel(int index) const;

    // Writes 4n samples to out. An unknown channel leaves out untouched.
    void process(int channel, float* out, const float* in, int n);

private:
    std::vector<HalfbandChannelState> channelStates;
    int capacity = 0;
    int channels = 0;
};

} // namespace r7qx
