// The whole engine through SynthEngine::process, checked against a reference kept in
// tests/data/engine_reference.txt: both sounds (defaults, every stage on), both play modes
// ("MIDI In" with the bass line, "Arp" with the built-in pattern) with the "CUTOFF" lane playing,
// at 64- and 512-frame blocks. A change meant to leave the sound alone (an optimisation, a
// refactor) must stay within 1e-5 of it (about -100 dB). The file keeps every 61st frame of each
// channel. It is the fixed point that every optimisation is measured against, so it has its own
// switch, R7QX_REGENERATE_REFERENCE=1, apart from the bit-exact golden renders' one: regenerating
// those after an approximation must not move it.

#include "tests/engine/EngineScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace r7qx;

namespace {

const std::string kReferencePath = std::string(R7QX_TEST_DATA_DIR) + "/engine_reference.txt";
constexpr int kStride = 61; // prime: the kept frames move through every block position
constexpr int kFrames = static_cast<int>(2.5 * scene::kRate);
constexpr double kTolerance = 1e-5;

struct Case {
    scene::Scene scene;
    int block;
    std::string name() const
    {
        return std::string(scene::soundName(scene.sound)) + "-" + scene::modeName(scene.mode) + "-" +
               std::to_string(block);
    }
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (scene::Sound sound : {scene::Sound::Default, scene::Sound::AllStages})
        for (scene::Mode mode : {scene::Mode::MidiIn, scene::Mode::Arp})
            for (int block : {64, 512})
                out.push_back({{sound, mode, true}, block});
    return out;
}

// Every kStride-th frame, left then right.
struct Render {
    std::vector<float> left, right;
    double peak = 0.0;
};

Render render(const Case& c)
{
    scene::Driver driver(c.scene, c.block);
    std::vector<float> l(static_cast<size_t>(c.block)), r(static_cast<size_t>(c.block));
    float* io[2] = {l.data(), r.data()};
    Render out;
    for (int done = 0; done < kFrames; done += c.block) {
        const int n = std::min(c.block, kFrames - done);
        driver.block(io, n);
        for (int i = 0; i < n; ++i) {
            out.peak = std::max(out.peak, static_cast<double>(std::fabs(l[static_cast<size_t>(i)])));
            if ((done + i) % kStride == 0) {
                out.left.push_back(l[static_cast<size_t>(i)]);
                out.right.push_back(r[static_cast<size_t>(i)]);
            }
        }
    }
    return out;
}

} // namespace

TEST(EngineReferenceRender, StaysWithinTheToleranceOfTheCheckedInRender)
{
    const std::vector<Case> all = cases();
    std::vector<Render> renders;
    for (const Case& c : all)
        renders.push_back(render(c));

    const char* regenerate = std::getenv("R7QX_REGENERATE_REFERENCE");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream f(kReferencePath);
        for (size_t k = 0; k < all.size(); ++k) {
            f << all[k].name() << ' ' << renders[k].left.size() << '\n';
            for (const std::vector<float>* channel : {&renders[k].left, &renders[k].right}) {
                for (float x : *channel) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.7f ", static_cast<double>(x));
                    f << buf;
                }
                f << '\n';
            }
        }
        GTEST_SKIP() << "regenerated " << kReferencePath;
    }

    std::ifstream f(kReferencePath);
    ASSERT_TRUE(f.good()) << kReferencePath;
    double worst = 0.0;
    for (size_t k = 0; k < all.size(); ++k) {
        const Render& r = renders[k];
        // Each scene really sounds, so the comparison means something.
        EXPECT_GT(r.peak, 0.05) << all[k].name();
        std::string name;
        size_t count = 0;
        ASSERT_TRUE(f >> name >> count);
        ASSERT_EQ(name, all[k].name());
        ASSERT_EQ(count, r.left.size()) << name;
        double sceneWorst = 0.0;
        for (const std::vector<float>* channel : {&r.left, &r.right}) {
            for (size_t i = 0; i < count; ++i) {
                double expected = 0.0;
                ASSERT_TRUE(f >> expected) << name << " value " << i;
                const double d = std::fabs(static_cast<double>((*channel)[i]) - expected);
                sceneWorst = std::max(sceneWorst, d);
                ASSERT_LE(d, kTolerance) << name << (channel == &r.left ? " left" : " right") << " frame "
                                         << i * kStride;
            }
        }
        worst = std::max(worst, sceneWorst);
        RecordProperty(name + "_max_difference", std::to_string(sceneWorst));
    }
    std::printf("engine reference render: largest difference %.3g\n", worst);
}
