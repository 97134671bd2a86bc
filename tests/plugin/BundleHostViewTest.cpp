// What the host and the controller see of values and names the plug-in changes by itself, through
// the built bundle: an id the engine sets together with the one a host wrote is reported in the
// block's output changes and reaches the controller; a project saved and reopened keeps both; a
// state without a name leaves no earlier name on show.
#include "engine/SynthEngine.h"
#include "params/ParamTable.h"
#include "plugin/PluginIds.h"
#include "plugin/ZundelController.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

constexpr int32 kBlock = 128;

// The last point of `id` in the block's output changes; false when the block reported none.
bool reportedValue(host::PluginInstance& instance, ParamID id, double& value, int32* at = nullptr)
{
    host::ParameterChanges& changes = instance.outputParameterChanges();
    for (int32 q = 0; q < changes.getParameterCount(); ++q) {
        IParamValueQueue* queue = changes.getParameterData(q);
        if (!queue || queue->getParameterId() != id || queue->getPointCount() < 1)
            continue;
        int32 offset = 0;
        const bool got = queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultTrue;
        if (at)
            *at = offset;
        return got;
    }
    return false;
}

float stateValue(const std::vector<char>& state, int32 id)
{
    float v = 0.f;
    std::memcpy(&v, state.data() + 8 + 4 * id, 4);
    return v;
}

struct LinkCase {
    const char* what;
    ParamId written;
    double value;
    ParamId linked; // -1: an id the engine sets nothing with
    double linkedValue;
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.what;
}

class BundleLinkedValues : public ::testing::TestWithParam<LinkCase> {};

TEST_P(BundleLinkedValues, HostAndControllerFollowWhatTheEngineSetsTogether)
{
    const LinkCase& c = GetParam();
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(44100.0, kBlock));
    host::PluginInstance& instance = *bundle.instance;
    IEditController* controller = instance.controller();
    if (c.linked >= 0) {
        ASSERT_NE(static_cast<float>(controller->getParamNormalized(c.linked)), static_cast<float>(c.linkedValue))
            << "the case starts from another value";
    }

    // The host writes the one id within a block: to the processor at its sample, to the
    // controller as hosts do.
    constexpr int32 kAt = 40;
    controller->setParamNormalized(c.written, c.value);
    instance.inputParameterChanges().add(c.written, kAt, c.value);
    ASSERT_EQ(instance.process(kBlock), kResultOk);

    double reported = -1.0;
    if (c.linked < 0) {
        EXPECT_EQ(instance.outputParameterChanges().getParameterCount(), 0) << "nothing was set with it";
    } else {
        int32 at = -1;
        ASSERT_TRUE(reportedValue(instance, c.linked, reported, &at)) << "the host is told of the other id";
        EXPECT_EQ(static_cast<float>(reported), static_cast<float>(c.linkedValue));
        EXPECT_EQ(at, kAt) << "at the sample where the engine set it";
        EXPECT_FALSE(reportedValue(instance, c.written, reported)) << "the host's own value is not echoed";
    }
    // The next block reports nothing more.
    ASSERT_EQ(instance.process(kBlock), kResultOk);
    EXPECT_EQ(instance.outputParameterChanges().getParameterCount(), 0);

    // The processor's timer tells the controller.
    bundle.context->runLoop().advance(30);
    EXPECT_EQ(static_cast<float>(controller->getParamNormalized(c.written)), static_cast<float>(c.value));
    if (c.linked >= 0) {
        EXPECT_EQ(static_cast<float>(controller->getParamNormalized(c.linked)), static_cast<float>(c.linkedValue));
    }

    // Saved with the project and reopened: the processor and the controller hold both.
    std::vector<char> state;
    ASSERT_TRUE(instance.getState(state));
    EXPECT_EQ(stateValue(state, c.written), static_cast<float>(c.value));
    auto reopened = bundle.createInstance();
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->setState(state), kResultOk);
    ASSERT_EQ(reopened->syncControllerState(), kResultOk);
    std::vector<char> again;
    ASSERT_TRUE(reopened->getState(again));
    EXPECT_EQ(stateValue(again, c.written), static_cast<float>(c.value));
    EXPECT_EQ(static_cast<float>(reopened->controller()->getParamNormalized(c.written)), static_cast<float>(c.value));
    if (c.linked >= 0) {
        EXPECT_EQ(stateValue(state, c.linked), static_cast<float>(c.linkedValue));
        EXPECT_EQ(stateValue(again, c.linked), static_cast<float>(c.linkedValue));
        EXPECT_EQ(static_cast<float>(reopened->controller()->getParamNormalized(c.linked)),
                  static_cast<float>(c.linkedValue));
    }
    reopened.reset();
    instance.setActive(false);
}

INSTANTIATE_TEST_SUITE_P(Links, BundleLinkedValues,
                         ::testing::Values(LinkCase{"Decay", pid::Decay, 0.8, pid::EnvIIDecay, 0.8},
                                           LinkCase{"EnvIIDecay", pid::EnvIIDecay, 0.15, pid::Decay, 0.15},
                                           LinkCase{"SubOctaveLegacy", pid::SubOctaveLegacy, 1.0, pid::SubOctave, 1.0},
                                           LinkCase{"SubOctaveLegacyMiddle", pid::SubOctaveLegacy, 0.5, pid::SubOctave,
                                                    0.75},
                                           LinkCase{"CutOffAlone", pid::CutOff, 0.25, -1, 0.0}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.what); });

TEST(BundleKeptValues, HostAndControllerHearTheRandomiserFlagsTheEngineKeeps)
{
    // "Random Assign" holds the randomiser's flags, bit k at 2^k / 2047; bits 1 to 8 are
    // reserved, and the engine drops them from a written value.
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    ASSERT_TRUE(bundle.activate(44100.0, kBlock));
    host::PluginInstance& instance = *bundle.instance;
    IEditController* controller = instance.controller();
    const ParamID id = pid::RandomAssign;
    const double written = (0x400 | 0x004 | 0x001) / 2047.0;
    const double kept = (0x400 | 0x001) / 2047.0;

    constexpr int32 kAt = 17;
    controller->setParamNormalized(id, written);
    instance.inputParameterChanges().add(id, kAt, written);
    ASSERT_EQ(instance.process(kBlock), kResultOk);
    double reported = -1.0;
    int32 at = -1;
    ASSERT_TRUE(reportedValue(instance, id, reported, &at)) << "the host is told what the engine keeps";
    EXPECT_EQ(static_cast<float>(reported), static_cast<float>(kept));
    EXPECT_EQ(at, kAt);
    ASSERT_EQ(instance.process(kBlock), kResultOk);
    EXPECT_EQ(instance.outputParameterChanges().getParameterCount(), 0);

    bundle.context->runLoop().advance(30);
    EXPECT_EQ(static_cast<float>(controller->getParamNormalized(id)), static_cast<float>(kept));
    std::vector<char> state;
    ASSERT_TRUE(instance.getState(state));
    EXPECT_EQ(stateValue(state, id), static_cast<float>(kept));

    // A value with no reserved flag is kept as written and not echoed.
    const double plain = (0x200 | 0x001) / 2047.0;
    instance.inputParameterChanges().add(id, 0, plain);
    ASSERT_EQ(instance.process(kBlock), kResultOk);
    EXPECT_FALSE(reportedValue(instance, id, reported));
    instance.setActive(false);
}

// The bundle's controller, to read the name it shows. The test is built from the same sources as
// the bundle, so the class is the same one.
const ZundelController* bundleController(host::PluginInstance& instance)
{
    if (!(instance.controllerClassId() == kControllerUID))
        return nullptr;
    return static_cast<const ZundelController*>(instance.controller());
}

std::vector<char> stateNamed(const std::string& name)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->setPresetName(name);
    const std::vector<uint8_t> blob = engine->writeState();
    return std::vector<char>(blob.begin(), blob.end());
}

TEST(BundlePresetName, TheShownNameFollowsEveryStateLoad)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    host::PluginInstance& instance = *bundle.instance;
    const ZundelController* controller = bundleController(instance);
    ASSERT_NE(controller, nullptr);

    struct Load {
        const char* name;
        bool active;
    };
    // Loaded as a host restores a project: the processor's state, then the controller's; the
    // name arrives with the processor's next report. Both with blocks flowing and without.
    const Load loads[] = {{"Rubber Bass", false}, {"", false}, {"Acid Line", true}, {"", true}, {"", true}};
    for (const Load& load : loads) {
        SCOPED_TRACE(std::string("\"") + load.name + (load.active ? "\" while processing" : "\""));
        if (load.active && !instance.isActive()) {
            ASSERT_TRUE(bundle.activate(44100.0, kBlock));
        }
        ASSERT_EQ(instance.setState(stateNamed(load.name)), kResultOk);
        ASSERT_EQ(instance.syncControllerState(), kResultOk);
        if (load.active) {
            ASSERT_EQ(instance.process(kBlock), kResultOk);
        }
        bundle.context->runLoop().advance(30);
        EXPECT_EQ(controller->displayedPresetName(), load.name);
    }
    instance.setActive(false);
}

} // namespace
} // namespace r7qx::test
