#include "engine/WavetableStore.h"

#include "formats/WavFile.h"
#include "platform/FileIo.h"
#include "platform/ModulePath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

namespace r7qx {

namespace {

std::string& resourceFolderOverride()
{
    static std::string folder;
    return folder;
}

float factorySample(const std::uint8_t* p)
{
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
    return static_cast<float>(v) / 32768.0f;
}

void makeTile(const float* table, float* tile)
{
    for (int i = 0; i < kMipMapSourceLength; ++i)
        tile[i] = table[i % kWavetableLength] * kMipMapSourceGain;
}

} // namespace

const double* mipMapFilterTaps()
{
    // Windowed sinc with its cut-off at a quarter of the rate, so every
    // even-offset tap but the centre is zero; the Blackman window keeps the
    // stop band about 74 dB down. Normalised to unity gain at DC.
    struct Taps {
        double h[kMipMapFilterTapCount];
        Taps()
        {
            constexpr int centre = kMipMapFilterTapCount / 2;
            const double pi = std::acos(-1.0);
            double sum = 0.0;
            for (int i = 0; i <= centre; ++i) {
                const int n = centre - i;
                const double sinc = n == 0 ? 0.5 : (n % 2 == 0 ? 0.0 : std::sin(0.5 * pi * n) / (pi * n));
                const double x = static_cast<double>(i) / (kMipMapFilterTapCount - 1);
                const double w = 0.42 - 0.5 * std::cos(2.0 * pi * x) + 0.08 * std::cos(4.0 * pi * x);
                h[i] = h[kMipMapFilterTapCount - 1 - i] = sinc * w; // exactly symmetric
                sum += i == centre ? h[i] : 2.0 * h[i];
            }
            for (double& v : h)
                v /= sum;
        }
    };
    static const Taps taps;
    return taps.h;
}

std::int8_t wavetableDisplayByte(float sample)
{
    const float v = std::trunc(sample * 127.0f);
    if (!(v > -128.0f))
        return -128;
    return static_cast<std::int8_t>(std::fmin(v, 127.0f));
}

std::unique_ptr<rspl::MipMapFlt> buildMipMap(const float* tile)
{
    std::unique_ptr<rspl::MipMapFlt> mip(new (std::nothrow) rspl::MipMapFlt);
    if (!mip)
        return nullptr;
    if (!mip->initSample(kMipMapSourceLength, rspl::ResamplerFlt::kMarginPre, rspl::ResamplerFlt::kMarginPost,
                         kMipMapLevels, mipMapFilterTaps(), kMipMapFilterTapCount, kWavetableLength))
        return nullptr;
    if (!mip->fillSample(tile, kMipMapSourceLength))
        return nullptr;
    return mip;
}

namespace {

// A mip-map of a tile filled by `fill`, built in place; empty when memory runs out.
template <typename Fill>
void buildInto(rspl::MipMapFlt& mip, Fill fill)
{
    std::unique_ptr<float[]> tile(new (std::nothrow) float[kMipMapSourceLength]);
    if (!tile)
        return;
    for (int i = 0; i < kMipMapSourceLength; ++i)
        tile[static_cast<size_t>(i)] = fill(i);
    if (mip.initSample(kMipMapSourceLength, rspl::ResamplerFlt::kMarginPre, rspl::ResamplerFlt::kMarginPost,
                       kMipMapLevels, mipMapFilterTaps(), kMipMapFilterTapCount, kWavetableLength))
        mip.fillSample(tile.get(), kMipMapSourceLength);
}

} // namespace

rspl::MipMapFlt& sharedSilentMipMap()
{
    static rspl::MipMapFlt silent;
    static const bool built = (buildInto(silent, [](int) { return 0.0f; }), true);
    (void)built;
    return silent;
}

const rspl::MipMapFlt& sharedSawMipMap()
{
    static rspl::MipMapFlt saw;
    static const bool built =
        (buildInto(saw, [](int i) { return -1.0f + 2.0f * static_cast<float>(i % kWavetableLength) / 1023.0f; }), true);
    (void)built;
    return saw;
}

std::string factoryWavetablePath(const std::string& executablePath)
{
    const std::filesystem::path exe(executablePath);
    return (exe.parent_path().parent_path() / "Resources" / "wavetable").string();
}

bool readFactoryWavetableFile(const std::string& executablePath, std::uint8_t* buffer)
{
    if (executablePath.empty())
        return false;
    return readFactoryWavetableFileAt(factoryWavetablePath(executablePath), buffer);
}

bool readFactoryWavetableFileAt(const std::string& filePath, std::uint8_t* buffer)
{
    if (buffer == nullptr || filePath.empty())
        return false;
    std::vector<std::uint8_t> bytes;
    if (!readFileBounded(filePath, kFactoryWavetableFileSize, bytes) || bytes.size() != kFactoryWavetableFileSize)
        return false;
    std::memcpy(buffer, bytes.data(), kFactoryWavetableFileSize);
    return true;
}

void setFactoryResourceFolder(const std::string& folder)
{
    resourceFolderOverride() = folder;
}

std::string factoryWavetableFileLocation()
{
    const std::string& folder = resourceFolderOverride();
    if (!folder.empty())
        return (std::filesystem::path(folder) / "wavetable").string();
    const std::string exe = moduleExecutablePath();
    return exe.empty() ? std::string() : factoryWavetablePath(exe);
}

// ---- WavetableStore ----

namespace {

// The tables of a store no factory file was loaded into: silent, numbered. Built once for the
// process (main thread), never changed.
const WavetableEntry* silentEntries()
{
    static const std::unique_ptr<WavetableEntry[]> entries = [] {
        std::unique_ptr<WavetableEntry[]> e(new WavetableEntry[kWavetableCount]);
        for (int i = 0; i < kWavetableCount; ++i)
            e[i].index = i;
        return e;
    }();
    return entries.get();
}

} // namespace

WavetableStore::WavetableStore() : entries(silentEntries())
{
    // Until the factory file is read every table is silent; the process's one silent mip-map
    // serves them all.
    rspl::MipMapFlt& silent = sharedSilentMipMap();
    if (silent.sampleLength() > 0)
        std::fill(std::begin(cache), std::end(cache), &silent);
}

WavetableStore::~WavetableStore() = default;

// The mip-maps of one factory file, shared by every store loaded from the same bytes.
struct FactoryMipMaps {
    std::vector<std::uint8_t> bytes;
    WavetableEntry entries[kWavetableCount]; // the decoded tables
    std::vector<std::unique_ptr<rspl::MipMapFlt>> maps;
    rspl::MipMapFlt* byTable[kWavetableCount] = {};
};

namespace {

// Decodes and builds every mip-map of a factory file; null when memory runs out.
std::shared_ptr<FactoryMipMaps> buildFactoryMipMaps(const std::uint8_t* fileBytes)
{
    auto set = std::make_shared<FactoryMipMaps>();
    std::unique_ptr<float[]> tables(new (std::nothrow) float[static_cast<size_t>(kWavetableLength) * kWavetableCount]);
    std::unique_ptr<float[]> tile(new (std::nothrow) float[kMipMapSourceLength]);
    if (!tables || !tile)
        return nullptr;
    set->bytes.assign(fileBytes, fileBytes + kFactoryWavetableFileSize);
    for (int i = 0; i < kWavetableLength * kWavetableCount; ++i)
        tables[static_cast<size_t>(i)] = factorySample(fileBytes + 2 * i);
    for (int t = 0; t < kWavetableCount; ++t) {
        std::memcpy(set->entries[t].samples, tables.get() + t * kWavetableLength, sizeof(float) * kWavetableLength);
        set->entries[t].index = t;
    }
    for (int t = 0; t < kWavetableCount; ++t) {
        const float* table = tables.get() + t * kWavetableLength;
        for (int u = 0; u < t; ++u) {
            if (std::memcmp(table, tables.get() + u * kWavetableLength, sizeof(float) * kWavetableLength) == 0) {
                set->byTable[t] = set->byTable[u];
                break;
            }
        }
        if (set->byTable[t] != nullptr)
            continue;
        makeTile(table, tile.get());
        std::unique_ptr<rspl::MipMapFlt> mip = buildMipMap(tile.get());
        if (!mip)
            return nullptr;
        set->byTable[t] = mip.get();
        set->maps.push_back(std::move(mip));
    }
    return set;
}

// The mip-maps for these file bytes: the ones a living store already uses when the bytes are
// the same (every engine of a process reads the same factory file), else newly built. Never
// changed once built, so any number of engines read them. Main thread.
std::shared_ptr<FactoryMipMaps> sharedFactoryMipMaps(const std::uint8_t* fileBytes)
{
    static std::mutex mutex;
    static std::weak_ptr<FactoryMipMaps> last;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<FactoryMipMaps> set = last.lock();
    if (set && std::memcmp(set->bytes.data(), fileBytes, kFactoryWavetableFileSize) == 0)
        return set;
    set = buildFactoryMipMaps(fileBytes);
    if (set)
        last = set;
    return set;
}

} // namespace

bool WavetableStore::loadFactoryTables(const std::uint8_t* fileBytes)
{
    if (fileBytes == nullptr)
        return false;
    // Everything is built first; the store changes only when all of it worked.
    std::shared_ptr<FactoryMipMaps> set = sharedFactoryMipMaps(fileBytes);
    if (!set)
        return false;
    entries = set->entries;
    for (int t = 0; t < kWavetableCount; ++t)
        cache[t] = set->byTable[t];
    // Earlier mip-maps stay held: a selection made before loading may have published one.
    factorySets.push_back(std::move(set));
    return true;
}

bool WavetableStore::selectTable(int index)
{
    index = std::clamp(index, 0, kWavetableCount - 1);
    if (selected.load() == index)
        return false;
    selected.store(index);
    displaySource.store(index);
    // Whatever this displaces was never installed; an import among them is
    // deleted later by the main thread.
    if (cache[index] != nullptr)
        pending.exchange(cache[index]);
    return true;
}

bool WavetableStore::importWav(const std::string& path, std::string* error)
{
    auto refuse = [&](const std::string& why) {
        importError = why;
        if (error != nullptr)
            *error = why;
        return false;
    };
    float table[kWavetableLength];
    {
        WavFile wav(path, kWavetableLength); // one cycle: never the rest of a long file
        if (!wav.ok())
            return refuse(wav.error);
        if (wav.frames <= 0 || !wav.readChannel(table, kWavetableLength, 0))
            return refuse("can't read 1024 frames of 8, 16 or 24-bit mono or stereo PCM");
    }
    std::unique_ptr<float[]> tile(new (std::nothrow) float[kMipMapSourceLength]);
    if (!tile)
        return refuse("buffer allocation error");
    makeTile(table, tile.get());
    std::unique_ptr<rspl::MipMapFlt> mip = buildMipMap(tile.get());
    if (!mip)
        return refuse("buffer allocation error");
    imports.reserve(imports.size() + 1);

    std::copy(std::begin(table), std::end(table), importedTable);
    displaySource.store(-1);
    rspl::MipMapFlt* fresh = mip.get();
    imports.push_back(Import{std::move(mip), false, 0});
    rspl::MipMapFlt* displaced = pending.exchange(fresh);
    // A displaced import never reached the audio thread: it can go at once.
    for (auto it = imports.begin(); it != imports.end(); ++it) {
        if (displaced != nullptr && it->mipMap.get() == displaced) {
            imports.erase(it);
            break;
        }
    }
    releaseRetired();
    importError = "no error";
    if (error != nullptr)
        *error = importError;
    return true;
}

void WavetableStore::installPending(rspl::ResamplerFlt& resampler)
{
    rspl::MipMapFlt* next = pending.exchange(nullptr);
    if (next != nullptr && resampler.setSample(*next))
        installed.store(next);
    handOvers.fetch_add(1);
}

void WavetableStore::releaseRetired()
{
    // An import that is pending or installed is kept. One that is neither can
    // still be in the hands of a hand-over that has taken it from the pending
    // slot but not yet recorded it as installed; once the hand-over count has
    // moved on from the moment it was first seen unused, that hand-over has
    // finished, and a fresh look settles it. Nothing ever publishes it again.
    for (auto it = imports.begin(); it != imports.end();) {
        const rspl::MipMapFlt* m = it->mipMap.get();
        if (!it->unseen) {
            if (pending.load() != m && installed.load() != m) {
                it->unseen = true;
                it->unseenSince = handOvers.load();
            }
        } else {
            const std::uint64_t count = handOvers.load();
            if (pending.load() == m || installed.load() == m) {
                it->unseen = false;
            } else if (count >= it->unseenSince + 2) {
                it = imports.erase(it);
                continue;
            }
        }
        ++it;
    }
}

const WavetableEntry& WavetableStore::entry(int i) const
{
    return entries[std::clamp(i, 0, kWavetableCount - 1)];
}

const float* WavetableStore::displayTable() const
{
    const int source = displaySource.load();
    return source >= 0 ? entries[source].samples : importedTable;
}

const std::int8_t* WavetableStore::displayBytes()
{
    const float* table = displayTable();
    for (int i = 0; i < kWavetableLength; ++i)
        displayByteBuffer[i] = wavetableDisplayByte(table[i]);
    return displayByteBuffer;
}

const rspl::MipMapFlt* WavetableStore::factoryMipMap(int index) const
{
    return cache[std::clamp(index, 0, kWavetableCount - 1)];
}

} // namespace r7qx
