// The edit controller as hosts of different names see it through the built bundle: which
// parameters, in which order, with which attributes; value rules; MIDI CC mapping.
#include "params/ParamTable.h"
#include "plugin/ZundelController.h"
#include "formats/EngineStateBlob.h"
#include "tests/support/BundleRig.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::host::toUtf8;
using r7qx::test::BundleRig;

namespace {

// name is the host name given to open(). kind is the HostKind the table rules use, and count is
// the number of parameters registered. ableton marks hosts whose flags get a second pass through
// the HostKind::Ableton rule.
struct HostCase {
    const char* name;
    r7qx::HostKind kind;
    bool ableton;
    int32 count;
};

class ControllerRegistration : public ::testing::TestWithParam<HostCase> {};

// For each index, this checks the id against registrationOrder, that the id is registered once,
// and the title, units, steps, default, flags, initial value and list texts against the table row.
TEST_P(ControllerRegistration, RegistersTheTableByTheHostsRules)
{
    const HostCase& host = GetParam();
    BundleRig l;
    ASSERT_TRUE(l.open(host.name));
    IEditController* c = l.instance->controller();
    ASSERT_EQ(c->getParameterCount(), host.count);
    std::vector<char> state;
    ASSERT_TRUE(l.instance->getState(state));
    std::vector<float> stateValues;
    int32 stateCount = 0;
    // The state holds the value count as a 32-bit integer at byte 4, then one float per id from
    // byte 8. So the value of id k lies at byte 8 + 4k.
    std::memcpy(&stateCount, state.data() + 4, 4);
    for (int32 id = 0; id < stateCount; ++id) {
        float v = 0.f;
        std::memcpy(&v, state.data() + 8 + 4 * id, 4);
        stateValues.push_back(v);
    }

    r7qx::ParamId order[r7qx::kNumParams];
    // registrationOrder fills order and returns its length. That length must match the
    // controller's count: 160 for HostKind::Other, 192 for HostKind::Presonus.
    const int expected = r7qx::registrationOrder(host.kind, order, r7qx::kNumParams);
    ASSERT_EQ(expected, host.count);
    std::set<ParamID> seen;
    for (int32 i = 0; i < host.count; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(i, info), kResultTrue);
        const r7qx::ParamInfo& row = *r7qx::paramInfo(order[i]);
        SCOPED_TRACE(row.title);
        EXPECT_EQ(info.id, static_cast<ParamID>(order[i])) << "registration order";
        EXPECT_TRUE(seen.insert(info.id).second) << "registered once";
        EXPECT_EQ(toUtf8(info.title), r7qx::effectiveTitle(row, host.kind));
        EXPECT_EQ(toUtf8(info.units), row.units);
        EXPECT_EQ(toUtf8(info.shortTitle), "");
        EXPECT_EQ(info.unitId, kRootUnitId);
        EXPECT_EQ(info.stepCount, row.stepCount);
        EXPECT_NEAR(info.defaultNormalizedValue, row.defaultValue, 1e-12);
        // The ableton cases have kind Other, so the flags for Other are worked out first and then
        // fed, as the row's flags, through the HostKind::Ableton rule.
        uint32 flags = r7qx::effectiveFlags(row, host.kind);
        if (host.ableton) {
            r7qx::ParamInfo adapted = row;
            adapted.flags = flags;
            flags = r7qx::effectiveFlags(adapted, r7qx::HostKind::Ableton);
        }
        EXPECT_EQ(static_cast<uint32>(info.flags), flags);
        // A fresh instance shows what its engine has: the host hands the processor's state to the
        // controller right after creating the pair, and that changes no value.
        EXPECT_NEAR(c->getParamNormalized(info.id), row.initialValue, 1e-12) << "starts at its initial value";
        // Only ids that pass isAppliedStateId and lie inside the state's count are compared with
        // the stored float.
        if (r7qx::isAppliedStateId(static_cast<int>(info.id)) && stateValues.size() > info.id) {
            EXPECT_EQ(static_cast<float>(row.initialValue), stateValues[info.id]) << "the engine starts there too";
        }
        // List items as the host shows them.
        for (int32 k = 0; row.kind == r7qx::ParamKind::List && k < row.itemCount; ++k) {
            String128 text{};
            ASSERT_EQ(c->getParamStringByValue(info.id, r7qx::stepValue(row, k), text), kResultTrue);
            EXPECT_EQ(toUtf8(text), row.items[k]);
        }
    }
    // Ids 13 and 44 must be missing for every host case.
    EXPECT_EQ(seen.count(13), 0u);
    EXPECT_EQ(seen.count(44), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ControllerRegistration,
                         ::testing::Values(HostCase{"R7QX Test Host", r7qx::HostKind::Other, false, 160},
                                           HostCase{"", r7qx::HostKind::Other, false, 160},
                                           HostCase{"Studio One (PreSonus Software Ltd.)", r7qx::HostKind::Presonus,
                                                    false, 192},
                                           HostCase{"PRESONUS", r7qx::HostKind::Presonus, false, 192},
                                           HostCase{"Ableton Live 11", r7qx::HostKind::Other, true, 160},
                                           HostCase{"aBlEtOn", r7qx::HostKind::Other, true, 160}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             // The host's name in letters and digits, words joined by underscores.
                             std::string name;
                             // gap turns a run of other characters into one underscore, but only
                             // between words. For example, "R7QX Test Host" becomes
                             // R7QX_Test_Host, and an empty name becomes NoName, since test names
                             // must be nonempty letters, digits and underscores.
                             bool gap = false;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
                                     // gap is set only after some letter has been kept, so leading
                                     // separators are dropped. Trailing separators set gap with
                                     // nothing after them, so no underscore is added.
                                     gap = !name.empty();
                                     continue;
                                 }
                                 if (gap)
                                     name += '_';
                                 gap = false;
                                 name += *p;
                             }
                             return name.empty() ? std::string("NoName") : name;
                         });

// Ids 49 and 80 are found by scanning, because their index differs between host kinds. The id-80
// entry's flags must be exactly kCanAutomate.
TEST(Controller, PresonusTitlesAndAbletonsHiddenPatternTrigger)
{
    {
        BundleRig l;
        ASSERT_TRUE(l.open("PreSonus Studio One"));
        ParameterInfo first{}, last{};
        for (int32 i = 0; i < l.instance->controller()->getParameterCount(); ++i) {
            ParameterInfo info{};
            l.instance->controller()->getParameterInfo(i, info);
            if (info.id == 49)
                first = info;
            if (info.id == 80)
                last = info;
        }
        EXPECT_EQ(toUtf8(first.title), "step1");
        EXPECT_EQ(toUtf8(last.title), "step32");
        EXPECT_EQ(last.flags, ParameterInfo::kCanAutomate);
    }
    {
        BundleRig l;
        ASSERT_TRUE(l.open("Ableton Live"));
        for (int32 i = 0; i < l.instance->controller()->getParameterCount(); ++i) {
            ParameterInfo info{};
            l.instance->controller()->getParameterInfo(i, info);
            // Under the ableton host, id 14 must be both read-only and hidden, with no other flag.
            if (info.id == 14) {
                EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden);
            }
        }
    }
}

TEST(Controller, ValueRules)
{
    BundleRig l;
    ASSERT_TRUE(l.open("R7QX Test Host"));
    IEditController* c = l.instance->controller();
    struct Case {
        ParamID id;
        double value;
        ParamID readId;
        double expected;
    };
    // The cases run in order on one controller. Id 26 reads back 1.0 after 0.9 or 0.8333, and 2/3
    // after 0.5 or 0.0. Ids 99 and 100 read 0.0 whatever is written. Writing 190 also sets 192 to
    // 0.5 + v / 2: 0.0 gives 0.5, 0.5 gives 0.75, 1.0 gives 1.0. Id 3 clamps 1.5 to 1.0.
    const Case cases[] = {
        {26, 0.9, 26, 1.0},
        {26, 0.5, 26, 0.6666666666666666},
        {26, 0.8333333333333334, 26, 1.0},
        {26, 0.0, 26, 0.6666666666666666},
        {99, 1.0, 99, 0.0},
        {100, 0.7, 100, 0.0},
        {190, 1.0, 190, 1.0},
        {190, 1.0, 192, 1.0},
        {190, 0.0, 192, 0.5},
        {190, 0.5, 192, 0.75},
        {3, 1.5, 3, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.id << " <- " << k.value);
        EXPECT_EQ(c->setParamNormalized(k.id, k.value), kResultTrue);
        EXPECT_DOUBLE_EQ(c->getParamNormalized(k.readId), k.expected);
    }
    // Writing an id outside this host's registration returns kResultFalse. Id 48 is accepted only
    // under HostKind::Presonus.
    EXPECT_EQ(c->setParamNormalized(13, 0.5), kResultFalse) << "not registered";
    EXPECT_EQ(c->setParamNormalized(48, 0.5), kResultFalse) << "PreSonus hosts only";

    // Values that are not numbers are refused and change nothing.
    const double before = c->getParamNormalized(3);
    // NaN and both infinities return kResultFalse, and the value read back stays exactly what it
    // was before.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(c->setParamNormalized(3, bad), kResultFalse);
        EXPECT_EQ(c->getParamNormalized(3), before);
    }
}

TEST(Controller, ListTextExistsForEveryValue)
{
    BundleRig l;
    ASSERT_TRUE(l.open("R7QX Test Host"));
    IEditController* c = l.instance->controller();
    // Out-of-range, negative, non-finite and huge values must still give list id 23 a nonempty
    // text, and must not make id 0 fail.
    for (double v : {-1.0, 0.0, 0.4999, 1.0, 7.5, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -1e300}) {
        String128 text{};
        EXPECT_EQ(c->getParamStringByValue(23, v, text), kResultTrue) << v; // "Disto Select"
        EXPECT_GT(toUtf8(text).size(), 0u) << v;
        EXPECT_EQ(c->getParamStringByValue(0, v, text), kResultTrue) << v;
    }
    String128 text{};
    // 1.0 and 2/3 are the step values that ValueRules reads back for id 26.
    c->getParamStringByValue(26, 1.0, text);
    EXPECT_EQ(toUtf8(text), "Arp");
    c->getParamStringByValue(26, 2.0 / 3.0, text);
    EXPECT_EQ(toUtf8(text), "MIDI In");
}

// Pitch bend maps to id 33 even while id 40 is off. CC 21 stays unmapped until id 40 is set.
TEST(Controller, MidiMappingFollowsMidiAssignAndPitchBendAlways)
{
    BundleRig l;
    ASSERT_TRUE(l.open("R7QX Test Host"));
    IEditController* c = l.instance->controller();
    FUnknownPtr<IMidiMapping> mapping(c);
    ASSERT_TRUE(mapping);
    ParamID id = 9999;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, kPitchBend, id), kResultTrue);
    EXPECT_EQ(id, 33u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 21, id), kResultFalse) << "MIDI Assign off";

    // The handler's log is cleared first, so exactly one RestartComponent call, flagged
    // kMidiCCAssignmentChanged, is counted from the write to id 40.
    l.instance->componentHandler().clear();
    ASSERT_EQ(c->setParamNormalized(40, 1.0), kResultTrue);
    const auto restarts =
        l.instance->componentHandler().callsOf(r7qx::host::RecordingComponentHandler::Kind::RestartComponent);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].flags, kMidiCCAssignmentChanged);

    struct Case {
        int32 bus;
        int16 channel;
        CtrlNumber cc;
        tresult result;
        ParamID id;
    };
    // Channels 0, 5 and 15 map alike, so the channel does not choose the id. Bus 1 and CCs 74 and
    // 1 get kResultFalse.
    const Case cases[] = {
        {0, 0, 7, kResultTrue, 0},   {0, 5, 21, kResultTrue, 3},   {0, 15, 28, kResultTrue, 1},
        {0, 0, 29, kResultTrue, 22}, {0, 0, 102, kResultTrue, 15}, {0, 0, 108, kResultTrue, 16},
        {0, 0, 74, kResultFalse, 0}, {1, 0, 21, kResultFalse, 0},  {0, 0, kPitchBend, kResultTrue, 33},
        {0, 0, 1, kResultFalse, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "bus " << k.bus << " cc " << k.cc);
        ParamID got = 9999;
        EXPECT_EQ(mapping->getMidiControllerAssignment(k.bus, k.channel, k.cc, got), k.result);
        if (k.result == kResultTrue) {
            EXPECT_EQ(got, k.id);
        }
    }
    FUnknownPtr<IMidiLearn> learn(c);
    ASSERT_TRUE(learn);
    // Live CC input is refused, so a host cannot learn an assignment.
    EXPECT_EQ(learn->onLiveMIDIControllerInput(0, 0, 21), kResultFalse);
}

TEST(Controller, InterfacesAndView)
{
    BundleRig l;
    ASSERT_TRUE(l.open("R7QX Test Host"));
    IEditController* c = l.instance->controller();
    FUnknownPtr<IUnitInfo> units(c);
    // IUnitInfo must not be exposed, so hosts keep every parameter in the root unit.
    EXPECT_FALSE(units) << "no unit structure for the host";
    FUnknownPtr<IEditController2> ec2(c);
    EXPECT_TRUE(ec2);
    FUnknownPtr<IConnectionPoint> cp(c);
    EXPECT_TRUE(cp);
    // owned() takes over the reference createView returns, so the IPtr releases the view.
    IPtr<IPlugView> view = owned(c->createView("editor"));
    ASSERT_TRUE(view);
    ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(size.getWidth(), 1120);
    EXPECT_EQ(size.getHeight(), 752);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultFalse);
    // View names are matched case-sensitively, and a mismatch returns nullptr.
    EXPECT_EQ(c->createView("Editor"), nullptr);
    // Initialize a second time with the same context must return kResultFalse. The count stays 160
    // for this host of kind Other.
    EXPECT_EQ(c->initialize(l.context), kResultFalse) << "a second initialize";
    EXPECT_EQ(c->getParameterCount(), 160);
}

// A host whose name fills all 128 units without a terminator.
class UnterminatedHost : public IHostApplication {
public:
    // Alternating 'P' and 'p' fill all 128 units with no terminator, to test how the controller
    // reads a name that runs to the buffer's end.
    tresult PLUGIN_API getName(String128 name) override
    {
        for (int i = 0; i < 128; ++i)
            name[i] = static_cast<TChar>(i % 2 ? 'p' : 'P');
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, FUnknown::iid, IHostApplication)
        QUERY_INTERFACE(iid, obj, IHostApplication::iid, IHostApplication)
        *obj = nullptr;
        return kNoInterface;
    }
    // The object lives on the test's stack, so reference counting is a no-op that always reports
    // 1.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

TEST(Controller, HostNameIsTerminatedAndMatchedInAnyCase)
{
    UnterminatedHost host;
    IPtr<ZundelController> c = owned(new ZundelController);
    ASSERT_EQ(c->initialize(&host), kResultOk);
    // 127 units are kept out of 128, leaving room for the terminator the controller adds.
    EXPECT_EQ(c->getHostName().size(), 127u);
    c->terminate();

    // Only the haystack's case is ignored; the needle is given in lower case. An empty needle
    // always matches. "Pre Sonus" fails because the space breaks the substring.
    EXPECT_TRUE(ZundelController::containsLowerCase("Studio One PRESONUS", "presonus"));
    EXPECT_TRUE(ZundelController::containsLowerCase("anything", ""));
    EXPECT_FALSE(ZundelController::containsLowerCase("Pre Sonus", "presonus"));
    EXPECT_TRUE(ZundelController::isAbleton("ABLETON Live"));
    EXPECT_FALSE(ZundelController::isAbleton(""));
}

TEST(Controller, ReceiveTextWritesOneLine)
{
    IPtr<ZundelController> c = owned(new ZundelController);
    ::testing::internal::CaptureStderr();
    // A null text still returns kResultOk but prints nothing, so the captured output holds the
    // single "hello" line.
    EXPECT_EQ(c->receiveText("hello"), kResultOk);
    EXPECT_EQ(c->receiveText(nullptr), kResultOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ZundelController] received: hello\n");
}

} // namespace

namespace {

TEST(Controller, RunTimeTypeNamesItsOwnClassAndTheSdkBases)
{
    IPtr<ZundelController> c = owned(new ZundelController);
    // isA answers the class's own name only. isTypeOf with true also walks the base classes, and
    // with false it does not.
    EXPECT_STREQ(c->isA(), "ZundelController");
    EXPECT_TRUE(c->isA("ZundelController"));
    EXPECT_FALSE(c->isA("EditController")) << "isA asks no base class";
    for (const char* base : {"EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(c->isTypeOf(base, true)) << base;
    EXPECT_FALSE(c->isTypeOf("EditController", false));
    EXPECT_FALSE(c->isTypeOf("Zundel", true));
}

} // namespace
