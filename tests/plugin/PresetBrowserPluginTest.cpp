// The preset browser against the real controller and processor: a saved preset loads back to
// the same state, sound lists go through the host as edits, the preset name reaches the
// processor, and the host's own preset loader refuses files with chunks outside the file.
#include "tests/plugin/MessageRig.h"

#include "editor/PresetBrowser.h"
#include "editor/PresetFiles.h"
#include "params/ParamTable.h"
#include "editor/EditorPresetTarget.h"
#include "plugin/PluginIds.h"
#include "formats/ByteCursor.h"
#include "formats/VstPresetFile.h"
#include "tests/support/BundleRig.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

// Gives each test a fresh folder made by mkdtemp. TearDown unlinks the folder's entries, skipping
// "." and "..", then removes the folder, which rmdir allows only once it is empty.
class PresetFolderRig : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a literal.
        char pattern[] = "/tmp/r7qx-presets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    ::unlink((dir + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Binary mode writes the bytes unchanged, and an existing file of that name is truncated.
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// Preset headers carry the class id as text, so it must equal the processor UID's 32-character
// string. The buffer has room for that plus the NUL.
TEST(PresetClassId, HeaderTextIsTheProcessorsClassId)
{
    char8 text[33]{};
    kProcessorUID.toString(text);
    EXPECT_STREQ(text, kProcessorClassIdText);
}

TEST_F(PresetFolderRig, SavedPresetLoadsBackToTheSameState)
{
    MessageRig rig;
    EditorPresetTarget target(*rig.controller->editorController());
    rig.processor->mainEngine().setParameter(pid::CutOff, 0, 0.123);
    rig.processor->mainEngine().currentPattern()->setNote(7, 3);

    PresetBrowser browser(target, target.session());
    browser.setFolders("", dir);
    // Saving by typed name writes "<name>.vstpreset" into the user folder given to setFolders. The
    // checks below show it also updates the controller's name, path and save folder.
    ASSERT_TRUE(browser.saveTyped("Deep Acid"));
    EXPECT_EQ(rig.controller->displayedPresetName(), "Deep Acid");
    EXPECT_EQ(rig.controller->currentPresetPath(), dir + "/Deep Acid.vstpreset");
    EXPECT_EQ(rig.controller->lastSaveFolder(), dir);
    EXPECT_EQ(rig.processor->mainEngine().editState().presetName, "Deep Acid")
        << "\"setskinname\" reached the processor";
    // The state as it stands after saving: the file's sound and patterns under the new name.
    const std::vector<uint8_t> saved = rig.processor->mainEngine().writeState();

    // Cutoff, a step note and the preset name are all changed, so the load must restore each of
    // them for the state to compare equal.
    rig.processor->mainEngine().setParameter(pid::CutOff, 0, 0.9);
    rig.processor->mainEngine().currentPattern()->setNote(30, 3);
    parts(rig.processor->mainEngine()).editState().presetName = "Other";
    ASSERT_TRUE(browser.loadPreset(dir + "/Deep Acid.vstpreset"));
    rig.process(256); // the audio thread picks up the restored engine
    EXPECT_EQ(rig.processor->mainEngine().writeState(), saved);

    // A new editor session starts from what the controller kept.
    browser.rescanAtOpen();
    // The index goes to the session the reopened browser is built from. The folder holds only
    // "Deep Acid.vstpreset", so that index is 0.
    target.storeIndex(browser.presetIndex());
    PresetBrowser reopened(target, target.session());
    reopened.setFolders("", dir);
    reopened.rescanAtOpen();
    EXPECT_EQ(reopened.presetIndex(), 0);
    EXPECT_EQ(reopened.presetName(), "Deep Acid");
    EXPECT_EQ(reopened.defaultSaveFolder(), dir);
}

TEST_F(PresetFolderRig, SoundListPresetGoesThroughTheHostAsEdits)
{
    MessageRig rig;
    EditorPresetTarget target(*rig.controller->editorController());
    std::vector<uint8_t> list;
    // The sound list is an 8-byte tag, a 32-bit entry count, then a 32-bit parameter id and a
    // 64-bit value for each entry: here Resonance 0.75 and Volume 0.25.
    list.insert(list.end(), "Q44MSND1", "Q44MSND1" + 8);
    r7qx::putU32(list, 2);
    r7qx::putU32(list, pid::Resonance);
    r7qx::putF64(list, 0.75);
    r7qx::putU32(list, pid::Volume);
    r7qx::putF64(list, 0.25);
    write("sound.vstpreset", VstPresetFile::build(kProcessorClassIdText, list.data(), list.size()));

    PresetBrowser browser(target, target.session());
    ASSERT_TRUE(browser.loadPreset(dir + "/sound.vstpreset"));
    const auto edits = rig.handler->callsOf(host::RecordingComponentHandler::Kind::PerformEdit);
    ASSERT_EQ(edits.size(), 2u);
    // Volume comes first although it was written second, because edits are sent in ascending id
    // order.
    EXPECT_EQ(edits[0].id, static_cast<ParamID>(pid::Volume)) << "ascending ids";
    EXPECT_EQ(edits[1].id, static_cast<ParamID>(pid::Resonance));
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(pid::Resonance), 0.75);

    // Without a host to take the edits the load reports failure.
    rig.controller->setComponentHandler(nullptr);
    EXPECT_FALSE(browser.loadPreset(dir + "/sound.vstpreset"));
    EXPECT_EQ(browser.status(), "Preset unavailable");
}

TEST_F(PresetFolderRig, HostLoaderRefusesChunksOutsideTheFile)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    std::vector<char> before;
    ASSERT_TRUE(bundle.instance->getState(before));

    const std::vector<uint8_t> state(before.begin(), before.end());
    std::vector<uint8_t> file = encodeBankPreset(state);
    ASSERT_FALSE(file.empty());
    write("good.vstpreset", file);
    // In the VST3 preset layout the chunk list ends with an entry's 8-byte offset and 8-byte size,
    // so file.size() - 16 is the last entry's offset. Setting it to the file size makes that chunk
    // start past the end.
    const size_t entryOffset = file.size() - 16;
    const int64_t past = static_cast<int64_t>(file.size());
    std::memcpy(file.data() + entryOffset, &past, 8);
    write("bad.vstpreset", file);
    std::string error;
    EXPECT_FALSE(bundle.instance->loadStateFile(dir + "/bad.vstpreset", error));
    EXPECT_NE(error.find("not a valid"), std::string::npos) << error;
    // The good copy is identical except for that offset and still loads, so the refusal comes from
    // the offset alone.
    EXPECT_TRUE(bundle.instance->loadStateFile(dir + "/good.vstpreset", error)) << error;
}

} // namespace
} // namespace r7qx::test
