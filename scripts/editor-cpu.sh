#!/usr/bin/env bash
# Editor CPU benchmark (not a test): opens the editor in the project's embedder under a private
# Xvfb, with the project's host running the built bundle and an audio thread in real time, and
# reads the CPU of the host process and of the X server from /proc over SECONDS (default 30) in
# three states (and with the editor closed, for what the audio thread alone costs), then the
# CPU of a whole-window repaint (expose) at scale 1.0 and 2.0. Each state's line also gives the
# editor's share: the host's CPU less that of the same bundle with the editor never opened, in
# the same round; the summary gives each side's median share over the rounds.
#
#   scripts/editor-cpu.sh [BUILD] [--seconds N] [--rounds N] [--baseline BUNDLE]
#
# BUILD is the build folder (default build/release; the targets r7qx_editor_cpu and R7QX).
# --baseline runs another built bundle (e.g. an older build's R7QX.vst3) alternately with this
# build's, in the same X server, ROUNDS times (default 1), for an A/B on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The whole run happens in one private X server, the one the GUI tests use.
if [ -z "${XVFB_PID:-}" ]; then
  exec tests/gui/run-under-xvfb.sh "$0" "$@"
fi
build=build/release
seconds=30
rounds=1
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
tool=$build/r7qx_editor_cpu
bundle=$build/R7QX.vst3
if [ ! -x "$tool" ] || [ ! -d "$bundle" ]; then
  echo "build the targets first: cmake --build $build --target r7qx_editor_cpu R7QX" >&2
  exit 1
fi
if [ -n "$baseline" ] && [ ! -d "$baseline" ]; then
  echo "no bundle at $baseline" >&2
  exit 1
fi
xvfb=$XVFB_PID
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The editor's settings (its interface scale) in a folder of our own.
export XDG_DATA_HOME=$tmp/data
settings=$XDG_DATA_HOME/Tarnwell/R7QX
mkdir -p "$settings"

# run LABEL BUNDLE STATE SCALE
run() {
  printf '[PluginUI]\nresize=%s\n' "$4" >"$settings/R7QX.conf"
  local out
  out=$("$tool" --bundle "$2" --state "$3" --seconds "$seconds" --xserver-pid "$xvfb" 2>"$tmp/err") ||
    { echo "$1 $3: failed: $(cat "$tmp/err")" >&2; return 1; }
  local host
  host=$(sed -n 's/.*host *\([0-9.]*\) %.*/\1/p' <<<"$out")
  if [ "$3" = closed ]; then
    floor[$1]=$host
  elif [ -n "$host" ] && [ -n "${floor[$1]:-}" ]; then
    local share
    share=$(awk -v a="$host" -v b="${floor[$1]}" 'BEGIN { printf "%.2f", a - b }')
    out="$out; editor's share $share %"
    shares[$1 $3]+="$share "
  fi
  printf '%-8s %s\n' "$1" "$out"
}
declare -A floor shares

sides=("new $bundle")
[ -n "$baseline" ] && sides=("old $baseline" "new $bundle")
echo "Targets: idle <= 2 % host / 1 % X server; Arp playing <= 8 % / 4 %; hidden <= 0.5 % / 0 %;"
echo "         expose <= 10 ms at 1.0, <= 30 ms at 2.0 (host CPU of one whole-window repaint)"
for r in $(seq "$rounds"); do
  echo "-- round $r"
  for state in closed idle arp hidden; do
    for side in "${sides[@]}"; do
      run ${side% *} "${side#* }" "$state" 1.0
    done
  done
  for scale in 1.0 2.0; do
    for side in "${sides[@]}"; do
      run ${side% *} "${side#* }" expose "$scale"
    done
  done
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo "-- the editor's share of the host's CPU (median over $rounds round(s), % of a core)"
for side in "${sides[@]}"; do
  label=${side% *}
  printf '%-8s idle %s (target 2), arp %s (target 8), hidden %s (target 0.5)\n' "$label" \
    "$(median <<<"${shares[$label idle]:-}")" "$(median <<<"${shares[$label arp]:-}")" \
    "$(median <<<"${shares[$label hidden]:-}")"
done
