// The same song at any host block size: the whole engine, driven as the processor drives it,
// rendered in blocks of 1, 61, 64, 512 and 4096 frames, sounds the same, also while step lanes
// move the controls that are declicked or smoothed after the voice. Only the fuzz EQ's fast
// path rounds differently at a call's start (it rescales its band states there, about 1e-8),
// and the rack's feedback carries that on: the renders agree to within a few units of the last
// place (kUlps below, -120 dB of the peak).
#include "tests/engine/EngineScenes.h"
#include "params/ParamTable.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace r7qx {
namespace {

using test::Stereo;

constexpr int kMaxBlock = 4096;
constexpr int kBlockSizes[] = {61, 64, 512, 4096};
constexpr int kFrames = 60000; // 1.25 s: twenty lane steps at 120 BPM
constexpr double kUlps = 1e-6; // before this was mended: 0.23 steady, up to 0.51 with a lane

// Renders the scene in blocks of `block` frames; `setUp` adds to the scene's sound.
Stereo renderScene(const scene::Scene& s, int block, const std::function<void(SynthEngine&)>& setUp)
{
    scene::Driver driver(s, kMaxBlock);
    if (setUp)
        setUp(driver.engine());
    Stereo out(kFrames);
    std::vector<float> buffer[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    for (int at = 0; at < kFrames;) {
        const int n = std::min(block, kFrames - at);
        float* io[2] = {buffer[0].data(), buffer[1].data()};
        driver.block(io, n);
        std::copy(io[0], io[0] + n, out.left.begin() + at);
        std::copy(io[1], io[1] + n, out.right.begin() + at);
        at += n;
    }
    return out;
}

double largestDifference(const Stereo& a, const Stereo& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        d = std::max(d, std::fabs(static_cast<double>(a.left[i]) - b.left[i]));
        d = std::max(d, std::fabs(static_cast<double>(a.right[i]) - b.right[i]));
    }
    return d;
}

// Lane k of the shared set plays 32 steps of a rising and falling shape, ramped or stepped.
void playLane(SynthEngine& e, int k, bool ramp)
{
    e.setParameter(pid::SeqParamSelect, 0, k / 14.0);
    for (int i = 0; i < StepLane::kMaxSteps; ++i)
        e.setLaneStepValue(i, 0.2 + 0.06 * ((i * 5) % 11));
    e.setLaneInterpolation(ramp ? 1.0 : 0.0);
}

// The lanes whose target works after the voice: declicked between blocks, or smoothed by the
// output volume.
std::vector<int> lanesOnBlockWork()
{
    SynthEngine e;
    std::vector<int> lanes;
    for (int k = 0; k < LanePlayer::kNumLanes; ++k) {
        const int id = e.activeLaneSet()->lane(k)->parameterId;
        if (isDeclickParam(id) || id == pid::Volume)
            lanes.push_back(k);
    }
    return lanes;
}

TEST(BlockSizeIndependence, SteadyPlaybackIsTheSameAtEveryBlockSize)
{
    for (scene::Sound sound : {scene::Sound::Default, scene::Sound::AllStages}) {
        for (scene::Mode mode : {scene::Mode::MidiIn, scene::Mode::Arp}) {
            const scene::Scene s{sound, mode, false};
            const Stereo single = renderScene(s, 1, nullptr);
            ASSERT_GT(test::peak(single.left), 0.01);
            for (int block : kBlockSizes) {
                SCOPED_TRACE(testing::Message()
                             << scene::soundName(sound) << " " << scene::modeName(mode) << " block " << block);
                const double d = largestDifference(single, renderScene(s, block, nullptr));
                EXPECT_LE(d, kUlps);
            }
        }
    }
}

TEST(BlockSizeIndependence, LanesOnDeclickedAndSmoothedControlsSoundTheSameAtEveryBlockSize)
{
    const std::vector<int> lanes = lanesOnBlockWork();
    ASSERT_FALSE(lanes.empty());
    for (int k : lanes) {
        for (scene::Mode mode : {scene::Mode::Arp, scene::Mode::MidiIn}) {
            for (bool ramp : {true, false}) {
                const scene::Scene s{scene::Sound::AllStages, mode, false};
                const auto setUp = [&](SynthEngine& e) { playLane(e, k, ramp); };
                const Stereo single = renderScene(s, 1, setUp);
                const double level = test::peak(single.left);
                ASSERT_GT(level, 0.01);
                for (int block : kBlockSizes) {
                    SCOPED_TRACE(testing::Message() << "lane " << k << " " << scene::modeName(mode)
                                                    << (ramp ? " ramped" : " stepped") << " block " << block);
                    const double d = largestDifference(single, renderScene(s, block, setUp));
                    EXPECT_LE(d, kUlps) << 20.0 * std::log10(std::max(d, 1e-30) / level) << " dB of the peak";
                }
            }
        }
    }
}

// A lane step of a declicked control starts the parameter-change declick, as a change between
// two blocks does; the updates of a ramp (every 32 samples) glide and start none: restarted at
// each of them, the declick piled up the signal's own steps into an offset that wandered as far
// as the signal itself.
TEST(BlockSizeIndependence, OnlyLaneStepsStartTheDeclickNotTheUpdatesOfARamp)
{
    const int k = 11; // "DELAYVOL"
    for (bool ramp : {true, false}) {
        SCOPED_TRACE(ramp ? "ramped" : "stepped");
        scene::Driver driver({scene::Sound::AllStages, scene::Mode::Arp, false}, kMaxBlock);
        playLane(driver.engine(), k, ramp);
        std::vector<float> buffer[2] = {std::vector<float>(16), std::vector<float>(16)};
        int restarts = 0;
        for (int at = 0; at < kFrames; at += 16) {
            const int before = driver.engine().effects().blockDeclickFramesLeft();
            float* io[2] = {buffer[0].data(), buffer[1].data()};
            driver.block(io, 16);
            restarts += driver.engine().effects().blockDeclickFramesLeft() > std::max(0, before - 16) ? 1 : 0;
        }
        // 1.25 s at 120 BPM passes twenty lane steps, of which a few repeat their value; a
        // ramp updates its control 2343 times.
        EXPECT_GE(restarts, 10);
        EXPECT_LE(restarts, 21);
    }
}

} // namespace
} // namespace r7qx
