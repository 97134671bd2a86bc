// The factory and the AAX description, in-process and through the built bundle.
#include "host/PluginModule.h"
#include "platform/vst3/AaxDescription.h"
#include "plugin/PluginIds.h"
#include "tests/support/BundleRig.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

// This is the VST3 factory entry point of the plugin code linked into this test binary, and it is
// used for the in-process checks.
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The text is narrowed by keeping the low byte of each UTF-16 unit, so it is only faithful for
// ASCII. Reading stops at the terminator, and a null pointer gives an empty string.
std::string toAscii(const char16* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// ExpectedClass is one row per factory index: index 0 must describe the processor and index 1 the
// controller.
struct ExpectedClass {
    const FUID* cid;
    const char* category;
    const char* name;
    uint32 classFlags;
    const char* subCategories;
};

const ExpectedClass kExpectedClasses[] = {
    {&kProcessorUID, "Audio Module Class", "R7QX", 1, "Instrument|Synth"},
    {&kControllerUID, "Component Controller Class", "R7QXController", 0, ""},
};

// The checks a host makes of the factory, on any factory (in-process or from the bundle).
void expectR7qxFactory(IPluginFactory* factory)
{
    // A failed ASSERT here only returns from this helper; the calling test still goes on.
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tarnwell");
    EXPECT_NE(std::string(info.url), "");
    EXPECT_NE(std::string(info.email).find('@'), std::string::npos);
    // The flags must be exactly kUnicode, with no other factory flag set.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ(factory->countClasses(), 2);
    // FUnknownPtr queries the factory for the newer interfaces; the per-class loop below needs
    // both of them.
    FUnknownPtr<IPluginFactory2> factory2(factory);
    FUnknownPtr<IPluginFactory3> factory3(factory);
    ASSERT_TRUE(factory2);
    ASSERT_TRUE(factory3);

    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& expected = kExpectedClasses[i];
        PClassInfo2 ci;
        ASSERT_EQ(factory2->getClassInfo2(i, &ci), kResultOk);
        EXPECT_EQ(FUID::fromTUID(ci.cid), *expected.cid);
        EXPECT_EQ(ci.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(ci.category, expected.category);
        EXPECT_STREQ(ci.name, expected.name);
        EXPECT_EQ(ci.classFlags, expected.classFlags);
        EXPECT_STREQ(ci.subCategories, expected.subCategories);
        // Each class reports an empty vendor, so the vendor name comes only from the factory info
        // checked above.
        EXPECT_STREQ(ci.vendor, "");
        EXPECT_STREQ(ci.version, "1.3.1.8");
        EXPECT_STREQ(ci.sdkVersion, "VST 3.7.3");

        // The Unicode description must agree field by field with the ASCII one, and its wide
        // strings are compared through toAscii.
        PClassInfoW wi;
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &wi), kResultOk);
        EXPECT_EQ(FUID::fromTUID(wi.cid), *expected.cid);
        EXPECT_EQ(toAscii(wi.name), expected.name);
        EXPECT_EQ(toAscii(wi.version), "1.3.1.8");
        EXPECT_EQ(toAscii(wi.sdkVersion), "VST 3.7.3");
        EXPECT_STREQ(wi.subCategories, expected.subCategories);

        PClassInfo basic;
        ASSERT_EQ(factory->getClassInfo(i, &basic), kResultOk);
        EXPECT_STREQ(basic.name, expected.name);
    }

    // Index 2 is one past the last class and -1 is negative; both are refused, as is a null info
    // pointer.
    PClassInfo2 outOfRange;
    EXPECT_NE(factory2->getClassInfo2(2, &outOfRange), kResultOk);
    EXPECT_NE(factory2->getClassInfo2(-1, &outOfRange), kResultOk);
    EXPECT_NE(factory->getFactoryInfo(nullptr), kResultOk);
}

// The controller's id is the processor's id with only its last 32-bit word one higher, and the
// processor's four words are fixed.
TEST(ClassIds, ControllerIdIsProcessorIdPlusOneInLastWord)
{
    uint32 p[4], c[4];
    kProcessorUID.to4Int(p[0], p[1], p[2], p[3]);
    kControllerUID.to4Int(c[0], c[1], c[2], c[3]);
    EXPECT_EQ(p[0], c[0]);
    EXPECT_EQ(p[1], c[1]);
    EXPECT_EQ(p[2], c[2]);
    EXPECT_EQ(p[3] + 1, c[3]);
    // These exact values are stored in host projects and presets.
    EXPECT_EQ(p[0], 0x016E829Fu);
    EXPECT_EQ(p[1], 0x1CB32CE8u);
    EXPECT_EQ(p[2], 0x7F4D0B67u);
    EXPECT_EQ(p[3], 0x76E4BE95u);
}

TEST(Factory, InProcessFactoryIsSharedAndDescribesBothClasses)
{
    // Two calls return the same object, and each call adds a reference the test must release.
    IPluginFactory* first = GetPluginFactory();
    IPluginFactory* second = GetPluginFactory();
    EXPECT_EQ(first, second);
    expectR7qxFactory(first);
    second->release();
    first->release(); // last reference: a new factory is made on the next call
    IPluginFactory* third = GetPluginFactory();
    expectR7qxFactory(third);
    third->release();
}

TEST(Factory, CreatesInstancesByClassAndRefusesUnknownIdsAndInterfaces)
{
    IPluginFactory* factory = GetPluginFactory();
    TUID pid, cid, unknown = {1, 2, 3};
    kProcessorUID.toTUID(pid);
    kControllerUID.toTUID(cid);

    // The output pointer starts non-null so the test can see that a refused request clears it.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(unknown, IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    obj = reinterpret_cast<void*>(1);
    // A known class asked for an interface it does not implement is refused, and no object is
    // handed out.
    EXPECT_NE(factory->createInstance(pid, IEditController::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);

    IAudioProcessor* processor = nullptr;
    ASSERT_EQ(factory->createInstance(pid, IAudioProcessor::iid, reinterpret_cast<void**>(&processor)), kResultOk);
    ASSERT_NE(processor, nullptr);
    // A count of 0 after one release means the factory kept no reference of its own to the new
    // instance.
    EXPECT_EQ(processor->release(), 0u);

    IEditController* controller = nullptr;
    ASSERT_EQ(factory->createInstance(cid, IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->release(), 0u);
    factory->release();
}

// The same host checks run on the factory exported by the bundle loaded from disk, not on the code
// linked in.
TEST(Factory, BuiltBundleExportsTheSameFactory)
{
    r7qx::test::BundleRig bundle;
    ASSERT_TRUE(bundle.load());
    expectR7qxFactory(bundle.module->factory());
}

// Entry calls are counted, so two entries need two exits, and a third exit must fail.
TEST(ModuleEntry, EntryAndExitAreCounted)
{
    std::string error;
    const std::string binary = r7qx::host::PluginModule::resolveBinary(R7QX_BUNDLE_PATH, error);
    ASSERT_FALSE(binary.empty()) << error;
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency in the binary fails
    // here rather than later.
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    ASSERT_TRUE(entry && exitFn);
    EXPECT_TRUE(entry(handle));
    EXPECT_TRUE(entry(handle));
    EXPECT_TRUE(exitFn());
    EXPECT_TRUE(exitFn());
    EXPECT_FALSE(exitFn()) << "an unbalanced ModuleExit must fail";
    // Only the three entry points are visible.
    EXPECT_EQ(dlsym(handle, "gPluginFactory"), nullptr);
    EXPECT_EQ(dlsym(handle, "AAXWrapper_GetDescription"), nullptr);
    dlclose(handle);
}

// Each call returns the same description, which names the processor's class id and lists exactly
// two variants, mono and stereo.
TEST(AaxDescription, DescribesMonoAndStereoInstrumentForTheProcessor)
{
    AAX_Effect_Desc* desc = AAXWrapper_GetDescription();
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(AAXWrapper_GetDescription(), desc);

    TUID pid;
    kProcessorUID.toTUID(pid);
    EXPECT_EQ(memcmp(desc->mVST3PluginID, pid, sizeof(TUID)), 0);
    EXPECT_STREQ(desc->mManufacturer, "Tarnwell");
    EXPECT_STREQ(desc->mProduct, "R7QX");
    EXPECT_EQ(desc->mManufacturerID, 0x5452574Cu); // 'TRWL'
    EXPECT_EQ(desc->mProductID, 0x52375158u);      // 'R7QX'
    EXPECT_STREQ(desc->mCategory, "Instrument|Synth");
    EXPECT_EQ(desc->mVersion, 1u);
    EXPECT_EQ(desc->mPageFile, nullptr);

    struct Variant {
        const char* suffix;
        uint32 native;
        uint32 audioSuite;
        int32 outputs;
    };
    const Variant expected[] = {
        {".mono", aaxFourCC('R', '1', 'N', '1'), aaxFourCC('R', '1', 'A', '1'), 1},
        {".stereo", aaxFourCC('R', '2', 'N', '1'), aaxFourCC('R', '2', 'A', '1'), 2},
    };
    int count = 0;
    // The variant list ends at an entry with a null effect id; the count check stops the walk at
    // two entries, so a missing terminator fails instead of indexing past the expected table.
    for (const AAX_Plugin_Desc* v = desc->mPluginDesc; v->mEffectID; ++v, ++count) {
        ASSERT_LT(count, 2);
        SCOPED_TRACE(v->mEffectID);
        const std::string id = v->mEffectID;
        const std::string suffix = expected[count].suffix;
        // The id must be longer than its suffix, so substr is in range and the id is more than the
        // bare suffix.
        ASSERT_GT(id.size(), suffix.size());
        EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
        EXPECT_STREQ(v->mName, "R7QX");
        EXPECT_EQ(v->mPlugInIDNative, expected[count].native);
        EXPECT_EQ(v->mPlugInIDAudioSuite, expected[count].audioSuite);
        EXPECT_EQ(v->mInputChannels, 0);
        EXPECT_EQ(v->mOutputChannels, expected[count].outputs);
        EXPECT_EQ(v->mSideChainInputChannels, 0);
        EXPECT_EQ(v->mAuxOutputChannels, nullptr);
        EXPECT_EQ(v->mMeters, nullptr);
        EXPECT_EQ(v->mLatency, 0);
        EXPECT_FALSE(v->mWantsSideChain);

        // Each variant has one MIDI port followed by a terminating entry with a null name and a
        // zero mask.
        ASSERT_NE(v->mMIDIports, nullptr);
        EXPECT_STREQ(v->mMIDIports[0].mName, "R7QX MIDI In");
        EXPECT_EQ(v->mMIDIports[0].mMask, 0xFFFFu);
        EXPECT_EQ(v->mMIDIports[1].mName, nullptr);
        EXPECT_EQ(v->mMIDIports[1].mMask, 0u);
    }
    EXPECT_EQ(count, 2);
    // The two variants must carry distinct effect ids as well as distinct suffixes.
    EXPECT_STRNE(desc->mPluginDesc[0].mEffectID, desc->mPluginDesc[1].mEffectID);
}

} // namespace
