#!/usr/bin/env bash
# Sets up, builds the Release bundle, installs it into ~/.vst3, puts the factory presets into
# the product folder (never replacing a file that is there: the editor updates those it
# installed) and renders the instrument's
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

# The product folder, as the plug-in finds it: $XDG_DATA_HOME (when absolute) or ~/.local/share,
# then Tarnwell/R7QX. The data folder itself is private (0700) when it has to be made.
data_home=${XDG_DATA_HOME:-}
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
[ -d "$data_home" ] || mkdir -p -m 0700 "$data_home"
product_dir="$data_home/Tarnwell/R7QX"
presets_src="$vst3_dir/R7QX.vst3/Contents/Resources/Presets"
copied=0
while IFS= read -r -d '' preset; do
  rel=${preset#"$presets_src"/}
  dest="$product_dir/$rel"
  mkdir -p -m 0755 "$(dirname "$dest")"
  if [ ! -e "$dest" ]; then
    cp -n "$preset" "$dest"
    copied=$((copied + 1))
  fi
done < <(find "$presets_src" -type f -name '*.vstpreset' -print0)
echo "Factory presets in $product_dir ($copied new)"

out=${R7QX_RENDER:-build/release/r7qx-pattern.wav}
build/release/r7qx_render --bundle "$vst3_dir/R7QX.vst3" --pattern --bars 4 --tempo 120 --out "$out"
echo "Rendered the built-in pattern: $(realpath "$out")"
