/*
 * Keeps one half-band state per channel and decimates each channel by four on its own. process
 * loads a channel's state into locals, runs the gentle stage on each quartet of inputs to get two
 * half-rate samples, and feeds them to the steep stage. It then stores the state back and flushes
 * denormals.
 */
#include "dsp/Downsampler4x.h"

#include "dsp/HalfbandSections.h"

namespace r7qx {

void Downsampler4x::prepare(int newChannels)
{
    if (newChannels < 0)
        newChannels = 0;
    // Growing or shrinking both resize the records, and so allocate.
    if (capacity != newChannels) {
        channelStates.resize(std::size_t(newChannels));
        capacity = newChannels;
    }
    // Only records beyond the old channel count get designed.
    for (int i = channels; i < newChannels; ++i)
        channelStates[std::size_t(i)].design();
    channels = newChannels;
    reset();
}

void Downsampler4x::reset()
{
    for (int i = 0; i < channels; ++i)
        channelStates[std::size_t(i)].clear();
}

const HalfbandChannelState* Downsampler4x::channel(int index) const
{
    return (index >= 0 && index < channels) ? &channelStates[std::size_t(index)] : nullptr;
}

void Downsampler4x::process(int channel, float* out, const float* in, int n)
{
    if (channel < 0 || channel >= channels)
        return;
    HalfbandChannelState& s = channelStates[std::size_t(channel)];
    halfband::SteepPair steep;
    halfband::GentleLocal gentle;
    steep.load(s);
    gentle.load(s);
    for (int i = 0; i < n; ++i) {
        const float* q = in + 4 * i;
        // Each output's two half-rate samples come from the gentle stage's two branches, averaged.
        const float h0 = (gentle.branch0(q[1]) + gentle.branch1(q[0])) * 0.5f;
        const float h1 = (gentle.branch0(q[3]) + gentle.branch1(q[2])) * 0.5f;
        const __m128 v = steep.process(_mm_setr_ps(h1, h0, 0.0f, 0.0f)); // branch 0 takes h1, branch 1 h0
        // Averages lanes 0 and 1, the steep stage's two branch outputs.
        out[i] = (_mm_cvtss_f32(v) + _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1))) * 0.5f;
    }
    steep.store(s);
    gentle.store(s);
    s.flushDenormals();
}

} // namespace r7qx
