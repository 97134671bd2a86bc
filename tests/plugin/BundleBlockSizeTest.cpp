// Host automation through the built bundle sounds the same whatever the host's block size: the
// same points, at the same samples of the song, delivered in blocks of 1, 61, 64, 512 and 4096
// frames. Each point acts at its own sample offset: on the voice, on the controls that are
// declicked after it (the delay, the distortion, the rack) and on the output volume.
#include "params/ParamTable.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kRate = 44100.0;
constexpr int32 kMaxBlock = 4096;
constexpr int kFrames = 30000;
constexpr int kPointSpacing = 389; // prime: the points fall at every block position
// As in the engine's own block-size test: a few units of the last place, where a stage rounds
// differently at a call's start.
constexpr double kUlps = 1e-6;

struct Point {
    int frame;
    ParamID id;
    double value;
};

struct Render {
    std::vector<float> left, right;
};

// A held note in "MIDI In" with the delay, the distortion (the clipper) and the rack's phaser on.
Render render(const std::vector<Point>& points, int32 block)
{
    Render out;
    r7qx::test::BundleRig bundle;
    EXPECT_TRUE(bundle.open());
    EXPECT_TRUE(bundle.activate(kRate, kMaxBlock));
    if (!bundle.instance)
        return out;
    r7qx::host::PluginInstance* instance = bundle.instance.get();
    auto& changes = instance->inputParameterChanges();
    changes.add(r7qx::pid::Delay, 0, 1.0);
    changes.add(r7qx::pid::Disto, 0, 1.0);
    changes.add(r7qx::pid::DistoSelect, 0, 1.0 / 7.0);
    changes.add(r7qx::pid::Fx2Type, 0, 0.4);
    instance->inputEvents().addNoteOn(0, 0, 45, 0.9f);
    size_t next = 0;
    for (int at = 0; at < kFrames;) {
        const int32 n = std::min<int32>(block, kFrames - at);
        for (; next < points.size() && points[next].frame < at + n; ++next)
            changes.add(points[next].id, points[next].frame - at, points[next].value);
        EXPECT_EQ(instance->process(n), kResultOk);
        out.left.insert(out.left.end(), instance->output(0, 0), instance->output(0, 0) + n);
        out.right.insert(out.right.end(), instance->output(0, 1), instance->output(0, 1) + n);
        at += n;
    }
    instance->setActive(false);
    return out;
}

TEST(BundleBlockSize, HostAutomationActsAtItsSampleWhateverTheBlockSize)
{
    // Per case, points of one id every kPointSpacing frames, going up and down: "CutOff" for the
    // voice, the declicked controls of the delay, the distortion and the rack (their switches
    // too), and "Volume".
    const ParamID ids[] = {r7qx::pid::CutOff,      r7qx::pid::DelayTime, r7qx::pid::DelayVolume, r7qx::pid::DistoParam1,
                           r7qx::pid::Fx2Type + 2, r7qx::pid::Volume,    r7qx::pid::DistoSelect, r7qx::pid::Fx2Type,
                           r7qx::pid::Fx1Id,       r7qx::pid::Fx3Type,   r7qx::pid::Disto,       r7qx::pid::Delay};
    for (ParamID id : ids) {
        SCOPED_TRACE(r7qx::paramInfo(static_cast<int>(id))->title);
        std::vector<Point> points;
        for (int k = 0, frame = 1000; frame < kFrames; ++k, frame += kPointSpacing)
            points.push_back({frame, id, 0.3 + 0.05 * ((k * 7) % 9)});
        const Render single = render(points, 1);
        ASSERT_EQ(single.left.size(), static_cast<size_t>(kFrames));
        double level = 0.0;
        for (float y : single.left)
            level = std::max(level, std::fabs(static_cast<double>(y)));
        ASSERT_GT(level, 0.01);
        for (int32 block : {61, 64, 512, 4096}) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const Render r = render(points, block);
            ASSERT_EQ(r.left.size(), single.left.size());
            double d = 0.0;
            for (size_t i = 0; i < r.left.size(); ++i) {
                d = std::max(d, std::fabs(static_cast<double>(r.left[i]) - single.left[i]));
                d = std::max(d, std::fabs(static_cast<double>(r.right[i]) - single.right[i]));
            }
            EXPECT_LE(d, kUlps) << 20.0 * std::log10(std::max(d, 1e-30) / level) << " dB of the peak";
        }
    }
}

} // namespace
