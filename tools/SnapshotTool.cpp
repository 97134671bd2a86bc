// r7qx_snapshot: writes a PNG of the editor as it opens, at a given interface scale, without a
// host or an X server.
#include "tools/EditorSnapshot.h"

#include "params/ParamTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage()
{
    std::printf("usage: r7qx_snapshot [--scale S] [--page P] --out FILE.png\n"
                "  --scale S   interface scale, 0.5 to 2.0 (default 1.0)\n"
                "  --page P    keyboard (default), sequencer, effects, settings, graphics or about\n"
                "  --out FILE  the PNG to write\n");
}

const char* const kPages[]{"keyboard", "sequencer", "effects", "settings", "graphics", "about"};

// Puts the panel on a page as a user would get there: the play mode through an edit, the
// bottom page and the settings tab as their buttons set them.
void showPage(r7qx::editor::PanelQ44M& panel, const std::string& page)
{
    if (page == "sequencer")
        panel.editParameter(r7qx::pid::SyncType, 1.0);
    else if (page == "effects")
        panel.showBottomPage(1);
    else if (page == "settings")
        panel.openSettingsTab(0);
    else if (page == "graphics")
        panel.openSettingsTab(1);
    else if (page == "about")
        panel.openSettingsTab(2);
}

} // namespace

int main(int argc, char** argv)
{
    double scale = 1.0;
    std::string out;
    std::string page = "keyboard";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "r7qx_snapshot: %s wants a value\n", arg.c_str());
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--scale") {
            char* end = nullptr;
            scale = std::strtod(value, &end);
            if (!end || *end || !(scale >= 0.5 && scale <= 2.0)) {
                std::fprintf(stderr, "r7qx_snapshot: --scale must be a number from 0.5 to 2.0\n");
                return 2;
            }
        } else if (arg == "--page") {
            page = value;
            bool known = false;
            for (const char* p : kPages)
                known = known || page == p;
            if (!known) {
                std::fprintf(
                    stderr,
                    "r7qx_snapshot: --page must be keyboard, sequencer, effects, settings, graphics or about\n");
                return 2;
            }
        } else if (arg == "--out") {
            out = value;
        } else {
            std::fprintf(stderr, "r7qx_snapshot: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (out.empty()) {
        usage();
        return 2;
    }
    r7qx::tools::EditorSnapshot snapshot;
    std::string error;
    if (!snapshot.open(scale, error)) {
        std::fprintf(stderr, "r7qx_snapshot: %s\n", error.c_str());
        return 1;
    }
    showPage(*snapshot.view()->panel(), page);
    // One idle tick, so the replies to the open's requests are on screen.
    snapshot.idle(1);
    r7qx::ui::Frame* frame = snapshot.frame();
    if (!frame->writePng(out)) {
        std::fprintf(stderr, "r7qx_snapshot: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("r7qx_snapshot: %s, %d x %d pixels at scale %.2f\n", out.c_str(), frame->deviceWidth(),
                frame->deviceHeight(), scale);
    return 0;
}
