/*
 * Keeps one half-band filter state per channel and runs 4x upsampling. Each input sample goes
 * through the steep stage, which yields two samples at twice the rate, and each of those goes
 * through the gentle stage's two branches, giving four outputs. prepare must run before process.
 * process loads a channel's state into local filter objects, runs the block, and stores the state
 * back.
 */
#include "dsp/Upsampler4x.h"

#include "dsp/HalfbandSections.h"

namespace r7qx {

void Upsampler4x::prepare(int newChannels)
{
    if (newChannels < 0)
        newChannels = 0;
    if (capacity != newChannels) {
        channelStates.resize(std::size_t(newChannels));
        capacity = newChannels;
    }
    // Only records past the old channel count are designed; records already in use keep their
    // design.
    for (int i = channels; i < newChannels; ++i)
        channelStates[std::size_t(i)].design();
    channels = newChannels;
    reset();
}

void Upsampler4x::reset()
{
    for (int i = 0; i < channels; ++i)
        channelStates[std::size_t(i)].clear();
}

const HalfbandChannelState* Upsampler4x::channel(int index) const
{
    return (index >= 0 && index < channels) ? &channelStates[std::size_t(index)] : nullptr;
}

void Upsampler4x::process(int channel, float* out, const float* in, int n)
{
    if (channel < 0 || channel >= channels)
        return;
    HalfbandChannelState& s = channelStates[std::size_t(channel)];
    halfband::SteepPair steep;
    halfband::GentleLocal gentle;
    steep.load(s);
    gentle.load(s);
    for (int i = 0; i < n; ++i) {
        const __m128 u = steep.process(_mm_set1_ps(in[i]));
        const float u0 = _mm_cvtss_f32(u);
        const float u1 = _mm_cvtss_f32(_mm_shuffle_ps(u, u, 1));
        out[4 * i + 0] = gentle.branch0(u0);
        out[4 * i + 1] = gentle.branch1(u0);
        out[4 * i + 2] = gentle.branch0(u1);
        out[4 * i + 3] = gentle.branch1(u1);
    }
    steep.store(s);
    gentle.store(s);
    s.flushDenormals();
}

} // namespace r7qx
