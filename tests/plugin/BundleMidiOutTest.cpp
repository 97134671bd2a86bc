// The bundle's MIDI output when the host cuts its cycles: a 1024-frame cycle cut into random pieces
// at automation points, each piece its own process call (shorter than the block size, starting
// mid-cycle) with its parameter changes at offset 0; and whole cycles that carry each automation
// ramp as a point at offset 0 and one at numSamples, the value for the sample after the call (what
// Ardour 7 sends a VST3). Every event must lie inside the call that sends it, in time order, one
// note-off per note-on, and the stream, by absolute sample, must be the one the same song gives
// with its changes at their own samples. And each way the plug-in ends its notes (a stop, a loop,
// a pattern switch, a play-mode change, a bank restore, a deactivation) sends one note-off per
// sounding note, all at the one velocity the plug-in uses.
#include "formats/BankContainer.h"
#include "params/ParamTable.h"
#include "tests/support/BundleRig.h"
#include "tests/support/MidiOutLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kCycle = 1024;
constexpr int kHeldKey = 60;

struct Change {
    long sample;
    ParamID id;
    double value;
};

using r7qx::test::describe;
using r7qx::test::OutEvent;

// A song of sequencer automation: changes of "Pattern Trigger", "Gate", "SeqSpeed Select",
// "Nb Step", "Groove" and the play mode at random samples, and the places where the split host
// cuts its cycles (every change is a cut, as in Ardour, plus cuts of its own).
struct Song {
    std::vector<Change> changes; // in sample order
    std::vector<long> cuts;      // piece starts inside cycles, ascending
    long length = 0;
};

Song makeSong(unsigned seed, int cycles)
{
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Song song;
    song.length = static_cast<long>(cycles) * kCycle;
    for (long cycle = 0; cycle < song.length; cycle += kCycle) {
        for (long at = cycle; at < cycle + kCycle;) {
            if (at > cycle)
                song.cuts.push_back(at);
            if (at > 0 && chance(0.35)) {
                const int what = pick(0, 11);
                if (what <= 2)
                    song.changes.push_back({at, r7qx::pid::PatternTrigger, pick(0, 3) / 31.0});
                else if (what <= 4)
                    song.changes.push_back({at, r7qx::pid::Gate, pick(0, 100) / 100.0});
                else if (what <= 6)
                    song.changes.push_back({at, r7qx::pid::SeqSpeedSelect, pick(0, 6) / 6.0});
                else if (what == 7)
                    song.changes.push_back({at, r7qx::pid::NbStep, pick(4, 63) / 64.0});
                else if (what <= 9)
                    song.changes.push_back({at, r7qx::pid::Groove, pick(0, 100) / 100.0});
                else
                    song.changes.push_back(
                        {at, r7qx::pid::SyncType, chance(0.5) ? r7qx::kSyncTypeMidiInValue : r7qx::kSyncTypeArpValue});
            }
            at += pick(1, static_cast<int>(cycle + kCycle - at));
        }
    }
    return song;
}

// The bundle in "Arp" at 120 BPM with key 60 held from the first sample, playing the song in
// whole cycles or in the split host's pieces. Each call's events are checked as they come.
class SplitHost : public r7qx::test::BundleRig {
public:
    SplitHost()
    {
        EXPECT_TRUE(open());
        if (!instance)
            return;
        EXPECT_TRUE(activate(kRate, kCycle));
        instance->transport().tempo = 120.0;
        instance->transport().playing = true;
        instance->inputParameterChanges().add(r7qx::pid::SyncType, 0, r7qx::kSyncTypeArpValue);
        instance->inputEvents().addNoteOn(0, 0, kHeldKey, 0.8f);
    }
    ~SplitHost()
    {
        if (instance)
            instance->setActive(false);
    }

    void play(const Song& song, bool split)
    {
        size_t change = 0;
        size_t cut = 0;
        for (long at = 0; at < song.length;) {
            long end = (at / kCycle + 1) * kCycle;
            if (split) {
                while (cut < song.cuts.size() && song.cuts[cut] <= at)
                    ++cut;
                if (cut < song.cuts.size())
                    end = std::min(end, song.cuts[cut]);
            }
            for (; change < song.changes.size() && song.changes[change].sample < end; ++change) {
                const Change& c = song.changes[change];
                instance->inputParameterChanges().add(c.id, static_cast<int32>(c.sample - at), c.value);
            }
            call(at, static_cast<int32>(end - at));
            at = end;
        }
    }

    // The end of the song: the key released and the transport stopped.
    void finish(long at)
    {
        instance->inputEvents().addNoteOff(0, 0, kHeldKey);
        instance->transport().playing = false;
        for (int k = 0; k < 4; ++k, at += kCycle)
            call(at, kCycle);
    }

    void call(long at, int32 n)
    {
        ASSERT_EQ(instance->process(n), kResultOk);
        int32 last = 0;
        for (const Event& e : instance->outputEvents()) {
            if (e.sampleOffset < 0 || e.sampleOffset >= n || e.sampleOffset < last)
                ++misplaced;
            if (misplaced == 1 && misplacedAt < 0)
                misplacedAt = at;
            last = e.sampleOffset;
            r7qx::test::logNote(e, at, midi);
        }
        context->runLoop().advance(static_cast<uint64_t>(1000.0 * n / kRate));
    }

    // One note-off per note-on, none without one, and (with allEnded) nothing left sounding.
    std::string pairingFaults(bool allEnded) const { return r7qx::test::pairingFaults(midi, allEnded, true); }

    std::vector<OutEvent> midi;
    int misplaced = 0; // events outside their call or out of time order
    long misplacedAt = -1;
};

// The first difference of two streams, or "" when they are the same.
std::string firstDifference(const std::vector<OutEvent>& whole, const std::vector<OutEvent>& split)
{
    const size_t n = std::min(whole.size(), split.size());
    for (size_t k = 0; k < n; ++k)
        if (!(whole[k] == split[k]))
            return "event " + std::to_string(k) + ": whole cycles " + describe(whole[k]) + ", split " +
                   describe(split[k]);
    if (whole.size() != split.size())
        return "whole cycles send " + std::to_string(whole.size()) + " events, split " + std::to_string(split.size());
    return "";
}

} // namespace

TEST(BundleMidiOut, SplitCyclesStayInsideEachCallAndMatchWholeCycles)
{
    constexpr int kCycles = 400; // about 8.5 s
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Song song = makeSong(seed, kCycles);

        SplitHost whole;
        ASSERT_TRUE(whole.instance);
        whole.play(song, false);
        whole.finish(song.length);

        SplitHost split;
        ASSERT_TRUE(split.instance);
        split.play(song, true);
        split.finish(song.length);

        EXPECT_EQ(whole.misplaced, 0) << "first in the cycle at " << whole.misplacedAt;
        EXPECT_EQ(split.misplaced, 0) << "first in the call at " << split.misplacedAt;
        EXPECT_EQ(split.pairingFaults(true), "");
        EXPECT_EQ(whole.pairingFaults(true), "");
        EXPECT_GT(whole.midi.size(), 100u);
        EXPECT_EQ(firstDifference(whole.midi, split.midi), "");
    }
}

// Ardour's ramps: every cycle brings each automated control at offset 0 and, for the sample after
// the cycle, at offset numSamples. The end point must not act inside the cycle (it used to act on
// the last sample, where a pattern switch or a speed change then piled notes): the stream is the
// one the same values give at the start of each cycle.
TEST(BundleMidiOut, APointAtTheEndOfACallActsAfterIt)
{
    constexpr int kCycles = 300;
    const ParamID ids[] = {r7qx::pid::PatternTrigger, r7qx::pid::Gate, r7qx::pid::SeqSpeedSelect};
    // The value of each control at the start of cycle k: steps and slopes, as an automation
    // lane's points every 0.25 s give them.
    auto value = [&](int id, long k) {
        const long point = k * kCycle / 12000;
        const double within = static_cast<double>(k * kCycle % 12000) / 12000.0;
        switch (id) {
        case 0:
            return ((point % 4) + within) / 31.0;
        case 1:
            return 0.1 + 0.8 * (((point * 7) % 10) / 10.0 * (1.0 - within) + within * ((point * 3) % 10) / 10.0);
        default:
            return ((point * 3) % 7 + within) / 6.0;
        }
    };
    SplitHost startsOnly;
    SplitHost ramps;
    ASSERT_TRUE(startsOnly.instance);
    ASSERT_TRUE(ramps.instance);
    for (long k = 0; k < kCycles; ++k) {
        for (int c = 0; c < 3; ++c) {
            startsOnly.instance->inputParameterChanges().add(ids[c], 0, value(c, k));
            ramps.instance->inputParameterChanges().add(ids[c], 0, value(c, k));
            ramps.instance->inputParameterChanges().add(ids[c], kCycle, value(c, k + 1));
        }
        startsOnly.call(k * kCycle, kCycle);
        ramps.call(k * kCycle, kCycle);
    }
    startsOnly.finish(kCycles * kCycle);
    ramps.finish(kCycles * kCycle);

    EXPECT_EQ(ramps.misplaced, 0) << "first in the cycle at " << ramps.misplacedAt;
    EXPECT_EQ(ramps.pairingFaults(true), "");
    EXPECT_GT(startsOnly.midi.size(), 50u);
    EXPECT_EQ(firstDifference(startsOnly.midi, ramps.midi), "");
}

namespace {

// One way notes end, done just before a call (main thread, between calls). A state load and a
// deactivation leave the sequencer playing on: the sounding note then ends at its own gate, once.
struct NoteOffPath {
    const char* name;
    void (*act)(SplitHost& host);
    bool endsAtOnce; // every note sounding before it ends at that call's first sample
};

std::vector<uint8_t> stateOf(r7qx::host::PluginInstance& instance)
{
    std::vector<char> bytes;
    EXPECT_TRUE(instance.getState(bytes));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const NoteOffPath kNoteOffPaths[] = {
    {"transport stop", [](SplitHost& h) { h.instance->transport().playing = false; }, true},
    {"host loop",
     [](SplitHost& h) {
         r7qx::host::Transport& t = h.instance->transport();
         t.looping = true;
         t.loopStartBeats = 0.0;
         t.loopEndBeats = t.positionBeats + 0.1;
     },
     false},
    {"pattern switch",
     [](SplitHost& h) { h.instance->inputParameterChanges().add(r7qx::pid::PatternTrigger, 0, 1.0 / 31.0); }, true},
    {"play mode to MIDI In",
     [](SplitHost& h) { h.instance->inputParameterChanges().add(r7qx::pid::SyncType, 0, r7qx::kSyncTypeMidiInValue); },
     true},
    {"state load",
     [](SplitHost& h) {
         const std::vector<uint8_t> blob = stateOf(*h.instance);
         const std::vector<uint8_t> bank = r7qx::BankContainer::build(blob.data(), blob.size());
         EXPECT_EQ(h.instance->setState(std::vector<char>(bank.begin(), bank.end())), kResultOk);
     },
     false},
    {"deactivate and activate",
     [](SplitHost& h) {
         EXPECT_EQ(h.instance->setActive(false), kResultOk);
         EXPECT_EQ(h.instance->setActive(true), kResultOk);
     },
     false},
};

} // namespace

TEST(BundleMidiOut, EachWayNotesEndSendsOneNoteOffPerSoundingNote)
{
    for (const NoteOffPath& path : kNoteOffPaths) {
        SCOPED_TRACE(path.name);
        SplitHost host;
        ASSERT_TRUE(host.instance);
        // Inside the first step's note.
        constexpr long kAt = 2 * kCycle;
        for (long at = 0; at < kAt; at += kCycle)
            host.call(at, kCycle);
        bool sounding[128] = {};
        int count = 0;
        for (const OutEvent& e : host.midi)
            sounding[e.pitch] = e.on;
        for (bool s : sounding)
            count += s;
        ASSERT_GE(count, 1) << "no note sounds before the path";
        const size_t before = host.midi.size();

        path.act(host);
        for (long at = kAt; at < kAt + 40 * kCycle; at += kCycle)
            host.call(at, kCycle);

        if (path.endsAtOnce) {
            for (size_t k = before; k < host.midi.size(); ++k) {
                const OutEvent& e = host.midi[k];
                if (e.sample != kAt)
                    break;
                if (!e.on) {
                    EXPECT_TRUE(sounding[e.pitch]) << describe(e);
                    sounding[e.pitch] = false;
                }
            }
            std::string after;
            for (size_t k = before; k < host.midi.size() && k < before + 6; ++k)
                after += describe(host.midi[k]) + "; ";
            for (int p = 0; p < 128; ++p)
                EXPECT_FALSE(sounding[p]) << "note " << p << " not ended at " << kAt << ": " << after;
        }
        host.finish(kAt + 40 * kCycle);
        EXPECT_EQ(host.misplaced, 0);
        EXPECT_EQ(host.pairingFaults(true), "");
    }
}
