#include "dsp/Upsampler4x.h"

#include "dsp/HalfbandSections.h"

namespace r7qx {

void Upsampler4x::setup(int newChannels)
{
    if (newChannels < 0)
        newChannels = 0;
    if (capacity != newChannels) {
        channelStates.resize(std::size_t(newChannels));
        capacity = newChannels;
    }
    for (int i = channels; i < newChannels; ++i)
        channelStates[std::size_t(i)].design();
    channels = newChannels;
    clear();
}

void Upsampler4x::clear()
{
    for (int i = 0; i < channels; ++i)
        channelStates[std::size_t(i)].clear();
}

const HalfbandChannelState* Upsampler4x::channel(int index) const
{
    return (index >= 0 && index < channels) ? &channelStates[std::size_t(index)] : nullptr;
}

void Upsampler4x::process(int channel, float* out, const float* in, long n)
{
    if (channel < 0 || channel >= channels)
        return;
    HalfbandChannelState& s = channelStates[std::size_t(channel)];
    for (long i = 0; i < n; ++i) {
        const float x = in[i];
        const float u0 = halfband::steepBranch(s, 0, x);
        const float u1 = halfband::steepBranch(s, 1, x);
        out[4 * i + 0] = halfband::gentleBranch0(s, u0);
        out[4 * i + 1] = halfband::gentleBranch1(s, u0);
        out[4 * i + 2] = halfband::gentleBranch0(s, u1);
        out[4 * i + 3] = halfband::gentleBranch1(s, u1);
    }
    s.flushDenormals();
}

} // namespace r7qx
