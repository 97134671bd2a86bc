// Messages that name a file: a FIFO, a device or a folder is refused at once and changes nothing,
// a long WAV file costs one table's worth of reading, and nothing is printed.
#include "tests/engine/WavTestFiles.h"
#include "tests/plugin/MessageRig.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/HangGuard.h"

#include "engine/SynthEngine.h"
#include "engine/WavetableStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

// This is how long one send may take before returnsWithin reports it as stuck.
constexpr std::chrono::seconds kLimit(10);

// There is no terminator after the path. For example, "/a" gives six bytes: four 0xff bytes, then
// '/' and 'a'.
std::vector<uint8_t> indexThenPath(const std::string& path)
{
    std::vector<uint8_t> payload(4 + path.size(), 0xff); // index -1: the current pattern
    std::memcpy(payload.data() + 4, path.data(), path.size());
    return payload;
}

std::u16string utf16(const std::string& text)
{
    return std::u16string(text.begin(), text.end()); // the test paths are ASCII
}

// Every message that reads a file by the path it carries.
struct ReadCommand {
    const char* name;
    std::function<tresult(MessageRig&, const std::string&)> send;
};

// Two commands carry the path as a UTF-16 string attribute delivered through the processor's
// notify, and three carry it as a binary payload. Only the 303 and zpkq imports put the index word
// before the path.
std::vector<ReadCommand> readCommands()
{
    auto stringMessage = [](const char* id, const char* key) {
        return [id, key](MessageRig& rig, const std::string& path) {
            auto m = rig.message(id);
            const std::u16string text = utf16(path);
            m->getAttributes()->setString(key, reinterpret_cast<const TChar*>(text.c_str()));
            return rig.processor->notify(m);
        };
    };
    auto binaryPath = [](const char* key, bool withIndex) {
        return [key, withIndex](MessageRig& rig, const std::string& path) {
            const std::vector<uint8_t> payload =
                withIndex ? indexThenPath(path) : std::vector<uint8_t>(path.begin(), path.end());
            return rig.sendBinary(key, payload.data(), static_cast<uint32>(payload.size()));
        };
    };
    return {{"ImportBank", stringMessage("ImportBank", "ImportBank")},
            {"importnksf", stringMessage("StringMessage", "importnksf")},
            {"ImportWavtable", binaryPath("ImportWavtable", false)},
            {"import303file", binaryPath("import303file", true)},
            {"importzpkqfile", binaryPath("importzpkqfile", true)}};
}

// Every read command is tried on every unreadable target. Each one must come back inside the limit
// with kResultFalse, and afterwards the engine's saved state must match the state from before,
// byte for byte.
TEST(FileMessages, FifoDeviceAndFolderAreRefusedAtOnceAndChangeNothing)
{
    MessageRig rig;
    UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    const std::vector<uint8_t> before = rig.processor->mainEngine().writeState();
    for (const ReadCommand& command : readCommands()) {
        for (const auto& target : paths.cases()) {
            SCOPED_TRACE(std::string(command.name) + " on a " + target.name);
            // The result starts as kResultOk, so a send that never assigns it fails the check
            // below.
            tresult result = kResultOk;
            ASSERT_TRUE(returnsWithin(kLimit, [&] { result = command.send(rig, target.path); }, {paths.fifo}));
            EXPECT_EQ(result, kResultFalse);
        }
    }
    EXPECT_EQ(rig.processor->mainEngine().writeState(), before);
}

TEST(FileMessages, ExportsNeverReplaceAFifoOrAFolder)
{
    MessageRig rig;
    UnreadablePaths paths;
    ASSERT_TRUE(paths.ok);
    for (const char* extension : {"zpkq", "303", "mid", "pat", "phptr", "b303"}) {
        const std::string fifo = paths.root + "/pipe." + extension;
        const std::string folder = paths.root + "/folder." + extension;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (const std::string& target : {fifo, folder}) {
            SCOPED_TRACE(target);
            // The payload holds the index word and the path, a zero, the extension, another zero
            // and the flag byte. For "zpkq" that is 4 + path + 1 + 4 + 1 + 1 bytes.
            std::vector<uint8_t> payload = indexThenPath(target);
            payload.push_back(0);
            payload.insert(payload.end(), extension, extension + std::strlen(extension));
            payload.push_back(0);
            payload.push_back(0); // flag
            tresult result = kResultOk;
            ASSERT_TRUE(returnsWithin(
                kLimit,
                [&] { result = rig.sendBinary("PatternExport", payload.data(), static_cast<uint32>(payload.size())); },
                {fifo}));
            EXPECT_EQ(result, kResultFalse);
        }
        // After both refused exports, the FIFO is still a FIFO and the folder is still a folder.
        struct stat st {};
        EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << fifo;
        EXPECT_TRUE(::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << folder;
    }
    // Nothing is left beside them.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(paths.root)) {
        // No name containing ".writing-" may remain in the folder.
        EXPECT_EQ(entry.path().filename().string().find(".writing-"), std::string::npos) << entry.path();
        ++entries;
    }
    // Twelve entries are made here, a FIFO and a folder for each of the six extensions, and the
    // root already holds two more.
    EXPECT_EQ(entries, 2 + 12);
}

// Bytes this process has read through system calls so far.
uint64_t bytesReadByProcess()
{
    // The rchar line of /proc/self/io counts bytes this process asked to read through system
    // calls. If the file or that line cannot be read, the result is 0, which the test treats as
    // unreadable.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST(FileMessages, LongWavFileIsReadOnlyAsFarAsOneTable)
{
    using namespace testwav;
    MessageRig rig;
    TempFolder dir;
    // 1 GiB of 16-bit stereo frames; only the first 1500 are more than a hole in the file.
    const std::string path = dir.writeLong("long.wav", 16, 2, 1500, 1u << 30);
    ASSERT_FALSE(path.empty());

    const uint64_t readBefore = bytesReadByProcess();
    ASSERT_GT(readBefore, 0u) << "/proc/self/io is not readable";
    ASSERT_EQ(rig.sendBinary("ImportWavtable", path.data(), static_cast<uint32>(path.size())), kResultOk);
    const uint64_t read = bytesReadByProcess() - readBefore;
    // One 1024-frame table of 16-bit stereo is 4096 bytes of samples, so 256 KiB leaves room for
    // headers and buffered reads while staying far below the 1 GiB file.
    EXPECT_LT(read, 256u * 1024u) << "bytes read for a 1024-frame table";

    // The tick lets the processor send the queued UpdateWaveform message.
    rig.tick();
    const SentMessage* update = rig.tap->last("UpdateWaveform");
    ASSERT_NE(update, nullptr);
    // The update holds one display byte per frame, compared against channel 0 of the expected
    // 16-bit samples.
    ASSERT_EQ(update->payload.size(), 1024u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(static_cast<int8_t>(update->payload[static_cast<size_t>(i)]),
                  wavetableDisplayByte(expectedSample(16, i, 0)))
            << i;
}

TEST(FileMessages, ImportsPrintNothing)
{
    using namespace testwav;
    MessageRig rig;
    TempFolder dir;
    Bytes chunks;
    // The LIST chunk comes before fmt, so the reader has to step past a chunk it does not use.
    chunk(chunks, "LIST", Bytes{'I', 'N', 'F', 'O'});
    chunk(chunks, "fmt ", fmtBody(1, 1, 16));
    putId(chunks, "data");
    put32(chunks, 100000); // more than the file holds: a warning, no error
    const Bytes body = dataBody(16, 1, 1024);
    chunks.insert(chunks.end(), body.begin(), body.end());
    const std::string cut = dir.write("cut.wav", riff(chunks));
    const std::string bad = dir.write("bad.wav", simpleWav(32, 1, 1024, 3));
    const std::string bank = dir.write("bank.bin", Bytes(64, 0x07));

    // The results are kept and checked only after capture ends, so a failing expectation cannot
    // print into the captured output.
    tresult results[3]{};
    CapturedOutput output;
    ASSERT_TRUE(output.ok());
    results[0] = rig.sendBinary("ImportWavtable", cut.data(), static_cast<uint32>(cut.size()));
    results[1] = rig.sendBinary("ImportWavtable", bad.data(), static_cast<uint32>(bad.size()));
    // The first read command is ImportBank, which sends the bank file's path as a string
    // attribute.
    results[2] = readCommands()[0].send(rig, bank);
    rig.tick();
    // The oversized data size in cut.wav must be accepted without error, while the 32-bit file and
    // the bank are refused, and none of the three may print anything.
    EXPECT_EQ(output.finish(), "");
    EXPECT_EQ(results[0], kResultOk);
    EXPECT_EQ(results[1], kResultFalse);
    EXPECT_EQ(results[2], kResultFalse);
}

} // namespace
} // namespace r7qx::test
