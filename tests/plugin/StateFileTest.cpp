// Loading state files through the host: .vstpreset files are checked for the processor's class id.
#include "plugin/PluginIds.h"
#include "tests/support/BundleRig.h"
#include "tests/support/HangGuard.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
#include <unistd.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace r7qx::host;

namespace {

// Each test opens the bundle and gets a temp file path that includes the process id, so concurrent
// runs do not share it. TearDown deletes the file.
class StateFile : public ::testing::Test, protected r7qx::test::BundleRig {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open());
        path = ::testing::TempDir() + "r7qx-state-" + std::to_string(getpid()) + ".bin";
    }
    void TearDown() override { std::remove(path.c_str()); }

    void writePreset(const FUID& classId)
    {
        // The component payload is the six bytes of "state" including its terminating NUL. The
        // stream is rewound so savePreset copies it from the start.
        IPtr<MemoryStream> component = owned(new MemoryStream);
        int32 written = 0;
        char payload[] = "state";
        component->write(payload, sizeof(payload), &written);
        component->seek(0, IBStream::kIBSeekSet, nullptr);
        IPtr<MemoryStream> file = owned(new MemoryStream);
        // savePreset writes a .vstpreset stamped with classId into file, and those bytes are then
        // written to path.
        ASSERT_TRUE(PresetFile::savePreset(file, classId, component));
        std::ofstream out(path, std::ios::binary);
        out.write(file->getData(), static_cast<std::streamsize>(file->getSize()));
    }

    std::string path;
};

TEST_F(StateFile, PresetOfAnotherPluginIsRefused)
{
    // The class id 1, 2, 3, 4 matches no class here, so the load fails with an error naming
    // another plug-in.
    writePreset(FUID(1, 2, 3, 4));
    std::string error;
    EXPECT_FALSE(instance->loadStateFile(path, error));
    EXPECT_NE(error.find("another plug-in"), std::string::npos) << error;
}

TEST_F(StateFile, PresetForTheProcessorReachesItsSetState)
{
    writePreset(kProcessorUID);
    std::string error;
    // The processor shell keeps the SDK's setState (not implemented): the host reports the refusal.
    EXPECT_FALSE(instance->loadStateFile(path, error));
    EXPECT_NE(error.find("refused the component state"), std::string::npos) << error;
}

TEST_F(StateFile, TruncatedPresetAndEmptyFileAreRefused)
{
    {
        std::ofstream out(path, std::ios::binary);
        // Five bytes that begin a preset header but are too short to be a valid preset.
        out << "VST3\x01";
    }
    std::string error;
    EXPECT_FALSE(instance->loadStateFile(path, error));
    EXPECT_NE(error.find("not a valid .vstpreset"), std::string::npos) << error;
    {
        // Opening with trunc empties the file, which the load reports with its own error.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    EXPECT_FALSE(instance->loadStateFile(path, error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
}

TEST_F(StateFile, ChunkListOffsetBeyondTheFileIsRefused)
{
    // 52 bytes whose header puts the chunk list at 0x7fffffffffff.
    std::string error;
    EXPECT_FALSE(instance->loadStateFile(R7QX_TEST_DATA_DIR "/lying-chunk-list-offset.vstpreset", error));
    EXPECT_NE(error.find("not a valid .vstpreset"), std::string::npos) << error;

    // Every offset from just past the end down to inside the header.
    std::ifstream in(R7QX_TEST_DATA_DIR "/lying-chunk-list-offset.vstpreset", std::ios::binary);
    // Reads the whole 52-byte test file so that its offset field can be rewritten for each case.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 52u);
    for (uint64 offset : {uint64(1) << 63, uint64(0xffffffff), uint64(53), uint64(45), uint64(8), uint64(0)}) {
        SCOPED_TRACE(offset);
        // The 64-bit offset at bytes 40 to 47 is written low byte first, so 53 gives 0x35 at byte
        // 40 and zeros after it. The list reaches from far past the end, through 53 (one past the
        // 52 bytes) and 45, down into the header at 8 and 0.
        for (int i = 0; i < 8; ++i)
            bytes[40 + static_cast<size_t>(i)] = static_cast<char>(offset >> (8 * i));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        EXPECT_FALSE(instance->loadStateFile(path, error));
        EXPECT_NE(error.find("not a valid .vstpreset"), std::string::npos) << error;
    }
}

TEST_F(StateFile, FifoDeviceAndFolderAreRefusedAtOnce)
{
    r7qx::test::UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    for (const auto& k : paths.cases()) {
        SCOPED_TRACE(k.name);
        std::string error;
        bool loaded = true;
        // The load must return within ten seconds, so a read that blocks on the fifo fails the
        // test instead of hanging it. The fifo path is also handed to returnsWithin.
        ASSERT_TRUE(r7qx::test::returnsWithin(std::chrono::seconds(10),
                                              [&] { loaded = instance->loadStateFile(k.path, error); }, {paths.fifo}));
        EXPECT_FALSE(loaded);
        // Each non-regular path is refused with the same message.
        EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    }
}

} // namespace
