// The built bundle plays its built-in pattern in "Arp" mode from the host's transport: notes on
// the MIDI output and sound on the audio output at the step times.
#include "engine/SynthEngine.h"
#include "tests/support/BundleRig.h"
#include "tests/support/MidiOutLog.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using r7qx::test::rms;

TEST(BundleArp, PlaysTheBuiltInPatternAtTheStepTimesAt120Bpm)
{
    constexpr double kRate = 44100.0;
    constexpr double kSamplesPerBeat = kRate * 60.0 / 120.0;
    constexpr int32 kBlock = 512;
    r7qx::test::BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(kRate, kBlock));
    bundle.instance->transport().tempo = 120.0;
    bundle.instance->transport().playing = true;

    // "Arp", and a held key that starts the pattern untransposed.
    bundle.instance->inputParameterChanges().add(r7qx::pid::SyncType, 0, 1.0);
    bundle.instance->inputEvents().addNoteOn(0, 0, 60, 0.8f);
    std::vector<float> audio;
    std::vector<std::pair<long, int>> noteOns; // sample, pitch
    const long total = static_cast<long>(4.0 * kSamplesPerBeat) + kBlock;
    for (long done = 0; done < total; done += kBlock) {
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
        for (const Event& e : bundle.instance->outputEvents())
            if (e.type == Event::kNoteOnEvent && e.noteOn.velocity > 0.f)
                noteOns.emplace_back(done + e.sampleOffset, e.noteOn.pitch);
        const float* left = bundle.instance->output(0, 0);
        audio.insert(audio.end(), left, left + kBlock);
        bundle.context->runLoop().advance(static_cast<uint64_t>(1000.0 * kBlock / kRate));
    }

    // The built-in pattern, as an engine builds it.
    auto reference = std::make_unique<r7qx::SynthEngine>();
    const r7qx::Pattern& pattern = *reference->patterns().pattern(0);
    ASSERT_EQ(pattern.length(), 16);
    std::vector<long> stepStart(17);
    for (int k = 0; k <= 16; ++k)
        stepStart[k] = static_cast<long>(std::ceil(0.25 * k * kSamplesPerBeat));
    size_t next = 0;
    for (int k = 0; k < 16; ++k) {
        const bool tied = k > 0 && pattern.step(k - 1)->slide && pattern.step(k - 1)->note == pattern.step(k)->note;
        if (tied || pattern.step(k)->note == 0)
            continue;
        ASSERT_LT(next, noteOns.size()) << "step " << k;
        EXPECT_EQ(noteOns[next].first, stepStart[k]) << "step " << k;
        EXPECT_EQ(noteOns[next].second, pattern.step(k)->note + 35) << "step " << k;
        ++next;
    }
    for (int k = 0; k < 16; ++k)
        EXPECT_GT(rms(audio, static_cast<size_t>(stepStart[k]), static_cast<size_t>(stepStart[k + 1])), 0.01)
            << "step " << k;
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

} // namespace

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kMaxBlock = 4096;
constexpr int32 kRandomBlocks = 0; // random block sizes from 1 to 4096

long stepSample(double beats, double samplesPerBeat)
{
    return static_cast<long>(std::ceil(beats * samplesPerBeat));
}

using r7qx::test::OutEvent;

// The bundle in "Arp" mode at 48 kHz, played block by block as a host does, with host keys at
// absolute samples handed over in the block that holds them.
class ArpHost : public r7qx::test::BundleRig {
public:
    ArpHost(int32 block, unsigned seed) : block(block), rng(seed)
    {
        EXPECT_TRUE(open());
        if (!instance)
            return;
        EXPECT_TRUE(activate(kRate, kMaxBlock));
        instance->inputParameterChanges().add(r7qx::pid::SyncType, 0, 1.0);
    }
    ~ArpHost()
    {
        if (instance)
            instance->setActive(false);
    }

    int32 nextBlockSize()
    {
        return block != kRandomBlocks ? block : std::uniform_int_distribution<int32>(1, kMaxBlock)(rng);
    }

    struct Key {
        long sample;
        int16 pitch;
        bool down;
    };

    // Renders up to `end`; a block whose events come out of time order fails the test.
    void renderTo(long end, const std::vector<Key>& keys = {})
    {
        while (done < end) {
            const int32 n = static_cast<int32>(std::min<long>(nextBlockSize(), end - done));
            for (const Key& k : keys) {
                if (k.sample < done || k.sample >= done + n)
                    continue;
                const int32 offset = static_cast<int32>(k.sample - done);
                if (k.down)
                    instance->inputEvents().addNoteOn(offset, 0, k.pitch, 0.8f);
                else
                    instance->inputEvents().addNoteOff(offset, 0, k.pitch);
            }
            ASSERT_EQ(instance->process(n), kResultOk);
            int32 last = 0;
            for (const Event& e : instance->outputEvents()) {
                EXPECT_GE(e.sampleOffset, last) << "block at " << done;
                EXPECT_LT(e.sampleOffset, n);
                last = e.sampleOffset;
                r7qx::test::logNote(e, done, midi);
            }
            done += n;
        }
    }

    std::vector<OutEvent> noteOns() const
    {
        std::vector<OutEvent> ons;
        for (const OutEvent& e : midi)
            if (e.on)
                ons.push_back(e);
        return ons;
    }

    // One note-off per note-on, none without one, and (with allEnded) nothing left sounding.
    std::string pairingFaults(bool allEnded) const { return r7qx::test::pairingFaults(midi, allEnded, false); }

    int32 block;
    std::mt19937 rng;
    long done = 0;
    std::vector<OutEvent> midi;
};

// The sample of each sounding step of the built-in pattern from a start at `start` (tied steps
// and rests send no note-on).
std::vector<std::pair<long, int>> builtInNoteOns(long start, double samplesPerBeat, int transpose)
{
    auto reference = std::make_unique<r7qx::SynthEngine>();
    const r7qx::Pattern& pattern = *reference->patterns().pattern(0);
    std::vector<std::pair<long, int>> ons;
    for (int k = 0; k < pattern.length(); ++k) {
        const bool tied = k > 0 && pattern.step(k - 1)->slide && pattern.step(k - 1)->note == pattern.step(k)->note;
        if (tied || pattern.step(k)->note == 0)
            continue;
        ons.emplace_back(start + stepSample(0.25 * k, samplesPerBeat), pattern.step(k)->note + 35 + transpose);
    }
    return ons;
}

std::string blockName(const ::testing::TestParamInfo<int32>& info)
{
    return info.param == kRandomBlocks ? std::string("random") : "block" + std::to_string(info.param);
}

class BundleArpTiming : public ::testing::TestWithParam<int32> {};

} // namespace

// A render that starts at 137 BPM: every step on its sample from the first block on.
TEST_P(BundleArpTiming, StepsFollowTheTempoOfTheFirstBlock)
{
    ArpHost host(GetParam(), 137);
    ASSERT_TRUE(host.instance);
    host.instance->transport().tempo = 137.0;
    host.instance->transport().playing = true;
    const double spb = kRate * 60.0 / 137.0;
    host.renderTo(stepSample(4.0, spb), {{0, 60, true}});
    const auto expected = builtInNoteOns(0, spb, 0);
    const std::vector<OutEvent> ons = host.noteOns();
    ASSERT_GE(ons.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(ons[k].sample, expected[k].first) << "note-on " << k;
        EXPECT_EQ(ons[k].pitch, expected[k].second) << "note-on " << k;
    }
    EXPECT_EQ(host.pairingFaults(false), "");
}

// A key inside a block (Ardour's 1024-frame case: sample 12024) starts the pattern at the key.
TEST_P(BundleArpTiming, AHostKeyStartsThePatternAtItsSample)
{
    for (const long keyAt : {12024L, 3001L}) {
        ArpHost host(GetParam(), static_cast<unsigned>(keyAt));
        ASSERT_TRUE(host.instance);
        host.instance->transport().tempo = 120.0;
        host.instance->transport().playing = true;
        const double spb = kRate * 60.0 / 120.0;
        host.renderTo(keyAt + stepSample(4.0, spb), {{keyAt, 55, true}});
        const auto expected = builtInNoteOns(keyAt, spb, -5);
        const std::vector<OutEvent> ons = host.noteOns();
        ASSERT_GE(ons.size(), expected.size()) << keyAt;
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(ons[k].sample, expected[k].first) << "key at " << keyAt << ", note-on " << k;
            EXPECT_EQ(ons[k].pitch, expected[k].second) << "key at " << keyAt << ", note-on " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, BundleArpTiming, ::testing::Values(64, 1024, 4096, kRandomBlocks), blockName);

// What the host receives over random blocks, keys, pattern switches, tempo changes, transport
// stops and blocks without an output event list: every block's events in time order, one note-off
// per note-on, and nothing left sounding at the end.
TEST(BundleArp, MidiOutIsInTimeOrderWithOneNoteOffPerNoteOn)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        ArpHost host(kRandomBlocks, seed);
        ASSERT_TRUE(host.instance);
        std::mt19937& rng = host.rng;
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
        host.instance->transport().tempo = 120.0;
        host.instance->transport().playing = true;

        // Presses held for a while, some overlapping the next (legato), some pattern selections.
        std::vector<ArpHost::Key> keys;
        long releasedAt[128] = {};
        const long total = 8 * static_cast<long>(kRate);
        for (long at = 0; at < total; at += std::uniform_int_distribution<long>(50, 30000)(rng)) {
            const bool select = chance(0.15);
            const int16 pitch = select ? static_cast<int16>(std::uniform_int_distribution<int>(0, 7)(rng))
                                       : static_cast<int16>(std::uniform_int_distribution<int>(48, 67)(rng));
            if (releasedAt[pitch] >= at)
                continue;
            const long release = at + (select ? 10 : std::uniform_int_distribution<long>(100, 40000)(rng));
            keys.push_back({at, pitch, true});
            keys.push_back({release, pitch, false});
            releasedAt[pitch] = release;
        }
        while (host.done < total) {
            host.renderTo(std::min(total, host.done + std::uniform_int_distribution<long>(2000, 50000)(rng)), keys);
            r7qx::host::Transport& t = host.instance->transport();
            if (chance(0.2))
                t.tempo = std::uniform_real_distribution<double>(70.0, 180.0)(rng);
            if (chance(0.15))
                t.playing = !t.playing;
            t.provideOutputEvents = !chance(0.1);
        }
        host.instance->transport().provideOutputEvents = true;
        EXPECT_EQ(host.pairingFaults(false), "") << "seed " << seed;

        // The transport stops with keys still down, then they are released.
        host.instance->transport().playing = false;
        host.renderTo(host.done + 45000, keys);
        EXPECT_EQ(host.pairingFaults(true), "") << "seed " << seed;
        EXPECT_GT(host.noteOns().size(), 4u) << "seed " << seed;
    }
}

// The host stopping its transport while a note sounds, and while a slid note still overlaps the
// next: each sounding note gets one note-off, at the first sample of the first stopped block,
// and nothing more follows while the key stays down.
TEST_P(BundleArpTiming, ATransportStopEndsEachSoundingNoteOnce)
{
    const double spb = kRate * 60.0 / 120.0;
    // Inside step 3's note; right after step 15 starts while step 14's slid note still holds.
    for (const double stopBeats : {0.75 + 0.05, 3.75 + 0.0005}) {
        ArpHost host(GetParam(), static_cast<unsigned>(stopBeats * 1000));
        ASSERT_TRUE(host.instance);
        host.instance->transport().tempo = 120.0;
        host.instance->transport().playing = true;
        host.renderTo(static_cast<long>(stopBeats * spb), {{0, 60, true}});
        const long stoppedAt = host.done;
        bool sounding[128] = {};
        for (const OutEvent& e : host.midi)
            sounding[e.pitch] = e.on;
        host.instance->transport().playing = false;
        host.renderTo(stoppedAt + 30000);

        int offs = 0;
        for (const OutEvent& e : host.midi) {
            if (e.sample < stoppedAt)
                continue;
            EXPECT_FALSE(e.on) << "a note-on at " << e.sample << " after the stop";
            EXPECT_EQ(e.sample, stoppedAt);
            EXPECT_TRUE(sounding[e.pitch]) << "note-off of " << e.pitch << " that was not sounding";
            sounding[e.pitch] = false;
            ++offs;
        }
        EXPECT_GE(offs, 1) << stopBeats;
        EXPECT_EQ(host.pairingFaults(true), "") << stopBeats;
    }
}
