// The fast forms of the effects against their one-sample reference forms (tests/reference/), over
// tables of settings and call lengths: bit for bit where the fast form does the same operations,
// within a stated bound where it takes a rounding apart.

#include "dsp/Downsampler4x.h"
#include "dsp/Upsampler4x.h"
#include "effects/ClipperModel.h"
#include "effects/FuzzEq.h"
#include "effects/FxRack.h"
#include "effects/Reverb2.h"
#include "effects/TempoDelay.h"
#include "tests/reference/ClipperReference.h"
#include "tests/reference/FuzzEqReference.h"
#include "tests/reference/HalfbandReference.h"
#include "tests/reference/PhaserReference.h"
#include "tests/reference/ReverbAllpassReference.h"
#include "tests/reference/TempoDelayReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace r7qx {
namespace {

// A saw with a quiet passage and a silent one: loud, quiet and decaying states.
std::vector<float> sawWithPauses(int frames, double hz, double rate)
{
    std::vector<float> x(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        phase += hz / rate;
        phase -= std::floor(phase);
        const double s = double(i) / frames;
        const double level = s > 0.55 && s < 0.7 ? 0.0 : s > 0.4 && s < 0.55 ? 0.05 : 0.6;
        x[size_t(i)] = float(level * (2.0 * phase - 1.0));
    }
    return x;
}

float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// The largest difference between two renders, and where.
struct Difference {
    double largest = 0.0;
    size_t at = 0;
};
Difference largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    Difference d;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = std::fabs(double(a[i]) - double(b[i]));
        if (!(e <= d.largest)) {
            d.largest = e;
            d.at = i;
        }
    }
    return d;
}

// The clipper runs its tone network in pipelined spans, the high-pass as r = (1 - g) (r + x - x'),
// the recursions with their feedback products folded and, once the capacitor has charged, the
// output straight from the output diode: each a rounding apart from the written form, which
// stays within kClipperBound of it over a render whose peaks reach about 0.3 (the largest seen: 5e-8). The tone moves
// every call in some cases, and is stepped between the two calls of a split block.
TEST(ReferenceForms, ClipperFollowsItsOneSampleForm)
{
    constexpr double kClipperBound = 1e-7;
    struct Case {
        int rate;
        float drive;
        float tone; // below zero: automated, a new value every call
        int block;  // samples a call at 4x; blocks longer than one are split in two calls
    };
    const Case cases[] = {
        {44100, 0.6f, 0.4f, 1},   {44100, 0.6f, 0.4f, 64},   {44100, 0.0f, 1.0f, 256}, {48000, 1.0f, 0.0f, 33},
        {48000, 0.7f, -1.0f, 61}, {48000, 0.7f, -1.0f, 512}, {96000, 0.3f, -1.0f, 7},  {96000, 0.9f, 0.8f, 1000},
    };
    for (const Case& c : cases) {
        const double runRate = 4.0 * c.rate;
        const int total = int(0.9 * runRate);
        const std::vector<float> input = sawWithPauses(total, 82.4, runRate);
        std::vector<float> fast = input, plain = input;
        ClipperModel model;
        reference::Clipper ref;
        model.prepare(c.rate);
        ref.prepare(c.rate);
        model.setDrive(c.drive);
        ref.setDrive(c.drive);
        auto toneAt = [&](int i) {
            return c.tone >= 0.0f ? c.tone : float(0.5 + 0.45 * std::sin(2.0 * 3.14159265358979 * 1.7 * i / runRate));
        };
        for (int i = 0; i < total; i += c.block) {
            const int n = std::min(c.block, total - i);
            const int split = n > 1 ? n / 3 + 1 : n;
            for (int part = 0; part < 2; ++part) {
                const int from = part == 0 ? i : i + split;
                const int count = part == 0 ? split : n - split;
                if (count <= 0)
                    continue;
                model.setTone(toneAt(from));
                ref.setTone(toneAt(from));
                model.process(fast.data() + from, count);
                ref.process(plain.data() + from, count);
            }
        }
        const Difference d = largestDifference(fast, plain);
        EXPECT_GT(peak(plain), 0.05f) << c.rate << " Hz, calls of " << c.block;
        EXPECT_LE(d.largest, kClipperBound) << c.rate << " Hz, calls of " << c.block << ", sample " << d.at;
    }
}

// The fuzz EQ runs a chunk at a time: its upsampler does the reference's operations (each phase
// summed in the order of its taps), but the designed bands run divided by their gains with
// their sums taken two values at once, and the decimator sums its taps in four lanes, each a
// rounding apart; the output stays within kFuzzEqBound of the one-frame form, with peaks of
// up to about 1 (the largest seen: 3.6e-7).
TEST(ReferenceForms, FuzzEqFollowsItsOneFrameForm)
{
    constexpr double kFuzzEqBound = 1e-6;
    struct Case {
        double rate;
        float drive, saturation, dry;
        int block;
    };
    const Case cases[] = {
        {44100.0, 0.8f, 0.6f, 0.0f, 1},   {44100.0, 0.8f, 0.6f, 0.3f, 64}, {48000.0, 1.0f, 1.0f, 0.5f, 63},
        {48000.0, 0.5f, 0.1f, 0.0f, 256}, {96000.0, 0.9f, 0.4f, 0.2f, 5},  {96000.0, 0.2f, 0.0f, 0.0f, 1000},
    };
    for (const Case& c : cases) {
        FuzzEq fast;
        fast.sampleRate = c.rate;
        fast.setBandDrive(c.drive);
        fast.setDryGain(c.dry);
        for (int b = 0; b < FuzzEq::kBandCount; ++b)
            fast.setBandSaturation(b, c.saturation * (1.0f - 0.2f * b));
        float silence = 0.0f;
        fast.process(&silence, &silence, 1); // designs the bands
        reference::FuzzEqPlain plain(fast);
        const int total = int(0.5 * c.rate);
        const std::vector<float> input = sawWithPauses(total, 110.0, c.rate);
        std::vector<float> got = input, want(input.size());
        for (int i = 0; i < total; i += c.block)
            fast.process(got.data() + i, got.data() + i, std::min(c.block, total - i));
        for (int i = 0; i < total; ++i)
            want[size_t(i)] = plain.step(input[size_t(i)]);
        const Difference d = largestDifference(got, want);
        EXPECT_GT(peak(want), 0.005f) << c.rate << " Hz, calls of " << c.block;
        EXPECT_LE(d.largest, kFuzzEqBound) << c.rate << " Hz, calls of " << c.block << ", frame " << d.at;
    }
}

// The phaser runs its six stages in pairs, the second output of a pair as (s2 - a s1) + a^2 u
// instead of s2 - a (s1 - a u), a rounding apart; its sweep, feedback and mix take the reference's
// operations. Over seconds of feedback through the chain the output stays within kPhaserBound of
// the one-frame form (the largest seen: 7.5e-6), alone and with two channels side by side: sweeping alike or apart, fed
// alike (the chain then runs once for both) or not.
TEST(ReferenceForms, PhaserFollowsItsOneFrameForm)
{
    constexpr double kPhaserBound = 2e-5;
    struct Case {
        double rate;
        float feedback, depth, mix;
        int channels; // 1: process; 2: processPair
        bool sweepApart, sameInput;
        int block;
    };
    const Case cases[] = {
        {44100.0, 0.7f, 1.0f, 1.0f, 1, false, false, 1},    {44100.0, 0.7f, 1.0f, 0.5f, 1, false, false, 64},
        {48000.0, 0.95f, 0.5f, 1.0f, 1, false, false, 250}, {48000.0, 0.7f, 1.0f, 1.0f, 2, false, false, 3},
        {48000.0, 0.7f, 1.0f, 0.7f, 2, false, true, 64},    {96000.0, 0.3f, 0.8f, 1.0f, 2, true, false, 130},
        {96000.0, 0.9f, 1.0f, 1.0f, 2, true, true, 1000},
    };
    for (const Case& c : cases) {
        PhaserChannel fast[2], plain[2];
        for (int ch = 0; ch < 2; ++ch) {
            fast[ch].reset(c.rate);
            fast[ch].feedback = c.feedback;
            fast[ch].depth = c.depth;
            if (c.sweepApart && ch == 1) {
                fast[ch].lfoPhase = 1.0f;
                fast[ch].sweepMax *= 2.0f;
            }
            plain[ch] = fast[ch];
        }
        const int total = int(1.5 * c.rate);
        std::vector<float> in[2] = {sawWithPauses(total, 110.0, c.rate), sawWithPauses(total, 165.0, c.rate)};
        if (c.sameInput)
            in[1] = in[0];
        std::vector<float> got[2] = {in[0], in[1]}, want[2] = {in[0], in[1]};
        for (int i = 0; i < total; i += c.block) {
            const int n = std::min(c.block, total - i);
            if (c.channels == 1)
                fast[0].process(got[0].data() + i, n, c.mix);
            else
                PhaserChannel::processPair(fast[0], got[0].data() + i, &fast[1], got[1].data() + i, n, c.mix);
        }
        for (int ch = 0; ch < c.channels; ++ch) {
            for (float& v : want[ch])
                v = reference::phaserFrame(plain[ch], v, c.mix);
            const Difference d = largestDifference(got[ch], want[ch]);
            EXPECT_LE(d.largest, kPhaserBound)
                << c.rate << " Hz, channel " << ch << ", calls of " << c.block << ", frame " << d.at;
            EXPECT_GT(peak(want[ch]), 0.3f);
        }
    }
}

// The synth reverb's allpass chain runs each allpass over a whole chunk in turn, two at once and
// four samples side by side where no read falls 1 to 3 places behind the write: the values of
// the one-frame form bit for bit, in the output and in every line, with the gain moving.
TEST(ReferenceForms, ReverbAllpassChainTakesItsOneFrameValues)
{
    struct Case {
        int count;      // allpasses in the chain
        int length;     // the first allpass's delay; each next one a little longer
        int rightExtra; // the right channel's extra delay
        int block;
    };
    const Case cases[] = {{1, 50, 0, 1},  {2, 37, 1, 64},   {3, 4, 2, 256},   {4, 1, 3, 17},
                          {5, 2, 0, 100}, {12, 97, 5, 256}, {12, 3, 14, 255}, {7, 250, 1, 4}};
    for (const Case& c : cases) {
        FloatLineBlock fastLines, plainLines;
        CAllPass fast[Reverb2::kAllpassCount], plain[Reverb2::kAllpassCount];
        size_t floats = 0;
        auto lengthOf = [&](int a) { return c.length + 3 * a * a; };
        for (int a = 0; a < c.count; ++a)
            floats += 2 * size_t(CAllPass::sizeFor(lengthOf(a) + c.rightExtra + 2));
        ASSERT_TRUE(fastLines.reset(floats) && plainLines.reset(floats));
        for (int a = 0; a < c.count; ++a) {
            const int size = lengthOf(a) + c.rightExtra + 2;
            fast[a].setLines(fastLines, size, lengthOf(a), c.rightExtra + (a % 3));
            plain[a].setLines(plainLines, size, lengthOf(a), c.rightExtra + (a % 3));
        }
        const int total = 6000;
        std::vector<float> left = sawWithPauses(total, 440.0, 44100.0), right = sawWithPauses(total, 330.0, 44100.0);
        std::vector<float> gain(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i)
            gain[size_t(i)] = float(0.6 + 0.1 * std::sin(i * 0.003));
        std::vector<float> wantL = left, wantR = right;
        for (int i = 0; i < total; i += c.block) {
            const int n = std::min(c.block, total - i);
            CAllPass::runChain(fast, c.count, left.data() + i, right.data() + i, gain.data() + i, n);
        }
        for (int i = 0; i < total; ++i)
            reference::allpassChainFrame(plain, c.count, wantL[size_t(i)], wantR[size_t(i)], gain[size_t(i)]);
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(left[size_t(i)], wantL[size_t(i)])
                << c.count << " allpasses, calls of " << c.block << ", frame " << i;
            ASSERT_EQ(right[size_t(i)], wantR[size_t(i)])
                << c.count << " allpasses, calls of " << c.block << ", frame " << i;
        }
        for (int a = 0; a < c.count; ++a) {
            EXPECT_TRUE(std::equal(fast[a].left.begin(), fast[a].left.end(), plain[a].left.begin()));
            EXPECT_TRUE(std::equal(fast[a].right.begin(), fast[a].right.end(), plain[a].right.begin()));
            EXPECT_EQ(fast[a].outLeft, plain[a].outLeft);
            EXPECT_EQ(fast[a].outRight, plain[a].outRight);
        }
    }
}

// The tempo delay's steady echo reads a span's echo ahead of its writes and runs four frames side
// by side: the values of the one-frame form bit for bit, in stereo and mono, with the feedback and
// the volume gliding after a change.
TEST(ReferenceForms, TempoDelaySteadyEchoTakesItsOneFrameValues)
{
    struct Case {
        double rate;
        float time; // free time, 0 to 2 beats at 120 BPM
        float feedback, volume;
        bool stereo;
        int block;
    };
    const Case cases[] = {
        {44100.0, 0.25f, 0.5f, 1.0f, true, 1},   {44100.0, 0.25f, 0.8f, 0.7f, true, 64},
        {48000.0, 0.01f, 0.6f, 1.0f, true, 256}, {48000.0, 0.5f, 0.3f, 0.5f, false, 61},
        {96000.0, 0.1f, 0.84f, 1.0f, true, 7},   {96000.0, 0.02f, 0.0f, 1.0f, false, 1000},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TempoDelay> delays[2];
        for (auto& d : delays) {
            d = std::make_unique<TempoDelay>();
            d->prepare(c.rate, 1024);
            d->setTempo(120.0, c.rate);
            d->setSync(false);
            d->setTime(c.time);
            d->setVolume(c.volume);
            d->setFeedback(c.feedback);
            d->setTone(0.5f);
            d->setEnabled(true);
            // Past the input's fade-in, with an echo in the lines.
            std::vector<float> warmL = sawWithPauses(4000, 220.0, c.rate), warmR = warmL;
            float* io[2] = {warmL.data(), warmR.data()};
            d->process(io, 2, 4000);
        }
        TempoDelay& fast = *delays[0];
        TempoDelay& plain = *delays[1];
        const int total = int(1.2 * c.rate);
        std::vector<float> left = sawWithPauses(total, 110.0, c.rate), right = sawWithPauses(total, 146.0, c.rate);
        std::vector<float> wantL = left, wantR = right;
        const int change = total / 3;
        for (int i = 0; i < total;) {
            const int n = std::min({c.block, total - i, i < change ? change - i : total});
            if (i == change) {
                fast.setFeedback(c.feedback * 0.5f);
                fast.setVolume(c.volume * 0.5f);
            }
            float* io[2] = {left.data() + i, right.data() + i};
            fast.process(io, c.stereo ? 2 : 1, n);
            i += n;
        }
        for (int i = 0; i < total; ++i) {
            if (i == change) {
                plain.setFeedback(c.feedback * 0.5f);
                plain.setVolume(c.volume * 0.5f);
            }
            reference::steadyEchoFrame(plain, wantL.data() + i, c.stereo ? wantR.data() + i : nullptr);
        }
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(left[size_t(i)], wantL[size_t(i)]) << c.rate << " Hz, calls of " << c.block << ", frame " << i;
            if (c.stereo) {
                ASSERT_EQ(right[size_t(i)], wantR[size_t(i)])
                    << c.rate << " Hz, calls of " << c.block << ", frame " << i;
            }
        }
        EXPECT_EQ(fast.pingPongCounter, plain.pingPongCounter);
        EXPECT_EQ(fast.pingPongSide, plain.pingPongSide);
    }
}

// The 4x resamplers run the steep stage's two branches side by side in a vector, lane by lane the
// reference's operations: its values bit for bit, up and down, for any call length.
TEST(ReferenceForms, ResamplersTakeTheirOneSampleValues)
{
    const std::vector<float> input = sawWithPauses(5000, 3100.0, 44100.0);
    for (int block : {1, 3, 64, 257, 5000}) {
        Upsampler4x up;
        Downsampler4x down;
        up.prepare(1);
        down.prepare(1);
        HalfbandChannelState upPlain = *up.channel(0), downPlain = *down.channel(0);
        std::vector<float> upFast(4 * input.size()), upWant(4 * input.size());
        std::vector<float> downFast(input.size()), downWant(input.size());
        for (size_t i = 0; i < input.size(); i += size_t(block)) {
            const int n = int(std::min(input.size() - i, size_t(block)));
            up.process(0, upFast.data() + 4 * i, input.data() + i, n);
            down.process(0, downFast.data() + i, upFast.data() + 4 * i, n);
            // The plain forms flush their states where the fast ones do: after each call.
            for (int k = 0; k < n; ++k)
                reference::upsampleFrame(upPlain, input[i + size_t(k)], upWant.data() + 4 * (i + size_t(k)));
            upPlain.flushDenormals();
            for (int k = 0; k < n; ++k)
                downWant[i + size_t(k)] = reference::downsampleFrame(downPlain, upWant.data() + 4 * (i + size_t(k)));
            downPlain.flushDenormals();
        }
        for (size_t i = 0; i < upFast.size(); ++i)
            ASSERT_EQ(upFast[i], upWant[i]) << "calls of " << block << ", sample " << i;
        for (size_t i = 0; i < downFast.size(); ++i)
            ASSERT_EQ(downFast[i], downWant[i]) << "calls of " << block << ", sample " << i;
        EXPECT_GT(peak(downWant), 0.3f);
    }
}

} // namespace
} // namespace r7qx
