/*
 * Checks that each of four slot effects, built at four sample rates and three parameter corners,
 * stays finite and bounded after an impulse, falls silent within its own time limit and stays
 * silent, and turns silence into near-silence. Each maker function builds a unit, sets the
 * corner's parameters and returns a copyable stereo callback. The support helpers feed that
 * callback in blocks and report what came out. The parameter list is expanded from the unit table,
 * and each case is named from it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "effects/EnsembleChorus.h"
#include "effects/FreeverbModel.h"
#include "effects/FuzzEq.h"
#include "effects/PrimeReverbUnit.h"
#include "tests/effects/SlotEffectTestSupport.h"

namespace r7qx {
namespace {

// Parameter corners of each unit, as the effect slots set them.
enum class Corner { AllZero, AllOne, LongestTail };

const char* cornerName(Corner c)
{
    switch (c) {
    case Corner::AllZero:
        return "AllZero";
    case Corner::AllOne:
        return "AllOne";
    case Corner::LongestTail:
        return "LongestTail";
    }
    // Reached only for a value outside the three corners; it keeps every path returning.
    return "";
}

using StereoProcess = std::function<void(float*, float*, int)>;

// maxTailSeconds is the time limit handed to impulseTail: the output must have fallen below the
// silence level by then.
struct UnitCase {
    const char* unit;
    double maxTailSeconds;
    // Builds the unit at the rate with the corner's parameters; returns its stereo process.
    std::function<StereoProcess(double rate, Corner corner)> make;
};

// All parameters are first set to 0 or 1; LongestTail starts from all zero and then raises four of
// them.
StereoProcess makePrime(double rate, Corner corner)
{
    // Held by shared_ptr so the returned lambda can be copied, as std::function requires.
    auto unit = std::make_shared<PrimeReverbUnit>(static_cast<float>(rate));
    const float v = corner == Corner::AllOne ? 1.0f : 0.0f;
    for (int i = 0; i < PrimeReverbUnit::kParamCount; ++i)
        unit->setParam(i, v);
    if (corner == Corner::LongestTail) {
        unit->setParam(PrimeReverbUnit::kWet, 1.0f);
        unit->setParam(PrimeReverbUnit::kSize, 1.0f);
        unit->setParam(PrimeReverbUnit::kLocut, 1.0f); // widest input band
        unit->setParam(PrimeReverbUnit::kHicut, 0.0f);
    }
    return [unit](float* l, float* r, int n) {
        float* io[2] = {l, r};
        unit->process(io, 2, n);
    };
}

// The rate is unused. At AllOne the dry level is 0.5 and the wet level about 0.333; LongestTail
// overrides wet, size and damp.
StereoProcess makeFreeverb(double, Corner corner)
{
    auto unit = std::make_shared<FreeverbModel>();
    const float v = corner == Corner::AllOne ? 1.0f : 0.0f;
    unit->setDry(v / 2.0f);
    unit->setWet(v / 3.0f);
    unit->setRoomSize(v);
    unit->setDamp(v);
    if (corner == Corner::LongestTail) {
        unit->setWet(1.0f / 3.0f);
        unit->setRoomSize(1.0f);
        unit->setDamp(0.0f);
    }
    return [unit](float* l, float* r, int n) {
        float* io[2] = {l, r};
        unit->process(io, 2, n);
    };
}

// The corner is ignored, so all three corners test the same unit; 256 matches the block size the
// support helpers use.
StereoProcess makeEnsemble(double rate, Corner)
{
    auto unit = std::make_shared<EnsembleChorus>();
    unit->prepare(rate, 256);
    return [unit](float* l, float* r, int n) {
        float* io[2] = {l, r};
        unit->process(io, 2, n);
    };
}

// AllOne and LongestTail both set full saturation on every band; only AllZero differs.
StereoProcess makeFuzzEq(double, Corner corner)
{
    auto unit = std::make_shared<FuzzEq>();
    const float v = corner == Corner::AllZero ? 0.0f : 1.0f;
    for (int band = 0; band < FuzzEq::kBandCount; ++band)
        unit->setBandSaturation(band, v);
    return [unit](float* l, float* r, int n) {
        float* io[2] = {l, r};
        unit->process(io, 2, n);
    };
}

// Indexed by TailParam::unit; each unit's name becomes the first part of the case name.
const UnitCase kUnits[] = {
    {"PrimeReverb", 20.0, makePrime},
    {"Freeverb", 40.0, makeFreeverb},
    {"Ensemble", 0.2, makeEnsemble},
    {"FuzzEq", 0.2, makeFuzzEq},
};

struct TailParam {
    int unit;
    double rate;
    Corner corner;
};

class SlotUnitTail : public ::testing::TestWithParam<TailParam> {};

TEST_P(SlotUnitTail, ImpulseResponseIsFiniteDecaysAndEndsInSilence)
{
    const TailParam& p = GetParam();
    const UnitCase& u = kUnits[p.unit];
    test::TailReport report = test::impulseTail(u.make(p.rate, p.corner), p.rate, u.maxTailSeconds);
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 8.0f);
    EXPECT_TRUE(report.reachedSilence) << "still sounding after " << u.maxTailSeconds << " s";
    EXPECT_TRUE(report.stayedSilent) << "came back after " << report.seconds << " s";
}

TEST_P(SlotUnitTail, SilenceInGivesSilenceOut)
{
    const TailParam& p = GetParam();
    // The prime reverb dithers its input at about 1e-9.
    EXPECT_LT(test::silenceResponse(kUnits[p.unit].make(p.rate, p.corner), 8192), 1e-7f);
}

std::vector<TailParam> allTailParams()
{
    std::vector<TailParam> out;
    // 4 units by 4 rates by 3 corners gives 48 cases.
    for (int u = 0; u < static_cast<int>(std::size(kUnits)); ++u)
        for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
            for (Corner c : {Corner::AllZero, Corner::AllOne, Corner::LongestTail})
                out.push_back({u, rate, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(RatesAndCorners, SlotUnitTail, ::testing::ValuesIn(allTailParams()),
                         [](const ::testing::TestParamInfo<TailParam>& info) {
                             // Builds names such as PrimeReverb_44100_AllZero; the rate is
                             // truncated to an integer for the name.
                             return std::string(kUnits[info.param.unit].unit) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate)) + "_" +
                                    cornerName(info.param.corner);
                         });

} // namespace
} // namespace r7qx
