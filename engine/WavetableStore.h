#pragma once

#include "platform/MipMapFlt.h"
#include "platform/ResamplerFlt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace r7qx {

struct FactoryMipMaps;

constexpr int kWavetableLength = 1024;
constexpr int kWavetableCount = 32;
// The factory file: every table's 1024 signed 16-bit little-endian samples, one
// table after the other, no header.
constexpr std::size_t kFactoryWavetableFileSize = static_cast<std::size_t>(kWavetableLength) * kWavetableCount * 2;
// A table becomes a 32-cycle tile at this gain before its mip-map is built.
constexpr int kMipMapSourceLength = kWavetableLength * 32;
constexpr float kMipMapSourceGain = 1.35f;
constexpr int kMipMapLevels = 12;
constexpr int kMipMapFilterTapCount = 81;

struct WavetableEntry {
    float samples[kWavetableLength] = {};
    int index = 0;
};

// The half-band low-pass that halves the rate between mip-map levels.
const double* mipMapFilterTaps();

// One display sample as the editor's byte: x 127, truncated toward zero,
// saturated to -128..127.
std::int8_t wavetableDisplayByte(float sample);

// Builds a mip-map of a 32768-sample tile with the margins the resampler reads.
// Main thread only (allocates). Null when memory runs out.
std::unique_ptr<rspl::MipMapFlt> buildMipMap(const float* tile);

// Mip-maps every engine of the process reads and none changes, built once on first use (main
// thread): the silent table, and the saw the wavetable oscillator starts with (32 ramps of 1024
// frames from -1 up to +1 in steps of 2/1023). Empty (no sample) when memory ran out.
rspl::MipMapFlt& sharedSilentMipMap();
const rspl::MipMapFlt& sharedSawMipMap();

// <executable>/../../Resources/wavetable: the bundle keeps its resources in
// Contents/Resources, two levels above the plug-in's executable.
std::string factoryWavetablePath(const std::string& executablePath);

// Reads the factory file beside an executable. True only when the file is
// exactly kFactoryWavetableFileSize bytes and all of them were read; the buffer
// is written only then.
bool readFactoryWavetableFile(const std::string& executablePath, std::uint8_t* buffer);
// The same for a file given by its own path.
bool readFactoryWavetableFileAt(const std::string& filePath, std::uint8_t* buffer);

// Where engines look for the factory file: an explicit resource folder when one
// was set (host tools, tests), otherwise the folder beside the module that holds
// this code. Set it before building engines; main thread.
void setFactoryResourceFolder(const std::string& folder);
std::string factoryWavetableFileLocation();

// The 32 factory wavetables, the table the editor shows, and the band-limited
// mip-maps that feed the wavetable oscillator's resampler.
//
// Threads: selection may run on the audio thread (automation, step lanes) and
// only publishes a mip-map built ahead; imports and loading run on the main
// thread; installPending runs on the audio thread at the start of each block.
// A mip-map replaced by an import is deleted on the main thread once two block
// hand-overs have passed since it was replaced, so no block can still read it.
class WavetableStore {
public:
    WavetableStore();
    ~WavetableStore();
    WavetableStore(const WavetableStore&) = delete;
    WavetableStore& operator=(const WavetableStore&) = delete;

    // Fills the 32 entries from a factory file image and builds their mip-maps.
    // Main thread, before the store is rendered. False (nothing changed) when a
    // mip-map could not be allocated.
    bool loadFactoryTables(const std::uint8_t* fileBytes);

    // Selects factory table `index` (clamped into 0..31). False when it is
    // already the selected one. Never allocates: safe on the audio thread.
    bool selectTable(int index);

    // Replaces the shown and played table by the first 1024 frames of channel 0
    // of a WAV file. Main thread. On failure nothing changes and `error` (when
    // given) says why.
    bool importWav(const std::string& path, std::string* error = nullptr);
    // Why the last import failed ("no error" after a good one).
    const std::string& lastImportError() const { return importError; }

    // Audio thread, once per block: installs a published mip-map.
    void installPending(rspl::ResamplerFlt& resampler);

    // Main thread: deletes replaced imports that no block can see any more.
    void releaseRetired();

    // The selected factory table, or -1 before the first selection.
    int selectedIndex() const { return selected.load(std::memory_order_relaxed); }
    const WavetableEntry& entry(int i) const;
    // The table last selected or imported (silent before either). Main thread.
    const float* displayTable() const;
    // Each display sample x 127, truncated toward zero, saturated to -128..127.
    // Main thread; the pointer stays valid until the next call.
    const std::int8_t* displayBytes();

    // Inspection for tests.
    const rspl::MipMapFlt* factoryMipMap(int index) const;
    const rspl::MipMapFlt* pendingMipMap() const { return pending.load(); }
    const rspl::MipMapFlt* installedMipMap() const { return installed.load(); }
    std::size_t importedMipMapCount() const { return imports.size(); }

private:
    struct Import {
        std::unique_ptr<rspl::MipMapFlt> mipMap;
        bool unseen = false;           // neither pending nor installed when last checked
        std::uint64_t unseenSince = 0; // hand-overs counted at that check
    };

    // The 32 tables: the factory file's (held by `factorySets`, shared with every store loaded
    // from the same file), or the process's silent ones.
    const WavetableEntry* entries;
    // Factory mip-maps, built ahead; equal tables share one. Held by `factorySets` (shared with
    // every store loaded from the same file), or the process's silent one.
    rspl::MipMapFlt* cache[kWavetableCount] = {};
    std::vector<std::shared_ptr<FactoryMipMaps>> factorySets;

    std::atomic<int> selected{-1};
    std::atomic<int> displaySource{-1}; // factory index, or -1 for `importedTable`
    float importedTable[kWavetableLength] = {};
    std::int8_t displayByteBuffer[kWavetableLength] = {};

    // Hand-over to the audio thread: the newest mip-map not yet installed, and
    // the one the audio thread installed last.
    std::atomic<rspl::MipMapFlt*> pending{nullptr};
    std::atomic<const rspl::MipMapFlt*> installed{nullptr};
    std::atomic<std::uint64_t> handOvers{0};
    std::vector<Import> imports; // every import not yet deleted
    std::string importError;
};

} // namespace r7qx
