#!/usr/bin/env bash
# Sets up, builds the Release bundle, installs it into ~/.vst3 and renders the instrument's
# built-in pattern through the installed bundle (loaded by our own host) into a WAV file.
#   R7QX_JOBS     build parallelism (default: all cores)
#   R7QX_RENDER   output file (default: build/release/r7qx-pattern.wav)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${R7QX_JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target R7QX r7qx_render

vst3_dir="${HOME}/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/R7QX.vst3.new"
cp -r build/release/R7QX.vst3 "$vst3_dir/R7QX.vst3.new"
rm -rf "$vst3_dir/R7QX.vst3"
mv "$vst3_dir/R7QX.vst3.new" "$vst3_dir/R7QX.vst3"
echo "Installed $vst3_dir/R7QX.vst3"

out=${R7QX_RENDER:-build/release/r7qx-pattern.wav}
build/release/r7qx_render --bundle "$vst3_dir/R7QX.vst3" --pattern --bars 4 --tempo 120 --out "$out"
echo "Rendered the built-in pattern: $(realpath "$out")"
