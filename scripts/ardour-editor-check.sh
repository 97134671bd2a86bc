#!/bin/bash
# Looks at the editor in a real host: Debian's Ardour 7 GUI under a private Xvfb with openbox
# and the "None (Dummy)" backend (48 kHz, 1024 frames), R7QX on a MIDI track. It opens the
# editor from the mixer strip, uses it (name field, ARP page), closes and reopens it, opens one
# of Ardour's context menus, takes screenshots with `import` and reads the CPU of Ardour and of
# the X server from /proc at each stage. Not a test: look at the screenshots and the figures.
#
#   scripts/ardour-editor-check.sh [bundle-folder] [seconds-per-reading]
#
# Everything (settings, caches, session, screenshots) lives in a fresh temporary folder that is
# printed at the end; nothing of the user's own Ardour setup is read or written. The clicks are
# at the screen positions where openbox puts Ardour's windows on this 1920x1200 screen (Ardour
# 7.3, default theme): check the screenshots when a step goes astray.
set -euo pipefail

bundle_dir=${1:-build/release}
secs=${2:-10}
bundle_dir=$(cd "$bundle_dir" && pwd)
[ -d "$bundle_dir/R7QX.vst3" ] || { echo "no R7QX.vst3 in $bundle_dir (build first)"; exit 1; }
for tool in ardour ardour7-lua Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

work=$(mktemp -d /tmp/r7qx-ardour-check.XXXXXX)
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export VST3_PATH=$bundle_dir
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$XDG_DATA_HOME"
# The Dummy backend is hidden unless asked for; the marker skips the first-run wizard.
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
touch "$XDG_CONFIG_HOME/ardour7/.a7"

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  sleep 1
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
sleep 1

# Ardour knows the plug-in from its scanner's cache; the session is made with its Lua tool.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$bundle_dir/R7QX.vst3" >"$work/scan.log" 2>&1
cat >"$work/make-session.lua" <<EOF
local b = AudioEngine:set_backend("None (Dummy)", "", "")
b:set_device_name("Silence")
b:set_sample_rate(48000)
b:set_buffer_size(1024)
AudioEngine:start(false)
local s = create_session("$work/session", "session", 48000)
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
  true, ARDOUR.PluginInfo(), nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local p = ARDOUR.LuaAPI.new_plugin(s, "R7QX", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "R7QX not found")
tl:front():add_processor_by_index(p, 0, nil, true)
s:save_state("", false, false, false, false, false)
close_session()
EOF
ardour7-lua "$work/make-session.lua" >"$work/make-session.log" 2>&1

ardour -n -a "$work/session/session.ardour" >"$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=("$ardour_pid")

shot() { import -window root "$work/$1.png"; echo "screenshot: $work/$1.png"; }
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }
wait_for() {
  for _ in $(seq 120); do
    w=$(window_named "$1")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.5
  done
  return 1
}
at() { # x y [repeat]: clicks at a screen position
  xdotool mousemove "$1" "$2" click --repeat "${3:-1}" --delay 80 1
}
cpu() { # label: percent of one core of Ardour and of the X server over $secs seconds
  local tick a1 x1 a2 x2
  tick=$(getconf CLK_TCK)
  a1=$(awk '{print $14 + $15}' "/proc/$ardour_pid/stat")
  x1=$(awk '{print $14 + $15}' "/proc/$xvfb/stat")
  sleep "$secs"
  a2=$(awk '{print $14 + $15}' "/proc/$ardour_pid/stat")
  x2=$(awk '{print $14 + $15}' "/proc/$xvfb/stat")
  awk -v l="$1" -v a=$((a2 - a1)) -v x=$((x2 - x1)) -v t="$tick" -v s="$secs" \
    'BEGIN { printf "cpu %-28s Ardour %5.1f %%   X server %5.1f %%   (%d s)\n", l, 100 * a / t / s, 100 * x / t / s, s }'
}

# The engine: a note about the device may come first, then the setup dialog where the Dummy
# backend (third in the list under ALSA) is chosen and started.
setup=""
for _ in $(seq 120); do
  setup=$(window_named "Audio/MIDI Setup")
  [ -n "$setup" ] && break
  [ -n "$(window_named "sess|session - Ardour")" ] && break
  xdotool key Return 2>/dev/null || true
  sleep 1
done
if [ -n "$setup" ]; then
  sleep 2
  at 968 478
  sleep 1
  at 951 522
  sleep 2
  at 1182 779
fi
main=$(wait_for "session - Ardour") || { shot failed-start; echo "Ardour did not come up"; exit 1; }
sleep 8
shot 1-ardour
cpu "editor never opened"

# The mixer (its button), then a double-click on the plug-in in the strip opens the editor.
at 1611 323
sleep 3
shot 2-mixer
at 608 438 2
editor=$(wait_for "R7QX") || { shot failed-open; echo "the editor did not open"; exit 1; }
sleep 4
shot 3-editor-open
cpu "editor open, idle"

# Use it: rename in the name field (opens selected, typing replaces), the ARP page.
at 652 142 2
sleep 1
xdotool type --delay 60 "Checked Acid"
xdotool key Return
sleep 1
at 214 142
sleep 1
shot 4-editor-used
cpu "editor open, ARP page"

# Closing the window only hides the view in Ardour.
at 1158 54
sleep 3
shot 5-editor-closed
cpu "editor closed (hidden)"

at 608 438 2
editor=$(wait_for "R7QX") || { shot failed-reopen; echo "the editor did not reopen"; exit 1; }
sleep 3
shot 6-editor-reopened
cpu "editor reopened, idle"

# One of Ardour's context menus while the editor is open.
xdotool mousemove 1577 484 click 3
sleep 2
shot 7-context-menu
xdotool key Escape
echo "all files: $work"
