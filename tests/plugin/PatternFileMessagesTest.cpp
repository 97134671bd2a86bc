// The processor's file commands reach the engine's pattern files and exports:
// a pattern exported as ".zpkq" comes back into another slot, and every export
// extension writes its file.
#include "tests/plugin/MessageRig.h"

#include "engine/SynthEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace r7qx::test {
namespace {

using namespace Steinberg;

// Builds the "PatternExport" payload: the pattern index as 4 bytes in host byte order, then the
// path without extension and the extension, each followed by a NUL, then a single zero flag byte.
// Example: index -1, "/tmp/a" and "mid" give 4 + 7 + 4 + 1 = 16 bytes.
std::vector<uint8_t> exportPayload(int32_t index, const std::string& path, const std::string& extension)
{
    std::vector<uint8_t> p(4);
    std::memcpy(p.data(), &index, 4);
    p.insert(p.end(), path.begin(), path.end());
    p.push_back(0);
    p.insert(p.end(), extension.begin(), extension.end());
    p.push_back(0);
    p.push_back(0); // flag
    return p;
}

// True only when stat succeeds and the file has at least one byte, so an export that creates an
// empty file still fails.
bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(PatternFileMessages, ExportThenImportThroughTheProcessor)
{
    MessageRig rig;
    SynthEngine& engine = rig.processor->mainEngine();
    Pattern& current = *engine.currentPattern();
    current.setNote(41, 0);
    current.setAccent(1, 2);
    // The process id in the name keeps concurrent runs from sharing files.
    const std::string base = "/tmp/r7qx-pattern-msg-" + std::to_string(getpid());

    for (const char* ext : {"zpkq", "303", "mid", "pat", "phptr"}) {
        SCOPED_TRACE(ext);
        const auto payload = exportPayload(-1, base, ext);
        EXPECT_EQ(rig.sendBinary("PatternExport", payload.data(), static_cast<uint32>(payload.size())), kResultOk);
        EXPECT_TRUE(fileExists(base + "." + ext));
    }

    // Each import payload is the target slot as 4 bytes followed by the full path with its
    // extension. Unlike the export payload, it has no trailing NUL and no flag.
    for (const auto& [key, ext, slot] :
         {std::tuple{"importzpkqfile", "zpkq", 6}, std::tuple{"import303file", "303", 7}}) {
        SCOPED_TRACE(key);
        std::vector<uint8_t> payload(4);
        const int32_t index = slot;
        std::memcpy(payload.data(), &index, 4);
        const std::string path = base + "." + ext;
        payload.insert(payload.end(), path.begin(), path.end());
        EXPECT_EQ(rig.sendBinary(key, payload.data(), static_cast<uint32>(payload.size())), kResultOk);
        // The note 41 at step 0 and the accent at step 2 set above must have reached the slot
        // named in the payload.
        const Pattern& loaded = *engine.patterns().pattern(slot);
        EXPECT_EQ(loaded.step(0)->note, 41);
        EXPECT_EQ(loaded.step(2)->accent, 1);
    }
    for (const char* ext : {"zpkq", "303", "mid", "pat", "phptr"})
        std::remove((base + "." + ext).c_str());
}

} // namespace
} // namespace r7qx::test
