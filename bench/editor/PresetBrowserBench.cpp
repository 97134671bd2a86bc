// Opening the editor and the preset menu with large preset folders: 5000 presets in the product
// folder and 5000 in the user folder (the user folder's files are checked for our class id).
// What is timed runs on the host's GUI thread: the editor's open and the "v" button, each up to
// its paint; the paint itself is timed on its own (BM_RepaintEditor). The "listed" counter shows
// how many presets the list holds (older builds listed only part of these folders). "FirstTime"
// opens a user folder whose headers no editor of the process has read yet; the idle ticks that
// read the headers left after the opening are timed by BM_IdleTickReadingHeaders.
#include "bench/editor/BenchEditor.h"
#include "editor/PanelPresets.h"
#include "editor/PresetFiles.h"
#include "editor/VectorQ44MEditor.h"
#include "formats/VstPresetFile.h"
#include "host/PlugFrame.h"
#include "host/RunLoop.h"
#include "tests/editor/EditorFakes.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace Steinberg;

namespace r7qx::editor {
namespace {

constexpr int kPresetsPerFolder = 5000;

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A data folder made once per run: XDG_DATA_HOME points at it, the settings file names the user
// folder. The files are small: only their names and headers are read while listing.
class ManyPresets {
public:
    ManyPresets()
    {
        char pattern[] = "/tmp/r7qx-bench-presets-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        root_ = pattern;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        const std::string product = root_ + "/Tarnwell/R7QX";
        const std::string user = root_ + "/user";
        for (const std::string& folder : {root_ + "/Tarnwell", product, user})
            ::mkdir(folder.c_str(), 0755);
        const uint8_t payload[20] = {'Q', '4', '4', 'M', 'S', 'N', 'D', '1'};
        const std::vector<uint8_t> file = VstPresetFile::build(kProcessorClassIdText, payload, sizeof(payload));
        char name[64];
        for (int i = 0; i < kPresetsPerFolder; ++i) {
            std::snprintf(name, sizeof(name), "/Preset %04d.vstpreset", kPresetsPerFolder - i);
            writeFile(product + name, file);
            std::snprintf(name, sizeof(name), "/Mine %04d.vstpreset", i);
            writeFile(user + name, file);
        }
        std::ofstream(product + "/R7QX.conf") << "[PluginUI]\nuserpresetpath=" << user << "\n";
        user_ = user;
    }
    ~ManyPresets() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // The user folder under a name it never had: nothing known about its files carries over, as
    // at the first open in a process.
    void moveUserFolder()
    {
        const std::string product = root_ + "/Tarnwell/R7QX";
        const std::string next = root_ + "/user-" + std::to_string(++moves_);
        ::rename(user_.c_str(), next.c_str());
        user_ = next;
        std::ofstream(product + "/R7QX.conf") << "[PluginUI]\nuserpresetpath=" << user_ << "\n";
    }

private:
    std::string root_;
    std::string user_;
    int moves_ = 0;
};

ManyPresets& folders()
{
    static ManyPresets made;
    return made;
}

void BM_OpenEditorWithManyPresets(benchmark::State& state)
{
    folders();
    BenchEditor editor;
    for (auto _ : state) {
        editor.open();
        state.PauseTiming();
        editor.view->frame()->render();
        state.counters["listed"] = static_cast<double>(editor.view->presets()->browser().presetList().size());
        editor.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditorWithManyPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenEditorFirstTimeWithManyPresets(benchmark::State& state)
{
    BenchEditor editor;
    for (auto _ : state) {
        state.PauseTiming();
        folders().moveUserFolder();
        state.ResumeTiming();
        editor.open();
        state.PauseTiming();
        editor.view->frame()->render();
        // The headers left for the idle tick: not part of the opening.
        for (int tick = 0;
             tick < 100000 && editor.view->presets()->browser().presetList().size() < 2 * kPresetsPerFolder; ++tick)
            editor.view->idleTick();
        state.counters["listed"] = static_cast<double>(editor.view->presets()->browser().presetList().size());
        editor.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditorFirstTimeWithManyPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

// One idle tick that reads a turn of waiting headers (the cost spread after a first opening).
void BM_IdleTickReadingHeaders(benchmark::State& state)
{
    BenchEditor editor;
    for (auto _ : state) {
        state.PauseTiming();
        folders().moveUserFolder();
        editor.open();
        editor.view->frame()->render();
        state.ResumeTiming();
        editor.view->idleTick();
        state.PauseTiming();
        editor.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IdleTickReadingHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenPresetMenuWithManyPresets(benchmark::State& state)
{
    folders();
    BenchEditor editor;
    editor.open();
    editor.view->frame()->render();
    PanelPresets& presets = *editor.view->presets();
    for (auto _ : state) {
        presets.showMenu();
        state.PauseTiming();
        editor.view->frame()->render();
        state.counters["listed"] = static_cast<double>(presets.browser().presetList().size());
        editor.view->panel()->closeInternalMenu();
        editor.view->frame()->render();
        state.ResumeTiming();
    }
    editor.close();
}
BENCHMARK(BM_OpenPresetMenuWithManyPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts without drawing: the browser's open-time list and its menu model.
struct NoTarget : PresetTarget {
    bool restoreBank(std::vector<uint8_t>&) override { return false; }
    bool captureBank(std::vector<uint8_t>&) override { return false; }
    bool editParameter(int, double) override { return false; }
    void releaseUiNote() override {}
    void presetChanged(const std::string&, const std::string&, const std::string&) override {}
};

void BM_PresetListAtOpen(benchmark::State& state)
{
    folders();
    NoTarget target;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    for (auto _ : state)
        browser.rescanAtOpen();
}
BENCHMARK(BM_PresetListAtOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresetMenuModel(benchmark::State& state)
{
    folders();
    NoTarget target;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    for (auto _ : state)
        benchmark::DoNotOptimize(&browser.buildMenu());
}
BENCHMARK(BM_PresetMenuModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeaderChecksOfTheUserFolder(benchmark::State& state)
{
    folders();
    const std::string user = std::string(std::getenv("XDG_DATA_HOME")) + "/user";
    char name[64];
    std::vector<std::string> paths;
    for (int i = 0; i < kPresetsPerFolder; ++i) {
        std::snprintf(name, sizeof(name), "/Mine %04d.vstpreset", i);
        paths.push_back(user + name);
    }
    for (auto _ : state)
        for (const std::string& p : paths)
            benchmark::DoNotOptimize(isOwnPresetFile(p));
}
BENCHMARK(BM_HeaderChecksOfTheUserFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The paint alone, for telling the drawing from the preset work above.
void BM_RepaintEditor(benchmark::State& state)
{
    folders();
    BenchEditor editor;
    editor.open();
    for (auto _ : state) {
        editor.view->frame()->invalidate();
        editor.view->frame()->render();
    }
    editor.close();
}
BENCHMARK(BM_RepaintEditor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenEditorWithoutPresets(benchmark::State& state)
{
    char pattern[] = "/tmp/r7qx-bench-empty-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", pattern, 1);
    BenchEditor editor;
    for (auto _ : state) {
        editor.open();
        state.PauseTiming();
        editor.close();
        state.ResumeTiming();
    }
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    std::system((std::string("rm -rf '") + pattern + "'").c_str());
}
BENCHMARK(BM_OpenEditorWithoutPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace r7qx::editor
