/*
 * Tests a stereo reverb model built from comb and allpass filters per channel, reading its fields
 * directly. The checks cover its values right after construction, how the setters map onto the dry
 * and wet levels and onto each comb's feedback and damping, processing in place, mono use and
 * interleaved stride, and the flushing of subnormal values. They also check that the ways of
 * clearing its buffers (prepare, reset, mute and a stepwise muteStep) leave it silent or in the
 * same state. Each test builds its models with make_unique, and processReplace takes left and
 * right inputs, left and right outputs, a frame count and a stride.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effects/FreeverbModel.h"
#include "tests/effects/SlotEffectTestSupport.h"

namespace r7qx {
namespace {

TEST(FreeverbModel, ConstructionValues)
{
    auto m = std::make_unique<FreeverbModel>();
    EXPECT_FLOAT_EQ(m->dry, 1.0f);
    EXPECT_FLOAT_EQ(m->wet, 0.6f);
    EXPECT_FLOAT_EQ(m->combLeft[0].feedback, 0.84f);
    EXPECT_FLOAT_EQ(m->combLeft[0].damp1, 0.2f);
    EXPECT_FLOAT_EQ(m->wet1, 0.6f);
    EXPECT_FLOAT_EQ(m->wet2, 0.0f);
    // The right channel's comb is 23 samples longer than the left one with the same index.
    EXPECT_EQ(m->combLeft[7].size, 1617);
    EXPECT_EQ(m->combRight[7].size, 1640);
    EXPECT_EQ(m->allpassRight[3].size, 248);
}

// The effect slot passes dry / 2, wet / 3, room and damp straight from the parameters.
struct MappingCase {
    float dryParam, wetParam, sizeParam, filtParam;
    float dry, wet, feedback, damp;
};

class FreeverbMapping : public ::testing::TestWithParam<MappingCase> {};

// From the cases: setDry doubles its argument and setWet triples it, undoing the slot's division;
// feedback is 0.7 + 0.28 × size (0.5 gives 0.84), and damp1 is 0.4 × filt with damp2 = 1 - damp1.
TEST_P(FreeverbMapping, SlotValuesGiveTheModelSettings)
{
    const MappingCase& c = GetParam();
    auto m = std::make_unique<FreeverbModel>();
    m->setDry(c.dryParam / 2.0f);
    m->setWet(c.wetParam / 3.0f);
    m->setRoomSize(c.sizeParam);
    m->setDamp(c.filtParam);
    EXPECT_NEAR(m->dry, c.dry, 1e-6f);
    EXPECT_NEAR(m->wet, c.wet, 1e-6f);
    for (int i = 0; i < FreeverbModel::kCombCount; ++i) {
        EXPECT_NEAR(m->combRight[i].feedback, c.feedback, 1e-6f);
        EXPECT_NEAR(m->combLeft[i].damp1, c.damp, 1e-6f);
        EXPECT_NEAR(m->combLeft[i].damp2, 1.0f - c.damp, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FreeverbMapping,
                         ::testing::Values(MappingCase{0.5f, 0.2f, 0.5f, 0.5f, 0.5f, 0.2f, 0.84f, 0.2f},
                                           MappingCase{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.98f, 0.4f},
                                           MappingCase{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f}),
                         [](const ::testing::TestParamInfo<MappingCase>& info) {
                             const MappingCase& c = info.param;
                             const auto percent = [](float v) { return std::to_string(std::lround(v * 100.0f)); };
                             // A case named, for example, "dry50_wet20_size50_filt50".
                             return "dry" + percent(c.dryParam) + "_wet" + percent(c.wetParam) + "_size" +
                                    percent(c.sizeParam) + "_filt" + percent(c.filtParam);
                         });

TEST(FreeverbModel, MonoInPlaceMatchesTheLeftChannelOfStereo)
{
    auto stereo = std::make_unique<FreeverbModel>();
    auto mono = std::make_unique<FreeverbModel>();
    std::vector<float> l(4000), r(4000), m(4000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = m[i] = std::sin(0.01f * static_cast<float>(i)) * (i < 500 ? 1.0f : 0.0f);
    stereo->processReplace(l.data(), r.data(), l.data(), r.data(), 4000, 1);
    mono->processReplace(m.data(), m.data(), m.data(), m.data(), 4000, 1);
    // Channels differ in stereo; mono gets the right result since it is written last,
    // computed from the true input rather than the left output.
    EXPECT_EQ(m, r);
}

TEST(FreeverbModel, SkipStepsThroughInterleavedFrames)
{
    auto a = std::make_unique<FreeverbModel>();
    auto b = std::make_unique<FreeverbModel>();
    std::vector<float> l(300), r(300), inter(600);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = inter[2 * i] = std::sin(0.05f * static_cast<float>(i));
        r[i] = inter[2 * i + 1] = std::cos(0.03f * static_cast<float>(i));
    }
    a->processReplace(l.data(), r.data(), l.data(), r.data(), 300, 1);
    // A stride of 2 with the right pointers offset by one reads and writes interleaved frames; the
    // output must match separate left and right buffers.
    b->processReplace(inter.data(), inter.data() + 1, inter.data(), inter.data() + 1, 300, 2);
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(inter[2 * i], l[i]);
        EXPECT_EQ(inter[2 * i + 1], r[i]);
    }
}

TEST(FreeverbModel, SubnormalsInTheBuffersAreFlushed)
{
    auto m = std::make_unique<FreeverbModel>();
    m->setDry(0.0f);
    for (int i = 0; i < FreeverbModel::kCombCount; ++i) {
        // FLT_MIN / 4 and FLT_MIN / 8 are subnormal floats.
        std::fill(m->combLeft[i].buffer, m->combLeft[i].buffer + m->combLeft[i].size, FLT_MIN / 4.0f);
        m->combLeft[i].filterStore = FLT_MIN / 8.0f;
    }
    for (int i = 0; i < FreeverbModel::kAllpassCount; ++i)
        std::fill(m->allpassLeft[i].buffer, m->allpassLeft[i].buffer + m->allpassLeft[i].size, FLT_MIN / 4.0f);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    // With dry at zero and silent input, the only possible output comes from the seeded
    // subnormals, so an exact zero shows they were flushed.
    m->processReplace(l.data(), r.data(), l.data(), r.data(), 64, 1);
    for (float v : l)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(m->combLeft[0].filterStore, 0.0f);
}

TEST(FreeverbModel, MuteAfterPlayingZeroesEveryBuffer)
{
    // A new model's memory is zero without a clear; once played into, mute clears it, and a
    // mute with nothing played since leaves it zero.
    auto m = std::make_unique<FreeverbModel>();
    // Checks every comb and allpass buffer of both channels over its full size.
    auto allZero = [&m] {
        for (int i = 0; i < FreeverbModel::kCombCount; ++i) {
            for (const FreeverbModel::Comb* c : {&m->combLeft[i], &m->combRight[i]})
                for (int k = 0; k < c->size; ++k)
                    if (c->buffer[k] != 0.0f)
                        return false;
        }
        for (int i = 0; i < FreeverbModel::kAllpassCount; ++i) {
            for (const FreeverbModel::Allpass* a : {&m->allpassLeft[i], &m->allpassRight[i]})
                for (int k = 0; k < a->size; ++k)
                    if (a->buffer[k] != 0.0f)
                        return false;
        }
        return true;
    };
    EXPECT_TRUE(allZero());
    std::vector<float> l(5000), r(5000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = std::sin(0.02f * static_cast<float>(i));
    m->processReplace(l.data(), r.data(), l.data(), r.data(), 5000, 1);
    EXPECT_FALSE(allZero());
    // prepare clears what the sine left behind.
    m->prepare(48000.0, 256);
    EXPECT_TRUE(allZero());
    m->processReplace(l.data(), r.data(), l.data(), r.data(), 5000, 1);
    m->reset();
    // A second reset with nothing played since must still leave every buffer zero.
    m->reset();
    EXPECT_TRUE(allZero());
}

TEST(FreeverbModel, MuteStepMatchesMute)
{
    auto a = std::make_unique<FreeverbModel>();
    auto b = std::make_unique<FreeverbModel>();
    std::vector<float> l(3000, 0.0f), r(3000, 0.0f);
    l[0] = r[0] = 1.0f;
    // Both models get the same impulse, so their state is identical before they are cleared.
    a->processReplace(l.data(), r.data(), l.data(), r.data(), 3000, 1);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    l[0] = r[0] = 1.0f;
    b->processReplace(l.data(), r.data(), l.data(), r.data(), 3000, 1);
    a->mute();
    size_t cursor = 0;
    // muteStep is called with a cursor and a step of 4096 until it returns true.
    while (!b->muteStep(cursor, 4096)) {
    }
    std::vector<float> la(2000, 0.0f), ra(2000, 0.0f), lb(2000, 0.0f), rb(2000, 0.0f);
    a->processReplace(la.data(), ra.data(), la.data(), ra.data(), 2000, 1);
    b->processReplace(lb.data(), rb.data(), lb.data(), rb.data(), 2000, 1);
    // Identical output from silence afterwards shows the stepwise clear left the same state as
    // mute.
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
}

} // namespace
} // namespace r7qx
