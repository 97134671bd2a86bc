#!/usr/bin/env bash
# Adds and removes the built bundle in Ardour 7 (headless ardour7-lua, Dummy backend) and prints
# Ardour's resident memory per cycle (scripts/ardour-add-remove.lua).
#   scripts/ardour-add-remove.sh [BUNDLE] [CYCLES]
# BUNDLE defaults to build/release/R7QX.vst3. The bundle is copied to a fresh folder and indexed
# with Ardour's own scanner first (Ardour lists only scanned VST3 bundles); the session is made
# in the same temporary folder and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bundle=${1:-build/release/R7QX.vst3}
cycles=${2:-40}
case "$cycles" in '' | *[!0-9]*) echo "cycles must be a number" >&2; exit 2 ;; esac
if [ ! -d "$bundle" ]; then echo "no bundle at $bundle" >&2; exit 2; fi
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is not installed (apt-get install ardour)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/vst3"
cp -a "$bundle" "$work/vst3/R7QX.vst3"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$work/vst3/R7QX.vst3"
VST3_PATH="$work/vst3" R7QX_CYCLES="$cycles" R7QX_SESSION_DIR="$work/session" \
  ardour7-lua scripts/ardour-add-remove.lua 2>&1 | grep -v '^\[WARNING\]: Falling back'
