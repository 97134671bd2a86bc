#!/usr/bin/env bash
# Runs the bundle in headless Ardour 7 (Dummy backend, 1024 frames at 48 kHz) in "Arp" mode with
# sequencer automation and transport stops, and sums up what Ardour's log and the MIDI logger
# after the plug-in show.
#
#   scripts/ardour/run-arp-check.sh [bundle folder] [output folder]
#
# The bundle folder holds R7QX.vst3 (default: build/release). Ardour runs with a private home
# (its plug-in cache, configuration and the two helper DSP scripts), so nothing of the user's
# Ardour set-up is read or changed. R7QX_SECONDS, R7QX_AUTOMATE, R7QX_STOPS, R7QX_LOGGER_AT and
# R7QX_EXPORT_PRESET (an export preset id; default "WAV @ session-rate") pass through to
# arp-automation.lua.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bundle_dir="$(cd "${1:-$root/build/release}" && pwd)"
out="${2:-$(mktemp -d /tmp/r7qx-ardour.XXXXXX)}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Only a new or empty folder, or one an earlier run made, is cleared and used.
marker="$out/.r7qx-ardour-run"
if [[ ! -e "$marker" && -n "$(ls -A "$out")" ]]; then
    echo "$out is not empty and not an earlier run's folder: give a new one" >&2
    exit 2
fi
touch "$marker"

[[ -d "$bundle_dir/R7QX.vst3" ]] || { echo "no R7QX.vst3 in $bundle_dir" >&2; exit 2; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is missing (Debian package ardour)" >&2; exit 2; }

home="$out/home"
rm -rf "$home" "$out/session"
mkdir -p "$home/.vst3" "$home/.config/ardour7/scripts"
ln -s "$bundle_dir/R7QX.vst3" "$home/.vst3/R7QX.vst3"
cp "$here/r7qx_key_feeder.lua" "$here/r7qx_midi_logger.lua" "$home/.config/ardour7/scripts/"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export VST3_PATH="$bundle_dir"

LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$home/.vst3/R7QX.vst3"
# "SyncType" is read-only for Ardour: "Arp" comes with a factory sequence preset, from the folder
# where Ardour looks for a vendor's presets.
vendor="$(sed -n 's/.*vendor="\([^"]*\)".*/\1/p' "$home"/.cache/ardour7/vst/*.v3i | head -1)"
mkdir -p "$home/.vst3/presets/$vendor/R7QX"
cp "$bundle_dir/R7QX.vst3/Contents/Resources/Presets/Sequences/Acid Line.vstpreset" "$home/.vst3/presets/$vendor/R7QX/"
R7QX_SESSION_DIR="$out/session" stdbuf -o0 -e0 ardour7-lua "$here/arp-automation.lua" >"$out/stdout.log" 2>"$out/stderr.log" ||
    { echo "ardour7-lua failed, see $out/stderr.log" >&2; tail -5 "$out/stderr.log" >&2; exit 1; }

python3 "$here/summarize-midi-log.py" "$out/stdout.log" "$out/stderr.log"
echo "logs in $out"
