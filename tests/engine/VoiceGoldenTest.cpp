// A short fixed render of the voice per filter model, checked against numbers kept in
// tests/data/voice_golden.txt, so that a change meant to leave the sound alone (an optimisation,
// a refactor) is shown to do so. Regenerate on purpose with R7QX_REGENERATE_GOLDEN=1.

#include "engine/VoiceState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace r7qx;

namespace {

// Renders the voice once per filter model (0 to 3) with one fixed patch and note script, keeping
// every sixteenth sample, and compares the results with the stored numbers: one line per model,
// values separated by spaces. When the regenerate variable is exactly "1", the test writes the
// file from the fresh renders and skips instead of comparing. Any change to the settings, the note
// order or the frame counts moves every stored value.
const std::string kGoldenPath = std::string(R7QX_TEST_DATA_DIR) + "/voice_golden.txt";
// Each 800-frame phase keeps samples 0, 16, …, 784: 50 values, so 200 per model.
constexpr int kStride = 16;

std::vector<double> goldenRender(int model)
{
    VoiceSettings s;
    s.cutoff = 0.45;
    s.resonance = 0.8;
    s.envMod = 0.6;
    s.envIDecay = 0.3;
    s.envIIDecay = 0.4;
    s.subLevel = 0.5;
    s.lfoRate = 0.6;
    s.lfoPitch = 0.02;
    s.lfoFilter = 0.2;
    s.fmDepth = 0.1;
    s.vibrato = 1.0;
    s.accent = 0.8;
    s.hpfCutoff = 0.1;
    s.portamento = 0.2;
    s.filterModel = model;
    VoiceState v;
    v.setSettings(s);
    v.reset(44100.0);
    std::vector<double> out;
    auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const float y = v.renderSample(0.0, 1.0);
            if (i % kStride == 0)
                out.push_back(y);
        }
    };
    v.startNote(45, 127, false, true);
    run(800);
    v.slideToNote(52, 127);
    run(800);
    // Edited between phases, so only the last two phases render with these switches.
    v.editSettings().vcoWave = 1;
    v.editSettings().subPostFilter = true;
    v.startNote(40, 60, true, false);
    run(800);
    v.releaseAll();
    run(800);
    return out;
}

} // namespace

TEST(VoiceGolden, FixedRenderMatchesTheCheckedInNumbers)
{
    std::vector<std::vector<double>> renders;
    for (int model = 0; model < 4; ++model)
        renders.push_back(goldenRender(model));

    const char* regenerate = std::getenv("R7QX_REGENERATE_GOLDEN");
    if (regenerate && std::string(regenerate) == "1") {
        std::ofstream f(kGoldenPath);
        for (const auto& r : renders) {
            for (double x : r) {
                char buf[40];
                // Nine significant digits are enough to read a float back exactly.
                std::snprintf(buf, sizeof buf, "%.9g ", x);
                f << buf;
            }
            f << "\n";
        }
        // Skipping returns from the test, so the comparison below never runs on the file just
        // written.
        GTEST_SKIP() << "regenerated " << kGoldenPath;
    }

    std::ifstream f(kGoldenPath);
    ASSERT_TRUE(f.good()) << kGoldenPath;
    for (int model = 0; model < 4; ++model) {
        const std::vector<double>& r = renders[static_cast<size_t>(model)];
        for (size_t i = 0; i < r.size(); ++i) {
            double expected = 0.0;
            // Fails if the file holds fewer values than the render; extra values are never read.
            ASSERT_TRUE(f >> expected) << "model " << model << " value " << i;
            // Single-precision output; allow for another maths library's last bits.
            ASSERT_NEAR(r[i], expected, 1e-5 + 1e-4 * std::fabs(expected))
                << "model " << model << " frame " << i * kStride;
        }
    }
}
