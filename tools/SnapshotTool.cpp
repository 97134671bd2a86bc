// r7qx_snapshot: writes a PNG of the editor as it opens, at a given interface scale, without a
// host or an X server.
#include "tools/EditorSnapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::printf(
        "usage: r7qx_snapshot [--scale S] --out FILE.png\n"
        "  --scale S   interface scale, 0.5 to 2.0 (default 1.0)\n"
        "  --out FILE  the PNG to write\n");
}

} // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    std::string out;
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
