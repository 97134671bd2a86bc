// The whole engine through SynthEngine::process, checked BIT FOR BIT against
// tests/data/engine_golden.txt: a change meant to leave the sound alone (a refactor, a move of
// code between files or objects) must not change one sample.
//
// Two scenes, each at 64- and 512-frame blocks, 2 s at 48 kHz:
//  - "MIDI In" with the bass line; every stage on (the main delay, the phaser and the synth reverb
//    in the rack, the fuzz EQ in an older slot); the "CUTOFF" and "DISTO PARAM 1" lanes play; the
//    distortion steps through its eight types, is switched off and on again, and its second
//    control moves.
//  - "Arp" with the built-in pattern; the rack runs chorus, flanger and a delay of its own, the
//    three older slots run prime reverb, ensemble and flanger (the second changes to freeverb,
//    a rack slot is bypassed and back); the "CUTOFF" and "RESONANCE" lanes play; the distortion
//    steps through its types the other way round.
// Changes fall between blocks at frames both block sizes share.
//
// The file keeps, per render: a 64-bit hash of every sample, a hash of each 256-frame chunk (a
// mismatch names the first chunk that differs) and the bits of every 61st frame of both channels
// (a mismatch tells by how much). Random sources are seeded; the render does not depend on the
// user's files. Regenerate on purpose only, with R7QX_REGENERATE_GOLDEN=1, and never to make a
// change pass that should leave the sound alone.

#include "tests/engine/EngineScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace r7qx;

namespace {

const std::string kGoldenPath = std::string(R7QX_TEST_DATA_DIR) + "/engine_golden.txt";
constexpr int kSegment = 12288; // 0.256 s; a multiple of both block sizes
constexpr int kSegments = 8;
constexpr int kFrames = kSegment * kSegments;
constexpr int kChunk = 256;
constexpr int kStride = 61; // prime: the kept frames move through every block position
constexpr uint32_t kSeed = 20261214u;

// A parameter change applied before the block that starts at `frame`.
struct Change {
    int frame;
    int id;
    double value;
};

struct GoldenScene {
    const char* name;
    scene::Scene base;
    void (*setUp)(SynthEngine&);
    std::vector<Change> changes;
};

// Lane k of the lane set (see StepLaneSet::kLaneTargets): 2 "CUTOFF", 3 "RESONANCE", 10 "DISTO PARAM 1".
void playLane(SynthEngine& e, int lane, double base, int stride)
{
    e.setParameter(pid::SeqParamSelect, 0, lane / 14.0);
    for (int i = 0; i < StepLane::kMaxSteps; ++i)
        e.setLaneStepValue(i, base + 0.05 * ((i * stride) % 11));
}

// On top of the scene's every-stage sound and "CUTOFF" lane.
void setUpMidiIn(SynthEngine& e)
{
    playLane(e, 10, 0.2, 5);
}

void setUpArp(SynthEngine& e)
{
    auto set = [&](int id, double v) { e.setParameter(id, 0, v); };
    set(pid::Delay, 0.0);
    set(pid::Fx1Type, 0.8); // chorus
    set(pid::Fx2Type, 1.0); // flanger
    set(pid::Fx3Type, 0.2); // a delay of the slot's own
    set(pid::Fx1Type + 2, 0.6);
    set(pid::Fx2Type + 2, 0.5);
    set(pid::Fx3Type + 2, 0.35);
    set(pid::Fx1Id, kFxSlotPrimeReverb / 7.0);
    set(pid::Fx2Id, kFxSlotEnsemble / 7.0);
    set(pid::Fx3Id, kFxSlotFlanger / 7.0);
    set(pid::Fx1Bypass, 0.0);
    set(pid::Fx2Bypass, 0.0);
    set(pid::Fx3Bypass, 0.0);
    set(pid::DistoParam1, 0.75);
    playLane(e, 3, 0.3, 3);
}

std::vector<GoldenScene> scenes()
{
    std::vector<GoldenScene> out;

    GoldenScene midiIn{"midiin", {scene::Sound::AllStages, scene::Mode::MidiIn, true}, setUpMidiIn, {}};
    for (int t = 0; t < kSegments; ++t) {
        midiIn.changes.push_back({t * kSegment, pid::DistoSelect, t / 7.0});
        midiIn.changes.push_back({t * kSegment, pid::DistoParam2, 0.15 + 0.1 * t});
    }
    midiIn.changes.push_back({3 * kSegment + kSegment / 2, pid::Disto, 0.0});
    midiIn.changes.push_back({4 * kSegment + kSegment / 4, pid::Disto, 1.0});
    out.push_back(midiIn);

    GoldenScene arp{"arp", {scene::Sound::AllStages, scene::Mode::Arp, true}, setUpArp, {}};
    for (int t = 0; t < kSegments; ++t)
        arp.changes.push_back({t * kSegment, pid::DistoSelect, (7 - t) / 7.0});
    arp.changes.push_back({2 * kSegment, pid::Fx2Id, kFxSlotFreeverb / 7.0});
    arp.changes.push_back({5 * kSegment, pid::Fx2Type + 1, 1.0}); // the flanger's slot bypassed
    arp.changes.push_back({6 * kSegment, pid::Fx2Type + 1, 0.0});
    out.push_back(arp);

    // In time order; changes at one frame keep the order they are listed in.
    for (GoldenScene& s : out)
        std::stable_sort(s.changes.begin(), s.changes.end(),
                         [](const Change& a, const Change& b) { return a.frame < b.frame; });
    return out;
}

struct Case {
    const GoldenScene* scene;
    int block;
    std::string name() const { return std::string(scene->name) + "-" + std::to_string(block); }
};

uint32_t bitsOf(float x)
{
    uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(uint32_t b)
{
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// FNV-1a over the bytes of each sample's bit pattern, left then right per frame.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(uint32_t bits)
    {
        for (int k = 0; k < 4; ++k) {
            h ^= (bits >> (8 * k)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
};

struct Render {
    uint64_t hash = 0;
    std::vector<uint64_t> chunks;
    std::vector<uint32_t> kept; // left, right of every kStride-th frame
    double peak = 0.0;
};

// The engine is built with the process-wide random sources seeded and without the user's
// default pattern, so it starts the same on every machine.
class ScopedCleanStart {
public:
    ScopedCleanStart()
    {
        if (const char* v = std::getenv("XDG_DATA_HOME")) {
            had_ = true;
            old_ = v;
        }
        setenv("XDG_DATA_HOME", "/nonexistent/r7qx-golden-render", 1);
        seedRandomSources(kSeed);
    }
    ~ScopedCleanStart()
    {
        if (had_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    bool had_ = false;
    std::string old_;
};

Render render(const Case& c)
{
    std::unique_ptr<scene::Driver> driver;
    {
        ScopedCleanStart clean;
        driver = std::make_unique<scene::Driver>(c.scene->base, c.block);
        c.scene->setUp(driver->engine());
    }
    SynthEngine& e = driver->engine();
    std::vector<float> l(static_cast<size_t>(c.block)), r(static_cast<size_t>(c.block));
    float* io[2] = {l.data(), r.data()};
    Render out;
    Hash all, chunk;
    size_t next = 0;
    const std::vector<Change>& changes = c.scene->changes;
    for (int done = 0; done < kFrames; done += c.block) {
        for (; next < changes.size() && changes[next].frame <= done; ++next)
            e.setParameter(changes[next].id, 0, changes[next].value);
        const int n = std::min(c.block, kFrames - done);
        driver->block(io, n);
        for (int i = 0; i < n; ++i) {
            const int frame = done + i;
            const uint32_t bl = bitsOf(l[static_cast<size_t>(i)]);
            const uint32_t br = bitsOf(r[static_cast<size_t>(i)]);
            all.add(bl);
            all.add(br);
            chunk.add(bl);
            chunk.add(br);
            if ((frame + 1) % kChunk == 0) {
                out.chunks.push_back(chunk.h);
                chunk = Hash{};
            }
            if (frame % kStride == 0) {
                out.kept.push_back(bl);
                out.kept.push_back(br);
            }
            out.peak = std::max(out.peak, static_cast<double>(std::fabs(l[static_cast<size_t>(i)])));
        }
    }
    out.hash = all.h;
    return out;
}

std::vector<Case> cases(const std::vector<GoldenScene>& all)
{
    std::vector<Case> out;
    for (const GoldenScene& s : all)
        for (int block : {64, 512})
            out.push_back({&s, block});
    return out;
}

std::string hex64(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

void write(std::ostream& f, const std::string& name, const Render& r)
{
    f << name << ' ' << hex64(r.hash) << ' ' << r.chunks.size() << ' ' << r.kept.size() << '\n';
    for (size_t i = 0; i < r.chunks.size(); ++i)
        f << hex64(r.chunks[i]) << ((i + 1) % 8 == 0 || i + 1 == r.chunks.size() ? '\n' : ' ');
    for (size_t i = 0; i < r.kept.size(); ++i) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "%08" PRIx32, r.kept[i]);
        f << buf << ((i + 1) % 16 == 0 || i + 1 == r.kept.size() ? '\n' : ' ');
    }
}

bool read(std::istream& f, std::string& name, Render& r)
{
    size_t chunks = 0, kept = 0;
    std::string hash;
    if (!(f >> name >> hash >> chunks >> kept) || chunks > 100000 || kept > 1000000)
        return false;
    r.hash = std::strtoull(hash.c_str(), nullptr, 16);
    r.chunks.resize(chunks);
    r.kept.resize(kept);
    for (uint64_t& c : r.chunks) {
        if (!(f >> hash))
            return false;
        c = std::strtoull(hash.c_str(), nullptr, 16);
    }
    for (uint32_t& k : r.kept) {
        if (!(f >> hash))
            return false;
        k = static_cast<uint32_t>(std::strtoul(hash.c_str(), nullptr, 16));
    }
    return true;
}

// Where a render first leaves the golden one and by how much, for the failure message.
std::string describeMismatch(const Render& got, const Render& want)
{
    std::ostringstream s;
    for (size_t i = 0; i < std::min(got.chunks.size(), want.chunks.size()); ++i) {
        if (got.chunks[i] != want.chunks[i]) {
            s << "first differing chunk: frames " << i * kChunk << ".." << (i + 1) * kChunk - 1 << " ("
              << static_cast<double>(i * kChunk) / scene::kRate << " s); ";
            break;
        }
    }
    double largest = 0.0;
    size_t largestAt = 0;
    bool first = true;
    for (size_t i = 0; i < std::min(got.kept.size(), want.kept.size()); ++i) {
        if (got.kept[i] == want.kept[i])
            continue;
        const double g = floatOf(got.kept[i]);
        const double w = floatOf(want.kept[i]);
        const double d = std::fabs(g - w);
        if (first) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "first differing kept sample: frame %zu %s, got %.9g want %.9g (diff %.3g); ",
                          (i / 2) * kStride, i % 2 ? "right" : "left", g, w, d);
            s << buf;
            first = false;
        }
        if (!(d <= largest)) {
            largest = d;
            largestAt = i;
        }
    }
    if (first) {
        s << "the kept samples all match (the difference lies between them)";
    } else {
        char buf[120];
        std::snprintf(buf, sizeof buf, "largest kept difference %.3g at frame %zu", largest, (largestAt / 2) * kStride);
        s << buf;
    }
    return s.str();
}

} // namespace

TEST(EngineGoldenRender, EverySampleMatchesTheCheckedInRender)
{
    const std::vector<GoldenScene> all = scenes();
    const std::vector<Case> list = cases(all);
    std::vector<Render> renders;
    for (const Case& c : list)
        renders.push_back(render(c));

    const char* regenerate = std::getenv("R7QX_REGENERATE_GOLDEN");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream f(kGoldenPath);
        for (size_t k = 0; k < list.size(); ++k)
            write(f, list[k].name(), renders[k]);
        GTEST_SKIP() << "regenerated " << kGoldenPath;
    }

    std::ifstream f(kGoldenPath);
    ASSERT_TRUE(f.good()) << kGoldenPath;
    for (size_t k = 0; k < list.size(); ++k) {
        const Render& got = renders[k];
        // Each scene really sounds, so the comparison means something.
        EXPECT_GT(got.peak, 0.05) << list[k].name();
        std::string name;
        Render want;
        ASSERT_TRUE(read(f, name, want)) << "golden file ends or is damaged before " << list[k].name();
        ASSERT_EQ(name, list[k].name());
        ASSERT_EQ(got.chunks.size(), want.chunks.size()) << name;
        ASSERT_EQ(got.kept.size(), want.kept.size()) << name;
        EXPECT_EQ(hex64(got.hash), hex64(want.hash)) << name << ": " << describeMismatch(got, want);
    }
}

// The same render twice in one process gives the same bits: nothing leaks from one engine into
// the next through process-wide state.
TEST(EngineGoldenRender, RendersTheSameTwice)
{
    const std::vector<GoldenScene> all = scenes();
    const Case c{&all[1], 512};
    const Render a = render(c);
    const Render b = render(c);
    EXPECT_EQ(hex64(a.hash), hex64(b.hash)) << describeMismatch(b, a);
}
