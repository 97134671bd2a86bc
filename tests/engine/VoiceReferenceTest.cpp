// The voice's frame against its one-frame reference form (tests/reference/VoiceReference.h).

#include "engine/VoiceState.h"
#include "tests/reference/VoiceReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace r7qx {
namespace {

// The voice keeps what follows from its settings between frames, lets resting smoothers rest,
// forms its shapers' positions beside their inputs and takes its ladder's stages as
// x = (x - g tanh x) + g t, each a rounding apart from the written form; over a second of notes,
// slides and releases, with the settings changed halfway, it stays within kVoiceBound of the
// reference for every filter model and the paths the settings switch on and off (in these cases
// the rounding has not yet reached an output sample: they agree bit for bit).
TEST(VoiceReference, FrameFollowsItsOneFrameForm)
{
    constexpr double kVoiceBound = 1e-6;
    struct Case {
        const char* name;
        double rate;
        std::function<void(VoiceSettings&)> set;
    };
    const Case cases[] = {
        {"default", 44100.0, [](VoiceSettings&) {}},
        {"ladder, resonance and envelope", 48000.0,
         [](VoiceSettings& s) {
             s.cutoff = 0.4;
             s.resonance = 0.8;
             s.envMod = 0.6;
             s.subLevel = 0.5;
             s.accent = 0.7;
         }},
        {"state-variable low-pass, pitch modulation", 44100.0,
         [](VoiceSettings& s) {
             s.filterModel = FilterSvfLowPass;
             s.cutoff = 0.5;
             s.resonance = 0.5;
             s.lfoPitch = 0.02;
             s.vibrato = 0.6;
             s.envPitch = 0.1;
             s.lfoWave = 1;
         }},
        {"band-pass, FM and LFO on the cutoff", 96000.0,
         [](VoiceSettings& s) {
             s.filterModel = FilterSvfBandPass;
             s.cutoff = 0.6;
             s.fmDepth = 0.3;
             s.fmSource = 1;
             s.lfoFilter = 0.4;
             s.lfoWave = 2;
             s.envTrigger = 1;
             s.lfoRate = 0.6;
         }},
        {"high-pass, square, sub after the filter", 44100.0,
         [](VoiceSettings& s) {
             s.filterModel = FilterSvfHighPass;
             s.vcoWave = 1;
             s.subLevel = 0.8;
             s.subPostFilter = true;
             s.subOctave = -1;
             s.hpfCutoff = 0.3;
             s.vcaMode = 1;
             s.envIIMode = EnvelopeHold;
         }},
        {"low cutoff leak, noise, glide", 48000.0,
         [](VoiceSettings& s) {
             s.cutoff = 0.05;
             s.source = SourceNoise;
             s.portamento = 0.3;
             s.envIMode = EnvelopeCut;
             s.vcoRange = 2;
         }},
        {"input source", 44100.0,
         [](VoiceSettings& s) {
             s.source = SourceInput;
             s.cutoff = 0.7;
             s.resonance = 0.3;
         }},
    };
    for (const Case& c : cases) {
        VoiceState fast;
        fast.reset(c.rate);
        VoiceSettings settings;
        settings.vcaGain = 0.3;
        settings.accent = 0.6; // the slide below changes the accent
        settings.envIDecay = 0.4;
        settings.envIIDecay = 0.5;
        c.set(settings);
        fast.setSettings(settings);
        reference::Voice plain;
        plain.state = fast;
        const int frames = int(c.rate);
        double largest = 0.0, peak = 0.0;
        int at = 0;
        for (int i = 0; i < frames; ++i) {
            // Notes: a press, a legato slide, a release and a new note; the settings move halfway.
            auto both = [&](auto&& f) {
                f(fast);
                f(plain.state);
            };
            if (i == 0)
                both([](VoiceState& v) { v.pressKey(45, 100, 0); });
            if (i == frames / 5)
                both([](VoiceState& v) { v.slideToNote(52, 127); });
            if (i == frames / 3)
                both([](VoiceState& v) { v.releaseAll(); });
            if (i == frames / 2) {
                VoiceSettings next = settings;
                next.cutoff = std::fmin(1.0, settings.cutoff + 0.2);
                next.filterModel = (settings.filterModel + 1) % 4;
                next.tuning = 0.55;
                next.subLevel = 0.3;
                both([&](VoiceState& v) {
                    v.setSettings(next);
                    v.pressKey(40, 60, 1);
                });
            }
            if (i == frames * 4 / 5)
                both([](VoiceState& v) { v.pressKey(47, 90, 2); });
            const double input = 0.3 * std::sin(i * 0.05);
            const double pitchFactor = 1.0 + 0.01 * std::sin(i * 0.001);
            const double got = fast.renderSample(input, pitchFactor);
            const double want = plain.renderFrame(input, pitchFactor);
            const double e = std::fabs(got - want);
            if (!(e <= largest)) {
                largest = e;
                at = i;
            }
            peak = std::fmax(peak, std::fabs(want));
        }
        EXPECT_LE(largest, kVoiceBound) << c.name << ", frame " << at;
        EXPECT_GT(peak, 0.05) << c.name;
    }
}

} // namespace
} // namespace r7qx
