// Opening the editor and its idle ticks over large preset folders whose files are not in the page
// cache: N product presets and N user presets (5000 + 5000 and 10000 + 10000), written once, then
// dropped from the cache (posix_fadvise POSIX_FADV_DONTNEED after a sync) before every round, the
// user folder under a new name each round so that no verdict of the process carries over. The
// file data is cold; the directory blocks and inodes may stay cached (only dropping the system's
// whole cache would take those too).
//
// BM_ColdEditorOpening times the editor's open; BM_ColdWorstIdleTick times the preset part of
// every idle tick after it until all headers are read and reports the worst one (its "ticks"
// counter says how many there were, "meanTickMs" their mean).
#include "bench/editor/BenchEditor.h"
#include "editor/PanelPresets.h"
#include "editor/PresetFiles.h"
#include "editor/PresetVerdicts.h"
#include "editor/VectorQ44MEditor.h"
#include "formats/VstPresetFile.h"
#include "host/PlugFrame.h"
#include "host/RunLoop.h"
#include "tests/editor/EditorFakes.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;

namespace r7qx::editor {
namespace {

class ColdPresets {
public:
    explicit ColdPresets(int perFolder)
    {
        char pattern[] = "/tmp/r7qx-bench-cold-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        root_ = pattern;
        product_ = root_ + "/Tarnwell/R7QX";
        user_ = root_ + "/user-0";
        for (const std::string& folder : {root_ + "/Tarnwell", product_, user_})
            ::mkdir(folder.c_str(), 0755);
        const uint8_t payload[20] = {'Q', '4', '4', 'M', 'S', 'N', 'D', '1'};
        const std::vector<uint8_t> file = VstPresetFile::build(kProcessorClassIdText, payload, sizeof(payload));
        char name[64];
        for (int i = 0; i < perFolder; ++i) {
            std::snprintf(name, sizeof(name), "Preset %05d.vstpreset", perFolder - i);
            write(product_ + "/" + name, file);
            productFiles_.push_back(name);
            std::snprintf(name, sizeof(name), "Mine %05d.vstpreset", i);
            write(user_ + "/" + name, file);
            userFiles_.push_back(name);
        }
        ::sync(); // dirty pages are never dropped
    }
    ~ColdPresets() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // Points XDG_DATA_HOME and the settings file here, with the user folder under a new name.
    void prepareRound()
    {
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        const std::string next = root_ + "/user-" + std::to_string(++rounds_);
        ::rename(user_.c_str(), next.c_str());
        user_ = next;
        std::ofstream(product_ + "/R7QX.conf") << "[PluginUI]\nuserpresetpath=" << user_ << "\n";
        for (const std::string& n : productFiles_)
            dropFromCache(product_ + "/" + n);
        for (const std::string& n : userFiles_)
            dropFromCache(user_ + "/" + n);
    }

private:
    static void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void dropFromCache(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

    std::string root_;
    std::string product_;
    std::string user_;
    std::vector<std::string> productFiles_;
    std::vector<std::string> userFiles_;
    int rounds_ = 0;
};

ColdPresets& presets(int perFolder)
{
    static std::map<int, std::unique_ptr<ColdPresets>> made;
    auto& p = made[perFolder];
    if (!p)
        p = std::make_unique<ColdPresets>(perFolder);
    return *p;
}

double secondsOf(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The worst tick as the iteration's time; the number of ticks, their median and 99th percentile.
void reportTicks(benchmark::State& state, std::vector<double> spent)
{
    std::sort(spent.begin(), spent.end());
    const auto at = [&](double q) { return spent.empty() ? 0.0 : spent[static_cast<size_t>(q * (spent.size() - 1))]; };
    state.SetIterationTime(spent.empty() ? 0.0 : spent.back());
    state.counters["ticks"] = static_cast<double>(spent.size());
    state.counters["medianTickMs"] = 1e3 * at(0.5);
    state.counters["p99TickMs"] = 1e3 * at(0.99);
}

void BM_ColdEditorOpening(benchmark::State& state)
{
    const int perFolder = static_cast<int>(state.range(0));
    ColdPresets& files = presets(perFolder);
    BenchEditor editor;
    for (auto _ : state) {
        files.prepareRound();
        const auto start = std::chrono::steady_clock::now();
        editor.open();
        state.SetIterationTime(secondsOf(std::chrono::steady_clock::now() - start));
        state.counters["listedAtOpen"] = static_cast<double>(editor.view->presets()->browser().presetList().size());
        editor.close();
    }
}
BENCHMARK(BM_ColdEditorOpening)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The preset browser's part of each idle tick (reading headers, the list grown, the panel told):
// the rest of the tick does not depend on the folders, and this rig's headless window renders a
// whole new image on every tick, which the editor's X11 window never does (an unchanged panel is
// not redrawn there), so the whole tick is not what is timed.
void BM_ColdWorstIdleTick(benchmark::State& state)
{
    const int perFolder = static_cast<int>(state.range(0));
    ColdPresets& files = presets(perFolder);
    BenchEditor editor;
    for (auto _ : state) {
        files.prepareRound();
        editor.open();
        PanelPresets& presets = *editor.view->presets();
        std::vector<double> spent;
        while (presets.browser().headersWaiting() > 0 && spent.size() < 1000000) {
            const auto start = std::chrono::steady_clock::now();
            presets.tick();
            spent.push_back(secondsOf(std::chrono::steady_clock::now() - start));
        }
        reportTicks(state, spent);
        state.counters["listed"] = static_cast<double>(presets.browser().presetList().size());
        editor.close();
    }
}
// The browser alone, without the editor: its reading and list building on the same ticks.
struct NoTarget : PresetTarget {
    bool restoreBank(std::vector<uint8_t>&) override { return false; }
    bool captureBank(std::vector<uint8_t>&) override { return false; }
    bool editParameter(int, double) override { return false; }
    void releaseUiNote() override {}
    void presetChanged(const std::string&, const std::string&, const std::string&) override {}
};

void BM_ColdWorstBrowserPoll(benchmark::State& state)
{
    ColdPresets& files = presets(static_cast<int>(state.range(0)));
    NoTarget target;
    // Each file's stat and header read timed on its own: a tick far above the budget is one
    // read the disk kept waiting (the budget is looked at between files, never inside a read).
    double slowestFile = 0.0;
    const auto timed = [&slowestFile](auto&& call) {
        const auto start = std::chrono::steady_clock::now();
        const bool result = call();
        slowestFile = std::max(slowestFile, secondsOf(std::chrono::steady_clock::now() - start));
        return result;
    };
    for (auto _ : state) {
        files.prepareRound();
        PresetVerdicts verdicts(
            [&](const std::string& p, FileStamp& s) { return timed([&] { return fileStampOf(p, s); }); },
            [&](const std::string& p) { return timed([&] { return isOwnPresetFile(p); }); });
        PresetBrowser browser(target, PresetSession());
        browser.useDefaultFolders();
        browser.setHeaderSources(verdicts, {});
        browser.rescanAtOpen();
        std::vector<double> spent;
        while (browser.headersWaiting() > 0 && spent.size() < 1000000) {
            const auto start = std::chrono::steady_clock::now();
            browser.poll();
            spent.push_back(secondsOf(std::chrono::steady_clock::now() - start));
        }
        reportTicks(state, spent);
    }
    state.counters["slowestFileMs"] = 1e3 * slowestFile;
}
BENCHMARK(BM_ColdWorstBrowserPoll)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

BENCHMARK(BM_ColdWorstIdleTick)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
} // namespace r7qx::editor
